// The end-to-end tests' SMUX peer: a request processor of a few lines over the platform layer.
#include "tests/e2e/test_peer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

// Each value is stored in the `info` field of its object's type; a type whose `info` stays 0 is
// not served, so lookups in this file skip it.
enum test_object { TEST_COUNTER = 1, TEST_NAME, TEST_LEVEL, TEST_LINK };

// Writes the four test objects to `path` as an objects file, reads it with `readobjects`, and tags
// each served object with its `test_object` value. Returns -1 when reading fails and 0 otherwise.
int load_test_mib(const std::string &path)
{
    std::ofstream(path) << "-- objects of the end-to-end test peer\n"
                           "zelmar       enterprises.619\n"
                           "qsmuxPeers   zelmar.9999\n"
                           "qsmuxTest    qsmuxPeers.2\n"
                           "testCounter  qsmuxTest.1  Counter        read-only  mandatory\n"
                           "testName     qsmuxTest.2  DisplayString  read-write mandatory\n"
                           "testLevel    qsmuxTest.3  INTEGER        read-write mandatory\n"
                           "testLink     qsmuxTest.4  ObjectID       read-only  mandatory\n";
    if (readobjects(path.c_str()) != 0)
        return -1;
    // Only these four types get a non-zero `info`; the parent nodes such as `qsmuxTest` keep 0,
    // which is how `next_scalar` and `answer_binding` tell objects that carry a value from tree
    // nodes.
    text2obj("testCounter")->info = TEST_COUNTER;
    text2obj("testName")->info = TEST_NAME;
    text2obj("testLevel")->info = TEST_LEVEL;
    text2obj("testLink")->info = TEST_LINK;
    return 0;
}

test_peer::~test_peer()
{
    // Joins the serving thread first, so `serve_loop` is no longer waiting on the descriptor when
    // the session closes.
    stop();
    smux_close(0);
}

// Connects, then retries the simple open while the library reports `SMUX_NOT_YET`, waiting between
// tries for the socket to become writable. Returns -1 if the connection cannot be made, otherwise
// the last open result, which can be non-zero once `seconds` have passed.
int test_peer::open(const char *identity, const char *password, int seconds)
{
    std::unique_ptr<oid, void (*)(oid *)> id(make_obj_id_from_dot(identity), free_oid);
    // QSMUX_SMUX_DEBUG=1 dumps every PDU, which is how the fuzz corpus was captured.
    fd_ = smux_init(getenv("QSMUX_SMUX_DEBUG") != nullptr);
    if (fd_ < 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int result = smux_simple_open(id.get(), "quorvelsmuxd test peer", password, static_cast<int>(strlen(password)));
        // Stops on success, on any error other than "not yet", or once the deadline has passed.
        if (result == 0 || smux_errno != SMUX_NOT_YET || std::chrono::steady_clock::now() > deadline)
            return result;
        fd_set writes;
        FD_ZERO(&writes);
        FD_SET(fd_, &writes);
        xselect(fd_ + 1, nullptr, &writes, nullptr, 1);
    }
}

// Waits for readable data one select at a time, so the deadline is checked between rounds. Returns
// the first complete event, or null on timeout or on a receive error other than `SMUX_NOT_YET`.
smux_event *test_peer::next_event(int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd_, &reads);
        if (xselect(fd_ + 1, &reads, nullptr, nullptr, 1) <= 0)
            continue;
        smux_event *event = nullptr;
        if (smux_wait(&event, 0) == 0)
            return event;
        if (smux_errno != SMUX_NOT_YET)
            return nullptr;
    }
    return nullptr;
}

// Sends the registration, then takes the next event as the master's answer. It returns that
// answer's value only if the event is a registration response; a failed send, a timeout or any
// other event gives -2.
int test_peer::register_subtree(const char *subtree, int mode)
{
    std::unique_ptr<oid, void (*)(oid *)> id(make_obj_id_from_dot(subtree), free_oid);
    if (smux_register(id.get(), -1, mode) != 0)
        return -2;
    smux_event *event = next_event(5);
    return event != nullptr && event->tag == SMUX_RRSP ? event->value : -2;
}

void test_peer::serve()
{
    // If the pipe cannot be made, no thread starts, and `stop()` then returns at once because
    // nothing is joinable.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return;
    stopping_ = false;
    thread_ = std::thread([this] { serve_loop(); });
}

void test_peer::stop()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the wake byte is written, so once the select returns the loop sees
    // `stopping_` and exits.
    stopping_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
}

void test_peer::serve_loop()
{
    while (!stopping_) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd_, &reads);
        FD_SET(wake_[0], &reads);
        // The select watches both the SMUX descriptor and the wake pipe, and its width is the
        // larger of the two plus one.
        int count = (fd_ > wake_[0] ? fd_ : wake_[0]) + 1;
        // The wait has no timeout, so only traffic or the wake byte ends it. If only the pipe is
        // readable, the loop goes back to test `stopping_`.
        if (xselect(count, &reads, nullptr, nullptr, -1) <= 0 || !FD_ISSET(fd_, &reads))
            continue;
        smux_event *event = nullptr;
        if (smux_wait(&event, 0) != 0) {
            if (smux_errno == SMUX_NOT_YET)
                continue;
            record(std::string("failed: ") + smux_error(smux_errno) + " [" + smux_info + "]");
            return;
        }
        answer(event);
        if (event->tag == SMUX_CLOSE)
            return;
    }
}

void test_peer::answer(smux_event *event)
{
    // A commit (`SOUT` with value 0) applies the staged level and name, and a rollback drops them;
    // both clear the staged flags. Requests are answered in place, one binding at a time.
    switch (event->tag) {
    case SMUX_CLOSE:
        record("close " + std::to_string(event->value));
        return;
    case SMUX_SOUT: {
        // The lock is needed because the test thread reads `name_` and `events_` through `name()`
        // and `events()` while this thread changes them.
        std::lock_guard<std::mutex> lock(mutex_);
        if (event->value == 0 && pending_level_set_)
            level_ = pending_level_;
        if (event->value == 0 && pending_name_set_)
            name_ = pending_name_;
        pending_level_set_ = pending_name_set_ = false;
        events_.push_back(event->value == 0 ? "commit" : "rollback");
        return;
    }
    case SNMP_GET:
    case SNMP_GET_NEXT:
    case SNMP_SET:
        break;
    default:
        record("unexpected " + std::to_string(event->tag));
        return;
    }
    request_pdu *pdu = event->request;
    int position = 0;
    for (varbind_list *cell = pdu->bindings; cell != nullptr; cell = cell->next) {
        position++;
        char text[OID_DOT_SIZE];
        make_dot_from_obj_id(cell->binding->name, text);
        record(std::string(event->tag == SNMP_GET ? "get " : event->tag == SNMP_SET ? "set " : "getnext ") + text);
        int status = answer_binding(event->tag, cell->binding);
        // The first failing binding stops the walk, and the PDU reports its 1-based position. For
        // example, a set of `testName.0` then `testCounter.0` fails at index 2 with noSuchName.
        if (status != SNMP_NO_ERROR) {
            pdu->error_status = status;
            pdu->error_index = position;
            break;
        }
    }
    if (smux_response(pdu) != 0)
        record(std::string("failed: smux_response: ") + smux_info);
}

// The scalar instance after `name` among the served objects, as a new name; null at the end.
static oid *next_scalar(oid *name, object_type **type)
{
    // A bare object name such as `qsmuxTest.2` yields that object itself. A name inside an object,
    // such as `qsmuxTest.2.0`, moves on to the following type. A name that matches nothing starts
    // from the next instance after it.
    object_instance *instance = name2inst(name);
    object_type *candidate = nullptr;
    if (instance != nullptr && instance->type->info != 0 && name->count == instance->type->id->count)
        candidate = instance->type;  // the bare object name: its .0 comes next
    else if (instance != nullptr)
        candidate = instance->type->next;
    else if ((instance = next2inst(name)) != nullptr)
        candidate = instance->type;
    while (candidate != nullptr && candidate->info == 0)
        candidate = candidate->next;
    if (candidate == nullptr)
        return nullptr;
    *type = candidate;
    // The returned name is the object's id with one more sub-identifier.
    return oid_extend(candidate->id, 1);
}

int test_peer::answer_binding(int tag, variable_binding *binding)
{
    object_type *type = nullptr;
    // For get-next, the request's name is replaced by the next scalar's name, and the old name is
    // freed, before the value is read.
    if (tag == SNMP_GET_NEXT) {
        oid *next = next_scalar(binding->name, &type);
        if (next == nullptr)
            return SNMP_NO_SUCH_NAME;  // the end of this peer's view
        free_oid(binding->name);
        binding->name = next;
    } else {
        object_instance *instance = name2inst(binding->name);
        // For get and set, the name must be a served object followed by exactly one trailing 0.
        // For example, `qsmuxTest.3.0` passes, while `qsmuxTest.3` and `qsmuxTest.3.1` give
        // noSuchName.
        if (instance == nullptr || instance->type->info == 0 || binding->name->count != instance->type->id->count + 1 ||
            binding->name->elements[binding->name->count - 1] != 0)
            return SNMP_NO_SUCH_NAME;
        type = instance->type;
    }
    if (tag == SNMP_SET)
        return check_set(type, binding);
    return store_value(type, binding);
}

int test_peer::store_value(object_type *type, variable_binding *binding)
{
    object_instance instance{binding->name, type};
    switch (type->info) {
    case TEST_COUNTER:
        // The counter always reads 42, and `TEST_LINK`, as the default case, always points at
        // `enterprises.619.1`.
        return o_longword(&instance, binding, 42);
    case TEST_NAME: {
        std::string value = name();
        return o_string(&instance, binding, value.data(), static_cast<int>(value.size()));
    }
    case TEST_LEVEL:
        return o_longword(&instance, binding, level_);
    default: {
        std::unique_ptr<oid, void (*)(oid *)> link(make_obj_id_from_dot("enterprises.619.1"), free_oid);
        return o_specific(&instance, binding, link.get());
    }
    }
}

// Only stages the value; `answer` applies it when the commit arrives. The level must be an INTEGER
// from 0 to 100, so 101 gives badValue, while the name accepts any octet string.
int test_peer::check_set(object_type *type, variable_binding *binding)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const value_record &value = binding->value;
    if (type->info == TEST_LEVEL) {
        if (value.type != BER_INTEGER || value.signed_value < 0 || value.signed_value > 100)
            return SNMP_BAD_VALUE;
        pending_level_ = value.signed_value;
        pending_level_set_ = true;
        return SNMP_NO_ERROR;
    }
    if (type->info == TEST_NAME) {
        if (value.type != BER_OCTET_STRING)
            return SNMP_BAD_VALUE;
        pending_name_.assign(reinterpret_cast<const char *>(value.string->data), static_cast<size_t>(value.string->length));
        pending_name_set_ = true;
        return SNMP_NO_ERROR;
    }
    return SNMP_NO_SUCH_NAME;  // read-only in SNMPv1 terms
}

void test_peer::record(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
}

std::vector<std::string> test_peer::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::string test_peer::name()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

bool test_peer::wait_for_event(const std::string &line, int seconds)
{
    // The list is scanned before the deadline is tested, so even a wait of 0 seconds checks it
    // once. After that it polls every 20 ms for an exact match.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        for (const std::string &seen : events()) {
            if (seen == line)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
