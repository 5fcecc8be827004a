// Instant id infos: lists of small examples, the snapshot words and traces,
// random appends under snapshots against a std::map model, and a reader
// process that activates snapshots while this process appends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;

typedef std::vector<Large> Values;
typedef std::vector<std::pair<Large, Large>> Pairs;  // (key, value) in append order

Values forward(const ZodInstMultiInfo& info, Large key, bool* artificial = nullptr) {
    ZodAttach at;
    const Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at, artificial);
    return n == FM_NONE ? Values{FM_NONE} : Values(values, values + n);
}

// The snapshot words of one structure.
std::unique_ptr<Snapshot> take(const ZodSnapshotInterface& s) {
    auto snap = std::make_unique<Snapshot>(static_cast<Large>(s.snapshot_len()));
    SnapshotIter it(snap.get());
    EXPECT_EQ(s.create_snapshot(&it), s.snapshot_len());
    return snap;
}

int activate(ZodSnapshotInterface& s, Snapshot* snap) {
    SnapshotIter it(snap);
    return s.activate_snapshot(&it);
}

// What a reader must see of the first `num` pairs: per key, the values not
// below `limit`, oldest first (values in these tests rise with the sequence).
std::map<Large, Values> visible(const Pairs& pairs, size_t num, Large limit) {
    std::map<Large, Values> m;
    for (size_t i = 0; i < num; ++i) {
        Values& v = m[pairs[i].first];
        if (pairs[i].second < limit)
            v.clear();
        else
            v.push_back(pairs[i].second);
    }
    return m;
}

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

bool read_full(int fd, void* buf, size_t bytes) {
    char* at = static_cast<char*>(buf);
    while (bytes > 0) {
        ssize_t got = read(fd, at, bytes);
        if (got <= 0)
            return false;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

class ZodInstantInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_iinfo_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
        mem = open_map();
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<ZodFileMapMem> open_map() { return std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12); }

    std::string dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
};

// ---------------------------------------------------------------- examples

TEST_F(ZodInstantInfoTest, KeyOffsetShiftsTheLocalKeys) {
    ZodInstMultiInfo info(mem.get(), 100);
    ASSERT_EQ(info.create(), 0);
    EXPECT_EQ(info.append(105, 7), 0);
    EXPECT_EQ(info.startArray.get(5), 0u);
    EXPECT_EQ(info.get_num_keys(), 106u);
    EXPECT_EQ(info.get_max_key(), 105u);
    EXPECT_EQ(forward(info, 105), Values{7});
    EXPECT_EQ(forward(info, 5), Values{});
    EXPECT_EQ(info.append(99, 1), -1);  // below the offset
    EXPECT_EQ(forward(info, FM_NONE), Values{FM_NONE});
}

TEST_F(ZodInstantInfoTest, SnapshotHidesLaterItems) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(0, 10), 0);
    ASSERT_EQ(info.append(0, 20), 0);
    auto snap = take(info);
    ASSERT_EQ(info.append(0, 30), 0);
    ASSERT_EQ(info.append(3, 40), 0);  // a key younger than the snapshot
    EXPECT_EQ(activate(info, snap.get()), 2);
    bool artificial = true;
    EXPECT_EQ(forward(info, 0, &artificial), (Values{10, 20}));
    EXPECT_FALSE(artificial);
    EXPECT_EQ(info.get_first(0), 10u);
    EXPECT_EQ(info.get_size(0, &artificial), 2u);
    EXPECT_EQ(info.get_num_keys(), 1u);
    EXPECT_EQ(info.get_num_items(true), 4u);
    // Items exist for key 3, but all are newer than the snapshot.
    EXPECT_EQ(info.get_size(3, &artificial), 0u);
    EXPECT_FALSE(artificial);
    // A key without any item.
    EXPECT_EQ(info.get_size(2, &artificial), 0u);
    EXPECT_TRUE(artificial);
    EXPECT_EQ(info.release_snapshot(), 0);
    EXPECT_EQ(forward(info, 0), (Values{10, 20, 30}));
    EXPECT_EQ(info.get_num_keys(), 4u);
}

TEST_F(ZodInstantInfoTest, ValueLimitHidesOlderValues) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    for (Large v : {10, 20, 30})
        ASSERT_EQ(info.append(0, v), 0);
    EXPECT_EQ(info.set_from_limit(15), 15);
    EXPECT_EQ(forward(info, 0), (Values{20, 30}));
    EXPECT_EQ(info.get_first(0), 20u);
    EXPECT_EQ(info.set_from_limit(31), 31);
    bool artificial = true;
    EXPECT_EQ(info.get_size(0, &artificial), 0u);
    EXPECT_FALSE(artificial);
    EXPECT_EQ(info.get_first(0), FM_NONE);
}

TEST_F(ZodInstantInfoTest, CopyForwardKeepsTheOldestValues) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    for (Large v : {10, 20, 30})
        ASSERT_EQ(info.append(4, v), 0);
    struct Case {
        Large room;
        Values expected;
    };
    for (const Case& c : std::vector<Case>{{0, {}}, {2, {10, 20}}, {3, {10, 20, 30}}, {8, {10, 20, 30}}}) {
        Values out(c.room + 1, 0);
        Large n = info.copy_forward(4, out.data(), c.room, nullptr);
        EXPECT_EQ(Values(out.begin(), out.begin() + n), c.expected) << c.room;
    }
}

TEST_F(ZodInstantInfoTest, ForwardWithASavedRelation) {
    ZodBulk pool(100);
    std::vector<ZodBulk::List*> lists(3, nullptr);
    lists[0] = pool.get(2);
    lists[0]->array[0] = 1;
    lists[0]->array[1] = 2;
    lists[1] = pool.get(1);
    lists[1]->array[0] = 5;
    ZodIdMap saved;
    ASSERT_EQ(saved.build(3, lists.data(), nullptr), 0);

    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(0, 10), 0);
    ASSERT_EQ(info.append(2, 30), 0);
    ZodAttach at;
    const Large* values = nullptr;
    bool artificial = true;
    ASSERT_EQ(info.get_forward(0, &saved, &values, &at, &artificial), 3);
    EXPECT_EQ(Values(values, values + 3), (Values{1, 2, 10}));
    EXPECT_FALSE(artificial);
    // No instant item: the saved array itself.
    const Large* saved_values = nullptr;
    saved.get_array(1, &saved_values);
    ASSERT_EQ(info.get_forward(1, &saved, &values, &at, &artificial), 1);
    EXPECT_EQ(values, saved_values);
    EXPECT_TRUE(artificial);
    ASSERT_EQ(info.get_forward(2, &saved, &values, &at, nullptr), 1);
    EXPECT_EQ(values[0], 30u);
    ASSERT_EQ(info.get_forward(2, nullptr, &values, &at, nullptr), 1);
    EXPECT_EQ(values[0], 30u);
    EXPECT_EQ(info.get_forward(FM_NONE, nullptr, &values, &at, nullptr), 0);
    EXPECT_NE(values, nullptr);
    EXPECT_EQ(info.get_forward(7, &saved, &values, &at, nullptr), 0);
}

TEST_F(ZodInstantInfoTest, MaxInfoFollowsLimitsAndSnapshots) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(0, 40), 0);
    ASSERT_EQ(info.append(1, 25), 0);
    auto snap = take(info);
    ASSERT_EQ(info.append(1, 60), 0);
    EXPECT_EQ(info.get_max_info(), 60u);
    EXPECT_EQ(activate(info, snap.get()), 2);
    EXPECT_EQ(info.get_max_info(), 40u);
    EXPECT_EQ(info.set_from_limit(50), 50);
    EXPECT_EQ(info.get_max_info(), 50u);
    EXPECT_EQ(info.release_snapshot(), 0);
    EXPECT_EQ(info.get_max_info(), 60u);
}

TEST_F(ZodInstantInfoTest, ReverseAnswersOnlyFromTheLimit) {
    ZodInstantInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.put(1, 5), 0);
    ASSERT_EQ(info.put(2, 12), 0);
    ASSERT_EQ(info.put(3, 12), 0);
    EXPECT_EQ(info.get_reverse(5), FM_NONE);
    EXPECT_EQ(info.get_reverse(12), FM_NONE);
    EXPECT_EQ(info.set_from_limit(10), 10);
    EXPECT_EQ(info.get_reverse(5), FM_NONE);
    EXPECT_EQ(info.get_reverse(12), 2u);
    EXPECT_EQ(info.get_first_forward(1), FM_NONE);  // 5 lies below the limit
    EXPECT_EQ(info.get_first_forward(2), 12u);
    EXPECT_EQ(info.reverseInfo.valueLimit, 0u);
    ZodAttach at;
    const Large* values = nullptr;
    ASSERT_EQ(info.get_reverse(12, &values, &at), 2u);
    EXPECT_EQ(Values(values, values + 2), (Values{2, 3}));
    ASSERT_EQ(info.get_forward(3, &values, &at), 1u);
    EXPECT_EQ(values[0], 12u);
    EXPECT_EQ(info.get_num_keys(), 4u);
}

// ---------------------------------------------------------------- snapshots

TEST_F(ZodInstantInfoTest, SnapshotWordsOfThePair) {
    ZodInstantInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.put(0, 7), 0);
    ASSERT_EQ(info.put(2, 9), 0);
    EXPECT_EQ(info.snapshot_len(), 4);
    auto snap = take(info);
    const Large* w = snap->get_array();
    EXPECT_EQ((Values(w, w + 4)), (Values{2, 3, 2, 10}));
    EXPECT_EQ(info.activate_snapshot(nullptr), 0);
    EXPECT_EQ(info.forwardInfo.stateTo, FM_NONE);
    ASSERT_EQ(info.put(4, 1), 0);
    EXPECT_EQ(activate(info, snap.get()), 4);
    EXPECT_EQ(info.get_num_keys(), 3u);
    // Cleaning consumes the words and keeps the active limits.
    SnapshotIter it(snap.get());
    EXPECT_EQ(info.clean_snapshot(&it), 4);
    EXPECT_EQ(info.forwardInfo.stateTo, 2u);
    EXPECT_EQ(info.reverseInfo.itemsTo, 10u);
    EXPECT_EQ(info.release_snapshot(), 0);
    EXPECT_EQ(info.get_num_keys(), 5u);
}

TEST_F(ZodInstantInfoTest, TraceLinesUnderTheSwitch) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(0, 3), 0);
    ScopedCollect sc;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    auto snap = take(info);
    activate(info, snap.get());
    SnapshotIter it(snap.get());
    info.clean_snapshot(&it);
    info.release_snapshot();
    info.set_from_limit(2);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    const std::vector<std::string> expected = {
        "[IU_VERBOSE] Create ZodInstMultiInfo::stateTo = 1",
        "[IU_VERBOSE] Create ZodInstMultiInfo::itemsTo = 1",
        "[IU_VERBOSE] Create ZodInstMultiInfo::maxInfo = 4294967295",
        "[IU_VERBOSE] Activate ZodInstMultiInfo::stateTo = 1",
        "[IU_VERBOSE] Activate ZodInstMultiInfo::itemsTo = 1",
        "[IU_VERBOSE] Activate ZodInstMultiInfo::maxInfo = 4294967295",
        "[IU_VERBOSE] Clean ZodInstMultiInfo::stateTo = 1",
        "[IU_VERBOSE] Clean ZodInstMultiInfo::itemsTo = 1",
        "[IU_VERBOSE] Clean ZodInstMultiInfo::maxInfo = 4294967295",
        "[IU_VERBOSE] Release ZodInstMultiInfo::stateTo = 4294967295",
        "[IU_VERBOSE] Release ZodInstMultiInfo::itemsTo = 4294967295",
        "[IU_VERBOSE] Release ZodInstMultiInfo::maxInfo = 4294967295",
        "[IU_VERBOSE] Blend ZodInstMultiInfo::valueLimit = 2",
        "[IU_VERBOSE] Blend ZodInstMultiInfo::maxInfo = 4294967295",
    };
    std::vector<std::string> traced;
    for (const std::string& t : sc.collect.texts)
        if (t.find("ZodInstMultiInfo") != std::string::npos)
            traced.push_back(t);
    EXPECT_EQ(traced, expected);
}

TEST_F(ZodInstantInfoTest, LoadNamesTheFailingInfo) {
    {
        ZodInstMultiInfo one(mem.get(), 0);
        ASSERT_EQ(one.create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    auto again = open_map();
    ZodInstantInfo info(again.get(), 0);
    ScopedCollect sc;
    EXPECT_EQ(info.load(), -1);
    EXPECT_TRUE(sc.collect.has("ERROR in reverseInfo.load(), error code -1"));
    EXPECT_FALSE(sc.collect.has("forwardInfo.load()"));

    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    {
        auto empty = open_map();
        ASSERT_EQ(empty->commit(), 0);
    }
    auto bare = open_map();
    ZodInstantInfo none(bare.get(), 0);
    EXPECT_EQ(none.load(), -1);
    EXPECT_TRUE(sc.collect.has("ERROR in forwardInfo.load(), error code -1"));
}

TEST_F(ZodInstantInfoTest, ExhaustedMapFailsThePut) {
    ZodInstantInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    volatile FileMapMemMan* header = mem->get_header();
    Large saved = mem->get_mem_next();
    header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
    EXPECT_EQ(info.put(1, 2), -1);  // the first item needs a block
    header->memNext = saved;
    EXPECT_EQ(forward(info.forwardInfo, 1), Values{});
    EXPECT_EQ(info.put(1, 2), 0);
    EXPECT_EQ(forward(info.forwardInfo, 1), Values{2});
}

// Random appends; readers over a second mapping of the same files activate
// earlier snapshots and must see exactly the pairs appended before them.
TEST_F(ZodInstantInfoTest, RandomSnapshotsAgainstModel) {
    ZodInstantInfo writer(mem.get(), 0);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
    auto rmem = open_map();
    ZodInstantInfo reader(rmem.get(), 0);
    ASSERT_EQ(reader.load(), 0);
    ASSERT_EQ(rmem->commit(), 0);

    std::mt19937 rng(5);
    Pairs pairs;
    std::set<Large> used_keys;
    int checks = 0;
    std::vector<std::pair<size_t, std::unique_ptr<Snapshot>>> snaps;
    for (Large i = 1; i <= 4000; ++i) {
        Large key = rng() % 300;
        ASSERT_EQ(writer.put(key, i), 0);
        pairs.push_back({key, i});
        used_keys.insert(key);
        if (rng() % 40 == 0)
            snaps.push_back({pairs.size(), take(writer)});
        if (rng() % 400 == 0 && !snaps.empty()) {
            auto& [num, snap] = snaps[rng() % snaps.size()];
            Large limit = rng() % 2 ? 0 : i / 2;
            SCOPED_TRACE(testing::Message() << "pairs " << num << " limit " << limit);
            ASSERT_EQ(activate(reader, snap.get()), 4);
            reader.set_from_limit(limit);
            std::map<Large, Values> model = visible(pairs, num, limit);
            Large max_key = 0;
            Large max_info = limit;
            for (size_t p = 0; p < num; ++p)
                max_key = std::max(max_key, pairs[p].first);
            for (Large key = 0; key < 310; ++key) {
                Values expected = model.count(key) ? model[key] : Values{};
                ASSERT_EQ(forward(reader.forwardInfo, key), expected) << key;
                ASSERT_EQ(reader.get_first_forward(key), expected.empty() ? FM_NONE : expected.front());
                if (!expected.empty())
                    max_info = std::max(max_info, expected.back());
                // Artificial: the key has no item at all, even a newer one.
                bool artificial = false;
                reader.forwardInfo.get_size(key, &artificial);
                ASSERT_EQ(artificial, used_keys.count(key) == 0);
            }
            ASSERT_EQ(reader.get_num_keys(), max_key + 1);
            ASSERT_EQ(reader.forwardInfo.get_max_info(), max_info);
            // The reverse relation: value -> its key, for the values not
            // hidden by the limit.
            for (size_t p = 0; p < pairs.size(); p += 37) {
                Large ext = pairs[p].second;
                ASSERT_EQ(reader.get_reverse(ext), p < num && ext >= limit ? pairs[p].first : FM_NONE);
            }
            reader.release_snapshot();
            reader.set_from_limit(0);
            ++checks;
        }
    }
    EXPECT_GT(checks, 3);
}

// One writer appends in rounds and sends each round's snapshot words down a
// pipe; a reader process attached to the same map activates every snapshot
// while the writer goes on and checks every key against the model.
TEST_F(ZodInstantInfoTest, ReaderProcessSeesExactlyTheSnapshot) {
    const int rounds = 60;
    const Large per_round = 300;
    ZodInstantInfo writer(mem.get(), 0);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
    auto key_of = [](Large i) { return static_cast<Large>((i * 2654435761u) >> 24) % 500; };
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        ZodInstantInfo info(&rmem, 0);
        if (info.load() < 0 || rmem.commit() < 0)
            return 10;
        Pairs pairs;
        Large message[5];
        int checked = 0;
        while (read_full(fds[0], message, sizeof(message))) {
            Large num = message[0];
            while (pairs.size() < num) {
                Large i = static_cast<Large>(pairs.size()) + 1;
                pairs.push_back({key_of(i), i});
            }
            Snapshot snap(4, 1, message + 1);
            SnapshotIter it(&snap);
            if (info.activate_snapshot(&it) != 4)
                return 11;
            std::map<Large, Values> model = visible(pairs, num, 0);
            for (Large key = 0; key < 500; ++key) {
                Values expected = model.count(key) ? model[key] : Values{};
                if (forward(info.forwardInfo, key) != expected)
                    return 12;
            }
            for (Large i = 1; i <= num; i += 7) {
                ZodAttach at;
                const Large* values = nullptr;
                if (info.get_reverse(i, &values, &at) != 1 || values[0] != key_of(i))
                    return 13;
            }
            {
                // The writer has gone on; the next value is not visible yet.
                ZodAttach at;
                const Large* values = nullptr;
                if (info.get_reverse(num + 1, &values, &at) != 0)
                    return 14;
            }
            ++checked;
        }
        return checked == rounds ? 0 : 15;
    };
    auto writer_run = [&]() {
        close(fds[0]);
        Large i = 0;
        for (int r = 0; r < rounds; ++r) {
            for (Large n = 0; n < per_round; ++n) {
                ++i;
                ASSERT_EQ(writer.put(key_of(i), i), 0);
            }
            auto snap = take(writer);
            Large message[5] = {i};
            std::memcpy(message + 1, snap->get_array(), 4 * sizeof(Large));
            ASSERT_EQ(write(fds[1], message, sizeof(message)), static_cast<ssize_t>(sizeof(message)));
        }
        // Appends after the last snapshot stay invisible to it.
        for (Large n = 0; n < per_round; ++n) {
            ++i;
            ASSERT_EQ(writer.put(key_of(i), i), 0);
        }
    };
    int rc = run_with_reader_process(reader, [&]() {
        writer_run();
        close(fds[1]);
    }, 60);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(rc, 0);
}

}  // namespace
