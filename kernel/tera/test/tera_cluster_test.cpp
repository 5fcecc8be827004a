#include "kernel/tera/tera_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Refuses every line, as a reporter whose sink has gone away.
class RefusingReporter : public ZodReporter {
public:
    int report_func(const char*) override { return -1; }
    int event_func(const char*, const char*) override { return -1; }
};

// Sets trace switches for one test and clears them again.
class Switches {
public:
    explicit Switches(std::vector<std::pair<const char*, int>> s) : set(std::move(s)) {
        for (auto& p : set) ZodTracer::set(p.first, p.second);
    }
    ~Switches() {
        for (auto& p : set) ZodTracer::set(p.first, 0);
    }

private:
    std::vector<std::pair<const char*, int>> set;
};

// Words of one length over a small alphabet (tokens 1..alpha), built as
// variations of a few stems so that good groupings exist.
std::vector<std::string> make_words(int count, int length, int alpha, int stems, unsigned seed) {
    std::srand(seed);
    std::vector<std::string> stem(stems);
    for (auto& s : stem) {
        s.resize(length);
        for (auto& c : s) c = static_cast<char>(1 + std::rand() % alpha);
    }
    std::vector<std::string> out(count);
    for (auto& w : out) {
        w = stem[std::rand() % stems];
        w[std::rand() % length] = static_cast<char>(1 + std::rand() % alpha);
    }
    return out;
}

struct Slots {
    std::vector<std::string> words;
    std::vector<Token const*> entries;
    std::vector<void*> infos;

    // `holes`: every holes-th slot stays empty (0: none).
    Slots(const std::vector<std::string>& w, int holes) : words(w) {
        entries.resize(words.size());
        infos.resize(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            bool hole = holes && static_cast<int>(i % holes) == holes - 1;
            entries[i] = hole ? nullptr : reinterpret_cast<Token const*>(words[i].c_str());
            infos[i] = hole ? nullptr : reinterpret_cast<void*>(i + 1);
        }
        // The caller provides the last group's slots up to the group size.
        size_t padded = (words.size() + 31) / 32 * 32;
        entries.resize(padded, nullptr);
        infos.resize(padded, nullptr);
    }

    // Every entry present exactly once and still beside its own info.
    void expect_permutation(const std::vector<Token const*>& before) const {
        std::multiset<Token const*> a(before.begin(), before.end()), b(entries.begin(), entries.end());
        ASSERT_EQ(a, b);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == nullptr) {
                EXPECT_EQ(infos[i], nullptr) << "slot " << i;
                continue;
            }
            size_t orig = reinterpret_cast<size_t>(infos[i]) - 1;
            ASSERT_LT(orig, words.size());
            EXPECT_EQ(entries[i], reinterpret_cast<Token const*>(words[orig].c_str())) << "slot " << i;
        }
    }

    // Distinct (position, token) pairs summed over groups of `group` slots.
    int bits(int group, int length) const {
        int total = 0;
        for (size_t g = 0; g < entries.size(); g += group) {
            std::set<std::pair<int, int>> pairs;
            for (size_t k = g; k < g + group && k < entries.size(); ++k)
                if (entries[k])
                    for (int p = 0; p < length; ++p) pairs.insert({p, entries[k][p]});
            total += static_cast<int>(pairs.size());
        }
        return total;
    }
};

TEST(TeraCluster, FilterOutsideOneToFiveChangesNothing) {
    for (int filter : {0, 6, -1}) {
        Slots s(make_words(40, 5, 4, 3, 1), 0);
        auto before = s.entries;
        EXPECT_EQ(tera_cluster(100, FULL_CLUSTER, s.entries.data(), 40, filter, 5, 8, s.infos.data(),
                               ZodReporter::null()),
                  -1);
        EXPECT_EQ(s.entries, before);
    }
}

TEST(TeraCluster, ShuffleVisitsEveryGroupOnce) {
    for (int n : {1, 2, 3, 17, 200}) {
        std::vector<int> next(n);
        int g = shuffle_entries(n, next.data());
        std::vector<int> seen;
        for (; g >= 0; g = next[g]) seen.push_back(g);
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(static_cast<int>(seen.size()), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
    }
    Switches sw({{"CLUSTER_DONT_SHUFFLE", 1}});
    std::vector<int> next(5);
    EXPECT_EQ(shuffle_entries(5, next.data()), 0);
    EXPECT_EQ(next, (std::vector<int>{1, 2, 3, 4, -1}));
}

TEST(TeraCluster, GroupCounterGainCountsSolePairs) {
    ZodAttach at;
    GroupCounter gc(3, 8, &at);
    const Token a[] = {1, 2, 3, 0}, b[] = {1, 2, 4, 0}, c[] = {5, 2, 4, 0};
    Token const* group[] = {a, b, c, nullptr};
    gc.build(group, 4);
    EXPECT_EQ(gc.gain(a), 1);  // only its 3 at position 2
    EXPECT_EQ(gc.gain(b), 0);
    EXPECT_EQ(gc.gain(c), 1);  // only its 5 at position 0
    EXPECT_EQ(gc.freq(2, 1), 3);
}

TEST(TeraCluster, ClusterBitsBestGroupAndTakeOut) {
    ClusterBits cb(3, 8, 3);
    const Token a[] = {1, 2, 3, 0}, b[] = {1, 2, 4, 0}, c[] = {5, 6, 7, 0};
    EXPECT_EQ(cb.set_bits(a, 0), 3);
    EXPECT_EQ(cb.set_bits(b, 0), 1);
    EXPECT_EQ(cb.set_bits(c, 2), 3);
    EXPECT_EQ(cb.check(), 7);
    int value = -1;
    EXPECT_EQ(cb.best_group(b, &value, 0), 0);
    EXPECT_EQ(value, 3);
    cb.disable(0);
    const Token d[] = {6, 5, 1, 0};
    EXPECT_EQ(cb.best_group(d, &value, 0), 1);  // nothing shared: first enabled
    EXPECT_EQ(value, 0);
    cb.disable(1);
    cb.disable(2);
    EXPECT_EQ(cb.best_group(d, &value, 1), -1);

    ZodAttach at;
    GroupCounter gc(3, 8, &at);
    Token const* group[] = {a, b};
    gc.build(group, 2);
    EXPECT_EQ(cb.take_out(b, &gc, 0), 1);
    EXPECT_EQ(cb.check(), 6);
}

TEST(TeraCluster, AllEqualEntriesCannotGain) {
    std::vector<std::string> w(64, std::string("\1\2\3\4"));
    Slots s(w, 0);
    auto before = s.entries;
    zod_test::CollectReporter rep;
    EXPECT_EQ(tera_cluster(10, FULL_CLUSTER, s.entries.data(), 64, 3, 4, 8, s.infos.data(), &rep), 0);
    s.expect_permutation(before);
    EXPECT_EQ(s.bits(8, 4), 4 * 8);
    EXPECT_EQ(rep.joined().find("PROGRESS\t~"), std::string::npos);
}

TEST(TeraCluster, PairingKeepsTheOddLastEntry) {
    std::vector<std::string> w = {"\1\1\1", "\2\2\2", "\1\1\2", "\2\2\1", "\3\3\3"};
    Slots s(w, 0);
    auto before = s.entries;
    ASSERT_EQ(tera_cluster(100, FULL_CLUSTER, s.entries.data(), 5, 1, 3, 8, s.infos.data(), nullptr), 0);
    s.expect_permutation(before);
    EXPECT_EQ(s.entries[4], before[4]);
    // The similar words end up side by side: 4 + 4 bits, and 3 for the last.
    EXPECT_EQ(s.bits(2, 3), 11);
}

TEST(TeraCluster, StagesFollowTheGlobalLimit) {
    struct Case {
        int global;
        bool greedy_only;
    } cases[] = {{0, true}, {500, true}, {100, false}};
    for (const Case& c : cases) {
        Switches sw({{"TERA_CLUSTER_STEP", 1}});
        Slots s(make_words(512, 6, 6, 24, 7), 0);
        zod_test::CollectReporter rep;
        ASSERT_EQ(tera_cluster(c.global, FULL_CLUSTER, s.entries.data(), 512, 3, 6, 8, s.infos.data(), &rep), 0);
        EXPECT_NE(rep.joined().find("LENGTH 6 - 512 words in process\n"), std::string::npos);
        EXPECT_NE(rep.joined().find("(greedy)"), std::string::npos) << c.global;
        EXPECT_EQ(rep.joined().find("(cont)") == std::string::npos, c.greedy_only) << c.global;
        EXPECT_EQ(rep.joined().find("(fine") == std::string::npos, c.greedy_only) << c.global;
        if (c.global == 0) {
            size_t first = rep.joined().find("STAGE");
            EXPECT_EQ(rep.joined().find("STAGE", first + 1), std::string::npos);
        }
    }
}

TEST(TeraCluster, ClusteringLowersTheBits) {
    for (int filter : {2, 3, 4}) {
        Slots s(make_words(1024, 7, 8, 40, 11 + filter), 0);
        // Interleave so that the stems start spread over all groups.
        int before_bits = s.bits(1 << filter, 7);
        auto before = s.entries;
        ASSERT_EQ(tera_cluster(20, FULL_CLUSTER, s.entries.data(), 1024, filter, 7, 9, s.infos.data(), nullptr), 0);
        s.expect_permutation(before);
        EXPECT_LT(s.bits(1 << filter, 7), before_bits * 3 / 4) << filter;
    }
}

TEST(TeraCluster, FinePassKeepsBitsExact) {
    Slots s(make_words(200, 5, 5, 10, 3), 7);  // with holes and padding
    const int G = 8, groups = static_cast<int>(s.entries.size()) / G;
    auto before = s.entries;
    ClusterBits cb(5, 6, groups);
    int total = 0;
    for (int i = 0; i < groups * G; ++i)
        if (s.entries[i]) total += cb.set_bits(s.entries[i], i / G);
    for (int chunks : {400, 7, 2}) {
        int after = tera_fine_cluster(&cb, total, s.entries.data(), 3, 5, 6, chunks, s.infos.data(), nullptr);
        ASSERT_GE(after, 0);
        s.expect_permutation(before);
        EXPECT_EQ(after, cb.check()) << chunks;
        EXPECT_EQ(after, s.bits(G, 5)) << chunks;
        EXPECT_LE(after, total);
        total = after;
    }
}

// Every switch setting, several filters, a reporter that refuses every line
// and several worker threads: the result is always a permutation.
TEST(TeraCluster, AlwaysAPermutationUnderEverySwitchAndThreadCount) {
    const std::vector<std::vector<std::pair<const char*, int>>> settings = {
        {},
        {{"NO_GREEDY_CLUSTER", 1}},
        {{"NO_CONT_CLUSTER", 1}, {"NO_FINE_CLUSTER", 1}},
        {{"CLUSTER_FLAT", 1}},
        {{"CLUSTER_DONT_SHUFFLE", 1}, {"CLUSTER_NO_PARTNER", 1}},
        {{"TERA_CLUSTER_STEP", 1}, {"TERA_GAIN", 1}, {"CHECK_CLUSTER", 1}, {"TERA_CLUSTER", 1}},
    };
    const int num_lengths = 6;
    for (size_t k = 0; k < settings.size(); ++k) {
        Switches sw(settings[k]);
        for (int threads : {1, 3}) {
            std::vector<Slots> classes;
            for (int L = 0; L < num_lengths; ++L)
                classes.emplace_back(make_words(150 + 37 * L, 3 + L, 5, 12, 100 + L), L % 3 ? 9 : 0);
            std::vector<std::vector<Token const*>> before;
            for (auto& c : classes) before.push_back(c.entries);
            std::vector<int> rc(num_lengths, 99);
            RefusingReporter refusing;
            ZodReporter* rep = threads > 1 ? ZodReporter::null() : static_cast<ZodReporter*>(&refusing);
            ZodParallel<int, int, int>::map(
                nullptr, rc.data(), num_lengths, nullptr, nullptr,
                [&](int*, int* out, int*, Huge i) {
                    Slots& c = classes[i];
                    int filter = 1 + static_cast<int>(i) % 5;
                    *out = tera_cluster(static_cast<int>(i) * 40, FULL_CLUSTER, c.entries.data(),
                                        static_cast<int>(c.words.size()), filter, 3 + static_cast<int>(i), 8,
                                        c.infos.data(), rep);
                },
                threads, ZodReporter::null());
            for (int L = 0; L < num_lengths; ++L) {
                EXPECT_EQ(rc[L], 0) << "setting " << k << " threads " << threads << " class " << L;
                classes[L].expect_permutation(before[L]);
            }
        }
    }
}

}  // namespace
