// The record writer for storage agents and tests: builds a record image from typed items and
// writes it whole, so the daemon never reads half a record.
#pragma once

#include "registry/record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct registry_item_def {
    std::string name;  // at most 60 characters; a 60-character name is stored without terminator
    uint8_t type = ITEM_UNSIGNED;
    uint8_t access = ACCESS_RDWR;
    uint8_t status = STATUS_ENABLED;
    uint16_t max_length = 0;            // capacity; 0 takes what the value needs
    uint16_t cur_length = 0;            // current length (the byte count of a RAW value)
    std::vector<unsigned char> value;   // the stored bytes; texts end in their terminator
    int32_t aux_word = 0;               // the agent's own
    uint16_t aux_half = 0;              // the agent's own
};

// Items of each type, ready to write. `max_length` 0 takes what the value needs.
registry_item_def item_unsigned(std::string name, uint32_t value, uint8_t access = ACCESS_RDWR);
registry_item_def item_signed(std::string name, int32_t value, uint8_t access = ACCESS_RDWR);
registry_item_def item_string(std::string name, std::string_view text, uint16_t max_length = 0,
                              uint8_t access = ACCESS_RDWR);
registry_item_def item_raw(std::string name, std::vector<unsigned char> bytes, uint16_t max_length = 0,
                           uint8_t access = ACCESS_RDWR);
registry_item_def item_oid(std::string name, std::string_view dotted, uint16_t max_length = 0,
                           uint8_t access = ACCESS_RDWR);

struct registry_record_def {
    std::string name;            // sub-path below the registry root, such as "array/ctlr"
    int32_t owner_mailbox = 0;   // the agent's mailbox: sets for the items go there
    std::vector<int32_t> index;  // the row's instance, at most 15; empty for a scalar record
    uint32_t record_number = 0;
    std::vector<registry_item_def> items;
};

// The record's file below the registry root: its name, then ".%d" for each index entry.
std::string registry_file_name(const registry_record_def &record);

// The bytes of the record as a file at `path` holds them (the header keeps `path` and its last two
// components). Returns 0, or -1 with errno set: ENAMETOOLONG for a path, record name or item name
// beyond its field, EINVAL for an item whose value does not match its type or lengths or more than
// 15 index entries, EOVERFLOW for a record beyond 4 GiB.
int registry_image(const registry_record_def &record, const std::string &path, std::vector<unsigned char> *image);

// Writes the record to `root`/registry_file_name (or the file name alone when `root` is empty)
// through a hidden temporary file in the same directory and a rename, so readers see the old
// record or the new one, never a mixture. The file has mode 0644 whatever the umask. The
// directory must exist. Returns 0, or -1 with errno.
int registry_write(const std::string &root, const registry_record_def &record);

// Makes the directory `path` and every missing parent with mode 0755 whatever the umask: other
// users may read the registry, only its owner (root) may change it. Directories already there
// keep their mode. Returns 0, or -1 with errno.
int registry_make_directories(const std::string &path);
