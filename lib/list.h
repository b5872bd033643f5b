// Doubly linked circular lists of opaque items: every collection of the daemon is one.
// A list owns its nodes, never its items; an item that leaves a list belongs to the caller.
#pragma once

#include <cstddef>

struct list_node {
    list_node *next;
    list_node *prev;
    void *item;
};

// A list is a head pointer; nullptr is the empty list.
using list_head = list_node *;

// list_insert modes. Any mode other than LIST_HEAD appends.
constexpr int LIST_TAIL = 1;  // append: the new node becomes the tail
constexpr int LIST_HEAD = 2;  // insert: the new node becomes the head (also list_remove: take the head)

// list_next modes.
constexpr int LIST_TAIL_ITEM = 1;    // the tail's item
constexpr int LIST_HEAD_ITEM = 2;    // the head's item
constexpr int LIST_FORWARD = 3;      // the cursor's item; cursor to next, null at the head or itself
constexpr int LIST_BACKWARD = 4;     // the cursor's item; cursor to prev, null at the head or itself
constexpr int LIST_SECOND_NODE = 5;  // the head's next node, as a cursor
constexpr int LIST_TAIL_NODE = 6;    // the head's previous node (the tail), as a cursor

// 0 for a match, like a string comparison; called with the key first.
using list_match = int (*)(const void *key, const void *item);

void *list_insert(list_head *head, void *item, int mode);
void *list_remove(list_head *head, int mode);
void *list_find(list_head *head, const void *key, list_match match);
void *list_extract(list_head *head, const void *key, list_match match);
void *list_next(list_head *head, list_head *cursor, int mode);

// Seam for tests: where list_insert gets its nodes; nullptr means no memory.
extern void *(*list_node_alloc_seam)(size_t size);

// A typed face over one list: the same operations and modes, with item types checked.
template <class T>
class list_of {
public:
    list_of() = default;
    list_of(const list_of &) = delete;
    list_of &operator=(const list_of &) = delete;
    ~list_of() { clear(); }

    T *insert(T *item, int mode = LIST_TAIL) { return static_cast<T *>(list_insert(&head_, item, mode)); }
    T *remove(int mode = LIST_HEAD) { return static_cast<T *>(list_remove(&head_, mode)); }
    bool empty() const { return head_ == nullptr; }
    list_head *head() { return &head_; }

    // `pred(const T&)` returns true for a match.
    template <class Pred>
    T *find(const Pred &pred) { return static_cast<T *>(list_find(&head_, &pred, &matches<Pred>)); }
    template <class Pred>
    T *extract(const Pred &pred) { return static_cast<T *>(list_extract(&head_, &pred, &matches<Pred>)); }

    // Visits every item once, head to tail, with the forward walk.
    template <class Fn>
    void for_each(Fn fn)
    {
        list_head cursor = head_;
        while (void *item = list_next(&head_, &cursor, LIST_FORWARD))
            fn(*static_cast<T *>(item));
    }

    // Drops the nodes; the items stay with whoever owns them.
    void clear()
    {
        while (list_remove(&head_, LIST_HEAD) != nullptr) {
        }
    }

private:
    template <class Pred>
    static int matches(const void *key, const void *item)
    {
        return (*static_cast<const Pred *>(key))(*static_cast<const T *>(item)) ? 0 : 1;
    }

    list_head head_ = nullptr;
};
