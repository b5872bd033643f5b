// Chained hash table on circular lists.
#include "config/hash.h"

namespace {

uint32_t last_bucket = 0;  // computed by hash_find, used by the hash_insert that follows it

}  // namespace

uint32_t hash_string(const char *text, uint32_t count)
{
    uint32_t h = 0;
    for (; *text != '\0'; ++text) {
        // Signed bytes, as the original host's char: a text with bytes from 0x80 up lands in a
        // different bucket than with the System V ABI's unsigned variant.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*text)));
        uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h % count;
}

void *hash_find(list_head *buckets, const char *key, list_match match, uint32_t count)
{
    last_bucket = hash_string(key, count);
    return list_find(&buckets[last_bucket], key, match);
}

void *hash_insert(list_head *buckets, void *item, const char *key, list_match match, uint32_t count)
{
    if (hash_find(buckets, key, match, count) != nullptr)
        return nullptr;
    return list_insert(&buckets[last_bucket], item, LIST_TAIL);
}

void hash_clear(list_head *buckets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        buckets[i] = nullptr;
}

void hash_destroy(list_head *buckets, void (*release)(void *item), uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        while (void *item = list_remove(&buckets[i], LIST_HEAD))
            release(item);
}
