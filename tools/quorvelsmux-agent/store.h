// The records the example agent owns: written whole at start and after every committed set.
#pragma once

#include "registry/writer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct owned_record {
    registry_record_def def;
    std::string name;  // the header's name (last two path components): how the manager names it
};

class record_store {
public:
    record_store(std::string root, std::vector<registry_record_def> records);

    // Writes every record below the root, making the directories it needs; "" or what failed.
    std::string write_all();
    const std::vector<owned_record> &records() const { return records_; }
    owned_record *find(std::string_view name);

    // Why the value cannot go into the item at `pos`, or "".
    std::string check(const owned_record &record, int32_t pos, const unsigned char *value, size_t length) const;
    // Checks the value again, stores it and rewrites the record; "" or what failed (the record
    // then keeps its old value in memory and on disk).
    std::string apply(owned_record *record, int32_t pos, const unsigned char *value, size_t length);

private:
    std::string write(const owned_record &record);

    std::string root_;
    std::vector<owned_record> records_;
};
