// Process-wide state of agent mail: the queue and who listens for replies and connects.
#pragma once

#include "mail/dispatch.h"

// The queue identifier, -1 until the manager start obtains it.
extern int queue_id;

// Who hears of replies to set requests and of connects (set forwarding, wired at the start).
extern mail_listener mail_events;
