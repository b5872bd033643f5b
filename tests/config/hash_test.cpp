// The keyword hash: the bucket of every keyword of both files, signed bytes, and the table's
// insert, duplicate refusal and release.
#include "config/hash.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bucket count used throughout this file. The expected buckets below hold only for 231.
constexpr uint32_t BUCKETS = 231;

struct bucket_case {
    const char *name;
    const char *text;
    uint32_t bucket;
};

std::ostream &operator<<(std::ostream &os, const bucket_case &c) { return os << c.name; }

class HashBuckets : public testing::TestWithParam<bucket_case> {};

TEST_P(HashBuckets, LandsInItsBucket)
{
    // hash_string reduces the text to an index below the bucket count passed in.
    EXPECT_EQ(hash_string(GetParam().text, BUCKETS), GetParam().bucket);
}

// "debug" and "ITEM" share bucket 141, which the table test uses to build a chain. The empty
// string lands in bucket 0.
INSTANTIATE_TEST_SUITE_P(
    Keywords, HashBuckets,
    testing::Values(bucket_case{"empty", "", 0}, bucket_case{"agent", "agent", 197},
                    bucket_case{"debug", "debug", 141}, bucket_case{"mail", "mail", 227},
                    bucket_case{"ENABLED", "ENABLED", 128}, bucket_case{"DISABLED", "DISABLED", 39},
                    bucket_case{"registry", "registry", 192}, bucket_case{"table_index", "table_index", 89},
                    bucket_case{"ITEM", "ITEM", 141}, bucket_case{"SCALAR", "SCALAR", 228},
                    bucket_case{"TABLE", "TABLE", 123},
                    // Bytes from 0x80 up count as negative: the unsigned ELF hash gives 60 and 52.
                    bucket_case{"high bytes are signed", "\xe9t\xe9", 132},
                    bucket_case{"signed bytes folded", "\xff\xfe\x80" "abcdefgh", 56}),
    case_name);

// Comparator with strcmp's contract: zero means the key matches the item.
int same_text(const void *key, const void *item)
{
    return strcmp(static_cast<const char *>(key), static_cast<const char *>(item));
}

// Texts handed to the release callback, in the order they were released.
std::vector<std::string> released;
void remember(void *item) { released.emplace_back(static_cast<const char *>(item)); }

// hash_insert returns the item on success and nullptr when an equal key is already present.
// hash_destroy releases every item, here in insertion order, and leaves every bucket null.
TEST(HashTable, RefusesAKeyTwiceAndReleasesEverythingHeadFirst)
{
    list_head buckets[BUCKETS] = {};
    char debug[] = "debug", item[] = "ITEM", again[] = "debug";
    EXPECT_EQ(hash_insert(buckets, debug, debug, same_text, BUCKETS), debug);
    EXPECT_EQ(hash_insert(buckets, item, item, same_text, BUCKETS), item);  // same bucket, 141
    EXPECT_EQ(hash_insert(buckets, again, again, same_text, BUCKETS), nullptr);
    EXPECT_EQ(hash_find(buckets, "ITEM", same_text, BUCKETS), item);
    EXPECT_EQ(hash_find(buckets, "mail", same_text, BUCKETS), nullptr);

    released.clear();
    hash_destroy(buckets, remember, BUCKETS);
    EXPECT_EQ(released, (std::vector<std::string>{"debug", "ITEM"}));
    for (list_head bucket : buckets)
        EXPECT_EQ(bucket, nullptr);
}

// hash_clear empties the buckets without calling any release. That is why the test keeps bucket
// 227's head, where "mail" lands, and frees that node itself.
TEST(HashTable, ClearForgetsWithoutReleasing)
{
    list_head buckets[BUCKETS] = {};
    char mail[] = "mail";
    hash_insert(buckets, mail, mail, same_text, BUCKETS);
    list_head kept = buckets[227];
    hash_clear(buckets, BUCKETS);
    EXPECT_EQ(hash_find(buckets, "mail", same_text, BUCKETS), nullptr);
    list_remove(&kept, LIST_HEAD);  // the node was the caller's to free
}

}  // namespace
