// quorvelsmuxctl: the operators' control tool. Sends the manager (mailbox 1) one mail command on
// the shared queue: debug toggle, record dump, stop, stop-all or a trap request; and checks record
// files with the daemon's own reader, without a manager.
#include "agent/requests.h"
#include "config/pairs.h"
#include "config/reg.h"
#include "config/state.h"
#include "lib/fd.h"
#include "mail/layout.h"
#include "registry/record.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char *PROGRAM = "quorvelsmuxctl";
constexpr int EXIT_FAILED = 1;  // the request could not be sent
constexpr int EXIT_USAGE = 2;   // the command line is wrong

const char *const USAGE =
    "usage: quorvelsmuxctl COMMAND [ARGUMENT...]\n"
    "Sends one mail command to the quorvelsmuxd manager on its queue (the key of /opt/zelmar/storage,\n"
    "below $QUORVELSMUXD_ROOT when that is set). The manager acts on it at its next poll.\n"
    "commands:\n"
    "  debug                    toggle the manager's debug listings (mail command 14)\n"
    "  dump RECORD              print registry record RECORD (e.g. storsys/system) on the\n"
    "                           manager's standard output (26)\n"
    "  stop                     stop the manager (1)\n"
    "  stop-all                 stop every connected agent, then the manager (17)\n"
    "  trap [-t TEXT] NUMBER [RECORD [POSITION...]]\n"
    "                           ask for enterprise-specific trap NUMBER carrying the items at the\n"
    "                           POSITIONs (from 0) of RECORD; TEXT goes to the mail commands (25)\n"
    "  record [-m REGISTRY_MIB] FILE...\n"
    "                           read each record file as the daemon does and print it, or why it\n"
    "                           is refused; with -m, also each item name the map does not know for\n"
    "                           the record (no manager needed; exit status 0 only when all are sound)\n"
    "  help                     show this text\n";

// Carries the message that a request builder fills in when it returns size 0; main passes it to
// usage_failure, which prints it above the usage text.
struct usage_error {
    std::string what;
};

// Accepts only a whole base-10 number from low to INT32_MAX. Empty text, trailing characters
// ("12x" leaves end at 'x') and strtol overflow are refused. The trap number passes INT32_MIN as
// low, while item positions pass 0, so "-1" is refused as a position.
bool read_int32(const char *text, long low, int32_t *value)
{
    char *end = nullptr;
    // strtol sets errno only when it fails, so it is cleared first to keep an older error from
    // refusing a good number.
    errno = 0;
    long number = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < low || number > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// Builds the request of the command line into `message`; its size, or a usage error.
size_t build_trap(const std::vector<std::string> &args, mail_message *message, usage_error *error)
{
    // The index walks the arguments in a fixed order: an optional -t TEXT, which must come first,
    // then the number, the optional record and the positions. For example, "-t hi 6 storsys/system
    // 0 2" gives text "hi", number 6, that record and positions {0, 2}.
    size_t at = 0;
    std::string text;
    if (at < args.size() && args[at] == "-t") {
        if (at + 1 >= args.size()) {
            error->what = "-t needs a text";
            return 0;
        }
        text = args[at + 1];
        at += 2;
    }
    int32_t number = 0;
    if (at >= args.size() || !read_int32(args[at].c_str(), INT32_MIN, &number)) {
        error->what = at >= args.size() ? "trap needs a trap number" : "trap number must be a 32-bit number: " + args[at];
        return 0;
    }
    at++;
    std::string record;
    // The record is optional and stays empty when absent. Positions can only follow a record,
    // because the first word after the number is always taken as the record.
    if (at < args.size())
        record = args[at++];
    std::vector<int32_t> positions;
    for (; at < args.size(); at++) {
        int32_t pos = 0;
        if (!read_int32(args[at].c_str(), 0, &pos)) {
            error->what = "item position must be a number from 0: " + args[at];
            return 0;
        }
        positions.push_back(pos);
    }
    // The name field needs room for its terminating NUL, so at most MAIL_RECORD_NAME_SIZE - 1
    // characters fit.
    if (record.size() >= MAIL_RECORD_NAME_SIZE) {
        error->what = "record name longer than " + std::to_string(MAIL_RECORD_NAME_SIZE - 1) + " characters";
        return 0;
    }
    // Size 0 from trap_request is reported as an over-size request; the name length was already
    // checked above.
    size_t size = trap_request(message, NO_MAILBOX, record, number, positions, text);
    if (size == 0)
        error->what = "trap request larger than the manager receives (" + std::to_string(MAIL_TEXT_MAX) + " bytes)";
    return size;
}

size_t build_dump(const std::vector<std::string> &args, mail_message *message, usage_error *error)
{
    if (args.size() != 1) {
        error->what = "dump needs exactly one record name";
        return 0;
    }
    // Size 0 from named_request is reported here as a name too long for the field.
    size_t size = named_request(message, NO_MAILBOX, MAIL_DUMP, args[0], MAIL_RECORD_NAME_SIZE);
    if (size == 0)
        error->what = "record name longer than " + std::to_string(MAIL_RECORD_NAME_SIZE - 1) + " characters";
    return size;
}

size_t build_header(int32_t command, const std::vector<std::string> &args, mail_message *message,
                    usage_error *error)
{
    if (!args.empty()) {
        error->what = "this command takes no arguments";
        return 0;
    }
    // These commands are only a header, so any argument is refused above rather than ignored.
    return header_request(message, NO_MAILBOX, command);
}

// Chooses a builder by command word. "record" and "help" are handled in main before this, so they
// fall through to the unknown-command case only if called from elsewhere.
size_t build_request(const std::string &command, const std::vector<std::string> &args, mail_message *message,
                     usage_error *error)
{
    if (command == "debug")
        return build_header(MAIL_DEBUG, args, message, error);
    if (command == "stop")
        return build_header(MAIL_STOP, args, message, error);
    if (command == "stop-all")
        return build_header(MAIL_STOP_ALL, args, message, error);
    if (command == "dump")
        return build_dump(args, message, error);
    if (command == "trap")
        return build_trap(args, message, error);
    error->what = "unknown command: " + command;
    return 0;
}

// The record's sub-path as registry.mib names it: the header's name without its instance part
// ("array/ctlr.2" is a row of "array/ctlr").
std::string map_path(const char (&name)[REGISTRY_NAME_SIZE])
{
    // The file's own bytes: a name field without its NUL ends at the field.
    std::string text(name, strnlen(name, REGISTRY_NAME_SIZE));
    // The search starts after the last slash, so a dot in a directory part never cuts the name.
    // "array/ctlr.2" has its slash at 5; the dot at 10 is followed by '2', which gives
    // "array/ctlr". "ctlr.x" stays whole, and a trailing dot is never examined because i + 1 must
    // stay inside the text.
    size_t slash = text.rfind('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i + 1 < text.size(); i++)
        if (text[i] == '.' && (isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '-'))
            return text.substr(0, i);
    return text;
}

// Why registry.mib cannot serve the record's items, or "".
std::string unknown_to_map(const registry_record *record)
{
    std::string path = map_path(record->header->name);
    std::set<std::string> known;
    // Walks the entries parsed from registry.mib with a copied cursor. It collects the item names
    // of entries whose sub_path equals the record's path.
    list_head cursor = registry_entries;
    while (auto *entry = static_cast<pairs_entry *>(list_next(&registry_entries, &cursor, LIST_FORWARD)))
        if (path == entry->sub_path)
            known.insert(entry->name);
    // No matching entry means the map does not describe this record at all, so no item check is
    // made.
    if (known.empty())
        return "registry.mib names no record " + path;
    // Only enabled items are checked, and only the first unknown one is reported, with its index
    // and name.
    for (uint32_t k = 0; k < record->header->item_count; k++) {
        const registry_item *item = registry_item_at(record, static_cast<int32_t>(k));
        // Like the header name, an item name that fills its field has no NUL, so it is bounded by
        // strnlen.
        std::string name(item->name, strnlen(item->name, ITEM_NAME_SIZE));
        if (item->status == STATUS_ENABLED && known.count(name) == 0)
            return "item " + std::to_string(k) + " (" + name + ") is an object registry.mib does not know for " + path;
    }
    return "";
}

// The record command: each file read by the daemon's reader and printed, or refused with why.
int check_records(const std::vector<std::string> &args)
{
    // -m is recognised only as the first argument. A map with errors stops the whole command
    // before any file is opened.
    size_t at = 0;
    if (at < args.size() && args[at] == "-m") {
        if (at + 1 >= args.size()) {
            fprintf(stderr, "%s: -m needs the registry map\n%s", PROGRAM, USAGE);
            return EXIT_USAGE;
        }
        if (parse_registry_map(args[at + 1].c_str()) != 0) {
            fprintf(stderr, "%s: %s has errors (the lines above)\n", PROGRAM, args[at + 1].c_str());
            return EXIT_FAILED;
        }
        at += 2;
    }
    // The index is past 0 only when -m and its file were consumed.
    bool with_map = at > 0;
    if (at >= args.size()) {
        fprintf(stderr, "%s: record needs at least one file\n%s", PROGRAM, USAGE);
        return EXIT_USAGE;
    }
    int status = 0;
    for (; at < args.size(); at++) {
        const char *file = args[at].c_str();
        // O_NONBLOCK keeps the open from waiting when a file argument names a FIFO or device.
        unique_fd fd(open(file, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        std::string why;
        const registry_record *record = nullptr;
        // errno is read at once, before later calls can change it.
        if (fd.get() < 0)
            why = strerror(errno);
        else
            record = registry_read_file(fd.get(), &why);
        // The map check replaces the reason; an empty result leaves the file counted as sound.
        if (record != nullptr && with_map)
            why = unknown_to_map(record);
        if (record == nullptr || !why.empty()) {
            printf("%s: refused: %s\n", file, why.c_str());
            // One refusal makes the exit status 1, but the remaining files are still read and
            // printed.
            status = EXIT_FAILED;
            continue;
        }
        printf("%s: sound\n", file);
        registry_print_record(stdout, record, 1);
    }
    return status;
}

int usage_failure(const std::string &what)
{
    fprintf(stderr, "%s: %s\n%s", PROGRAM, what.c_str(), USAGE);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char **argv)
{
    // At least the command word is needed.
    if (argc < 2)
        return usage_failure("no command given");
    std::string command = argv[1];
    if (command == "help" || command == "-h" || command == "--help") {
        fputs(USAGE, stdout);
        return 0;
    }
    // The record command never touches the mail queue, so it works with no manager running.
    if (command == "record")
        return check_records(std::vector<std::string>(argv + 2, argv + argc));
    mail_message message;
    usage_error error;
    size_t size = build_request(command, std::vector<std::string>(argv + 2, argv + argc), &message, &error);
    // A builder returns 0 only after a usage problem, so nothing is sent.
    if (size == 0)
        return usage_failure(error.what);

    int queue = client_queue_open();
    if (queue < 0) {
        fprintf(stderr, "%s: no mail queue (is quorvelsmuxd running?): %s\n", PROGRAM, strerror(errno));
        return EXIT_FAILED;
    }
    // An operator's tool must not hang on a manager that has stopped reading its mail.
    if (client_send(queue, MANAGER_MAILBOX, &message, size, true) != 0) {
        // EAGAIN is the case where the send refused to wait on a full queue. Other errors are
        // shown as errno text.
        const char *why = errno == EAGAIN ? "the queue is full (is the manager reading its mail?)" : strerror(errno);
        fprintf(stderr, "%s: cannot send %s: %s\n", PROGRAM, command.c_str(), why);
        return EXIT_FAILED;
    }
    // Success means only that the mail was queued. The manager acts on it at its next poll.
    return 0;
}
