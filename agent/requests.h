// The mail that any client of the manager sends (a storage agent, the control tool), built with
// the project's message writer, and the queue found by the manager's own key.
#pragma once

#include "config/cfg.h"
#include "mail/message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The manager keeps an agent's name in a field of this many bytes (terminator included).
constexpr size_t CLIENT_NAME_FIELD = AGENT_NAME_SIZE;
// A client without a mailbox of its own (the control tool) says so with a negative sender.
constexpr int32_t NO_MAILBOX = -1;

// The queue that the manager created; its identifier, or -1 with errno set (ENOENT when the
// key's path or the queue is missing).
int client_queue_open();

// Each builder fills `message` and returns its size by the size convention (the type word
// counted), or 0 when the request cannot be built: a name or text that does not fit its field,
// or a message larger than the manager receives.
size_t header_request(mail_message *message, int32_t sender, int32_t command);
// Connect, disconnect (the agent's name) and dump (a record name) carry one text at offset 12
// that must fit `field` bytes with its terminator.
size_t named_request(mail_message *message, int32_t sender, int32_t command, std::string_view name, size_t field);
size_t trap_request(mail_message *message, int32_t sender, std::string_view record, int32_t trap_number,
                    const std::vector<int32_t> &positions, std::string_view text);

// Puts `size` text bytes on the queue for mailbox `to`. With `nowait` a full queue fails with
// EAGAIN instead of blocking. 0, or -1 with errno set.
int client_send(int queue, int32_t to, mail_message *message, size_t size, bool nowait);
