// The five ring operations; constant-time append and head removal, linear search.
#include "lib/list.h"

#include <cstdlib>

void *(*list_node_alloc_seam)(size_t size) = malloc;

void *list_insert(list_head *head, void *item, int mode)
{
    // Tests can replace this allocator; when it returns nullptr, list_insert returns nullptr and
    // the list is left unchanged.
    auto *node = static_cast<list_node *>(list_node_alloc_seam(sizeof(list_node)));
    if (node == nullptr)
        return nullptr;
    node->item = item;

    list_node *first = *head;
    if (first == nullptr) {
        node->next = node->prev = node;
        *head = node;
        return item;
    }
    // The new node is spliced between the tail and the head, so appending and inserting at the
    // head differ only in whether *head moves. Example: appending C to A,B gives A,B,C with
    // A->prev == C.
    list_node *tail = first->prev;
    node->next = first;
    node->prev = tail;
    tail->next = node;
    first->prev = node;
    if (mode == LIST_HEAD)
        *head = node;
    return item;
}

static void *unlink_node(list_head *head, list_node *node)
{
    void *item = node->item;
    // A node that is its own next is the only one, so removing it empties the list.
    if (node->next == node) {
        *head = nullptr;
    } else {
        // Moving the head on first keeps *head pointing at a node that stays in the ring.
        if (*head == node)
            *head = node->next;
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    free(node);
    return item;
}

void *list_remove(list_head *head, int mode)
{
    list_node *first = *head;
    if (first == nullptr)
        return nullptr;
    // LIST_HEAD takes the head; any other mode takes the tail, first->prev.
    return unlink_node(head, mode == LIST_HEAD ? first : first->prev);
}

static list_node *find_node(list_head *head, const void *key, list_match match)
{
    list_node *first = *head;
    if (first == nullptr)
        return nullptr;
    list_node *node = first;
    // The do-while checks the head once and stops when the walk comes back round to it.
    do {
        if (match(key, node->item) == 0)
            return node;
        node = node->next;
    } while (node != first);
    return nullptr;
}

void *list_find(list_head *head, const void *key, list_match match)
{
    list_node *node = find_node(head, key, match);
    return node != nullptr ? node->item : nullptr;
}

void *list_extract(list_head *head, const void *key, list_match match)
{
    list_node *node = find_node(head, key, match);
    return node != nullptr ? unlink_node(head, node) : nullptr;
}

// Steps the cursor one node along `step`, ending the walk at the head or on a one-node ring.
static void *walk(list_head head, list_head *cursor, list_node *list_node::*step)
{
    list_node *at = *cursor;
    if (at == nullptr)
        return nullptr;
    list_node *to = at->*step;
    *cursor = (to == at || to == head) ? nullptr : to;
    return at->item;
}

void *list_next(list_head *head, list_head *cursor, int mode)
{
    list_node *first = *head;
    if (first == nullptr)
        return nullptr;
    switch (mode) {
    case LIST_TAIL_ITEM:
        return first->prev->item;
    case LIST_HEAD_ITEM:
        return first->item;
    case LIST_FORWARD:
        return walk(first, cursor, &list_node::next);
    case LIST_BACKWARD:
        return walk(first, cursor, &list_node::prev);
    // These two modes return nodes rather than items, so the result can seed a cursor.
    case LIST_SECOND_NODE:
        return first->next;
    case LIST_TAIL_NODE:
        return first->prev;
    default:
        return nullptr;
    }
}
