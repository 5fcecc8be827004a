// File-map id infos: lists of small examples, refused duplicates, exhausted
// maps, random operations against std::map models, and a reader process
// that reads the lists while this process appends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;

typedef std::map<Large, std::vector<Large>> Model;

// Makes every allocation of the map fail until the object goes; reading
// needs no allocation and goes on.
class Exhaust {
public:
    explicit Exhaust(ZodFileMapMem* mem) : header(mem->get_header()), saved(mem->get_mem_next()) {
        header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
    }
    ~Exhaust() { header->memNext = saved; }

private:
    volatile FileMapMemMan* header;
    Large saved;
};

std::vector<Large> forward(const ZodFileMapMultiInfo& info, Large key) {
    ZodAttach at;
    Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at);
    return std::vector<Large>(values, values + n);
}

std::vector<Large> forward(const ZodFileMapSingleInfo& info, Large key) {
    ZodAttach at;
    Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at);
    return n == 0 ? std::vector<Large>() : std::vector<Large>(values, values + n);
}

// Runs `reader` in a forked process while `writer` runs here; the reader's
// exit code, or -1 when it did not end within `seconds` (it is killed).
int run_with_reader_process(const std::function<int()>& reader, const std::function<void()>& writer, int seconds) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        int rc = 3;
        try {
            rc = reader();
        } catch (...) {
        }
        _exit(rc);
    }
    writer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ZodFileMapInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_finfo_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<ZodFileMapMem> open_map() { return std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12); }

    std::string dir;
    std::string name;
};

// ---------------------------------------------------------------- examples

TEST_F(ZodFileMapInfoTest, MultiInfoExample) {
    auto mem = open_map();
    ZodFileMapMultiInfo info(mem.get());
    ASSERT_EQ(info.create(), 0);
    EXPECT_EQ(info.append(7, 100), 0);
    EXPECT_EQ(info.append(7, 101), 0);
    EXPECT_EQ(info.append(3, 100), 0);
    EXPECT_EQ(forward(info, 7), (std::vector<Large>{100, 101}));
    EXPECT_EQ(forward(info, 3), (std::vector<Large>{100}));
    EXPECT_EQ(info.infoList.get_num_items(), 3u);
    EXPECT_EQ(info.startArray.get(7), 1u);
    EXPECT_EQ(forward(info, 5), std::vector<Large>());
}

TEST_F(ZodFileMapInfoTest, MultiInfoKeyBeyondStartsAnswersAnEmptyBlock) {
    auto mem = open_map();
    ZodFileMapMultiInfo info(mem.get());
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(2, 9), 0);
    ZodAttach at;
    Large* values = nullptr;
    EXPECT_EQ(info.get_forward(50, &values, &at), 0u);
    EXPECT_NE(values, nullptr);
    EXPECT_EQ(info.get_forward(FM_NONE, &values, &at), 0u);
    EXPECT_EQ(info.append(FM_NONE, 9), -1);
}

TEST_F(ZodFileMapInfoTest, SingleInfoWithAndWithoutReverse) {
    for (bool reverse : {true, false}) {
        SCOPED_TRACE(reverse ? "reverse" : "no reverse");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        auto mem = open_map();
        ZodFileMapSingleInfo info(mem.get(), reverse);
        ASSERT_EQ(info.create(), 0);
        EXPECT_EQ(info.has_reverse(), reverse);
        EXPECT_EQ(info.append(2, 10), 0);
        EXPECT_EQ(info.append(2, 11), 0);
        EXPECT_EQ(info.append(5, 12), 0);
        EXPECT_EQ(forward(info, 2), (std::vector<Large>{10, 11}));
        EXPECT_EQ(forward(info, 5), (std::vector<Large>{12}));
        EXPECT_EQ(info.get_reverse(11), reverse ? 2u : FM_NONE);
        EXPECT_EQ(info.get_reverse(13), FM_NONE);
        // A key without values leaves the caller's pointer as it was.
        ZodAttach at;
        Large marker = 77;
        Large* values = &marker;
        EXPECT_EQ(info.get_forward(3, &values, &at), 0u);
        EXPECT_EQ(values, &marker);
    }
}

// ---------------------------------------------------------------- load

TEST_F(ZodFileMapInfoTest, LoadAttachesTheRootsInOrder) {
    {
        auto mem = open_map();
        ZodFileMapSingleInfo single(mem.get(), false);
        ZodFileMapMultiInfo multi(mem.get());
        ASSERT_EQ(single.create(), 0);
        ASSERT_EQ(multi.create(), 0);
        ASSERT_EQ(single.append(1, 4), 0);
        ASSERT_EQ(multi.append(1, 4), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    auto mem = open_map();
    ASSERT_FALSE(mem->is_new());
    ZodFileMapSingleInfo single(mem.get(), false);
    ZodFileMapMultiInfo multi(mem.get());
    ASSERT_EQ(single.load(), 0);
    ASSERT_EQ(multi.load(), 0);
    EXPECT_EQ(mem->commit(), 0);  // two roots for the single info without reverse
    EXPECT_EQ(forward(single, 1), std::vector<Large>{4});
    EXPECT_EQ(forward(multi, 1), std::vector<Large>{4});
}

TEST_F(ZodFileMapInfoTest, LoadNamesTheFirstArrayThatFails) {
    struct Case {
        const char* what;
        std::function<void(ZodFileMapMem*)> build;  // what the map holds
        std::function<int(ZodFileMapMem*)> load;
        const char* step;
    };
    const std::vector<Case> cases = {
        {"multi over a single's arrays",
         [](ZodFileMapMem* m) { ZodFileMapSingleInfo(m, false).create(); },
         [](ZodFileMapMem* m) { return ZodFileMapMultiInfo(m).load(); }, "infoList.load()"},
        {"multi over one item array",
         [](ZodFileMapMem* m) { ZodFileMapArray<ZodFileMapMultiInfo::Item>(m, 1024, {}).create(); },
         [](ZodFileMapMem* m) { return ZodFileMapMultiInfo(m).load(); }, "startArray.load()"},
        {"single over a multi's arrays",
         [](ZodFileMapMem* m) { ZodFileMapMultiInfo(m).create(); },
         [](ZodFileMapMem* m) { return ZodFileMapSingleInfo(m, true).load(); }, "infoList.load()"},
        {"single over one Large array",
         [](ZodFileMapMem* m) { InstLargeArray(m, 1024, 0).create(); },
         [](ZodFileMapMem* m) { return ZodFileMapSingleInfo(m, true).load(); }, "startArray.load()"},
        {"reverse single over one without",
         [](ZodFileMapMem* m) { ZodFileMapSingleInfo(m, false).create(); },
         [](ZodFileMapMem* m) { return ZodFileMapSingleInfo(m, true).load(); }, "revArray->load()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        {
            auto mem = open_map();
            c.build(mem.get());
            ASSERT_EQ(mem->commit(), 0);
        }
        auto mem = open_map();
        ScopedCollect sc;
        EXPECT_EQ(c.load(mem.get()), -1);
        EXPECT_TRUE(sc.collect.has(std::string("ERROR in ") + c.step + ", error code -1"));
    }
}

// ---------------------------------------------------------------- duplicates

TEST_F(ZodFileMapInfoTest, SingleInfoRefusesValuesAppendedBefore) {
    // Each of these would link a list into itself (and readers would loop)
    // or into another key's list.
    struct Step {
        Large key;
        Large value;
        int rc;
    };
    const std::vector<Step> steps = {
        {1, 10, 0},  {1, 10, -1},  // the start of its own key
        {1, 11, 0},  {1, 10, -1},  // the oldest value of its own key
        {1, 11, -1},               // the newest again
        {2, 11, -1},               // a value with a predecessor, to another key
        {2, 20, 0},  {FM_NONE, 5, -1}, {3, FM_NONE, -1},
    };
    for (bool reverse : {true, false}) {
        SCOPED_TRACE(reverse ? "reverse" : "no reverse");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        auto mem = open_map();
        ZodFileMapSingleInfo info(mem.get(), reverse);
        ASSERT_EQ(info.create(), 0);
        for (const Step& s : steps)
            EXPECT_EQ(info.append(s.key, s.value), s.rc) << s.key << " " << s.value;
        EXPECT_EQ(forward(info, 1), (std::vector<Large>{10, 11}));
        EXPECT_EQ(forward(info, 2), (std::vector<Large>{20}));
        if (reverse) {
            // The reverse array knows every value: a lone oldest value of
            // another key is refused too.
            EXPECT_EQ(info.append(4, 20), -1);
            EXPECT_EQ(forward(info, 2), (std::vector<Large>{20}));
        }
    }
}

// ---------------------------------------------------------------- exhausted

TEST_F(ZodFileMapInfoTest, ExhaustedMapFailsAndLeavesTheListsAsTheyWere) {
    auto mem = open_map();
    ZodFileMapMultiInfo multi(mem.get());
    ZodFileMapSingleInfo single(mem.get(), true);
    ASSERT_EQ(multi.create(), 0);
    ASSERT_EQ(single.create(), 0);
    {
        Exhaust ex(mem.get());
        EXPECT_EQ(ZodFileMapMultiInfo(mem.get()).create(), -1);
    }
    Model multi_model;
    Model single_model;
    std::mt19937 rng(7);
    int failures = 0;
    for (Large i = 0; i < 5000; ++i) {
        Large key = rng() % 3000;  // keys and values cross many blocks
        Large value = i;
        bool failed_multi;
        bool failed_single;
        {
            Exhaust ex(mem.get());
            failed_multi = multi.append(key, value) < 0;
            failed_single = single.append(key, value) < 0;
        }
        if (failed_multi) {
            ++failures;
            ASSERT_EQ(forward(multi, key), multi_model[key]) << i;
            ASSERT_EQ(multi.append(key, value), 0);
        }
        if (failed_single) {
            ++failures;
            ASSERT_EQ(forward(single, key), single_model[key]) << i;
            ASSERT_EQ(single.get_reverse(value), FM_NONE);
            ASSERT_EQ(single.append(key, value), 0);  // the failed append took nothing
        }
        multi_model[key].push_back(value);
        single_model[key].push_back(value);
    }
    EXPECT_GT(failures, 10);
    for (const auto& [key, values] : multi_model) {
        ASSERT_EQ(forward(multi, key), values);
        ASSERT_EQ(forward(single, key), values);
        for (Large v : values)
            ASSERT_EQ(single.get_reverse(v), key);
    }
}

// ---------------------------------------------------------------- models

TEST_F(ZodFileMapInfoTest, RandomAppendsAgainstModels) {
    auto mem = open_map();
    ZodFileMapMultiInfo multi(mem.get());
    ZodFileMapSingleInfo single(mem.get(), true);
    ZodFileMapSingleInfo plain(mem.get(), false);
    ASSERT_EQ(multi.create(), 0);
    ASSERT_EQ(single.create(), 0);
    ASSERT_EQ(plain.create(), 0);
    std::mt19937 rng(11);
    Model multi_model;
    Model single_model;
    std::map<Large, Large> key_of;
    // Unique values in a shuffled order for the single infos.
    std::vector<Large> values(6000);
    for (Large i = 0; i < values.size(); ++i)
        values[i] = i * 3 + 1;
    std::shuffle(values.begin(), values.end(), rng);
    for (size_t i = 0; i < values.size(); ++i) {
        Large key = rng() % 200;
        Large multi_value = rng() % 50;  // repeats across and within keys
        ASSERT_EQ(multi.append(key, multi_value), 0);
        multi_model[key].push_back(multi_value);
        ASSERT_EQ(single.append(key, values[i]), 0);
        ASSERT_EQ(plain.append(key, values[i]), 0);
        single_model[key].push_back(values[i]);
        key_of[values[i]] = key;
        if (i % 997 == 0) {
            for (Large k = 0; k < 205; ++k) {
                ASSERT_EQ(forward(multi, k), multi_model.count(k) ? multi_model[k] : std::vector<Large>());
                ASSERT_EQ(forward(single, k), single_model.count(k) ? single_model[k] : std::vector<Large>());
                ASSERT_EQ(forward(plain, k), forward(single, k));
            }
        }
    }
    for (Large v = 0; v < 18002; ++v) {
        auto it = key_of.find(v);
        ASSERT_EQ(single.get_reverse(v), it == key_of.end() ? FM_NONE : it->second);
    }
}

// ---------------------------------------------------------------- processes

// The pairs of the concurrent test; the reader process computes the same.
struct PairGen {
    std::mt19937 rng{2024};
    Large next_key() { return rng() % 64; }
};

TEST_F(ZodFileMapInfoTest, ReaderProcessSeesPrefixesWhileTheWriterAppends) {
    const Large num_pairs = 30000;
    auto mem = open_map();
    ZodFileMapMultiInfo multi(mem.get());
    ZodFileMapSingleInfo single(mem.get(), true);
    ASSERT_EQ(multi.create(), 0);
    ASSERT_EQ(single.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
    Model model;
    PairGen gen;
    for (Large i = 0; i < num_pairs; ++i)
        model[gen.next_key()].push_back(i);

    auto reader = [&]() -> int {
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        ZodFileMapMultiInfo rmulti(&rmem);
        ZodFileMapSingleInfo rsingle(&rmem, true);
        if (rmulti.load() < 0 || rsingle.load() < 0 || rmem.commit() < 0)
            return 10;
        // Every read list is a prefix of the key's final list: a value
        // carries its position in the writer's sequence.
        for (;;) {
            Large seen = 0;
            for (const auto& [key, values] : model) {
                std::vector<Large> m = forward(rmulti, key);
                std::vector<Large> s = forward(rsingle, key);
                if (m.size() > values.size() || !std::equal(m.begin(), m.end(), values.begin()))
                    return 11;
                if (s.size() > values.size() || !std::equal(s.begin(), s.end(), values.begin()))
                    return 12;
                for (Large v : s)
                    if (rsingle.get_reverse(v) != key)
                        return 13;
                seen += static_cast<Large>(m.size());
            }
            if (seen == num_pairs)
                return 0;
        }
    };
    auto writer = [&]() {
        PairGen wgen;
        for (Large i = 0; i < num_pairs; ++i) {
            Large key = wgen.next_key();
            ASSERT_EQ(single.append(key, i), 0);
            ASSERT_EQ(multi.append(key, i), 0);
            if (i % 256 == 0)
                sched_yield();
        }
    };
    EXPECT_EQ(run_with_reader_process(reader, writer, 30), 0);
}

}  // namespace
