// The record store. A record is always rewritten whole through the writer's rename, so the
// manager reads either the old record or the new one.
#include "tools/quorvelsmux-agent/store.h"

#include "registry/instance.h"
#include "tools/quorvelsmux-agent/check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// The name the writer puts into the header: the last two components of the file's path.
std::string header_name(const std::string &root, const registry_record_def &def)
{
    std::string path = root + "/" + registry_file_name(def);
    return path_split(path.data(), PATH_LAST_TWO);
}

}  // namespace

record_store::record_store(std::string root, std::vector<registry_record_def> records) : root_(std::move(root))
{
    for (registry_record_def &def : records) {
        std::string name = header_name(root_, def);
        records_.push_back({std::move(def), std::move(name)});
    }
}

std::string record_store::write(const owned_record &record)
{
    if (registry_write(root_, record.def) != 0)
        return "cannot write " + root_ + "/" + registry_file_name(record.def) + ": " + strerror(errno);
    return "";
}

std::string record_store::write_all()
{
    for (const owned_record &record : records_) {
        std::filesystem::path dir = std::filesystem::path(root_ + "/" + record.def.name).parent_path();
        if (registry_make_directories(dir.string()) != 0)
            return "cannot make " + dir.string() + ": " + strerror(errno);
        std::string fault = write(record);
        if (!fault.empty())
            return fault;
    }
    return "";
}

owned_record *record_store::find(std::string_view name)
{
    for (owned_record &record : records_)
        if (record.name == name)
            return &record;
    return nullptr;
}

std::string record_store::check(const owned_record &record, int32_t pos, const unsigned char *value,
                                size_t length) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= record.def.items.size())
        return "no item at position " + std::to_string(pos);
    return check_value(record.def.items[static_cast<size_t>(pos)], value, length);
}

std::string record_store::apply(owned_record *record, int32_t pos, const unsigned char *value, size_t length)
{
    std::string fault = check(*record, pos, value, length);
    if (!fault.empty())
        return fault;
    registry_item_def &item = record->def.items[static_cast<size_t>(pos)];
    registry_item_def old = item;
    store_value(&item, value, length);
    fault = write(*record);
    if (!fault.empty())
        item = old;
    return fault;
}
