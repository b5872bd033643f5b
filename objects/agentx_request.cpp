// AgentX requests, answered as RFC 2741 7.2.3 asks: a get of a name that is no object answers
// noSuchObject, of an instance that is not there noSuchInstance; a get-next past what we serve
// answers endOfMibView. A get of a cell that cannot be answered (a value the object's syntax cannot
// carry) fails the request with genErr and that varbind's index; GetNext and GetBulk pass such a
// cell over, as SMUX walks do. A set answers with the SNMPv2 statuses.
#include "objects/agentx_request.h"

#include "objects/request.h"
#include "snmp/methods.h"
#include "snmp/mib.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A GetBulk never asks for more varbinds than a PDU may carry.
constexpr size_t BULK_MAX_VARBINDS = AGENTX_MAX_VARBINDS;

// A new cell named `name` (a copy) holding the exception `tag`.
varbind_list *exception_cell(const oid *name, int tag)
{
    return make_varbind(oid_cpy(name), tag, 0, 0, nullptr, nullptr);
}

// Whether `name` lies within an object that has instances (a leaf with a get method): a missing
// instance there is noSuchInstance, any other name noSuchObject.
bool within_object(const oid *name)
{
    object_instance *instance = name2inst(const_cast<oid *>(name));
    return instance != nullptr && instance->type->get_method != nullptr;
}

// Get of one name: the value, noSuchObject or noSuchInstance. A method's failure sets `failed`
// and leaves the cell NULL.
varbind_list *get_one(const oid *name, bool *failed)
{
    varbind_list *cell = exception_cell(name, BER_NULL);
    if (cell == nullptr)
        return nullptr;
    int status = answer_binding(cell->binding, OP_GET);
    if (status == SNMP_NO_ERROR)
        return cell;
    value_clear(&cell->binding->value);
    cell->binding->value.type = BER_NULL;
    if (status == SNMP_NO_SUCH_NAME)
        cell->binding->value.type = within_object(name) ? BER_NO_SUCH_INSTANCE : BER_NO_SUCH_OBJECT;
    else
        *failed = true;
    return cell;
}

// Whether `name` lies at or after the range's end (a null end leaves the range open).
bool past_end(const oid *name, const oid *end)
{
    return end != nullptr && end->count > 0 && oid_cmp(name, end) >= 0;
}

// The name just before the cell `name` in a walk: its last sub-identifier one less, or gone when
// it is 0. Nothing lies between the two but names longer than the cell's, which no cell of its
// object has, so a get-next from there comes to the cell first.
oid *just_before(const oid *name)
{
    if (name->elements[name->count - 1] == 0)
        return oid_from(name->elements, name->count - 1);
    oid *before = oid_cpy(name);
    if (before != nullptr)
        before->elements[before->count - 1]--;
    return before;
}

// Get-next in the search range [start, end): the first instance after start (start itself too
// when `include`) and before end, or endOfMibView under the start's name. A method's failure sets
// `failed`. A start that names a cell whose value cannot be answered is passed over, as a walk
// passes over it, by a get-next from just before it.
varbind_list *next_one(const oid *start, bool include, const oid *end, bool *failed)
{
    oid_owner before;
    if (include) {
        varbind_list *exact = get_one(start, failed);
        if (exact == nullptr || (!*failed && !value_is_exception(exact->binding->value.type)))
            return exact;
        free_varbind_list(exact);
        if (*failed) {
            *failed = false;
            before.reset(just_before(start));
            if (!before)
                return nullptr;
        }
    }
    varbind_list *cell = exception_cell(before ? before.get() : start, BER_NULL);
    if (cell == nullptr)
        return nullptr;
    int status = past_end(cell->binding->name, end) ? SNMP_NO_SUCH_NAME : answer_binding(cell->binding, OP_GET_NEXT);
    if (status == SNMP_NO_ERROR && !past_end(cell->binding->name, end))
        return cell;
    free_varbind_list(cell);
    if (status != SNMP_NO_ERROR && status != SNMP_NO_SUCH_NAME) {
        *failed = true;
        return exception_cell(start, BER_NULL);
    }
    return exception_cell(start, BER_END_OF_MIB_VIEW);
}

// The ranges of a request, as (start, include, end) in order.
struct range {
    const oid *start;
    bool include;
    const oid *end;
};

std::vector<range> ranges_of(const agentx_pdu &request)
{
    std::vector<range> ranges;
    size_t k = 0;
    for (const varbind_list *cell = request.bindings.get(); cell != nullptr; cell = cell->next, k++) {
        bool include = k < request.ranges.size() && request.ranges[k].include;
        const oid *end = k < request.ranges.size() ? request.ranges[k].end.get() : nullptr;
        ranges.push_back({cell->binding->name, include, end});
    }
    return ranges;
}

// Appends cells in order; a cell that could not be made, or whose method failed, fails the
// answer with genErr and the index of the first such varbind.
class answer_builder {
public:
    explicit answer_builder(agentx_answer *answer) : answer_(answer) {}
    void add(varbind_list *cell, bool failed)
    {
        position_++;
        if ((cell == nullptr || failed) && answer_->error == SNMP_NO_ERROR) {
            answer_->error = SNMP_GEN_ERR;
            answer_->index = static_cast<uint16_t>(std::min<size_t>(position_, UINT16_MAX));
        }
        if (cell == nullptr)
            return;
        if (tail_ == nullptr)
            answer_->bindings.reset(cell);
        else
            tail_->next = cell;
        tail_ = cell;
    }

private:
    agentx_answer *answer_;
    varbind_list *tail_ = nullptr;
    size_t position_ = 0;
};

// RFC 2741 7.2.3.3: the non-repeaters once, then rounds of the repeaters, each from what the round
// before answered, until every repeater is past the end or the repetitions are done.
void answer_bulk(const agentx_pdu &request, answer_builder &out)
{
    std::vector<range> ranges = ranges_of(request);
    size_t non_repeaters = std::min<size_t>(request.non_repeaters, ranges.size());
    for (size_t i = 0; i < non_repeaters; i++) {
        bool failed = false;
        varbind_list *cell = next_one(ranges[i].start, ranges[i].include, ranges[i].end, &failed);
        out.add(cell, failed);
    }
    std::vector<oid *> from;
    for (size_t i = non_repeaters; i < ranges.size(); i++)
        from.push_back(oid_cpy(ranges[i].start));
    size_t repeaters = from.size(), answered = non_repeaters;
    for (uint16_t round = 0; round < request.max_repetitions && repeaters > 0; round++) {
        bool any_left = false;
        for (size_t i = 0; i < repeaters && answered < BULK_MAX_VARBINDS; i++, answered++) {
            const range &r = ranges[non_repeaters + i];
            bool failed = false;
            varbind_list *cell = next_one(from[i], round == 0 && r.include, r.end, &failed);
            if (cell != nullptr && cell->binding->value.type != BER_END_OF_MIB_VIEW) {
                any_left = true;
                free_oid(from[i]);
                from[i] = oid_cpy(cell->binding->name);
            }
            out.add(cell, failed);
        }
        if (!any_left || answered >= BULK_MAX_VARBINDS)
            break;
    }
    for (oid *id : from)
        free_oid(id);
}

}  // namespace

void agentx_answer_read(const agentx_pdu &request, agentx_answer *answer)
{
    answer_builder out(answer);
    switch (request.header.type) {
    case AGENTX_GET:
        for (const range &r : ranges_of(request)) {
            bool failed = false;
            varbind_list *cell = get_one(r.start, &failed);
            out.add(cell, failed);
        }
        break;
    case AGENTX_GET_NEXT:
        for (const range &r : ranges_of(request)) {
            bool failed = false;
            varbind_list *cell = next_one(r.start, r.include, r.end, &failed);
            out.add(cell, failed);
        }
        break;
    case AGENTX_GET_BULK:
        answer_bulk(request, out);
        break;
    default:
        answer->error = AGENTX_PROCESSING_ERROR;
        break;
    }
}

uint16_t agentx_set_status(set_outcome outcome)
{
    switch (outcome) {
    case set_outcome::accepted:
        return SNMP_NO_ERROR;
    case set_outcome::refused:
    case set_outcome::wrong_value:
        return SNMP_WRONG_VALUE;
    case set_outcome::unanswered:
    case set_outcome::busy:
        return SNMP_RESOURCE_UNAVAILABLE;
    case set_outcome::not_writable:
    case set_outcome::no_object:
        return SNMP_NOT_WRITABLE;
    case set_outcome::no_instance:
        return SNMP_NO_CREATION;
    case set_outcome::wrong_type:
        return SNMP_WRONG_TYPE;
    case set_outcome::wrong_length:
        return SNMP_WRONG_LENGTH;
    default:
        return SNMP_GEN_ERR;
    }
}
