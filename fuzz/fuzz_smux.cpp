// Fuzz target for the platform layer's decoders: bytes as the master would send them become an
// SMUX event or an error; a decoded request, encoded back as a response, must decode again to
// the same bytes. The same bytes also go through getone's SNMPv1 message decoder.
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"
#include "agentx/pdu.h"
#include "agentx/wire.h"

#include <cstdlib>
#include <string>
#include <vector>

// Far above any re-encoding of an input: a failure here is an encoder fault, not a size limit.
static constexpr size_t REENCODE_LIMIT = 1 << 24;

static std::vector<uint8_t> encode_response(const request_pdu *pdu)
{
    ber_writer out(REENCODE_LIMIT);
    encode_request(out, SNMP_GET_RESPONSE, pdu);
    if (out.failed())
        abort();  // everything the decoder accepts must be encodable
    return out.bytes();
}

static void check_round_trip(const request_pdu *pdu)
{
    std::vector<uint8_t> first = encode_response(pdu);
    smux_event again;
    if (smux_decode_pdu(first.data(), first.size(), &again) != 0 || again.request == nullptr)
        abort();
    std::vector<uint8_t> second = encode_response(again.request);
    free_request_pdu(again.request);
    if (first != second)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t total = 0;
    int framed = ber_reader::frame(data, size, &total);
    if (framed == 1 && (total == 0 || total > size))
        abort();

    smux_event event;
    if (smux_decode_pdu(data, size, &event) == 0 && event.request != nullptr) {
        check_round_trip(event.request);
        free_request_pdu(event.request);
    }

    std::string community;
    int tag;
    request_pdu *pdu = nullptr;
    if (snmp_decode_message(data, size, &community, &tag, &pdu) == 0)
        free_request_pdu(pdu);
    return 0;
}
