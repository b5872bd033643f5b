// getone HOST[:PORT] COMMUNITY OID: asks an SNMP agent for one value with an SNMPv1 GetRequest
// over UDP and prints "Name: <dotted OID>" and "Value: <value>"; any failure is one line on
// standard error and a non-zero exit. A COMMUNITY of "-" is read from standard input, so that it
// does not show in the process's arguments, which every user of the host can read.
#include "snmp/error.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/value.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Two tries of one second: the daemon waits 5 seconds for the whole command.
static constexpr int TRIES = 2;
static constexpr int TRY_MILLISECONDS = 1000;
static constexpr const char *SNMP_PORT = "161";
// The largest UDP datagram; a response can be no longer.
static constexpr size_t MAX_DATAGRAM = 65535;

// The longest community read from standard input; SNMP agents take far shorter ones.
static constexpr size_t COMMUNITY_INPUT_MAX = 1024;
// A request of one name and the longest community fits within what a SMUX PDU may carry.
static constexpr size_t REQUEST_MAX = 1500;
static constexpr const char *FROM_INPUT = "-";

static const char *const STATUS_NAMES[] = {"noError", "tooBig", "noSuchName", "badValue", "readOnly", "genErr"};

static int fail(const char *format, const char *detail)
{
    fputs("getone: ", stderr);
    fprintf(stderr, format, detail);
    fputc('\n', stderr);
    return 1;
}

// A UDP socket connected to HOST or HOST:PORT, or -1 with the reason printed.
static int connect_agent(const std::string &target)
{
    std::string host = target;
    std::string port = SNMP_PORT;
    size_t colon = target.rfind(':');
    if (colon != std::string::npos && target.find(':') == colon) {
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        fail("%s", (target + ": " + gai_strerror(status)).c_str());
        return -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        fail("%s", (target + ": " + strerror(errno)).c_str());
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

static std::string format_string(const octet_string *string)
{
    bool printable = true;
    for (int i = 0; i < string->length; i++) {
        unsigned char c = string->data[i];
        if ((c < 0x20 || c > 0x7e) && c != '\t' && c != '\n' && c != '\r')
            printable = false;
    }
    if (printable)
        return std::string(reinterpret_cast<const char *>(string->data), static_cast<size_t>(string->length));
    std::string text;
    for (int i = 0; i < string->length; i++) {
        char octet[4];
        snprintf(octet, sizeof octet, i == 0 ? "%02x" : " %02x", string->data[i]);
        text += octet;
    }
    return text;
}

static std::string format_value(const value_record &value)
{
    char text[OID_DOT_SIZE];
    switch (value.type) {
    case BER_INTEGER:
        return std::to_string(value.signed_value);
    case BER_TIME_TICKS:
        return std::to_string(static_cast<uint32_t>(value.signed_value));
    case BER_COUNTER:
    case BER_GAUGE:
        return std::to_string(value.unsigned_value);
    case BER_NULL:
        return "NULL";
    case BER_OBJECT_ID:
        make_dot_from_obj_id(value.id, text, sizeof text);
        return text;
    case BER_IP_ADDRESS:
        if (value.string->length == 4) {
            snprintf(text, sizeof text, "%u.%u.%u.%u", value.string->data[0], value.string->data[1],
                     value.string->data[2], value.string->data[3]);
            return text;
        }
        return format_string(value.string);
    default:
        return format_string(value.string);
    }
}

// The response to `request_id`, or null when none came within the try's time.
static request_pdu *await_response(int fd, int32_t request_id, int *error)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TRY_MILLISECONDS);
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[MAX_DATAGRAM]);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return nullptr;
        ssize_t n = recv(fd, datagram.get(), MAX_DATAGRAM, 0);
        if (n < 0) {
            *error = errno;
            return nullptr;
        }
        std::string community;
        int tag;
        request_pdu *pdu = nullptr;
        if (snmp_decode_message(datagram.get(), static_cast<size_t>(n), &community, &tag, &pdu) != 0)
            continue;  // not SNMPv1 or not well formed: not our answer
        if (tag == SNMP_GET_RESPONSE && pdu->request_id == request_id)
            return pdu;
        free_request_pdu(pdu);
    }
}

static int print_answer(const std::string &target, const request_pdu *pdu)
{
    if (pdu->error_status != SNMP_NO_ERROR) {
        int status = pdu->error_status;
        const char *name = status > 0 && status <= SNMP_GEN_ERR ? STATUS_NAMES[status] : "error";
        fprintf(stderr, "getone: %s: %s (error status %d, index %d)\n", target.c_str(), name, status,
                pdu->error_index);
        return 1;
    }
    if (pdu->bindings == nullptr)
        return fail("%s: response without a value", target.c_str());
    char name[OID_DOT_SIZE];
    make_dot_from_obj_id(pdu->bindings->binding->name, name, sizeof name);
    printf("Name: %s\nValue: %s\n", name, format_value(pdu->bindings->binding->value).c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

// The first line of standard input without its line end; false when there is none or it is longer
// than COMMUNITY_INPUT_MAX.
static bool read_community(std::string *community)
{
    std::string line;
    for (int c; (c = getchar()) != EOF && c != '\n';) {
        if (line.size() == COMMUNITY_INPUT_MAX)
            return false;
        line.push_back(static_cast<char>(c));
    }
    if (line.empty() && feof(stdin))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *community = line;
    return true;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return fail("%s", "usage: getone HOST[:PORT] COMMUNITY|- OID"), 2;
    std::string community = argv[2];
    if (community == FROM_INPUT && !read_community(&community))
        return fail("%s", "no community on standard input, or one longer than 1024 characters"), 2;
    std::string target = argv[1];
    std::unique_ptr<oid, void (*)(oid *)> name(make_obj_id_from_dot(argv[3]), free_oid);
    if (!name)
        return fail("bad OID: %s", argv[3]), 2;
    int fd = connect_agent(target);
    if (fd < 0)
        return 1;
    int32_t request_id = static_cast<int32_t>((getpid() ^ time(nullptr)) & 0x7fffffff);
    request_pdu request{request_id, 0, 0, make_varbind(name.release(), BER_NULL, 0, 0, nullptr, nullptr)};
    ber_writer out(REQUEST_MAX);
    if (request.bindings != nullptr)
        snmp_encode_message(out, community, SNMP_GET, &request);
    bool encoded = request.bindings != nullptr && !out.failed();
    free_varbind_list(request.bindings);
    if (!encoded) {
        close(fd);
        return fail("%s", "request cannot be encoded (community or OID too long)");
    }
    int result = 1;
    for (int attempt = 0; attempt < TRIES; attempt++) {
        int error = 0;
        if (send(fd, out.bytes().data(), out.bytes().size(), 0) < 0)
            error = errno;
        request_pdu *answer = error ? nullptr : await_response(fd, request_id, &error);
        if (answer != nullptr) {
            result = print_answer(target, answer);
            free_request_pdu(answer);
            close(fd);
            return result;
        }
        if (error != 0) {
            close(fd);
            return fail("%s", (target + ": " + strerror(error)).c_str());
        }
    }
    close(fd);
    return fail("no response from %s", target.c_str());
}
