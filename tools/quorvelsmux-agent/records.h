// The example agent's records: a storage enclosure, a drive array, SCSI devices and buses, and
// fibre channel ports, one record set per MIB group. Item names are the object names of
// examples/quorvelsmuxd.defs; sub-paths and row instances are the ones examples/registry.mib serves.
#pragma once

#include "registry/writer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The sets, in the order "all" writes them.
extern const char *const RECORD_SETS[];

bool record_set_known(std::string_view set);

// The records of the named sets, in the order given ("all" standing for every set), each owned
// by `mailbox`. A set named twice is written once.
std::vector<registry_record_def> example_records(const std::vector<std::string> &sets, int32_t mailbox);

// The values an integer item accepts on a set; items without a range take any 32-bit value.
struct value_range {
    const char *item;
    int64_t low;
    int64_t high;
};
const value_range *item_range(std::string_view item);

// A text that no STRING item accepts, so that tests can provoke a refusal of a well-formed value.
constexpr const char *REFUSED_TEXT = "refused";
