// The record writer: one pass lays the record out, measuring and placing every byte.
#include "registry/writer.h"
#include "lib/fd.h"
#include "registry/instance.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Values start on 4-byte boundaries, so integers are aligned for any reader that maps the file.
constexpr size_t VALUE_ALIGN = 4;
constexpr size_t WORD_SIZE = 4;  // an integer value
// Record files are readable by tools that run as other users; only their agent writes them.
constexpr mode_t RECORD_MODE = 0644;
// Registry directories likewise: readable by all, changed by their owner alone.
constexpr mode_t DIRECTORY_MODE = 0755;

int fail(int error)
{
    errno = error;
    return -1;
}

registry_item_def item_of(std::string name, uint8_t type, std::vector<unsigned char> bytes, uint16_t cur_length,
                          uint16_t max_length, uint8_t access)
{
    registry_item_def item;
    item.name = std::move(name);
    item.type = type;
    item.access = access;
    item.max_length = max_length;
    item.cur_length = cur_length;
    item.value = std::move(bytes);
    return item;
}

std::vector<unsigned char> word_bytes(uint32_t word)
{
    std::vector<unsigned char> bytes(WORD_SIZE);
    memcpy(bytes.data(), &word, WORD_SIZE);
    return bytes;
}

registry_item_def text_item(std::string name, uint8_t type, std::string_view text, uint16_t max_length,
                            uint8_t access)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    // A text too long for a 16-bit length is refused by registry_image.
    auto length = static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
    return item_of(std::move(name), type, std::move(bytes), length, max_length, access);
}

// Whether the stored bytes are a value of the item's type and cur_length lies inside them.
bool value_fits(const registry_item_def &item)
{
    if (item.cur_length > item.value.size())
        return false;
    switch (item.type) {
    case ITEM_STRING:
    case ITEM_OID:
        return std::find(item.value.begin(), item.value.end(), '\0') != item.value.end();
    case ITEM_RAW:
        return true;
    default:
        return item.value.size() >= WORD_SIZE;
    }
}

// Bytes the item takes in the data area: its value or its capacity, whichever is larger.
size_t slot_size(const registry_item_def &item)
{
    size_t size = std::max<size_t>(item.value.size(), item.max_length);
    return (size + VALUE_ALIGN - 1) / VALUE_ALIGN * VALUE_ALIGN;
}

int check_record(const registry_record_def &record, const std::string &path)
{
    if (path.size() >= REGISTRY_PATH_SIZE)
        return fail(ENAMETOOLONG);
    if (record.index.size() > REGISTRY_INDEX_MAX)
        return fail(EINVAL);
    for (const registry_item_def &item : record.items) {
        if (item.name.size() > ITEM_NAME_SIZE)
            return fail(ENAMETOOLONG);
        if (!value_fits(item) || item.value.size() > UINT16_MAX)
            return fail(EINVAL);
    }
    return 0;
}

void put_header(const registry_record_def &record, const std::string &path, uint32_t data_size, unsigned char *out)
{
    registry_header header = {};
    header.owner_mailbox = record.owner_mailbox;
    memcpy(header.path, path.data(), path.size());
    header.record_number = record.record_number;
    std::copy(record.index.begin(), record.index.end(), header.index);
    header.index_count = static_cast<int32_t>(record.index.size());
    header.item_count = static_cast<uint32_t>(record.items.size());
    header.data_size = data_size;
    header.total_size = static_cast<uint32_t>(REGISTRY_HEADER_SIZE + REGISTRY_ITEM_SIZE * record.items.size() + data_size);
    char name_source[REGISTRY_PATH_SIZE];
    memcpy(name_source, header.path, sizeof name_source);
    const char *name = path_split(name_source, PATH_LAST_TWO);
    memcpy(header.name, name, strlen(name));  // length checked by the caller
    memcpy(out, &header, sizeof header);
}

// Descriptor of item k whose value starts `data_offset` bytes into the data area.
void put_item(const registry_item_def &def, size_t k, size_t item_count, size_t data_offset, unsigned char *out)
{
    registry_item item = {};
    memcpy(item.name, def.name.data(), def.name.size());
    item.max_length = def.max_length != 0 ? def.max_length : static_cast<uint16_t>(def.value.size());
    item.cur_length = def.cur_length;
    item.type = def.type;
    item.access = def.access;
    item.status = def.status;
    item.aux_word = def.aux_word;
    item.aux_half = def.aux_half;
    item.value_offset = static_cast<int32_t>(REGISTRY_ITEM_SIZE * (item_count - k) + data_offset);
    memcpy(out, &item, sizeof item);
}

}  // namespace

registry_item_def item_unsigned(std::string name, uint32_t value, uint8_t access)
{
    return item_of(std::move(name), ITEM_UNSIGNED, word_bytes(value), WORD_SIZE, 0, access);
}

registry_item_def item_signed(std::string name, int32_t value, uint8_t access)
{
    return item_of(std::move(name), ITEM_SIGNED, word_bytes(static_cast<uint32_t>(value)), WORD_SIZE, 0, access);
}

registry_item_def item_string(std::string name, std::string_view text, uint16_t max_length, uint8_t access)
{
    return text_item(std::move(name), ITEM_STRING, text, max_length, access);
}

registry_item_def item_oid(std::string name, std::string_view dotted, uint16_t max_length, uint8_t access)
{
    return text_item(std::move(name), ITEM_OID, dotted, max_length, access);
}

registry_item_def item_raw(std::string name, std::vector<unsigned char> bytes, uint16_t max_length, uint8_t access)
{
    auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), UINT16_MAX));
    return item_of(std::move(name), ITEM_RAW, std::move(bytes), length, max_length, access);
}

std::string registry_file_name(const registry_record_def &record)
{
    std::string name = record.name;
    for (int32_t subid : record.index) {
        name += '.';
        name += std::to_string(subid);
    }
    return name;
}

int registry_image(const registry_record_def &record, const std::string &path, std::vector<unsigned char> *image)
{
    if (check_record(record, path) != 0)
        return -1;
    char name_source[REGISTRY_PATH_SIZE] = {};
    memcpy(name_source, path.data(), path.size());
    if (strlen(path_split(name_source, PATH_LAST_TWO)) >= REGISTRY_NAME_SIZE)
        return fail(ENAMETOOLONG);

    size_t count = record.items.size();
    uint64_t data_size = 0;
    for (const registry_item_def &item : record.items)
        data_size += slot_size(item);
    uint64_t total = REGISTRY_HEADER_SIZE + uint64_t{REGISTRY_ITEM_SIZE} * count + data_size;
    if (total > UINT32_MAX || REGISTRY_ITEM_SIZE * count + data_size > INT32_MAX)  // value_offset is 32-bit
        return fail(EOVERFLOW);

    image->assign(total, 0);
    unsigned char *out = image->data();
    put_header(record, path, static_cast<uint32_t>(data_size), out);
    unsigned char *data = out + REGISTRY_HEADER_SIZE + REGISTRY_ITEM_SIZE * count;
    size_t offset = 0;
    for (size_t k = 0; k < count; k++) {
        const registry_item_def &item = record.items[k];
        put_item(item, k, count, offset, out + REGISTRY_HEADER_SIZE + REGISTRY_ITEM_SIZE * k);
        std::copy(item.value.begin(), item.value.end(), data + offset);
        offset += slot_size(item);
    }
    return 0;
}

int registry_write(const std::string &root, const registry_record_def &record)
{
    std::string file = registry_file_name(record);
    std::string path = root.empty() ? file : root + "/" + file;
    std::vector<unsigned char> image;
    if (registry_image(record, path, &image) != 0)
        return -1;

    // The hidden name starts with ".~", whose base part is no table's, so a row scan passes it.
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string temp = path.substr(0, start) + ".~" + path.substr(start) + ".XXXXXX";
    unique_fd fd(mkstemp(temp.data()));
    if (fd.get() < 0)
        return -1;
    bool written = fchmod(fd.get(), RECORD_MODE) == 0 && write_all(fd.get(), image.data(), image.size());
    if (!written || fd.close_now() != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        return fail(error);
    }
    return 0;
}

int registry_make_directories(const std::string &path)
{
    // Each prefix that ends a component, from the top down; "//" and a trailing "/" are harmless.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (!prefix.empty()) {
            if (mkdir(prefix.c_str(), DIRECTORY_MODE) == 0) {
                // mkdir's mode passed through the umask; the new directory gets exactly its mode.
                if (chmod(prefix.c_str(), DIRECTORY_MODE) != 0)
                    return -1;
            } else {
                struct stat st;
                if (errno != EEXIST || stat(prefix.c_str(), &st) != 0)
                    return -1;
                if (!S_ISDIR(st.st_mode))
                    return fail(ENOTDIR);
            }
        }
        if (end == std::string::npos)
            return 0;
    }
}
