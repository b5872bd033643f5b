// quorvelsmuxd: the storage SMUX peer daemon. No options; it runs in the directory it is started in.
#include "core/manager.h"
#include "core/startup.h"

#include "core/groups.h"
#include "core/session.h"
#include "core/state.h"
#include "lib/shutdown.h"

int main()
{
    check_os_release();
    transport = choose_transport();
    smux_setup();
    if (shutdown_requested)
        terminate_manager();
    main_loop();
}
