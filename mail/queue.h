// The shared System V message queue: creation, removal, and the two transfer operations.
#pragma once

#include "mail/message.h"

#include <cstddef>

// Key: ftok of this host path (it must exist) and the suite's project number.
constexpr const char *QUEUE_KEY_PATH = "/opt/zelmar/storage";
constexpr int QUEUE_PROJECT = 90917;
// Every start grows the queue's byte limit by this much.
constexpr unsigned QUEUE_BYTES_RAISE = 4096;

// Creates or opens the queue and raises its byte limit; returns its identifier or -1.
int queue_create();
// Removes the queue; returns the system's result.
int queue_remove(int id);
// Sends `size` text bytes with the timer held off; returns size or -1.
int queue_send(int id, const mail_message *message, size_t size);
// Receives the oldest message for the manager, at most `capacity` text bytes. Returns its text
// length; 0 when there is none (non-blocking) or the wait was interrupted; -1 on other failures.
int queue_receive(int id, mail_message *message, size_t capacity, bool nowait);
