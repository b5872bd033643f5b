// Round trips of SNMPv2c get or set requests from one process, so that a client's start-up is not
// part of the figure: prints the latency of each request in microseconds, one a line.
#include "snmp/ber.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t PDU_GET = 0xa0;
constexpr uint8_t PDU_RESPONSE = 0xa2;
constexpr uint8_t PDU_SET = 0xa3;
// Receive timeout on the socket: a request with no answer within this many seconds counts as
// failed, and no latency is printed for it.
constexpr int TIMEOUT_SECONDS = 10;

int usage()
{
    fprintf(stderr, "usage: bench_round_trip HOST COMMUNITY get OID COUNT\n"
                    "       bench_round_trip HOST COMMUNITY set OID COUNT VALUE VALUE\n"
                    "  a set sends INTEGER values, the two VALUEs in turn\n");
    return 2;
}

// Reads dotted decimal with an optional leading dot, appending to `ids`: ".1.3.6.1" gives
// {1,3,6,1}. It rejects an empty component, anything after a number other than '.' or the end, a
// value above 32 bits, or fewer than two components.
bool parse_oid(const char *text, std::vector<uint32_t> *ids)
{
    for (const char *p = *text == '.' ? text + 1 : text; *p != '\0';) {
        char *end = nullptr;
        unsigned long id = strtoul(p, &end, 10);
        if (end == p || id > 0xffffffffUL || (*end != '.' && *end != '\0'))
            return false;
        ids->push_back(static_cast<uint32_t>(id));
        p = *end == '.' ? end + 1 : end;
    }
    return ids->size() >= 2;
}

// Builds one SNMPv2c message holding one variable binding. A set binds the INTEGER `value`; a get
// (null `value`) binds NULL. The sequences are closed innermost first, the reverse of their
// begins.
std::vector<uint8_t> request(const std::string &community, uint8_t pdu, int32_t id, const std::vector<uint32_t> &oid,
                             const int32_t *value)
{
    ber_writer w(1500);
    size_t message = w.begin(BER_SEQUENCE);
    w.integer(BER_INTEGER, 1);  // SNMPv2c
    w.octets(BER_OCTET_STRING, community.data(), community.size());
    size_t body = w.begin(pdu);
    w.integer(BER_INTEGER, id);
    // error-status and error-index, both zero in a request.
    w.integer(BER_INTEGER, 0);
    w.integer(BER_INTEGER, 0);
    size_t list = w.begin(BER_SEQUENCE);
    size_t binding = w.begin(BER_SEQUENCE);
    w.oid(BER_OBJECT_ID, oid.data(), static_cast<int>(oid.size()));
    if (value != nullptr)
        w.integer(BER_INTEGER, *value);
    else
        w.null(BER_NULL);
    w.end(binding);
    w.end(list);
    w.end(body);
    w.end(message);
    return w.bytes();
}

// 0 for a response to request `id` without error, else -1 with the reason in `why`.
int check_response(const uint8_t *data, size_t size, int32_t id, std::string *why)
{
    // Reads only the header, up to error-index. Version and community are read but not compared,
    // and the bindings are not looked at. A failure at any step, including a PDU tag other than a
    // response, gives "not a response".
    ber_reader in(data, size), message, pdu;
    int32_t version = 0, got_id = 0, status = 0, index = 0;
    const uint8_t *community = nullptr;
    size_t length = 0;
    if (in.enter(BER_SEQUENCE, &message) != 0 || message.read_int32(BER_INTEGER, &version) != 0 ||
        message.read_octets(BER_OCTET_STRING, &community, &length) != 0 || message.enter(PDU_RESPONSE, &pdu) != 0 ||
        pdu.read_int32(BER_INTEGER, &got_id) != 0 || pdu.read_int32(BER_INTEGER, &status) != 0 ||
        pdu.read_int32(BER_INTEGER, &index) != 0) {
        *why = "not a response";
        return -1;
    }
    if (got_id != id) {
        *why = "request-id " + std::to_string(got_id) + " instead of " + std::to_string(id);
        return -1;
    }
    if (status != 0) {
        *why = "error-status " + std::to_string(status);
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Six arguments for get and eight for set; the next check makes the mode word and the count
    // agree.
    if (argc != 6 && argc != 8)
        return usage();
    bool set = strcmp(argv[3], "set") == 0;
    if ((!set && strcmp(argv[3], "get") != 0) || (set != (argc == 8)))
        return usage();
    std::vector<uint32_t> oid;
    // atoi gives 0 for text that is no number, so a bad COUNT is caught by count < 1.
    int count = atoi(argv[5]);
    if (!parse_oid(argv[4], &oid) || count < 1)
        return usage();
    int32_t values[2] = {set ? atoi(argv[6]) : 0, set ? atoi(argv[7]) : 0};

    sockaddr_in agent = {};
    agent.sin_family = AF_INET;
    // HOST must be a numeric IPv4 address, since inet_pton resolves no names. 161 is the standard
    // SNMP agent port.
    agent.sin_port = htons(161);
    if (inet_pton(AF_INET, argv[1], &agent.sin_addr) != 1)
        return usage();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval timeout = {TIMEOUT_SECONDS, 0};
    // Connecting the UDP socket fixes the peer, so send and recv need no address and take
    // datagrams only from that agent.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&agent), sizeof agent) != 0) {
        perror("bench_round_trip: socket");
        return 1;
    }

    int failures = 0;
    uint8_t answer[65536];
    for (int i = 0; i < count; i++) {
        // Ids rise from 1000, so a late answer to an earlier request shows up as an id mismatch
        // instead of being timed.
        int32_t id = 1000 + i;
        // Sets alternate the two values: with count 3, VALUE, VALUE2, VALUE.
        std::vector<uint8_t> bytes = request(argv[2], set ? PDU_SET : PDU_GET, id, oid, set ? &values[i % 2] : nullptr);
        // Timing starts after encoding, so only send to receive is measured.
        auto start = std::chrono::steady_clock::now();
        if (send(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            perror("bench_round_trip: send");
            return 1;
        }
        ssize_t got = recv(fd, answer, sizeof answer, 0);
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::string why;
        if (got < 0)
            why = "no answer within " + std::to_string(TIMEOUT_SECONDS) + " s";
        else
            check_response(answer, static_cast<size_t>(got), id, &why);
        // A failed request is reported and skipped, and the run goes on; any failure makes the
        // exit status 1. A failed send ends the run at once.
        if (!why.empty()) {
            fprintf(stderr, "bench_round_trip: request %d: %s\n", i + 1, why.c_str());
            failures++;
            continue;
        }
        printf("%lld\n", static_cast<long long>(took.count()));
    }
    close(fd);
    return failures == 0 ? 0 : 1;
}
