// Bounded sets: spilling to files in a temporary directory, merging back
// against a std::map model, keys with line ends, failures of the spill files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef std::map<std::string, VUint> Model;

using namespace zod_test;

// A fresh directory for the spill files and a collecting default reporter,
// both gone at the end of the test.
class ZodBoundedSetTest : public ::testing::Test {
protected:
    std::string prefix(const std::string& name) const { return dir.file(name); }
    static std::string spill(const std::string& prefix, int n) { return prefix + "." + std::to_string(n) + ".bset"; }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    // Everything a reader returns, in order.
    static std::vector<std::pair<std::string, VUint>> read_all(ZodBSInterface* set) {
        std::vector<std::pair<std::string, VUint>> out;
        ZodReader* reader = set->create_reader();
        const char* key = nullptr;
        VInt count = 0;
        while (reader->read_line(&key, &count) != 0)
            out.emplace_back(key, (VUint)count);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(reader->rewind(), -1);
        delete reader;
        return out;
    }

    static std::vector<std::pair<std::string, VUint>> as_list(const Model& model) {
        return std::vector<std::pair<std::string, VUint>>(model.begin(), model.end());
    }

    TempDir dir;
    CollectReporter collect;
    ScopedDefault installed{&collect};
};

std::string random_key(std::mt19937& rng) {
    static const char chars[] = "abcdefgh\n\r\\\t xyz";
    std::string key;
    int len = (int)(rng() % 24);
    for (int i = 0; i < len; ++i)
        key += chars[rng() % (sizeof(chars) - 1)];
    return key;
}

TEST_F(ZodBoundedSetTest, FreshSetAndSmallUpdates) {
    ZodBoundedSet set(prefix("s").c_str(), 10);
    EXPECT_EQ(set.get_current_memory(), 16040);
    EXPECT_EQ(set.estimated_size(), 1);
    EXPECT_EQ(set.flush(), 0);  // only the empty key with count 0: no file
    EXPECT_FALSE(exists(spill(set.get_prefix(), 0)));
    EXPECT_EQ(set.update(nullptr, 5), 0);
    EXPECT_EQ(set.estimated_size(), 1);
    // A limit of 10 bytes counts as 1,048,576: nothing spills yet.
    EXPECT_EQ(set.update("zero", 0), 0);
    EXPECT_EQ(set.update("b", 2), 0);
    EXPECT_EQ(set.update("a", 1), 0);
    EXPECT_EQ(set.get_num_files(), 0);
    EXPECT_EQ(set.estimated_size(), 4);
    EXPECT_EQ(set.exact_size(), 4);
    Huge size = 0;
    EXPECT_EQ(set.estimate_heap(&size), 4);
    EXPECT_EQ(size, 16040);
    EXPECT_EQ(read_all(&set),
              (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"a", 1}, {"b", 2}, {"zero", 0}}));
}

TEST_F(ZodBoundedSetTest, FlushWritesTheSpillFileLayout) {
    ZodBoundedSet set(prefix("f").c_str(), 0);
    set.update("key", 1);
    EXPECT_EQ(set.flush(), 0);
    EXPECT_EQ(slurp(spill(set.get_prefix(), 0)), "0\t\n1\tkey\n");
    EXPECT_EQ(set.get_num_files(), 1);
    EXPECT_EQ(set.get_current_memory(), 16040);
    EXPECT_EQ(set.get_dumped_mem(), 16040);
    EXPECT_EQ(set.estimated_size(), 2 + 1);
    ASSERT_FALSE(collect.texts.empty());
    EXPECT_NE(collect.texts[0].find("Flushing bounded set to file '" + spill(set.get_prefix(), 0) + "'"),
              std::string::npos);
}

TEST_F(ZodBoundedSetTest, CountsOfTreeAndFilesAddUp) {
    ZodBoundedSet set(prefix("sum").c_str(), 0);
    set.update("w", 1);
    set.update("m", 7);
    set.flush();
    set.update("w", 10);
    set.update("a", 3);
    set.flush();
    set.update("w", 100);
    EXPECT_EQ(set.get_num_files(), 2);
    EXPECT_EQ(read_all(&set),
              (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"a", 3}, {"m", 7}, {"w", 111}}));
    EXPECT_EQ(set.exact_size(), 4);
    EXPECT_EQ(set.estimated_size(), 3 + 3 + 2);  // each file and the tree count their empty key
}

TEST_F(ZodBoundedSetTest, CountsOfEverySizeSurviveTheSpillFiles) {
    ZodBoundedSet set(prefix("big").c_str(), 0);
    const VUint counts[] = {~(VUint)0, (VUint)1 << 63, ((VUint)1 << 63) - 1, (VUint)1 << 40};
    for (int i = 0; i < 4; ++i)
        set.update(("k" + std::to_string(i)).c_str(), counts[i]);
    set.flush();
    std::vector<std::pair<std::string, VUint>> expected{{"", 0}};
    for (int i = 0; i < 4; ++i)
        expected.emplace_back("k" + std::to_string(i), counts[i]);
    EXPECT_EQ(read_all(&set), expected);
}

TEST_F(ZodBoundedSetTest, KeysWithLineEndsComeBackIntact) {
    ZodBoundedSet set(prefix("esc").c_str(), 0);
    const std::string keys[] = {"a\nb", "a\rb", "back\\slash", "\\n", "\n", "\r\n", "tab\tkey", "end\\"};
    for (const std::string& k : keys)
        set.update(k.c_str(), 3);
    set.flush();
    for (const std::string& k : keys)
        set.update(k.c_str(), 4);
    set.flush();
    set.update("a\nb", 5);
    std::string file = slurp(spill(set.get_prefix(), 0));
    // Nine entries, nine lines: no key splits its line.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 9);
    EXPECT_NE(file.find("3\ta\\nb\n"), std::string::npos);
    EXPECT_EQ(file.find('\r'), std::string::npos);
    Model model{{"", 0}};
    for (const std::string& k : keys)
        model[k] = 7;
    model["a\nb"] += 5;
    EXPECT_EQ(read_all(&set), as_list(model));
    EXPECT_EQ(set.exact_size(), (int)model.size());
}

TEST_F(ZodBoundedSetTest, SpillsAndMergesLikeAMap) {
    std::mt19937 rng(1234);
    ZodBoundedSet set(prefix("model").c_str(), 0x100000);
    Model model{{"", 0}};
    std::vector<std::string> pool;
    for (int i = 0; i < 40000; ++i)
        pool.push_back(random_key(rng) + std::to_string(rng() % 5000));
    int spills_seen = 0;
    for (int step = 0; step < 150000; ++step) {
        const std::string& key = pool[rng() % pool.size()];
        VUint count = rng() % 4 == 0 ? 0 : rng() % 1000;
        Huge before = set.get_current_memory();
        int files = set.get_num_files();
        ASSERT_EQ(set.update(key.c_str(), count), 0);
        model[key] += count;
        if (set.get_num_files() != files) {
            ++spills_seen;
            // A spill comes exactly when the tree's memory reaches the limit.
            EXPECT_LT(before, 0x100000);
            EXPECT_EQ(set.get_current_memory(), 16040);
        }
        ASSERT_LT(set.get_current_memory(), 0x100000 + 16040);
    }
    EXPECT_GE(spills_seen, 2);
    EXPECT_EQ(set.get_num_files(), spills_seen);
    EXPECT_EQ(read_all(&set), as_list(model));
    EXPECT_EQ(set.exact_size(), (int)model.size());
    EXPECT_GE(set.estimated_size(), set.exact_size());
    Huge heap = 0;
    set.estimate_heap(&heap);
    EXPECT_EQ(heap, set.get_current_memory() + set.get_dumped_mem());
    EXPECT_GE(set.get_dumped_mem(), 0x100000 * (Huge)spills_seen);
}

TEST_F(ZodBoundedSetTest, RemoveAndDestructorDeleteOnlyTheirFiles) {
    std::string p = prefix("rm");
    std::ofstream(spill(p, 5)) << "not ours\n";
    {
        ZodBoundedSet set(p.c_str(), 0);
        set.update("x", 1);
        set.flush();
        set.update("y", 1);
        set.flush();
        ASSERT_TRUE(exists(spill(p, 0)));
        ASSERT_TRUE(exists(spill(p, 1)));
        int estimate = set.estimated_size();
        Huge dumped = set.get_dumped_mem();
        EXPECT_EQ(set.remove(), 0);
        EXPECT_FALSE(exists(spill(p, 0)));
        EXPECT_EQ(set.get_num_files(), 0);
        EXPECT_EQ(set.estimated_size(), estimate);
        EXPECT_EQ(set.get_dumped_mem(), dumped);
        set.update("z", 1);
        set.flush();
        EXPECT_TRUE(exists(spill(p, 0)));
        EXPECT_EQ(set.remove_files(0, 3), 1);
        set.update("z", 1);
        set.flush();
    }
    EXPECT_FALSE(exists(spill(p, 0)));
    EXPECT_FALSE(exists(spill(p, 1)));
    EXPECT_TRUE(exists(spill(p, 5)));
}

TEST_F(ZodBoundedSetTest, ExistingSpillFileIsOverwrittenWithAWarning) {
    std::string p = prefix("old");
    std::ofstream(spill(p, 0)) << "5\tstale\n";
    ZodBoundedSet set(p.c_str(), 0);
    set.update("fresh", 2);
    EXPECT_EQ(set.flush(), 0);
    ASSERT_EQ(collect.texts.size(), 2u);
    EXPECT_NE(collect.texts[1].find("does already exist and will be overwritten"), std::string::npos);
    EXPECT_EQ(read_all(&set), (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"fresh", 2}}));
}

TEST_F(ZodBoundedSetTest, FailedSpillKeepsTheCounts) {
    // The directory does not exist: the file cannot be opened.
    ZodBoundedSet lost(dir.file("missing/p").c_str(), 0);
    lost.update("k", 4);
    EXPECT_EQ(lost.flush(), -1);
    EXPECT_EQ(lost.get_num_files(), 0);
    EXPECT_EQ(read_all(&lost), (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"k", 4}}));

    // The file opens but every write fails (a full disk).
    std::string p = prefix("full");
    std::filesystem::create_symlink("/dev/full", spill(p, 0));
    ZodBoundedSet full(p.c_str(), 0);
    full.update("k", 4);
    collect.texts.clear();
    EXPECT_EQ(full.flush(), -1);
    EXPECT_EQ(full.get_num_files(), 0);
    EXPECT_EQ(full.get_dumped_mem(), 0);
    EXPECT_EQ(collect.texts.size(), 3u);  // flushing, exists, one error line
    full.update("k", 1);
    EXPECT_EQ(read_all(&full), (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"k", 5}}));
    EXPECT_EQ(full.flush(), 0);  // the broken file was removed
    EXPECT_EQ(read_all(&full), (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"k", 5}}));
}

TEST_F(ZodBoundedSetTest, MissingSpillFileThrows) {
    ZodBoundedSet set(prefix("gone").c_str(), 0);
    set.update("a", 1);
    set.flush();
    set.update("b", 1);
    set.flush();
    std::filesystem::remove(spill(set.get_prefix(), 1));
    EXPECT_THROW(delete set.create_reader(), ZodException);
}

TEST_F(ZodBoundedSetTest, DamagedSpillLinesDoNotCrash) {
    ZodBoundedSet set(prefix("bad").c_str(), 0);
    set.update("a", 1);
    set.flush();
    std::ofstream(spill(set.get_prefix(), 0)) << "0\t\n7\n12x\nnonumber\n\n3\tz\\\n";
    std::vector<std::pair<std::string, VUint>> all = read_all(&set);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].first, "");
}

TEST_F(ZodBoundedSetTest, MultiSetUpdatesItsFirstPartAndReadsAll) {
    ZodBoundedSet* a = new ZodBoundedSet(prefix("ma").c_str(), 0);
    ZodBoundedSet* b = new ZodBoundedSet(prefix("mb").c_str(), 0);
    b->update("x", 2);
    b->flush();
    b->update("y", 5);
    ZodBSInterface* parts[] = {a, b};
    MultiBoundedSet multi(2, parts);
    EXPECT_EQ(multi.update("x", 1), 0);
    EXPECT_EQ(multi.update("a", 1), 0);
    EXPECT_EQ(a->estimated_size(), 3);
    EXPECT_EQ(b->estimated_size(), 2 + 2);
    EXPECT_EQ(multi.estimated_size(), 7);
    EXPECT_EQ(read_all(&multi),
              (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"a", 1}, {"x", 3}, {"y", 5}}));
    EXPECT_EQ(multi.exact_size(), 4);
    Huge size = 100;
    EXPECT_EQ(multi.estimate_heap(&size), 7);
    EXPECT_EQ(size, 100 + 16040);
    EXPECT_EQ(multi.flush(), 0);
    EXPECT_EQ(multi.get_current_memory(), 2 * 16040);
    EXPECT_EQ(multi.get_dumped_mem(), 3 * 16040);
    EXPECT_EQ(read_all(&multi),
              (std::vector<std::pair<std::string, VUint>>{{"", 0}, {"a", 1}, {"x", 3}, {"y", 5}}));

    MultiBoundedSet none(0, nullptr);
    EXPECT_EQ(none.update("x", 1), -1);
    EXPECT_TRUE(read_all(&none).empty());
}

}  // namespace
