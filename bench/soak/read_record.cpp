// soak_read_record: prints registry record files with the project's reader, one line per item:
// record, position, item name and value, tab-separated, for the soak's end-of-run comparison.
#include "lib/fd.h"
#include "registry/record.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// Values as the soak's set log writes them: numbers in decimal, texts and object identifiers as
// they are, raw bytes as upper-case hex pairs separated by blanks.
void print_value(const registry_item &item, const unsigned char *value)
{
    uint32_t word = 0;
    switch (item.type) {
    case ITEM_UNSIGNED:
        memcpy(&word, value, sizeof word);
        printf("%u", word);
        break;
    case ITEM_SIGNED:
        memcpy(&word, value, sizeof word);
        printf("%d", static_cast<int32_t>(word));
        break;
    case ITEM_STRING:
    case ITEM_OID:
        // The reader checked that the text ends within the record.
        fputs(reinterpret_cast<const char *>(value), stdout);
        break;
    case ITEM_RAW:
        for (uint16_t i = 0; i < item.cur_length; i++)
            printf(i == 0 ? "%02X" : " %02X", value[i]);
        break;
    default:
        printf("(type %u)", item.type);
        break;
    }
}

// False when the record cannot be read whole.
bool print_record(const std::string &root, const char *name)
{
    std::string path = root + "/" + name;
    unique_fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const registry_record *record = file ? registry_read_file(file.get()) : nullptr;
    if (record == nullptr) {
        printf("%s\t-\t-\t(unreadable)\n", name);
        return false;
    }
    const registry_item *item;
    for (int32_t pos = 0; (item = registry_item_at(record, pos)) != nullptr; pos++) {
        char item_name[ITEM_NAME_SIZE + 1] = {};
        memcpy(item_name, item->name, ITEM_NAME_SIZE);
        printf("%s\t%d\t%s\t", name, pos, item_name);
        const unsigned char *value = item->status == STATUS_ENABLED ? registry_value(record, pos) : nullptr;
        if (value != nullptr)
            print_value(*item, value);
        else
            fputs(item->status == STATUS_ENABLED ? "(value outside the record)" : "(disabled)", stdout);
        putchar('\n');
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: soak_read_record REGISTRY_ROOT RECORD...\n"
                        "Prints each item of each record (such as storsys/system) as\n"
                        "RECORD<tab>POSITION<tab>NAME<tab>VALUE.\n");
        return 2;
    }
    bool all = true;
    for (int i = 2; i < argc; i++)
        all = print_record(argv[1], argv[i]) && all;
    return all ? 0 : 1;
}
