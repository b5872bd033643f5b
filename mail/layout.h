// Mail command codes and message layouts of the shared queue. Offsets are protocol offsets: the
// type word is 4 bytes at 0, as on the 32-bit host the protocol comes from. On a host with a wider
// type word the text keeps the same layout after it (protocol offset - 4 into the text), so an
// agent declaring `struct { long mtype; int32_t sender; int32_t command; ... }` matches on either.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t MANAGER_MAILBOX = 1;

constexpr int32_t MAIL_STOP = 1;
constexpr int32_t MAIL_CONNECT = 2;
constexpr int32_t MAIL_DISCONNECT = 3;
constexpr int32_t MAIL_DEBUG = 14;
constexpr int32_t MAIL_ACK = 15;
constexpr int32_t MAIL_NAK = 16;
constexpr int32_t MAIL_STOP_ALL = 17;
constexpr int32_t MAIL_SET = 23;
constexpr int32_t MAIL_TRAP = 25;
constexpr int32_t MAIL_DUMP = 26;

// The protocol's type word; sizes count it, and a message of size W travels as W text bytes.
constexpr size_t MAIL_TYPE_WORD = 4;
// The manager receives texts of at most this many bytes; a longer one fails the receive.
constexpr size_t MAIL_TEXT_MAX = 4096;

// Header of every message.
constexpr size_t MAIL_SENDER_AT = 4;
constexpr size_t MAIL_COMMAND_AT = 8;
constexpr size_t MAIL_HEADER_SIZE = 12;

// Record names travel in the registry header's 60-byte name field.
constexpr size_t MAIL_RECORD_NAME_SIZE = 60;

// Set request (manager to the record's owner): a registry header image at offset 12.
constexpr size_t SET_OWNER_AT = 12;
constexpr size_t SET_NAME_AT = 116;
constexpr size_t SET_PHASE_AT = 176;
constexpr size_t SET_SIZE_AT = 244;
constexpr size_t SET_ITEM_AT = 248;
constexpr size_t SET_VALUE_AT = 260;
constexpr size_t SET_OVERHEAD = 264;  // message size = value length + 264
constexpr int32_t SET_PHASE_CHECK = 1;
constexpr int32_t SET_PHASE_COMMIT = 2;

// Trap request (agent to manager).
constexpr size_t TRAP_NAME_AT = 116;
constexpr size_t TRAP_NUMBER_AT = 176;
constexpr size_t TRAP_COUNT_AT = 248;
constexpr size_t TRAP_ITEMS_AT = 260;

// Connect, disconnect: the agent's name; dump: the record name.
constexpr size_t AGENT_NAME_AT = 12;
constexpr size_t DUMP_NAME_AT = 12;
