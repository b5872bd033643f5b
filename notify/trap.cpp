// Trap requests. The request arrives decoded and bounded; what it names in the registry (the record,
// item positions) is checked here against the record as it is read.
#include "notify/trap.h"

#include "lib/command.h"
#include "lib/log.h"
#include "notify/community.h"
#include "notify/mail.h"
#include "notify/ppp.h"
#include "notify/state.h"
#include "smux/platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int GENERIC_ENTERPRISE_SPECIFIC = 6;
constexpr size_t MAIL_TEXT_EXTRA = 81;  // room for the newline after the trap text
constexpr const char *STATUS_FETCH = "getone 127.0.0.1 \"%s\" 1.3.6.1.4.1.619.11.2.11.1.0";
constexpr const char *VALUE_MARKER = "\nValue:";
constexpr size_t GETONE_OUTPUT_SIZE = 512;
constexpr const char *HOST_NAME_COMMAND = "uname -n";

void send_notifications(const char *text)
{
    size_t size = strlen(text) + MAIL_TEXT_EXTRA;
    std::unique_ptr<char[]> mail(new (std::nothrow) char[size]);
    if (mail == nullptr)
        return;
    snprintf(mail.get(), size, "%s\n", text);
    notify_mail(mail.get());
}

// The items the request names, in its order; -1 abandons the trap.
int build_item_varbinds(const trap_request &t, varbind_list **list, varbind_list **tail)
{
    if (!t.name_terminated) {
        log_printf(stderr, "handle_trap_request: record name is not terminated\n");
        return -1;
    }
    const registry_record *record = registry_read(t.record_name);
    if (record == nullptr)
        return -1;
    for (int32_t pos : t.item_positions) {
        const registry_item *item = registry_item_at(record, pos);
        if (item == nullptr) {
            log_printf(stderr, "handle_trap_request: item position %d is not in record %s\n", pos, t.record_name);
            return -1;
        }
        if (build_varbind(list, tail, record, item, registry_value(record, pos)) != 0)
            return -1;
    }
    return 0;
}

struct varbinds_owner {
    varbind_list *list = nullptr;
    ~varbinds_owner() { free_varbind_list(list); }
};

// The first line of "uname -n", at most 79 characters, without trailing white space.
int read_host_name()
{
    if (run_command(HOST_NAME_COMMAND, host_name_cache, sizeof host_name_cache) != 0) {
        log_printf(stderr, "Unable to execute uname\n");
        return -1;
    }
    host_name_cache[strcspn(host_name_cache, "\n")] = '\0';
    size_t n = strlen(host_name_cache);
    while (n > 0 && isspace(static_cast<unsigned char>(host_name_cache[n - 1])))
        host_name_cache[--n] = '\0';
    return 0;
}

// Fetches the status value through the master until one fetch answers, or no community is found.
void fetch_status()
{
    char *community = find_community();
    if (community == nullptr) {
        status_fetched = true;
        return;
    }
    char output[GETONE_OUTPUT_SIZE];
    if (getone_answers(STATUS_FETCH, community, output)) {
        enterprise_status = strtol(strstr(output, VALUE_MARKER) + strlen(VALUE_MARKER), nullptr, 10);
        status_fetched = true;
    }
    free(community);
}

// The varbind's name: the object of the item's name, then the record's instance (or 0).
oid *item_name(const registry_record *record, const registry_item *item)
{
    char name[ITEM_NAME_SIZE + 1] = {};
    memcpy(name, item->name, ITEM_NAME_SIZE);  // a 60-character name has no terminator
    oid *base = text2oid(name);
    if (base == nullptr)
        return nullptr;
    int32_t index_count = record->header->index_count;
    int k = index_count == 0 ? 1 : index_count;
    oid *full = oid_extend(base, k);
    free_oid(base);
    if (full == nullptr)
        return nullptr;
    for (int i = 0; i < index_count; i++)
        full->elements[full->count - k + i] = static_cast<uint32_t>(record->header->index[i]);
    return full;
}

}  // namespace

int handle_trap_request(const trap_request &request)
{
    send_notifications(request.text.c_str());

    varbinds_owner varbinds;
    varbind_list *tail = nullptr;
    if (build_varbind_sysname(&varbinds.list, &tail) != 0 || build_varbind_status(&varbinds.list, &tail) != 0)
        return -1;
    if (!request.item_positions.empty() && build_item_varbinds(request, &varbinds.list, &tail) != 0)
        return -1;
    send_snmp_trap(request.trap_number, varbinds.list);
    send_ppp_trap(request.trap_number, varbinds.list);
    return 0;
}

void append_varbind(varbind_list **list, varbind_list **tail, varbind_list *cell)
{
    if (*list == nullptr) {
        *list = cell;
    } else {
        cell->next = nullptr;
        (*tail)->next = cell;
    }
    *tail = cell;
}

int build_varbind_sysname(varbind_list **list, varbind_list **tail)
{
    oid *name = make_obj_id_from_dot("sysName.0");
    if (name == nullptr)
        return -1;
    if (host_name_cache[0] == '\0' && read_host_name() != 0) {
        free_oid(name);
        return -1;
    }
    octet_string *text = make_octet_from_text(host_name_cache);
    if (text == nullptr) {
        free_oid(name);
        log_printf(stderr, "build_varbind_sysname: make_octet_from_text() failed\n");
        return -1;
    }
    varbind_list *cell = make_varbind(name, BER_OCTET_STRING, 0, 0, text, nullptr);
    if (cell == nullptr)
        return -1;
    append_varbind(list, tail, cell);
    return 0;
}

int build_varbind_status(varbind_list **list, varbind_list **tail)
{
    oid *name = make_obj_id_from_dot(STATUS_OID_TEXT);
    if (name == nullptr)
        return -1;
    if (!status_fetched)
        fetch_status();
    varbind_list *cell = make_varbind(name, BER_INTEGER, 0, static_cast<int32_t>(enterprise_status), nullptr, nullptr);
    if (cell == nullptr)
        return -1;
    append_varbind(list, tail, cell);
    return 0;
}

int build_varbind(varbind_list **list, varbind_list **tail, const registry_record *record,
                  const registry_item *item, const unsigned char *value)
{
    oid *name = item_name(record, item);
    if (name == nullptr)
        return -1;
    // Integer values always have their 4 bytes: the record was checked when it was read.
    uint32_t word = 0;
    if (item->type == ITEM_UNSIGNED || item->type == ITEM_SIGNED)
        memcpy(&word, value, sizeof word);
    varbind_list *cell = nullptr;
    switch (item->type) {
    case ITEM_UNSIGNED:
        cell = make_varbind(name, BER_COUNTER, word, 0, nullptr, nullptr);
        break;
    case ITEM_SIGNED:
        cell = make_varbind(name, BER_INTEGER, 0, static_cast<int32_t>(word), nullptr, nullptr);
        break;
    case ITEM_STRING: {
        octet_string *text = make_octet_from_text(reinterpret_cast<const char *>(value));
        if (text == nullptr) {
            free_oid(name);
            log_printf(stderr, "build_varbind: make_octet_from_text() failed (1)\n");
            return -1;
        }
        cell = make_varbind(name, BER_OCTET_STRING, 0, 0, text, nullptr);
        break;
    }
    case ITEM_RAW: {
        octet_string *bytes = make_octetstring(value, item->cur_length);
        if (bytes == nullptr) {
            free_oid(name);
            log_printf(stderr, "build_varbind: make_octetstring() failed (2)\n");
            return -1;
        }
        cell = make_varbind(name, BER_OCTET_STRING, 0, 0, bytes, nullptr);
        break;
    }
    case ITEM_OID: {
        oid *id = make_obj_id_from_dot(reinterpret_cast<const char *>(value));
        if (id == nullptr) {
            free_oid(name);
            return -1;
        }
        cell = make_varbind(name, BER_OBJECT_ID, 0, 0, nullptr, id);
        break;
    }
    default:
        cell = make_varbind(name, BER_NULL, 0, 0, nullptr, nullptr);
        break;
    }
    if (cell == nullptr)
        return -1;
    append_varbind(list, tail, cell);
    return 0;
}

int send_snmp_trap(int32_t trap_number, varbind_list *list)
{
    if (smux_trap(GENERIC_ENTERPRISE_SPECIFIC, trap_number, list) == -1) {
        log_printf(stderr, "%s: Can't send snmp trap: %s [%s]  (SMUX4022)\n", PROGRAM_NAME, smux_error(smux_errno),
                   smux_info);
        return -1;
    }
    return 0;
}
