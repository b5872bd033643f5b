// libFuzzer target for the agent library's decoder: any bytes, up to the largest text an agent
// receives, as a message for the agent's mailbox. A decoded set must point inside what arrived,
// name its record within the field, and find the agent's own record only by its exact name.
#include "agent/message.h"

#include <cstdint>
#include <cstring>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

qsmux_agent *agent_with_a_record()
{
    qsmux_agent *agent = qsmux_agent_new("fuzz", 5);
    qsmux_record *record = qsmux_record_new("array/ctlr", 5);
    const int32_t index[] = {2};
    qsmux_record_set_index(record, index, 1);
    qsmux_record_add_string(record, "zlmDaCtlrModel", "model", 32, QSMUX_READ_WRITE);
    qsmux_agent_add_record(agent, record);  // kept for the process's life, as the agent is
    return agent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static qsmux_agent *agent = agent_with_a_record();
    if (size > sizeof agent->inbound.text)
        return 0;
    memset(agent->inbound.text, 0xA5, sizeof agent->inbound.text);  // what did not arrive is garbage
    memcpy(agent->inbound.text, data, size);
    qsmux_message message;
    int status = decode_message(agent, size, &message);
    check(status == QSMUX_OK || status == QSMUX_ERR_MALFORMED);
    if (status != QSMUX_OK)
        return 0;
    if (message.kind == QSMUX_SET_CHECK || message.kind == QSMUX_SET_COMMIT) {
        const unsigned char *first = agent->inbound.text;
        check(message.value >= first && message.value + message.length <= first + size);
        check(strnlen(message.record, sizeof message.record) < sizeof message.record);
        check(message.owned == nullptr || strcmp(message.record, "array/ctlr.2") == 0);
        check(message.item == nullptr || message.position == 0);
    }
    return 0;
}
