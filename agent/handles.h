// What the library's opaque handles hold. Only the library's own files see this.
#pragma once

#include "quorvelsmux/agent.h"

#include "mail/message.h"
#include "registry/writer.h"

#include <string>
#include <vector>

struct qsmux_record {
    registry_record_def def;
    std::string manager_name;  // what qsmux_record_name returned last
    std::string error;
};

// Mail that came before the ACK of the connect, kept for receive.
struct early_mail {
    mail_message message;
    size_t length;
};

struct qsmux_agent {
    std::string name;
    int32_t mailbox = 0;
    int queue = -1;
    bool connected = false;
    bool set_waits = false;  // a set was received and not answered yet
    std::vector<qsmux_record *> records;
    mail_message inbound{};  // the message receive returned last: a set's value points into it
    std::vector<early_mail> early;
    std::string error;
};

// The record's name as the manager names it in set and trap requests: the last two components of
// its file name (with the index suffix), such as "array/ctlr.2".
std::string manager_record_name(const qsmux_record &record);

// Records the error text and returns `code`.
int fail_with(std::string *error, int code, std::string text);
