// The main loop: one wait on the SMUX descriptor per iteration, a mail poll whenever the timer
// ticked, and the orderly shutdown as soon as anything asked for it.
#include "core/manager.h"
#include "core/readiness.h"
#include "core/startup.h"
#include "core/state.h"

#include "core/groups.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/dispatch.h"
#include "mail/state.h"
#include "smux/platform.h"

#include <ctime>
#include <sys/select.h>

namespace {

time_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

void stop_if_asked()
{
    if (shutdown_requested)
        terminate_manager();
}

// The reconnection wait runs against a deadline: the timer's tick ends every wait after a second,
// and starting the 300 seconds again each time would never let them run out.
struct reconnect_clock {
    time_t deadline = 0;
    bool running = false;

    int seconds_left()
    {
        if (!running) {
            deadline = now() + reconnect_wait_seconds();
            running = true;
        }
        time_t left = deadline - now();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    void reset() { running = false; }
};

// While a set waits for its agent in the background, the loop looks at the replies this often:
// a System V queue cannot be waited on beside a socket, and each phase's reply waits for the
// next look. A look is one msgrcv that finds nothing, and sets are seldom and short.
constexpr int BUSY_WAIT_MS = 1;

void reconnect()
{
    report_connecting();
    smux_fd = transport->connect();
    if (smux_fd == -1)
        terminate_manager();
    smux_opened = 0;
}

// Without a queue (no manager start got that far) there is no mail: the daemon then only answers
// noSuchName until it is stopped, instead of failing on a queue it never made.
void poll_mail()
{
    // A reply that a set waits for in the background is the transport's to take; other mail
    // waits for the set's end, as during a blocking reply wait.
    if (!poll_flag || queue_id < 0 || transport->busy())
        return;
    poll_flag = 0;
    int result = read_mail(true, 0);
    if (result == -1 || result == 1)
        terminate_manager();
}

}  // namespace

void main_loop()
{
    int count = 0;  // highest descriptor seen plus one; never lowered
    reconnect_clock clock;
    for (;;) {
        stop_if_asked();
        poll_mail();
        stop_if_asked();
        transport->tick();
        // A failed send anywhere, a trap sent while polling among them, drops the connection.
        transport->check_connection();
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int wait = -1;
        if (smux_fd == -1) {
            if (!smux_given_up)
                wait = clock.seconds_left();
        } else {
            FD_SET(smux_fd, smux_opened ? &reads : &writes);
        }
        if (smux_fd >= count)
            count = smux_fd + 1;
        int wait_ms = 0;
        if (transport->busy()) {
            wait = 0;
            wait_ms = BUSY_WAIT_MS;
        }

        int ready = xselect(count, &reads, &writes, nullptr, wait, wait_ms);
        stop_if_asked();

        if (smux_fd == -1) {
            // Only the reconnect wait's end connects again, never an interrupted or short wait.
            if (!smux_given_up && ready == 0 && clock.seconds_left() == 0) {
                clock.reset();
                reconnect();
            }
        } else if (smux_opened) {
            if (FD_ISSET(smux_fd, &reads))
                transport->receive();
        } else if (FD_ISSET(smux_fd, &writes)) {
            transport->start_open();
        }
    }
}
