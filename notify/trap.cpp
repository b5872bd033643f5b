// Trap requests. The request arrives decoded and bounded; what it names in the registry (the record,
// item positions) is checked here against the record as it is read.
#include "notify/trap.h"

#include "lib/command.h"
#include "lib/log.h"
#include "notify/community.h"
#include "notify/mail.h"
#include "notify/ppp.h"
#include "notify/state.h"
#include "registry/field.h"
#include "registry/root.h"
#include "snmp/error.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/value.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace {

// A STRING item's text up to its terminator, a RAW item's cur_length bytes (the reader checked
// both lie inside the record).
size_t item_length(const registry_item *item, const unsigned char *value)
{
    return item->type == ITEM_STRING ? strlen(reinterpret_cast<const char *>(value)) : item->cur_length;
}

constexpr int GENERIC_ENTERPRISE_SPECIFIC = 6;
constexpr size_t MAIL_TEXT_EXTRA = 81;  // room for the newline after the trap text
// Read with getone as the sysDescr probe is (getone_answers), the community on its input.
constexpr const char *STATUS_FETCH_OID = "1.3.6.1.4.1.619.11.2.11.1.0";
constexpr const char *VALUE_MARKER = "\nValue:";
constexpr const char *HOST_NAME_COMMAND = "uname -n";
constexpr std::chrono::minutes STATUS_SEARCH_INTERVAL{1};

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
        log_printf(stderr, "%s: Trap request dropped: record name is not terminated  (SMUX3045)\n", PROGRAM_NAME);
        return -1;
    }
    bool refused = false;
    const registry_record *record = registry_read_named("Trap request", t.record_name, &refused);
    if (record == nullptr)
        return -1;
    for (int32_t pos : t.item_positions) {
        const registry_item *item = registry_item_at(record, pos);
        if (item == nullptr) {
            log_printf(stderr, "%s: Trap request dropped: item position %d is not in record %s  (SMUX3044)\n",
                       PROGRAM_NAME, pos, t.record_name);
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
        log_printf(stderr, "%s: Trap request dropped: can't run uname for the host name  (SMUX3046)\n", PROGRAM_NAME);
        return -1;
    }
    host_name_cache[strcspn(host_name_cache, "\n")] = '\0';
    size_t n = strlen(host_name_cache);
    while (n > 0 && isspace(static_cast<unsigned char>(host_name_cache[n - 1])))
        host_name_cache[--n] = '\0';
    return 0;
}

// Fetches the status value through the master until one fetch answers. Until then (no community
// answered, or the status did not) it is searched for again at most once a minute: a master that
// was down or not yet configured at the first trap is found later, and a trap does not wait for
// getone's timeouts every time.
void fetch_status()
{
    auto now = std::chrono::steady_clock::now();
    if (now < status_search_due)
        return;
    status_search_due = now + STATUS_SEARCH_INTERVAL;
    char *community = find_community();
    if (community == nullptr)
        return;
    char output[GETONE_OUTPUT_SIZE];
    if (getone_answers(STATUS_FETCH_OID, community, output)) {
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

// The varbind type of an item: the syntax of the object of the item's name decides when it can hold
// the item's value, as it decides what a get of that object answers; the item's type decides for
// a name the MIB definitions do not know.
uint8_t varbind_tag(const registry_item *item, const unsigned char *value)
{
    static const uint8_t BY_ITEM_TYPE[] = {BER_COUNTER, BER_INTEGER, BER_OCTET_STRING, BER_OCTET_STRING, BER_OBJECT_ID};
    uint8_t by_type = item->type < sizeof BY_ITEM_TYPE ? BY_ITEM_TYPE[item->type] : BER_NULL;
    const object_type *type = text2obj(field_text(item->name).text);
    if (type == nullptr || type->syntax == nullptr)
        return by_type;
    uint8_t tag = type->syntax->tag;
    switch (item->type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        return tag == BER_INTEGER || tag == BER_COUNTER || tag == BER_GAUGE || tag == BER_TIME_TICKS ? tag : by_type;
    case ITEM_STRING:
    case ITEM_RAW:
        if (tag == BER_IP_ADDRESS)
            return item_length(item, value) == 4 ? tag : by_type;
        return tag == BER_OCTET_STRING || tag == BER_OPAQUE ? tag : by_type;
    default:
        return by_type;
    }
}

// The item's bytes, whole: a value longer than the master takes is cut only where the SNMP trap
// is sent (send_snmp_trap), and said so here, where the record and item are known.
octet_string *item_octets(const registry_record *record, const registry_item *item, const unsigned char *value)
{
    size_t length = item_length(item, value);
    if (length > static_cast<size_t>(MAX_OCTET_STRING))
        log_printf(stderr, "%s: trap item %s of %.*s has %zu octets: the SNMP trap carries the first %d  (SMUX4031)\n",
                   PROGRAM_NAME, field_text(item->name).text, static_cast<int>(REGISTRY_NAME_SIZE), record->header->name,
                   length, MAX_OCTET_STRING);
    return octets_copy(value, length);
}

// The list as the master may take it: every string cut to MAX_OCTET_STRING octets, in a view
// that shares the values and frees nothing of them, of the first cells or all of them.
class trap_view {
public:
    explicit trap_view(const varbind_list *list)
    {
        for (const varbind_list *cell = list; cell != nullptr; cell = cell->next) {
            if (cell->binding == nullptr)
                continue;
            bindings_.push_back(*cell->binding);
            octet_string *text = cell->binding->value.string;
            if (text != nullptr && text->length > MAX_OCTET_STRING) {
                cut_.push_back(octet_string{text->data, MAX_OCTET_STRING});
                bindings_.back().value.string = &cut_.back();
            }
        }
        cells_.resize(bindings_.size());
        keep(cells_.size());
    }
    const varbind_list *list() const { return kept_ == 0 ? nullptr : &cells_[0]; }
    size_t size() const { return cells_.size(); }
    // The view ends after its first `count` cells (all of them again when `count` is the size).
    void keep(size_t count)
    {
        kept_ = std::min(count, cells_.size());
        for (size_t i = 0; i < kept_; i++)
            cells_[i] = varbind_list{i + 1 < kept_ ? &cells_[i + 1] : nullptr, &bindings_[i]};
    }

private:
    std::vector<variable_binding> bindings_;
    std::deque<octet_string> cut_;  // stable addresses while bindings point at them
    std::vector<varbind_list> cells_;
    size_t kept_ = 0;
};

// The most of the view's last `items` cells that the transport takes in one trap with the cells
// before them; the view is left ending after them. More items never make a trap smaller, so the
// count is searched by halves: a request may name hundreds of items.
size_t fit_items(trap_view &view, int32_t trap_number, size_t items)
{
    size_t fixed = view.size() - items;
    auto fits = [&](size_t count) {
        view.keep(fixed + count);
        return trap_fits(GENERIC_ENTERPRISE_SPECIFIC, trap_number, view.list());
    };
    if (fits(items))
        return items;
    size_t low = 0, high = items;  // low fits (or nothing does), high does not
    while (high - low > 1) {
        size_t middle = low + (high - low) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle;
    }
    view.keep(fixed + low);
    return low;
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
    send_snmp_trap(request, varbinds.list);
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
        log_printf(stderr, "%s: Trap request dropped: no memory for the host name  (SMUX3047)\n", PROGRAM_NAME);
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
    uint8_t tag = varbind_tag(item, value);
    // Integer values always have their 4 bytes: the record was checked when it was read.
    uint32_t word = 0;
    if (item->type == ITEM_UNSIGNED || item->type == ITEM_SIGNED)
        memcpy(&word, value, sizeof word);
    varbind_list *cell = nullptr;
    switch (item->type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        cell = make_varbind(name, tag, word, static_cast<int32_t>(word), nullptr, nullptr);
        break;
    case ITEM_STRING:
    case ITEM_RAW: {
        octet_string *bytes = item_octets(record, item, value);
        if (bytes == nullptr) {
            free_oid(name);
            log_printf(stderr, "%s: Trap request dropped: no memory for item %s of record %.*s  (SMUX3048)\n",
                       PROGRAM_NAME, field_text(item->name).text, static_cast<int>(REGISTRY_NAME_SIZE),
                       record->header->name);
            return -1;
        }
        cell = make_varbind(name, tag, 0, 0, bytes, nullptr);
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

int send_snmp_trap(const trap_request &request, varbind_list *list)
{
    trap_view view(list);
    size_t items = std::min(request.item_positions.size(), view.size());
    size_t kept = fit_items(view, request.trap_number, items);
    if (kept < items)
        log_printf(stderr, "%s: trap %d of record %.*s: the last %zu of its %zu items dropped to fit one message  (SMUX3042)\n",
                   PROGRAM_NAME, request.trap_number, static_cast<int>(REGISTRY_NAME_SIZE), request.record_name,
                   items - kept, items);
    if (trap_transport(GENERIC_ENTERPRISE_SPECIFIC, request.trap_number, view.list()) == -1) {
        log_printf(stderr, "%s: Can't send snmp trap: %s [%s]  (SMUX4022)\n", PROGRAM_NAME, smux_error(smux_errno),
                   smux_info);
        return -1;
    }
    return 0;
}
