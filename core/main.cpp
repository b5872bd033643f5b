// quorvelsmuxd: the storage SMUX peer daemon. No options; it runs in the directory it is started in.
#include "core/manager.h"
#include "core/startup.h"

#include "core/session.h"
#include "core/start.h"
#include "core/state.h"
#include "lib/shutdown.h"

int main()
{
    check_os_release();
    transport = choose_transport();
    start_daemon();
    if (shutdown_requested)
        terminate_manager();
    main_loop();
}
