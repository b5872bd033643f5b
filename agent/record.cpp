// Records of the agent library: built in memory with the project's record writer, written whole.
// Values are judged by what the record format and the manager make of them: the manager forwards
// a set's bytes without their SNMP type (it refuses values of another type, or longer than the
// item's capacity, but a message may come from elsewhere), so the bytes are all there is to judge.
#include "agent/handles.h"

#include "registry/instance.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

// Set values of UNSIGNED and SIGNED items must be exactly this many bytes; judge refuses any other
// length.
constexpr size_t WORD_SIZE = 4;  // UNSIGNED and SIGNED values

// strlen counts bytes, so a name of exactly QSMUX_ITEM_NAME_MAX (60) bytes passes and one of 61 is
// refused; NULL and empty names are refused too.
int check_name(qsmux_record *record, const char *item)
{
    if (item == nullptr || *item == '\0')
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "an item needs a name");
    if (strlen(item) > QSMUX_ITEM_NAME_MAX)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT,
                         "item name " + std::string(item) + " is longer than " + std::to_string(QSMUX_ITEM_NAME_MAX));
    return QSMUX_OK;
}

// Only 0 and 2 pass, so narrowing access to uint8_t in add keeps its value.
int check_access(qsmux_record *record, int access)
{
    if (access != QSMUX_READ_WRITE && access != QSMUX_READ_ONLY)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "access " + std::to_string(access) + " is unknown");
    return QSMUX_OK;
}

// The common path of every add function: make builds the registry item from the typed argument.
// Name and access are checked first, so a refused item is never appended, and a success clears the
// record's error text.
int add(qsmux_record *record, const char *item, int access, registry_item_def (*make)(const char *, uint8_t, const void *),
        const void *argument)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    int status = check_name(record, item);
    if (status == QSMUX_OK)
        status = check_access(record, access);
    if (status != QSMUX_OK)
        return status;
    // The new item's position is the number of items before it, as qsmux_record_find and set
    // requests count it.
    record->def.items.push_back(make(item, static_cast<uint8_t>(access), argument));
    record->error.clear();
    return QSMUX_OK;
}

// The text must end at the value's last byte: an earlier NUL would hide the rest, and without a
// NUL the text's end is unknown (the manager sends neither; a sender that is not the manager might).
std::string check_terminated(const unsigned char *value, size_t length)
{
    // A zero-length value has no byte that could hold the NUL, so it counts as not terminated.
    // "ab\0" (3 bytes) has its only NUL at index 2 and passes; "a\0b\0" (4 bytes) has its first
    // NUL at index 1 and is refused.
    const void *nul = length == 0 ? nullptr : memchr(value, '\0', length);
    if (nul == nullptr)
        return "text is not terminated (cut to the item's capacity?)";
    if (static_cast<const unsigned char *>(nul) != value + length - 1)
        return "text holds a NUL byte";
    return "";
}

// Dotted decimal only: the manager writes every OBJECT IDENTIFIER value that way.
std::string check_oid(const unsigned char *value, size_t length)
{
    std::string fault = check_terminated(value, length);
    if (!fault.empty())
        return fault;
    // The text must be digits in groups separated by single dots, beginning and ending with a
    // digit: "1.3.6" passes, while "1..3", ".1", "1.3." and "" are refused.
    bool digit_before = false;
    // The scan stops at the first NUL, which check_terminated has already placed at the last byte,
    // so every byte of the value is looked at.
    for (const char *p = reinterpret_cast<const char *>(value); *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9')
            digit_before = true;
        else if (*p == '.' && digit_before)
            digit_before = false;
        else
            return "not a dotted object identifier";
    }
    return digit_before ? "" : "not a dotted object identifier";
}

// A capacity of 0 means the item may hold only as many bytes as its value holds now.
size_t capacity(const registry_item_def &item)
{
    return item.max_length != 0 ? item.max_length : item.value.size();
}

// The checks run in this order: disabled, read-only, capacity, then type. An empty result means
// accepted. RAW items and any other type accept any bytes within capacity, and a 2-byte value for
// an UNSIGNED item passes the capacity check but fails the word size.
std::string judge(const registry_item_def &item, const unsigned char *value, size_t length)
{
    if (item.status == STATUS_DISABLED)
        return "item is disabled";
    if (item.access == ACCESS_RD)
        return "item is read-only";
    if (length > capacity(item))
        return "value of " + std::to_string(length) + " bytes exceeds the capacity of " + std::to_string(capacity(item));
    switch (item.type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        return length == WORD_SIZE ? "" : "value of " + std::to_string(length) + " bytes is no 32-bit integer";
    case ITEM_STRING:
        return check_terminated(value, length);
    case ITEM_OID:
        return check_oid(value, length);
    default:
        return "";
    }
}

// NULL for any position outside the items. The negative test comes before the cast, so -1 is
// refused directly instead of becoming a huge index.
registry_item_def *item_at(qsmux_record *record, int32_t position)
{
    if (position < 0 || static_cast<size_t>(position) >= record->def.items.size())
        return nullptr;
    return &record->def.items[static_cast<size_t>(position)];
}

}  // namespace

// Returning the code lets each caller record its reason and return in one statement.
int fail_with(std::string *error, int code, std::string text)
{
    *error = std::move(text);
    return code;
}

// The name is built fresh from the definition on each call, so an index set later is included:
// "array/ctlr" with index {2} becomes "array/ctlr.2".
std::string manager_record_name(const qsmux_record &record)
{
    std::string file = registry_file_name(record.def);
    return path_split(file.data(), PATH_LAST_TWO);
}

extern "C" {

// A NULL name becomes empty. The name is not checked here; registry_image refuses it when the
// record is written.
qsmux_record *qsmux_record_new(const char *name, int32_t owner_mailbox)
{
    auto *record = new (std::nothrow) qsmux_record;
    if (record == nullptr)
        return nullptr;
    record->def.name = name != nullptr ? name : "";
    record->def.owner_mailbox = owner_mailbox;
    return record;
}

void qsmux_record_free(qsmux_record *record)
{
    delete record;
}

const char *qsmux_record_error(const qsmux_record *record)
{
    return record != nullptr ? record->error.c_str() : "no record";
}

// A count of 0 (with or without a NULL array) clears the index. More than REGISTRY_INDEX_MAX
// numbers, or a NULL array with a count, leaves the index unchanged.
int qsmux_record_set_index(qsmux_record *record, const int32_t *index, size_t count)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (count > REGISTRY_INDEX_MAX || (count > 0 && index == nullptr))
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT,
                         "an index has at most " + std::to_string(REGISTRY_INDEX_MAX) + " numbers");
    record->def.index.assign(index, index + count);
    return QSMUX_OK;
}

// The value travels by address through add's void pointer; the lambda captures nothing, so it
// converts to add's function pointer, and value lives until add returns.
int qsmux_record_add_unsigned(qsmux_record *record, const char *item, uint32_t value, int access)
{
    return add(record, item, access,
               [](const char *name, uint8_t how, const void *v) {
                   return item_unsigned(name, *static_cast<const uint32_t *>(v), how);
               },
               &value);
}

int qsmux_record_add_signed(qsmux_record *record, const char *item, int32_t value, int access)
{
    return add(record, item, access,
               [](const char *name, uint8_t how, const void *v) {
                   return item_signed(name, *static_cast<const int32_t *>(v), how);
               },
               &value);
}

namespace {

// Carries the text and its capacity through add's single argument pointer.
struct text_value {
    const char *text;
    uint16_t capacity;
};

// Carries the raw bytes, their length and the capacity through add's single argument pointer.
struct bytes_value {
    const void *bytes;
    uint16_t length;
    uint16_t capacity;
};

// A text item whose value (with its NUL) fits its capacity.
int add_text(qsmux_record *record, const char *item, const char *text, uint16_t cap, int access, bool oid)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (text == nullptr)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "item " + std::string(item ? item : "") + " has no text");
    // The length counts the NUL: "abc" takes 4 bytes, so a capacity of 3 refuses it. A capacity of
    // 0 limits it only to UINT16_MAX.
    size_t length = strlen(text) + 1;
    if (length > UINT16_MAX || (cap != 0 && length > cap))
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT,
                         "the text of " + std::string(item ? item : "") + " does not fit its capacity");
    // The initial OID text is checked with the same grammar that set values get in judge.
    if (oid && !check_oid(reinterpret_cast<const unsigned char *>(text), length).empty())
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "\"" + std::string(text) + "\" is no dotted object identifier");
    text_value value{text, cap};
    // The unary plus turns each captureless lambda into a plain function pointer, so both branches
    // of the conditional have one type.
    registry_item_def (*make)(const char *, uint8_t, const void *) =
        oid ? +[](const char *name, uint8_t how, const void *v) {
            auto *t = static_cast<const text_value *>(v);
            return item_oid(name, t->text, t->capacity, how);
        }
            : +[](const char *name, uint8_t how, const void *v) {
                  auto *t = static_cast<const text_value *>(v);
                  return item_string(name, t->text, t->capacity, how);
              };
    return add(record, item, access, make, &value);
}

}  // namespace

int qsmux_record_add_string(qsmux_record *record, const char *item, const char *text, uint16_t capacity, int access)
{
    return add_text(record, item, text, capacity, access, false);
}

int qsmux_record_add_oid(qsmux_record *record, const char *item, const char *dotted, uint16_t capacity, int access)
{
    return add_text(record, item, dotted, capacity, access, true);
}

int qsmux_record_add_raw(qsmux_record *record, const char *item, const void *bytes, uint16_t length, uint16_t capacity,
                         int access)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    // NULL bytes are accepted only with length 0, and a nonzero capacity must hold the initial
    // length.
    if ((bytes == nullptr && length > 0) || (capacity != 0 && length > capacity))
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT,
                         "the bytes of " + std::string(item ? item : "") + " do not fit its capacity");
    bytes_value value{bytes, length, capacity};
    return add(record, item, access,
               [](const char *name, uint8_t how, const void *v) {
                   auto *b = static_cast<const bytes_value *>(v);
                   const auto *first = static_cast<const unsigned char *>(b->bytes);
                   // The bytes are copied into a vector before item_raw receives them.
                   return item_raw(name, std::vector<unsigned char>(first, first + b->length), b->capacity, how);
               },
               &value);
}

// Only the status changes: the item stays in place, so the positions of later items do not shift.
int qsmux_record_disable(qsmux_record *record, int32_t position)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    registry_item_def *item = item_at(record, position);
    if (item == nullptr)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "no item at position " + std::to_string(position));
    item->status = STATUS_DISABLED;
    return QSMUX_OK;
}

// The text is kept in the record, so the pointer stays valid until the next call here or until the
// record is freed.
const char *qsmux_record_name(qsmux_record *record)
{
    if (record == nullptr)
        return "";
    record->manager_name = manager_record_name(*record);
    return record->manager_name.c_str();
}

size_t qsmux_record_items(const qsmux_record *record)
{
    return record != nullptr ? record->def.items.size() : 0;
}

// Names are compared exactly, and the first match wins, so with a duplicate name the earlier
// item's position is returned.
int32_t qsmux_record_find(const qsmux_record *record, const char *item)
{
    if (record == nullptr || item == nullptr)
        return -1;
    for (size_t k = 0; k < record->def.items.size(); k++)
        if (record->def.items[k].name == item)
            return static_cast<int32_t>(k);
    return -1;
}

const char *qsmux_record_item_name(const qsmux_record *record, int32_t position)
{
    if (record == nullptr || position < 0 || static_cast<size_t>(position) >= record->def.items.size())
        return nullptr;
    return record->def.items[static_cast<size_t>(position)].name.c_str();
}

// A RAW item reports cur_length bytes, and every other type reports the whole stored value (a text
// with its NUL). The pointer aims into the item, so any change to the record can invalidate it.
int qsmux_record_value(const qsmux_record *record, int32_t position, const void **value, size_t *length)
{
    if (record == nullptr || value == nullptr || length == nullptr || position < 0 ||
        static_cast<size_t>(position) >= record->def.items.size())
        return QSMUX_ERR_ARGUMENT;
    const registry_item_def &item = record->def.items[static_cast<size_t>(position)];
    *value = item.value.data();
    *length = item.type == ITEM_RAW ? item.cur_length : item.value.size();
    return QSMUX_OK;
}

// A NULL value with length 0 still goes to judge: a RAW item within capacity accepts it, but a
// STRING or OID item refuses it as not terminated.
int qsmux_record_check_value(qsmux_record *record, int32_t position, const void *value, size_t length)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    const registry_item_def *item = item_at(record, position);
    if (item == nullptr)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "no item at position " + std::to_string(position));
    if (value == nullptr && length > 0)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "no value");
    std::string fault = judge(*item, static_cast<const unsigned char *>(value), length);
    if (!fault.empty())
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, std::move(fault));
    return QSMUX_OK;
}

int qsmux_record_set_value(qsmux_record *record, int32_t position, const void *value, size_t length)
{
    int status = qsmux_record_check_value(record, position, value, length);
    if (status != QSMUX_OK)
        return status;
    registry_item_def *item = item_at(record, position);
    const auto *bytes = static_cast<const unsigned char *>(value);
    item->value.assign(bytes, bytes + length);
    bool text = item->type == ITEM_STRING || item->type == ITEM_OID;
    // A checked value is no longer than the item's 16-bit capacity.
    item->cur_length = static_cast<uint16_t>(text ? length - 1 : length);
    return QSMUX_OK;
}

int qsmux_record_write(qsmux_record *record, const char *root)
{
    if (record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (root == nullptr || *root == '\0')
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "no registry root");
    std::string rootdir(root);
    std::string path = rootdir + "/" + registry_file_name(record->def);
    // What the format cannot hold is refused before anything is made on disk.
    std::vector<unsigned char> image;
    // The image is built only to find what the format cannot hold before any directory is made;
    // the image itself is not used afterwards.
    if (registry_image(record->def, path, &image) != 0)
        return fail_with(&record->error, QSMUX_ERR_ARGUMENT, "cannot write " + path + ": " + strerror(errno));
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (registry_make_directories(dir) != 0)
        return fail_with(&record->error, QSMUX_ERR_SYSTEM, "cannot make " + dir + ": " + strerror(errno));
    if (registry_write(rootdir, record->def) != 0) {
        // errno is saved before the message is built. These three errors say the record does not
        // fit the format, so they report QSMUX_ERR_ARGUMENT, while any other error reports
        // QSMUX_ERR_SYSTEM.
        int error = errno;
        bool format = error == ENAMETOOLONG || error == EINVAL || error == EOVERFLOW;
        return fail_with(&record->error, format ? QSMUX_ERR_ARGUMENT : QSMUX_ERR_SYSTEM,
                         "cannot write " + path + ": " + strerror(error));
    }
    record->error.clear();
    return QSMUX_OK;
}

}  // extern "C"
