// Timer state and its signal action; everything here is async-signal-safe.
#include "lib/timer.h"

#include <unistd.h>

volatile sig_atomic_t alarm_period = 1;
volatile sig_atomic_t poll_flag = 0;

void alarm_tick(int)
{
    poll_flag = 1;
    alarm(static_cast<unsigned>(alarm_period));
}

unsigned timer_stop()
{
    return alarm(0);
}

void timer_start(unsigned seconds)
{
    alarm(seconds);
}
