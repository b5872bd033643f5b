// Agent mail's state as the daemon starts with it.
#include "mail/state.h"

int queue_id = -1;
mail_listener mail_events;
std::vector<watched_agent> watched_agents;
int agents_directory = -1;
