// Process-wide state of agent mail: the queue and the mail kept during a reply wait.
#pragma once

#include "lib/list.h"
#include "mail/message.h"

#include <cstddef>

// The queue identifier, -1 until the manager start obtains it.
extern int queue_id;

// One message received during a reply wait, kept for a later poll.
struct deferred_mail {
    size_t length;
    mail_message message;
};
// Oldest first; the list owns its entries.
extern list_of<deferred_mail> deferred;
