// The example record sets. Writable items carry a capacity (max_length), so that the manager cuts
// a set value to what the record can hold and the rewritten record keeps its layout.
#include "tools/quorvelsmux-agent/records.h"

#include <algorithm>
#include <cstring>

// A nullptr-terminated list whose order is the write order for "all". A name added here also needs
// a branch in add_set; otherwise it is accepted and writes nothing.
const char *const RECORD_SETS[] = {"storsys", "array", "scsi", "bus", "fibre", nullptr};

namespace {

using bytes = std::vector<unsigned char>;

// Takes the item by value and returns a changed copy, so the caller's item stays enabled;
// scsi_devices relies on this to choose either form of one inquiry item.
registry_item_def disabled(registry_item_def item)
{
    item.status = STATUS_DISABLED;
    return item;
}

// The index is the row instance and is empty for scalar records. owner_mailbox and record_number
// are left for example_records to fill.
registry_record_def record(const char *name, std::vector<int32_t> index, std::vector<registry_item_def> items)
{
    registry_record_def r;
    r.name = name;
    r.index = std::move(index);
    r.items = std::move(items);
    return r;
}

// zlmSsStorageSys: the enclosure as a whole, scalars only, one item of every type.
void storage_system(std::vector<registry_record_def> *out)
{
    // This scalar record mixes read-only items with writable ones. The writable ones (name,
    // contact, threshold, asset tag, policy) give the capacity the manager cuts set values to.
    out->push_back(record("storsys/system", {},
                          {item_string("zlmSsName", "storage01-enclosure", 32),
                           item_string("zlmSsContact", "storage admin, ext. 4711", 64),
                           item_unsigned("zlmSsUptime", 8640000, ACCESS_RD),
                           item_signed("zlmSsTemperature", 31, ACCESS_RD),
                           item_signed("zlmSsTempThreshold", 45),
                           item_signed("zlmSsFanStatus", 2, ACCESS_RD),
                           item_raw("zlmSsAssetTag", {'Z', 'A', 0x00, 0x42}, 16),
                           item_oid("zlmSsPolicyId", "1.3.6.1.4.1.619.11.9.1", 64)}));
}

// zlmDriveArray: global scalars, controllers (one index), logical drives (controller, drive).
void drive_array(std::vector<registry_record_def> *out)
{
    // zlmDaTrapLevel is the only writable item here, and RANGES limits it to 0 through 3.
    out->push_back(record("array/global", {},
                          {item_unsigned("zlmDaCtlrCount", 2, ACCESS_RD), item_unsigned("zlmDaTrapLevel", 1)}));
    struct ctlr {
        int32_t index;
        const char *model;
        bytes serial;
        uint32_t cache_mb;
        int32_t condition;
        const char *alias;
    };
    // Each controller's index becomes the record's one-element index, so two controllers give two
    // array/ctlr rows.
    const ctlr ctlrs[] = {
        {1, "Zelmar SmartArray 4250", {0x5A, 0x4C, 0x00, 0x19, 0x42, 0x00, 0x07, 0xE1}, 64, 2, "boot array"},
        {2, "Zelmar SmartArray 3100", {0x5A, 0x4C, 0x00, 0x17, 0x31, 0x00, 0x03, 0x0C}, 16, 3, "data array"},
    };
    // The read-only items pass a capacity of 0; only the alias is writable and gives a capacity of
    // 32.
    for (const ctlr &c : ctlrs)
        out->push_back(record("array/ctlr", {c.index},
                              {item_string("zlmDaCtlrModel", c.model, 0, ACCESS_RD),
                               item_raw("zlmDaCtlrSerial", c.serial, 0, ACCESS_RD),
                               item_unsigned("zlmDaCtlrCacheSize", c.cache_mb, ACCESS_RD),
                               item_signed("zlmDaCtlrCondition", c.condition, ACCESS_RD),
                               item_oid("zlmDaCtlrProductId", "1.3.6.1.4.1.619.3.4250", 0, ACCESS_RD),
                               item_string("zlmDaCtlrAlias", c.alias, 32)}));
    struct logdrv {
        int32_t ctlr, drive, status;
        uint32_t size_mb;
        int32_t prio;
        const char *label;
    };
    // Each entry is keyed by (controller, drive). For example, {2, 1, ...} becomes the index {2,
    // 1} of the third array/logdrv record.
    const logdrv drives[] = {{1, 1, 2, 70000, 3, "system"}, {1, 2, 2, 280000, 3, "home"}, {2, 1, 4, 520000, 5, "archive"}};
    for (const logdrv &d : drives)
        out->push_back(record("array/logdrv", {d.ctlr, d.drive},
                              {item_signed("zlmDaLogDrvStatus", d.status, ACCESS_RD),
                               item_unsigned("zlmDaLogDrvSize", d.size_mb, ACCESS_RD),
                               item_signed("zlmDaLogDrvRebuildPrio", d.prio),
                               item_string("zlmDaLogDrvLabel", d.label, 24)}));
}

// zlmScsi: devices by (bus, target). The device at 2.3 does not answer INQUIRY, so its inquiry
// item is disabled: a walk of that column ends before it.
void scsi_devices(std::vector<registry_record_def> *out)
{
    out->push_back(record("scsi/global", {}, {item_unsigned("zlmScsiDevCount", 4, ACCESS_RD)}));
    struct dev {
        int32_t bus, target, type;
        const char *vendor, *product;
        bytes inquiry;
        bool answers;
    };
    const dev devs[] = {
        {1, 0, 0, "ZELMAR", "ZD-9100 Disk", {0x00, 0x00, 0x02, 0x02, 0x1F}, true},
        {1, 1, 0, "ZELMAR", "ZD-9100 Disk", {0x00, 0x00, 0x02, 0x02, 0x1F}, true},
        {1, 4, 1, "QUANTA", "DLT-4000 Tape", {0x01, 0x80, 0x02, 0x02, 0x1F}, true},
        {2, 3, 5, "ZELMAR", "ZCD-32 CD-ROM", {0x05, 0x80, 0x02, 0x02, 0x1F}, false},
    };
    // The disabled inquiry item is still added in its place, so zlmScsiDevState keeps position 4
    // in every scsi/dev record.
    for (const dev &d : devs) {
        // Built once and then used as is or through disabled(), so both forms share the same bytes
        // and read-only access.
        registry_item_def inquiry = item_raw("zlmScsiDevInquiry", d.inquiry, 0, ACCESS_RD);
        out->push_back(record("scsi/dev", {d.bus, d.target},
                              {item_signed("zlmScsiDevType", d.type, ACCESS_RD),
                               item_string("zlmScsiDevVendor", d.vendor, 0, ACCESS_RD),
                               item_string("zlmScsiDevProduct", d.product, 0, ACCESS_RD),
                               d.answers ? inquiry : disabled(inquiry), item_signed("zlmScsiDevState", 1)}));
    }
}

// zlmSbScsiBus: the host adapters' buses, one index.
void scsi_buses(std::vector<registry_record_def> *out)
{
    // The bus count is read-only, and each bus row below has one index.
    out->push_back(record("bus/global", {}, {item_unsigned("zlmSbBusCount", 2, ACCESS_RD)}));
    struct bus {
        int32_t index;
        const char *adapter;
        uint32_t width, speed, resets;
    };
    // Width, speed and resets are copied into read-only unsigned items. Only zlmSbBusTermination
    // is writable, and it is bounded by RANGES.
    const bus buses[] = {{1, "Zelmar FW-2940 Fast-Wide SCSI-2", 16, 20, 0}, {2, "Zelmar N-1540 SCSI-2", 8, 10, 3}};
    for (const bus &b : buses)
        out->push_back(record("bus/sb", {b.index},
                              {item_string("zlmSbBusAdapter", b.adapter, 0, ACCESS_RD),
                               item_unsigned("zlmSbBusWidth", b.width, ACCESS_RD),
                               item_unsigned("zlmSbBusSpeed", b.speed, ACCESS_RD),
                               item_unsigned("zlmSbBusResets", b.resets, ACCESS_RD),
                               item_signed("zlmSbBusHostId", 7, ACCESS_RD), item_signed("zlmSbBusTermination", 1)}));
}

// zlmFibreArray: the array's world wide name and its ports, one index.
void fibre_array(std::vector<registry_record_def> *out)
{
    // The array-wide record is scalar (empty index); each port below gets its own record keyed by
    // the port index.
    out->push_back(record("fibre/array", {},
                          {item_raw("zlmFaArrayWwn", {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x02, 0x03}, 0, ACCESS_RD),
                           item_unsigned("zlmFaPortCount", 2, ACCESS_RD)}));
    struct port {
        int32_t index, state;
        bytes wwn;
        const char *alias;
    };
    // The port alias is the only writable item in the fibre set, with a capacity of 32.
    const port ports[] = {{1, 1, {0x21, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x02, 0x03}, "switch-a"},
                          {2, 2, {0x21, 0x01, 0x00, 0xE0, 0x8B, 0x01, 0x02, 0x03}, "switch-b"}};
    for (const port &p : ports)
        out->push_back(record("fibre/port", {p.index},
                              {item_raw("zlmFaPortWwn", p.wwn, 0, ACCESS_RD),
                               item_signed("zlmFaPortState", p.state, ACCESS_RD),
                               item_unsigned("zlmFaPortSpeed", 1062, ACCESS_RD),
                               item_oid("zlmFaPortTopology", "1.3.6.1.4.1.619.11.7.9.1", 0, ACCESS_RD),
                               item_string("zlmFaPortAlias", p.alias, 32)}));
}

// An unknown name adds nothing. Callers only pass names that record_set_known accepted or that
// came from RECORD_SETS.
void add_set(std::string_view set, std::vector<registry_record_def> *out)
{
    if (set == "storsys")
        storage_system(out);
    else if (set == "array")
        drive_array(out);
    else if (set == "scsi")
        scsi_devices(out);
    else if (set == "bus")
        scsi_buses(out);
    else if (set == "fibre")
        fibre_array(out);
}

// Only these integer items have bounds; item_range returns nullptr for every other item, and
// example_rules then accepts any 32-bit value. The names must match the item names exactly, or the
// bound silently stops applying.
const value_range RANGES[] = {
    {"zlmSsTempThreshold", 20, 70},    // degrees Celsius an enclosure alarm can sensibly be set to
    {"zlmDaTrapLevel", 0, 3},          // none, failures, degradations, every change
    {"zlmDaLogDrvRebuildPrio", 1, 5},  // lowest to highest
    {"zlmScsiDevState", 1, 2},         // online, offline
    {"zlmSbBusTermination", 1, 3},     // automatic, on, off
};

}  // namespace

// Valid names are "all" and each entry of RECORD_SETS, matched by exact text.
bool record_set_known(std::string_view set)
{
    if (set == "all")
        return true;
    for (const char *const *name = RECORD_SETS; *name != nullptr; name++)
        if (set == *name)
            return true;
    return false;
}

// Expands "all" in place, then drops repeats while keeping first appearances. For example,
// {"scsi", "all"} gives scsi, storsys, array, scsi, bus, fibre; the second scsi is skipped, so the
// order is scsi, storsys, array, bus, fibre.
std::vector<registry_record_def> example_records(const std::vector<std::string> &sets, int32_t mailbox)
{
    std::vector<std::string> names;
    for (const std::string &set : sets) {
        if (set != "all") {
            names.push_back(set);
            continue;
        }
        for (const char *const *name = RECORD_SETS; *name != nullptr; name++)
            names.push_back(*name);
    }
    std::vector<registry_record_def> out;
    std::vector<std::string> done;
    for (const std::string &set : names) {
        if (std::find(done.begin(), done.end(), set) != done.end())
            continue;
        done.push_back(set);
        add_set(set, &out);
    }
    // Numbering starts at 1 and runs across all sets in output order. With "all", storsys/system
    // is 1, array/global is 2 and the two controllers are 3 and 4.
    uint32_t number = 0;
    for (registry_record_def &r : out) {
        r.owner_mailbox = mailbox;
        r.record_number = ++number;  // agents keep their records ordered by it
    }
    return out;
}

// A linear search over RANGES. The returned pointer refers to the static table and so stays valid
// for the life of the program.
const value_range *item_range(std::string_view item)
{
    for (const value_range &range : RANGES)
        if (item == range.item)
            return &range;
    return nullptr;
}
