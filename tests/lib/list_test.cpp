// The ring operations and every mode, as tables of operation scripts and walks.
#include "lib/list.h"

#include "tests/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Items carry a name (what the tables print) and a key (what matching compares), so that two
// distinct items can match the same key.
struct item {
    char name;
    char key;
};

// 'Q' carries the same key as 'q', so a find or extract shows by name which of two matches it
// took. Lists hold only pointers into this static pool, so items outlive every list.
item pool[] = {{'p', 'p'}, {'q', 'q'}, {'r', 'r'}, {'s', 's'}, {'Q', 'q'}};

// Returns nullptr for a name not in the pool; the tables use only pool names.
item *by_name(char name)
{
    for (item &it : pool)
        if (it.name == name)
            return &it;
    return nullptr;
}

// Counts comparator calls; each test that checks it resets it first.
int match_calls;
// Returns 0 on a match, which the tables show is what find and extract treat as found.
int match_key(const void *key, const void *it)
{
    match_calls++;
    return *static_cast<const char *>(key) == static_cast<const item *>(it)->key ? 0 : 1;
}

// The ring's contents from the head along next, checked against the prev links.
std::string ring(list_head head)
{
    // A broken link makes the two walks disagree, and the mismatch is returned as
    // "broken:forward/backward".
    std::string forward, backward;
    if (head == nullptr)
        return "";
    list_node *n = head;
    do {
        forward += static_cast<item *>(n->item)->name;
        n = n->next;
    } while (n != head && forward.size() < 16);
    // The backward walk starts at the tail (head->prev) and prepends, so an intact ring gives the
    // same string both ways.
    n = head->prev;
    do {
        backward.insert(backward.begin(), static_cast<item *>(n->item)->name);
        n = n->prev;
    } while (n != head->prev && backward.size() < 16);
    return forward == backward ? forward : "broken:" + forward + "/" + backward;
}

// One operation: 'i' insert(item, mode), 'r' remove(mode), 'f' find(key), 'x' extract(key).
struct op {
    char kind;
    int mode;
    // An item name for 'i' and a key for 'f' and 'x'; '-' ignores it.
    char arg;
};

struct script_case {
    const char *name;
    std::vector<op> ops;
    const char *returned;  // per operation: the item's name, or '-' for null
    const char *after;     // the ring from the head
};

// Insert mode 2 puts the item at the head and any other mode appends: p, q, then r with mode 2
// gives "rpq". Remove mode 2 takes the head and other modes take the tail. Find and extract take
// the match nearest the head, so in "pQq" key 'q' returns Q. An empty list returns null, shown as
// '-'.
const script_case SCRIPTS[] = {
    {"insert mode 2 into empty list", {{'i', 2, 'p'}}, "p", "p"},
    {"append keeps the head", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}}, "pqr", "pqr"},
    {"insert mode 2 becomes head", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 2, 'r'}}, "pqr", "rpq"},
    {"unknown insert mode appends", {{'i', 1, 'p'}, {'i', 7, 'q'}}, "pq", "pq"},
    {"remove from head until empty",
     {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}, {'r', 2, 0}, {'r', 2, 0}, {'r', 2, 0}, {'r', 2, 0}},
     "pqrpqr-",
     ""},
    {"remove other mode takes tail", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}, {'r', 1, 0}}, "pqrr", "pq"},
    {"remove only node, mode 2", {{'i', 1, 'p'}, {'r', 2, 0}}, "pp", ""},
    {"remove only node, mode 1", {{'i', 1, 'p'}, {'r', 1, 0}}, "pp", ""},
    {"remove from empty", {{'r', 2, 0}, {'r', 1, 0}}, "--", ""},
    {"find leaves the list", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'f', 0, 'q'}, {'f', 0, 'z'}}, "pqq-", "pq"},
    {"find takes the match nearer the head", {{'i', 1, 'p'}, {'i', 1, 'Q'}, {'i', 1, 'q'}, {'f', 0, 'q'}}, "pQqQ", "pQq"},
    {"extract nearer match", {{'i', 1, 'p'}, {'i', 1, 'Q'}, {'i', 1, 'q'}, {'x', 0, 'q'}}, "pQqQ", "pq"},
    {"extract head moves head", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}, {'x', 0, 'p'}}, "pqrp", "qr"},
    {"extract middle keeps head", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}, {'x', 0, 'q'}}, "pqrq", "pr"},
    {"extract tail", {{'i', 1, 'p'}, {'i', 1, 'q'}, {'i', 1, 'r'}, {'x', 0, 'r'}}, "pqrr", "pq"},
    {"extract only node", {{'i', 1, 'p'}, {'x', 0, 'p'}}, "pp", ""},
    {"extract no match", {{'i', 1, 'p'}, {'x', 0, 's'}}, "p-", "p"},
};

class ListScript : public testing::TestWithParam<script_case> {};

TEST_P(ListScript, ReturnsAndLeaves)
{
    const script_case &c = GetParam();
    list_head head = nullptr;
    std::string returned;
    for (const op &o : c.ops) {
        void *got = nullptr;
        switch (o.kind) {
        case 'i': got = list_insert(&head, by_name(o.arg), o.mode); break;
        case 'r': got = list_remove(&head, o.mode); break;
        // The key is the address of the op's own char, which match_key reads back through the void
        // pointer.
        case 'f': got = list_find(&head, &o.arg, match_key); break;
        case 'x': got = list_extract(&head, &o.arg, match_key); break;
        }
        returned += got ? static_cast<item *>(got)->name : '-';
    }
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(ring(head), c.after);
    // Draining by head until null frees every node, so no case leaks into the next.
    while (list_remove(&head, LIST_HEAD)) {
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListScript, testing::ValuesIn(SCRIPTS), case_name);

// An empty list calls the comparator zero times. In "pqrs" key 'q' matches the second node after 2
// calls, and key 'z' is compared with all 4 nodes, then the walk stops on returning to the head
// instead of circling.
TEST(ListMatch, CalledOncePerNodeInOrderAndNeverOnEmpty)
{
    list_head head = nullptr;
    char key = 'q';
    match_calls = 0;
    EXPECT_EQ(list_find(&head, &key, match_key), nullptr);
    EXPECT_EQ(list_extract(&head, &key, match_key), nullptr);
    EXPECT_EQ(match_calls, 0);

    for (char n : std::string("pqrs"))
        list_insert(&head, by_name(n), LIST_TAIL);
    match_calls = 0;
    EXPECT_EQ(list_find(&head, &key, match_key), by_name('q'));
    EXPECT_EQ(match_calls, 2);  // stops at the first match
    key = 'z';
    match_calls = 0;
    EXPECT_EQ(list_find(&head, &key, match_key), nullptr);
    EXPECT_EQ(match_calls, 4);  // and stops when the walk is back at the head
    while (list_remove(&head, LIST_HEAD)) {
    }
}

// A walk: the list, where the cursor starts, the mode, and the items until null.
struct walk_case {
    const char *name;
    const char *list;
    char start;  // 'h' head node, '5' node of mode 5, '6' node of mode 6, '0' null
    int mode;
    const char *items;
};

// Forward stops before coming back to the head. Backward yields the cursor's node and then follows
// prev, also stopping before the head, so from the head of "pqr" it gives p, r, q, and from the
// tail of "pqrs" s, r, q. A null cursor yields nothing.
const walk_case WALKS[] = {
    {"forward from head", "pqr", 'h', LIST_FORWARD, "pqr"},
    {"forward one node", "p", 'h', LIST_FORWARD, "p"},
    {"forward from second", "pqr", '5', LIST_FORWARD, "qr"},
    {"backward from head", "pqr", 'h', LIST_BACKWARD, "prq"},
    {"backward from tail node", "pqrs", '6', LIST_BACKWARD, "srq"},
    {"backward one node", "p", 'h', LIST_BACKWARD, "p"},
    {"forward null cursor", "pqr", '0', LIST_FORWARD, ""},
    {"backward null cursor", "pqr", '0', LIST_BACKWARD, ""},
};

class ListWalk : public testing::TestWithParam<walk_case> {};

TEST_P(ListWalk, YieldsItems)
{
    const walk_case &c = GetParam();
    list_head head = nullptr;
    for (const char *n = c.list; *n; n++)
        list_insert(&head, by_name(*n), LIST_TAIL);
    list_head cursor = nullptr;
    if (c.start == 'h')
        cursor = head;
    else if (c.start != '0')
        cursor = static_cast<list_head>(list_next(&head, nullptr, c.start - '0'));
    std::string items;
    // The 10-item cap ends a walk that would never return null.
    for (void *it; (it = list_next(&head, &cursor, c.mode)) != nullptr && items.size() < 10;)
        items += static_cast<item *>(it)->name;
    EXPECT_EQ(items, c.items);
    // Every walk, the empty ones included, leaves the cursor null.
    EXPECT_EQ(cursor, nullptr);
    while (list_remove(&head, LIST_HEAD)) {
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListWalk, testing::ValuesIn(WALKS), case_name);

// On an empty list modes 0 to 7 all return null without writing the cursor. On "pqr" the fixed
// modes answer from the head whatever the cursor is, modes 0 and 7 return null, and none of them
// moves the cursor.
TEST(ListNext, FixedModesAndEmptyList)
{
    list_head head = nullptr;
    list_head cursor = reinterpret_cast<list_head>(&pool[0]);  // must stay untouched
    for (int mode = 0; mode <= 7; mode++)
        EXPECT_EQ(list_next(&head, &cursor, mode), nullptr) << mode;
    EXPECT_EQ(cursor, reinterpret_cast<list_head>(&pool[0]));

    for (char n : std::string("pqr"))
        list_insert(&head, by_name(n), LIST_TAIL);
    cursor = head;
    EXPECT_EQ(list_next(&head, &cursor, LIST_TAIL_ITEM), by_name('r'));
    EXPECT_EQ(list_next(&head, &cursor, LIST_HEAD_ITEM), by_name('p'));
    EXPECT_EQ(list_next(&head, &cursor, LIST_SECOND_NODE), head->next);
    EXPECT_EQ(list_next(&head, &cursor, LIST_TAIL_NODE), head->prev);
    EXPECT_EQ(list_next(&head, &cursor, 0), nullptr);
    EXPECT_EQ(list_next(&head, &cursor, 7), nullptr);
    EXPECT_EQ(cursor, head);
    while (list_remove(&head, LIST_HEAD)) {
    }
}

// An allocator that returns null makes insert return null with the list unchanged, both on an
// empty list and on a one-item list with LIST_HEAD. The seam is set back to malloc before any
// insert that must succeed and before the test ends.
TEST(ListInsert, NoMemoryLeavesListUnchanged)
{
    list_head head = nullptr;
    list_node_alloc_seam = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(list_insert(&head, by_name('p'), LIST_TAIL), nullptr);
    EXPECT_EQ(head, nullptr);
    list_node_alloc_seam = malloc;
    list_insert(&head, by_name('p'), LIST_TAIL);
    list_node_alloc_seam = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(list_insert(&head, by_name('q'), LIST_HEAD), nullptr);
    list_node_alloc_seam = malloc;
    EXPECT_EQ(ring(head), "p");
    list_remove(&head, LIST_HEAD);
}

// A default insert appends (p, q) and LIST_HEAD prepends r, giving "rpq". Extracting p leaves
// "rq", so a default remove takes the head r and LIST_TAIL takes q.
TEST(ListOf, TypedFaceKeepsTheModes)
{
    list_of<item> list;
    list.insert(by_name('p'));
    list.insert(by_name('q'));
    list.insert(by_name('r'), LIST_HEAD);
    std::string order;
    list.for_each([&](item &it) { order += it.name; });
    EXPECT_EQ(order, "rpq");
    EXPECT_EQ(list.find([](const item &it) { return it.key == 'q'; }), by_name('q'));
    EXPECT_EQ(list.extract([](const item &it) { return it.key == 'p'; }), by_name('p'));
    EXPECT_EQ(list.remove(), by_name('r'));
    EXPECT_EQ(list.remove(LIST_TAIL), by_name('q'));
    EXPECT_TRUE(list.empty());
}

}  // namespace
