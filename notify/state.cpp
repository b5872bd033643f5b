// Event notification state, as it is when the daemon starts.
#include "notify/state.h"

#include "smux/wire.h"

char host_name_cache[HOST_NAME_CACHE_SIZE];
long enterprise_status = 0;
bool status_fetched = false;
std::chrono::steady_clock::time_point status_search_due{};
int ppp_report_flag = 1;
trap_sender trap_transport = smux_trap;
trap_fit_check trap_fits = smux_trap_fits;
