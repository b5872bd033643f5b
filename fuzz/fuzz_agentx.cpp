// Fuzz target for the AgentX decoder: bytes as a master would send them are framed and decoded
// one PDU after another. Every PDU decoded is written back as a Response carrying its varbinds,
// which must decode again and write back to the same bytes.
#include "agentx/pdu.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static std::vector<uint8_t> respond_with(const agentx_pdu &pdu)
{
    agentx_writer out;
    const agentx_header &h = pdu.header;
    agentx_encode_response(out, agentx_ids{h.session_id, h.transaction_id, h.packet_id}, pdu.sys_up_time, pdu.error,
                           pdu.index, pdu.bindings.get());
    // Everything decoded is encodable; only a payload near the limit may grow past it, by the
    // eight bytes of the Response's own fields.
    if (out.failed() && out.reason().find("more than 262144") == std::string::npos)
        abort();
    return out.failed() ? std::vector<uint8_t>{} : out.bytes();
}

static void check_round_trip(const agentx_pdu &pdu)
{
    std::vector<uint8_t> first = respond_with(pdu);
    if (first.empty())
        return;
    agentx_pdu again;
    size_t used;
    if (agentx_decode(first.data(), first.size(), &again, &used) != 1 || used != first.size() ||
        again.outcome != agentx_outcome::decoded)
        abort();
    if (respond_with(again) != first)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        agentx_header header;
        size_t total;
        int framed = agentx_frame(data + at, size - at, &header, &total);
        agentx_pdu pdu;
        size_t used;
        int decoded = agentx_decode(data + at, size - at, &pdu, &used);
        if (decoded != framed)
            abort();
        if (decoded != 1)
            break;
        if (used != total || used < AGENTX_HEADER_SIZE || used > size - at)
            abort();
        if (pdu.outcome == agentx_outcome::decoded)
            check_round_trip(pdu);
        else if (pdu.bindings || !pdu.ranges.empty() || pdu.context)
            abort();  // a refused PDU keeps nothing
        at += used;
    }
    return 0;
}
