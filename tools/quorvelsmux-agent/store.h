// The records the example agent owns, held by the agent library: built from the example's
// definitions at start, written whole at start and after every committed set.
#pragma once

#include "quorvelsmux/agent.h"
#include "registry/writer.h"

#include <cstdint>
#include <string>
#include <vector>

class record_store {
public:
    // Builds a library record of each definition; a definition the library refuses shows in fault().
    record_store(std::string root, std::vector<registry_record_def> records);
    ~record_store();
    record_store(const record_store &) = delete;
    record_store &operator=(const record_store &) = delete;

    const std::string &fault() const { return fault_; }
    // Writes every record below the root, making the directories it needs; "" or what failed.
    std::string write_all();
    const std::vector<qsmux_record *> &records() const { return records_; }
    // The positions of the enabled items of records()[k], in item order.
    std::vector<int32_t> enabled_items(size_t k) const;

    // Why the value cannot go into the item at `pos` of `record`, or "": the library's judgement
    // of the bytes, then the example's own rules (value ranges, printable text, a refused text).
    std::string check(qsmux_record *record, int32_t pos, const unsigned char *value, size_t length) const;
    // Checks the value again, stores it and rewrites the record; "" or what failed (the record
    // then keeps its old value in memory and on disk).
    std::string apply(qsmux_record *record, int32_t pos, const unsigned char *value, size_t length);

private:
    const registry_record_def *definition(const qsmux_record *record) const;

    std::string root_;
    std::vector<registry_record_def> defs_;  // the designs: item types and statuses never change
    std::vector<qsmux_record *> records_;
    std::string fault_;
};
