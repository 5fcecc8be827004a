#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_instant_alias_set.h"
#include "kernel/dast/dast_instant_index.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kNone = FM_NONE;
constexpr Large kMapSize = 1u << 14;

Large code(const char* tag) {
    return static_cast<Large>(magic_number(tag));
}

// One map with one alias set over it, created or loaded.
struct AliasMap {
    explicit AliasMap(const std::string& name) : mem(name.c_str(), kMapSize), set(&mem) {
        made = mem.is_new() ? set.create() : set.load();
        committed = mem.commit();
    }
    ZodFileMapMem mem;
    InstantAliasSet set;
    int made;
    int committed;
};

// The values of string `i` in the shared multi-map, read by a plain opening.
std::vector<Large> shared_values(const std::string& name, Large i) {
    ZodFileMapMem mem(name.c_str(), kMapSize);
    DastFileMapIndex index(&mem, 0, DastFileMapIndex::KEY_BUCKET_SIZE, nullptr);
    ZodInstMultiInfo info(&mem, 0);
    EXPECT_EQ(index.load(), 0);
    EXPECT_EQ(info.load(), 0);
    ZodAttach at;
    const Large* values = nullptr;
    Large n = info.get_forward(i, &values, &at);
    return n == kNone || values == nullptr ? std::vector<Large>{} : std::vector<Large>(values, values + n);
}

class InstantAliasSetTest : public ::testing::Test {
protected:
    std::string name(const char* leaf = "map") const { return tmp.file(leaf); }
    zod_test::TempDir tmp;
};

TEST(AliasEntryTest, CompareByStringThenPenalty) {
    const struct {
        const char* a;
        int pa;
        const char* b;
        int pb;
        int sign;
    } rows[] = {
        {"abc", 10, "abc", 10, 0}, {"abc", 10, "abc", 20, -1}, {"abc", 20, "abc", 10, 1},
        {"abc", 99, "abd", 0, -1}, {"b", 0, "abc", 99, 1},     {"", 0, "a", 0, -1},
        {"x", -2147483647 - 1, "x", 2147483647, -1},
    };
    for (const auto& r : rows) {
        AliasEntry a{r.a, r.pa}, b{r.b, r.pb};
        int c = AliasEntry::compare(&a, &b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << "/" << r.pa << " vs " << r.b << "/" << r.pb;
    }
}

TEST_F(InstantAliasSetTest, NineItemsInTheirOrder) {
    AliasMap m(name());
    ASSERT_EQ(m.made, 0);
    ASSERT_EQ(m.committed, 0);
    std::vector<std::pair<Large, Large>> items;
    Large at = m.mem.get_header()->nextItem;
    for (int guard = 0; at != 0 && guard < 20; ++guard) {
        volatile SharedItem* item = m.mem.map_offset<SharedItem>(at);
        Large tag = item->itemMagic == FileMapArrayRoot::magic()
                        ? reinterpret_cast<volatile FileMapArrayRoot*>(item)->typeSign
                        : 0;
        items.emplace_back(item->itemMagic, tag);
        if (item->nextItem == at)
            break;
        at = item->nextItem;
    }
    const std::vector<std::pair<Large, Large>> expected = {
        {code("ARRAR"), code("ARRAC")}, {code("ARRAR"), code("ARRAL")}, {code("ARRAR"), code("ARRAE")},
        {code("TREER"), 0},             {code("IDXSH"), 0},             {code("ARRAR"), code("ARRAQ")},
        {code("STRER"), 0},             {code("ARRAR"), code("ARRAM")}, {code("ARRAR"), code("ARRAL")},
    };
    EXPECT_EQ(items, expected);
}

TEST_F(InstantAliasSetTest, OneStringTwoPenalties) {
    AliasMap m(name());
    EXPECT_EQ(m.set.getID("bob", 10), kNone);  // empty set
    EXPECT_EQ(m.set.getID(nullptr, 0), kNone);
    ASSERT_EQ(m.set.addAlias("bob", 10, 500), 0);
    ASSERT_EQ(m.set.addAlias("bob", 20, 501), 0);
    ASSERT_EQ(m.set.addAlias("rob", 10, 502), 0);
    EXPECT_EQ(m.set.get_num_strings(), 2u);
    EXPECT_EQ(shared_values(name(), 0), (std::vector<Large>{10, 500, 20, 501}));
    EXPECT_EQ(shared_values(name(), 1), (std::vector<Large>{10, 502}));
    const struct {
        const char* alias;
        int penalty;
        Large id;
    } rows[] = {{"bob", 10, 500}, {"bob", 20, 501}, {"rob", 10, 502}, {"bob", 30, kNone}, {"bo", 10, kNone},
                {"rob", 20, kNone}};
    for (const auto& r : rows) {
        EXPECT_EQ(m.set.getID(r.alias, r.penalty), r.id) << r.alias << " " << r.penalty;
        // Asked again, through the remembered node.
        EXPECT_EQ(m.set.getID(r.alias, r.penalty), r.id) << r.alias << " " << r.penalty;
    }
    EXPECT_EQ(m.set.addAlias(nullptr, 1, 7), -1);
    EXPECT_EQ(m.set.addAlias("x", 1, kNone), -1);
}

// A second object rebuilds the tree from the shared part; a pair added by
// another object after it loaded is found in the shared part, never
// reported unknown.
TEST_F(InstantAliasSetTest, SecondObjectAnswersTheSameIds) {
    AliasMap first(name());
    ASSERT_EQ(first.set.addAlias("anna", -5, 900), 0);
    ASSERT_EQ(first.set.addAlias("ben", 3, 901), 0);
    ASSERT_EQ(first.set.addAlias("anna", 7, 902), 0);

    AliasMap second(name());
    ASSERT_EQ(second.made, 0);
    ASSERT_EQ(second.committed, 0);
    EXPECT_EQ(second.set.getID("anna", -5), 900u);  // string id 0
    EXPECT_EQ(second.set.getID("ben", 3), 901u);
    EXPECT_EQ(second.set.getID("anna", 7), 902u);

    ASSERT_EQ(first.set.getID("carl", 1), kNone);
    ASSERT_EQ(first.set.addAlias("carl", 1, 903), 0);
    ASSERT_EQ(first.set.addAlias("anna", 8, 904), 0);
    EXPECT_EQ(second.set.getID("carl", 1), 903u);
    EXPECT_EQ(second.set.getID("anna", 8), 904u);
    EXPECT_EQ(second.set.getID("carl", 2), kNone);
    // The hit is kept locally.
    EXPECT_EQ(second.set.getID("carl", 1), 903u);
}

// The same across processes: a child loads the set and answers the parent's
// ids; pairs the child adds are then found by the parent, which loaded
// before.
TEST_F(InstantAliasSetTest, ForkedProcessSharesTheIds) {
    AliasMap parent(name());
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(parent.set.addAlias(("p" + std::to_string(i % 17)).c_str(), i, 1000 + i), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int bad = 0;
        {
            AliasMap c(name());
            bad += c.made != 0 || c.committed != 0;
            for (int i = 0; i < 50; ++i)
                bad += c.set.getID(("p" + std::to_string(i % 17)).c_str(), i) != Large(1000 + i);
            for (int i = 0; i < 20; ++i)
                if (c.set.getID(("c" + std::to_string(i % 3)).c_str(), i) == kNone)
                    bad += c.set.addAlias(("c" + std::to_string(i % 3)).c_str(), i, 2000 + i) != 0;
        }
        _exit(bad == 0 ? 0 : 1);
    }
    EXPECT_EQ(zod_test::wait_child(child, 30), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(parent.set.getID(("c" + std::to_string(i % 3)).c_str(), i), Large(2000 + i)) << i;
    EXPECT_EQ(parent.set.getID("p3", 3), 1003u);
}

// Random pairs against std::map: the writer asks first and adds only what
// is unknown; an object loaded before (through the shared part) and one
// loaded after (through the rebuild) agree with the model.
TEST_F(InstantAliasSetTest, RandomPairsAgainstModel) {
    std::mt19937 rng(17);
    AliasMap writer(name());
    AliasMap early(name());
    std::map<std::pair<std::string, int>, Large> model;
    Large next_id = 5000;
    for (int step = 0; step < 3000; ++step) {
        std::string alias(1 + rng() % 3, 'a');
        for (char& ch : alias)
            ch = static_cast<char>('a' + rng() % 4);
        int penalty = static_cast<int>(rng() % 6) * 10 - 20;
        auto key = std::make_pair(alias, penalty);
        Large id = writer.set.getID(alias.c_str(), penalty);
        auto it = model.find(key);
        ASSERT_EQ(id, it == model.end() ? kNone : it->second) << alias << " " << penalty;
        if (id == kNone) {
            ASSERT_EQ(writer.set.addAlias(alias.c_str(), penalty, next_id), 0);
            model[key] = next_id++;
        }
        if (step % 7 == 0) {
            ASSERT_EQ(early.set.getID(alias.c_str(), penalty), model[key]);
        }
    }
    AliasMap late(name());
    ASSERT_EQ(late.made, 0);
    for (const auto& [key, id] : model) {
        ASSERT_EQ(late.set.getID(key.first.c_str(), key.second), id);
        ASSERT_EQ(early.set.getID(key.first.c_str(), key.second), id);
    }
    EXPECT_EQ(late.set.getID("zz", 0), kNone);
}

TEST_F(InstantAliasSetTest, LoadFailuresNameTheirSteps) {
    struct Case {
        const char* leaf;
        bool with_index;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"noindex", false, {"ERROR in ZodFileMapIndex::load(), error code -1", "ERROR in stringIndex.load(), error code -1"}},
        {"noinfo", true,
         {"Trying to attach an item behind the last item in shared memory.\n",
          "Not able to attach shared memory array root.\n", "ERROR in penaltyIDs.load(), error code -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        std::string n = name(c.leaf);
        {
            ZodFileMapMem mem(n.c_str(), kMapSize);
            DastFileMapIndex index(&mem, 0, DastFileMapIndex::KEY_BUCKET_SIZE, nullptr);
            if (c.with_index) {
                ASSERT_EQ(index.create(), 0);
            }
            ASSERT_EQ(mem.commit(), 0);
        }
        zod_test::ScopedCollect scope;
        ZodFileMapMem mem(n.c_str(), kMapSize);
        InstantAliasSet set(&mem);
        EXPECT_EQ(set.load(), -1);
        for (const std::string& s : c.said)
            EXPECT_TRUE(scope.collect.has(s)) << s;
        EXPECT_EQ(set.getID("a", 0), kNone);
    }
}

// A string count that claims far more strings than the map holds costs no
// more than the strings there are: the rebuild ends at the first id
// without a string.
TEST_F(InstantAliasSetTest, DamagedCountEndsTheRebuild) {
    {
        AliasMap m(name());
        ASSERT_EQ(m.set.addAlias("x", 1, 40), 0);
        ASSERT_EQ(m.set.addAlias("y", 2, 41), 0);
    }
    {
        ZodFileMapMem mem(name().c_str(), kMapSize);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(mem.attach_item<FileMapArrayRoot>(), nullptr);
        ASSERT_NE(mem.attach_item<ZodFileMapTreeRoot>(), nullptr);
        volatile ZodFileMapIndexShare* share = mem.attach_item<ZodFileMapIndexShare>();
        ASSERT_NE(share, nullptr);
        share->numItems = 0xFFFFFFF0u;
    }
    AliasMap late(name());
    ASSERT_EQ(late.made, 0);
    EXPECT_EQ(late.set.getID("x", 1), 40u);
    EXPECT_EQ(late.set.getID("y", 2), 41u);
    EXPECT_EQ(late.set.getID("z", 2), kNone);
}

// A full map refuses a pair as a whole: no lone penalty is left in a list,
// so the pairs added once space returns read correctly everywhere. The
// multi-map is brought to an odd item count (as a failed append of another
// writer leaves it), so that the penalty of the next pair would fit in the
// last item of a block and its id would need a new one.
TEST_F(InstantAliasSetTest, FullMapPublishesNoHalfPair) {
    AliasMap m(name());
    const Large per_block = FILEMAP_INFO_BLOCK;
    for (Large i = 0; i + 2 < per_block; i += 2)
        ASSERT_EQ(m.set.addAlias("a", static_cast<int>(i), 100 + i), 0);
    {
        ZodFileMapMem mem(name().c_str(), kMapSize);
        DastFileMapIndex index(&mem, 0, DastFileMapIndex::KEY_BUCKET_SIZE, nullptr);
        ZodInstMultiInfo info(&mem, 0);
        ASSERT_EQ(index.load(), 0);
        ASSERT_EQ(info.load(), 0);
        ASSERT_EQ(info.append(9, 12345), 0);  // a key without a string
        ASSERT_EQ(info.infoList.get_num_items(), per_block - 1);
    }
    volatile FileMapMemMan* header = m.mem.get_header();
    Large saved_next = header->memNext;
    header->memNext = 0xFFFFFFFFu - m.mem.get_ini_size() - 2;
    {
        zod_test::ScopedCollect scope;
        EXPECT_EQ(m.set.addAlias("a", -1, 99), -1);
        EXPECT_GT(scope.collect.errors(), 0);
    }
    header->memNext = saved_next;
    EXPECT_EQ(m.set.getID("a", -1), kNone);
    ASSERT_EQ(m.set.addAlias("a", -1, 98), 0);
    ASSERT_EQ(m.set.addAlias("b", 2, 97), 0);
    std::vector<Large> values = shared_values(name(), 0);
    ASSERT_EQ(values.size() % 2, 0u);
    EXPECT_EQ(values[values.size() - 2], static_cast<Large>(-1));
    EXPECT_EQ(values.back(), 98u);
    AliasMap late(name());
    EXPECT_EQ(late.set.getID("a", -1), 98u);
    EXPECT_EQ(late.set.getID("b", 2), 97u);
    EXPECT_EQ(late.set.getID("a", 10), 110u);
    EXPECT_EQ(late.set.getID("a", 1020), 1120u);
}

}  // namespace
