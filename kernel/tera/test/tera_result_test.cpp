// Word results: limits, the filling rule (a table of small cases and a
// model-based test against a plain reference), reordering, reading, sorting, shuffling
// and the two printed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_result_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

using namespace tera_result_test;

namespace {

// Scores a string by a fixed table (0 for unknown strings).
class TableQuery : public TeraQuery {
public:
    explicit TableQuery(std::map<std::string, int> s, int* deleted = nullptr) : scores(std::move(s)), deletedCount(deleted) {}
    ~TableQuery() override {
        if (deletedCount)
            ++*deletedCount;
    }
    using TeraQuery::compare;
    int compare(const char* ref) override {
        ++calls;
        auto it = scores.find(ref);
        return it == scores.end() ? 0 : it->second;
    }
    std::map<std::string, int> scores;
    int* deletedCount;
    int calls = 0;
};

// Sets a trace switch for one scope.
class ScopedSwitch {
public:
    ScopedSwitch(const char* n, int value) : name(n) { ZodTracer::set(name, value); }
    ~ScopedSwitch() { ZodTracer::set(name, 0); }
    const char* name;
};

void add_all(TeraResult& r, const std::vector<int>& quals) {
    Large id = 1;
    for (int q : quals)
        r.add(q, new TeraCand(id++, "s"));
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(TeraResultLimits, ConstructionClampsLimits) {
    const struct {
        int min, num, dist;
        int minValue, nextValue, numCands, maxDist;
    } cases[] = {
        {300, 10, 5, 255, 254, 10, 5},
        {256, 10, 5, 255, 254, 10, 5},
        {255, 10, 5, 255, 254, 10, 5},
        {0, 10, 5, 0, 0, 10, 5},
        {100, 0, 5, 100, 99, 1, 5},
        {100, -7, 5, 100, 99, 1, 5},
        {100, 5000000, 5, 100, 99, 1000000, 5},
        {100, 10, -1, 100, 99, 10, 255},
        {100, 10, 0, 100, 99, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << "/" << c.num << "/" << c.dist);
        TeraResult r("query", c.min, c.num, c.dist, nullptr);
        EXPECT_EQ(r.minValue, c.minValue);
        EXPECT_EQ(r.nextValue, c.nextValue);
        EXPECT_EQ(r.numCands, c.numCands);
        EXPECT_EQ(r.maxDist, c.maxDist);
        EXPECT_EQ(r.biggestGroup, TeraResult::DEFAULT_BIGGEST_GROUP);
        EXPECT_EQ(r.infoMode, TeraResult::INFO_SORT);
        EXPECT_EQ(r.stateFlags, 0);
        EXPECT_EQ(r.bestFrequent, 0);
    }
}

TEST(TeraResultLimits, QueryIsCopiedAndTruncated) {
    char text[] = "main street|12";
    TeraResult r(text, 0, 10, 10, nullptr);
    text[0] = 'X';
    EXPECT_STREQ(r.get_string(), "main street|12");
    r.truncate_query('|');
    EXPECT_STREQ(r.get_string(), "main street");
    r.truncate_query('#');
    EXPECT_STREQ(r.get_string(), "main street");
    TeraResult none(nullptr, 0, 10, 10, nullptr);
    EXPECT_EQ(none.get_string(), nullptr);
    none.truncate_query('|');
}

TEST(TeraResultLimits, BiggestGroupSwitchSetsNewResults) {
    {
        ScopedSwitch s("BIGGEST_GROUP", 3);
        TeraResult r("q", 0, 10, 10, nullptr);
        EXPECT_EQ(r.biggestGroup, 3);
    }
    TeraResult r("q", 0, 10, 10, nullptr);
    EXPECT_EQ(r.biggestGroup, 10000);
}

TEST(TeraResultLimits, CopiesLimitsOfAnotherResult) {
    TeraResult other("a", 120, 7, 30, new FalseQuery);
    other.set_biggest_group(4);
    other.set_info_mode(TeraResult::INFO_GROUP);
    other.use_collection();
    other.set_unreliable();
    other.set_resolved();
    TeraResult r("b", &other);
    EXPECT_EQ(r.minValue, 120);
    EXPECT_EQ(r.nextValue, 119);
    EXPECT_EQ(r.numCands, 7);
    EXPECT_EQ(r.maxDist, 30);
    EXPECT_EQ(r.biggestGroup, 4);
    EXPECT_EQ(r.infoMode, TeraResult::INFO_GROUP);
    EXPECT_EQ(r.stateFlags, TeraResult::USE_COLLECTION);
    EXPECT_EQ(r.get_query(), nullptr);
    EXPECT_STREQ(r.get_string(), "b");
    TeraResult zero("z", 0, 5, 5, nullptr);
    TeraResult from_zero("y", &zero);
    EXPECT_EQ(from_zero.nextValue, 0);
    EXPECT_EQ(r.set_info_mode(3), -1);  // no such mode
    EXPECT_EQ(r.infoMode, TeraResult::INFO_GROUP);
    EXPECT_EQ(r.set_flags(&other), other.stateFlags);
    EXPECT_TRUE(r.is_resolved());
}

// ---------------------------------------------------------------- filling: small cases

TEST(TeraResultFill, LimitsDropGroupsAndMoveTheThreshold) {
    struct Case {
        const char* name;
        int min, num, dist, biggest;
        bool collection;
        std::vector<int> quals;
        int minValue, nextValue;
        std::vector<GroupShape> groups;  // worst first
    };
    const Case cases[] = {
        {"distance drops the far group", 0, 100, 10, 10000, false, {200, 230}, 220, 200, {{230, 1, 0}}},
        {"a refused quality raises nextValue", 0, 100, 10, 10000, false, {200, 230, 215}, 220, 215, {{230, 1, 0}}},
        {"the wanted count drops the worst", 0, 2, 255, 10000, false, {100, 150, 160}, 150, 100,
         {{150, 1, 1}, {160, 1, 0}}},
        {"a too big worst group closes the threshold", 0, 100, 255, 3, false, {90, 200, 90, 90, 90}, 91, 90,
         {{90, 4, 1}, {200, 1, 0}}},
        {"collections keep the threshold", 0, 100, 255, 3, true, {90, 200, 90, 90, 90}, 0, 0,
         {{90, 4, 1}, {200, 1, 0}}},
        {"equal qualities share a group", 0, 100, 255, 10000, false, {50, 50, 40, 50}, 0, 0,
         {{40, 1, 3}, {50, 3, 0}}},
        {"a new middle group counts the better ones", 0, 100, 255, 10000, false, {10, 30, 20}, 0, 0,
         {{10, 1, 2}, {20, 1, 1}, {30, 1, 0}}},
        {"below the minimum is refused", 100, 100, 255, 10000, false, {99, 50, 100}, 100, 99, {{100, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TeraResult r("q", c.min, c.num, c.dist, nullptr);
        r.set_biggest_group(c.biggest);
        if (c.collection)
            r.use_collection();
        add_all(r, c.quals);
        EXPECT_EQ(r.minValue, c.minValue);
        EXPECT_EQ(r.nextValue, c.nextValue);
        EXPECT_EQ(shape(r), c.groups);
    }
}

TEST(TeraResultFill, AddReturnsWhetherKeptAndTracksSpecialCandidates) {
    TeraResult r("q", 100, 10, 255, nullptr);
    EXPECT_EQ(r.add(99, new TeraCand(Large(1), "a")), 0);
    EXPECT_EQ(r.add(150, TeraCand::create_frequent_cand("f")), 1);
    EXPECT_EQ(r.bestFrequent, 150);
    EXPECT_FALSE(r.has_collection());
    static const Large ids[2] = {1, 2};
    r.add(120, TeraCand::create_collection_cand("c", 2, ids));
    EXPECT_TRUE(r.has_collection());
    EXPECT_EQ(r.add(130, Large(17)), 0);
    TeraCand* c = r.get_cand(nullptr, 130);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->entryNumber, 17);
    EXPECT_EQ(c->infoArray, nullptr);
    EXPECT_EQ(r.num_cands(), 3);
}

TEST(TeraResultFill, EntryBeyondTheIntRangeStaysAnEntry) {
    TeraResult r("q", 0, 10, 255, nullptr);
    r.add(100, Large(0x80000005U));
    TeraCand* c = r.get_best_cand();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->entryNumber, -1);
    EXPECT_EQ(c->infoValue, 0x80000005U);
}

TEST(TeraResultFill, QualityAbove255CountsAsPerfect) {
    TeraResult r("q", 0, 10, 20, nullptr);
    EXPECT_EQ(r.add(300, new TeraCand(Large(1), "a")), 1);
    EXPECT_EQ(r.get_max_value(), 255);
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{255, 1, 0}}));
    EXPECT_EQ(r.minValue, 235);
    r.add(256, new TeraCand(Large(2), "b"));
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{255, 2, 0}}));
}

TEST(TeraResultFill, AddingToABestFirstResultKeepsItBestFirst) {
    TeraResult r("q", 0, 3, 255, nullptr);
    add_all(r, {100, 200});
    r.high_first();
    add_all(r, {150, 250});
    EXPECT_TRUE(r.is_high_first());
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{250, 1, 0}, {200, 1, 1}, {150, 1, 2}}));
    EXPECT_EQ(r.nextValue, 100);
}

// ---------------------------------------------------------------- filling: model

namespace {

// The limits applied to plain ordered groups.
class ReferenceResult {
public:
    ReferenceResult(int min, int num, int dist, int biggest, bool coll)
        : minValue(min), nextValue(std::max(min - 1, 0)), numCands(num), maxDist(dist), biggestGroup(biggest),
          useCollection(coll) {}

    bool add(int q, Large id) {
        if (q < minValue) {
            nextValue = std::max(nextValue, q);
            return false;
        }
        bool new_best = groups.empty() || q > groups.rbegin()->first;
        groups[q].push_back(id);
        if (new_best && q - maxDist > minValue) {
            minValue = q - maxDist;
            while (!groups.empty() && groups.begin()->first < minValue) {
                nextValue = groups.begin()->first;
                groups.erase(groups.begin());
            }
        }
        auto worst = groups.begin();
        if (static_cast<int>(total() - worst->second.size()) >= numCands) {
            nextValue = worst->first;
            groups.erase(worst);
            minValue = groups.empty() ? nextValue + 1 : groups.begin()->first;
        }
        if (!useCollection && !groups.empty() && static_cast<int>(groups.begin()->second.size()) > biggestGroup) {
            minValue = groups.begin()->first + 1;
            nextValue = groups.begin()->first;
        }
        return true;
    }
    size_t total() const {
        size_t n = 0;
        for (auto& g : groups)
            n += g.second.size();
        return n;
    }

    std::map<int, std::vector<Large>> groups;  // ids oldest first
    int minValue, nextValue, numCands, maxDist, biggestGroup;
    bool useCollection;
};

// Compares the result with the reference, whatever its group order.
void expect_same(const TeraResult& r, const ReferenceResult& ref) {
    ASSERT_EQ(r.minValue, ref.minValue);
    ASSERT_EQ(r.nextValue, ref.nextValue);
    std::map<int, std::vector<Large>> got;
    std::map<int, int> better;
    for (const TeraCandGroup* g = r.candGroups; g; g = g->nextGroup) {
        ASSERT_EQ(got.count(g->candValue), 0u) << "two groups of one quality";
        std::vector<Large>& ids = got[g->candValue];
        for (const TeraCand* c = g->candList; c; c = c->nextCand)
            ids.insert(ids.begin(), c->infoValue);
        ASSERT_EQ(static_cast<int>(ids.size()), g->numCands);
        better[g->candValue] = g->betterCands;
    }
    ASSERT_EQ(got, ref.groups);
    int above = 0;
    for (auto it = ref.groups.rbegin(); it != ref.groups.rend(); ++it) {
        ASSERT_EQ(better[it->first], above);
        above += static_cast<int>(it->second.size());
    }
    ASSERT_EQ(r.num_cands(), above);
    // Order: strictly monotone in the direction the flag says.
    int prev = r.is_high_first() ? 256 : -1;
    for (const TeraCandGroup* g = r.candGroups; g; g = g->nextGroup) {
        if (r.is_high_first())
            ASSERT_LT(g->candValue, prev);
        else
            ASSERT_GT(g->candValue, prev);
        prev = g->candValue;
    }
}

// The promises of the filling rule, checked without the reference.
void expect_invariants(const TeraResult& r, int best_accepted) {
    if (r.candGroups == nullptr)
        return;
    const TeraCandGroup* worst = r.candGroups;
    for (const TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
        if (g->candValue < worst->candValue)
            worst = g;
    for (const TeraCandGroup* g = r.candGroups; g; g = g->nextGroup) {
        ASSERT_LE(best_accepted - g->candValue, r.maxDist);
        if (g != worst) {
            ASSERT_GE(g->candValue, r.minValue);
        }
    }
    bool closed = !r.does_use_collection() && worst->numCands > r.biggestGroup && r.minValue == worst->candValue + 1;
    ASSERT_TRUE(worst->candValue >= r.minValue || closed);
    ASSERT_LT(worst->betterCands, r.numCands);
}

}  // namespace

TEST(TeraResultFill, RandomAdditionsFollowTheReference) {
    std::mt19937 gen(20240613);
    for (int round = 0; round < 400; ++round) {
        int min = static_cast<int>(gen() % 120);
        int num = 1 + static_cast<int>(gen() % 25);
        int dist = gen() % 5 == 0 ? -1 : static_cast<int>(gen() % 70);
        int biggest = 1 + static_cast<int>(gen() % 8);
        bool coll = gen() % 4 == 0;
        bool flip = gen() % 3 == 0;  // reorder best first between additions
        int lo = std::max(0, min - 20 - static_cast<int>(gen() % 60));
        SCOPED_TRACE(testing::Message() << "round " << round << " min " << min << " num " << num << " dist " << dist
                                        << " biggest " << biggest << " coll " << coll << " flip " << flip);
        TeraResult r("q", min, num, dist, nullptr);
        r.set_biggest_group(biggest);
        if (coll)
            r.use_collection();
        ReferenceResult ref(r.minValue, r.numCands, r.maxDist, biggest, coll);
        int best = -1;
        for (Large id = 1; id <= 120; ++id) {
            int q = lo + static_cast<int>(gen() % (256 - lo));
            bool kept = ref.add(q, id);
            ASSERT_EQ(r.add(q, new TeraCand(id, "s")), kept ? 1 : 0);
            if (kept)
                best = std::max(best, q);
            if (flip) {
                if (gen() % 2)
                    r.high_first();
                else
                    r.low_first();
            }
            expect_same(r, ref);
            expect_invariants(r, best);
        }
    }
}

// Runs of candidates taken whole leave the result as adding the same
// candidates one by one does: groups, order, limits, flags.
TEST(TeraResultFill, RunsTakenWholeFollowOneByOneAdditions) {
    std::mt19937 gen(20261221);
    static const Large kCollected[2] = {3, 4};
    for (int round = 0; round < 600; ++round) {
        const int min = static_cast<int>(gen() % 120);
        const int num = 1 + static_cast<int>(gen() % 40);
        const int dist = gen() % 5 == 0 ? -1 : static_cast<int>(gen() % 70);
        const int biggest = static_cast<int>(gen() % 14) - 1;  // -1 and 0 keep one a group
        const bool coll = gen() % 3 == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " min " << min << " num " << num << " dist "
                                        << dist << " biggest " << biggest << " coll " << coll);
        TeraResult one("q", min, num, dist, nullptr), runs("q", min, num, dist, nullptr);
        for (TeraResult* r : {&one, &runs}) {
            r->set_biggest_group(biggest);
            if (coll)
                r->use_collection();
            // A count of none, which the limits' setter allows.
            if (round % 50 == 0)
                r->set_num_cands(0);
        }
        // Each candidate is told by its text; a few are frequent or collections.
        std::vector<std::string> texts;
        std::vector<int> kinds;
        std::vector<TeraResult::CandRun> list;
        std::vector<std::pair<int, int>> spans;  // first text, count per run
        int q = 255 - static_cast<int>(gen() % 40);
        const int num_runs = 1 + static_cast<int>(gen() % 12);
        for (int i = 0; i < num_runs && q >= 0; ++i) {
            const int count = 1 + static_cast<int>(gen() % 9);
            spans.emplace_back(static_cast<int>(texts.size()), count);
            for (int k = 0; k < count; ++k) {
                texts.push_back("c" + std::to_string(texts.size()));
                const unsigned roll = gen() % 16;
                kinds.push_back(roll == 0 ? 1 : roll == 1 ? 2 : 0);
            }
            list.push_back({q, nullptr, nullptr, count, count});
            if (gen() % 3 != 0)
                q -= 1 + static_cast<int>(gen() % 30);  // else the next run shares the quality
        }
        auto make = [&](int t) {
            const char* text = texts[size_t(t)].c_str();
            return kinds[size_t(t)] == 1   ? TeraCand::create_frequent_cand(text)
                   : kinds[size_t(t)] == 2 ? TeraCand::create_collection_cand(text, 2, kCollected)
                                           : new TeraCand(Large(t + 1), text);
        };
        for (size_t i = 0; i < list.size(); ++i) {
            TeraResult::CandRun& run = list[i];
            const auto [first, count] = spans[i];
            for (int k = 0; k < count; ++k) {  // oldest first
                one.add(run.quality, make(first + k));
                TeraCand* c = make(first + k);
                c->nextCand = run.newest;
                run.newest = c;
                if (k == 0)
                    run.oldest = c;
                if (kinds[size_t(first + k)] != 0 && run.firstFlagged == count)
                    run.firstFlagged = k;
            }
        }
        ASSERT_TRUE(runs.add_runs(list.data(), list.size()));
        EXPECT_EQ(runs.minValue, one.minValue);
        EXPECT_EQ(runs.nextValue, one.nextValue);
        EXPECT_EQ(runs.bestFrequent, one.bestFrequent);
        EXPECT_EQ(runs.stateFlags, one.stateFlags);
        const TeraCandGroup* a = one.candGroups;
        const TeraCandGroup* b = runs.candGroups;
        for (; a != nullptr && b != nullptr; a = a->nextGroup, b = b->nextGroup) {
            ASSERT_EQ(b->candValue, a->candValue);
            ASSERT_EQ(b->numCands, a->numCands);
            ASSERT_EQ(b->betterCands, a->betterCands);
            const TeraCand* x = a->candList;
            const TeraCand* y = b->candList;
            for (; x != nullptr && y != nullptr; x = x->nextCand, y = y->nextCand)
                ASSERT_STREQ(y->repString, x->repString);
            ASSERT_EQ(x == nullptr, y == nullptr);
        }
        ASSERT_EQ(a == nullptr, b == nullptr);
    }
}

TEST(TeraResultFill, RunsRefusedWhereTheyCannotBeTakenWhole) {
    TeraResult r("q", 0, 100, 255, nullptr);
    TeraCand* a = new TeraCand(Large(1), "a");
    TeraCand* b = new TeraCand(Large(2), "b");
    // Rising qualities, and a result that already holds a group.
    TeraResult::CandRun rising[2] = {{100, a, a, 1, 1}, {120, b, b, 1, 1}};
    EXPECT_FALSE(r.add_runs(rising, 2));
    EXPECT_EQ(r.candGroups, nullptr);
    r.add(50, new TeraCand(Large(3), "c"));
    EXPECT_FALSE(r.add_runs(rising, 1));
    EXPECT_EQ(r.candGroups->numCands, 1);
    delete a;
    delete b;
}

// ---------------------------------------------------------------- widening and cutting

TEST(TeraResultLimits, AllowWidens) {
    TeraResult r("q", 200, 5, 10, nullptr);
    EXPECT_EQ(r.allow(150, 3), 0);
    EXPECT_EQ(r.minValue, 150);
    EXPECT_EQ(r.nextValue, 149);
    EXPECT_EQ(r.numCands, 8);
    EXPECT_EQ(r.maxDist, 105);
    r.allow(180, 0);  // higher than the threshold: only the distance may grow
    EXPECT_EQ(r.minValue, 150);
    EXPECT_EQ(r.maxDist, 105);
    r.nextValue = 20;
    r.allow(100, 0);
    EXPECT_EQ(r.nextValue, 20);
    // The wanted count stays in its range however large the widening.
    r.allow(100, INT_MAX);
    EXPECT_EQ(r.numCands, TeraResult::MAX_NUM_CANDS);
    r.allow(100, INT_MIN);
    EXPECT_EQ(r.numCands, 1);
}

TEST(TeraResultLimits, CutDropsWorseGroupsOnly) {
    TeraResult r("q", 0, 100, 255, nullptr);
    add_all(r, {100, 150, 200});
    r.cut(0);
    EXPECT_EQ(shape(r).size(), 3u);
    EXPECT_EQ(r.minValue, 0);
    r.cut(160);
    EXPECT_EQ(r.minValue, 160);
    EXPECT_EQ(r.nextValue, 150);
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{200, 1, 0}}));
    r.cut(150);  // at or below the threshold: nothing
    EXPECT_EQ(r.minValue, 160);
    // The same on a best-first list.
    TeraResult h("q", 0, 100, 255, nullptr);
    add_all(h, {100, 150, 200});
    h.high_first();
    h.cut(151);
    EXPECT_EQ(shape(h), (std::vector<GroupShape>{{200, 1, 0}}));
    EXPECT_EQ(h.nextValue, 150);
    h.update_min_value(210);  // 210 - 255 is no rise
    EXPECT_EQ(h.minValue, 151);
}

// ---------------------------------------------------------------- query objects

TEST(TeraResultQuery, AttachDetachAndReplace) {
    int deleted = 0;
    TeraResult r("q", 0, 10, 10, new TableQuery({}, &deleted));
    TeraQuery* first = r.get_query();
    EXPECT_EQ(r.add_query(new TableQuery({}, &deleted), 0), -1);
    EXPECT_EQ(deleted, 1);  // the refused one was released
    EXPECT_EQ(r.get_query(), first);
    EXPECT_EQ(r.add_query(first, 0), 0);  // already held
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(r.add_query(new TableQuery({}, &deleted), 1), 0);
    EXPECT_EQ(deleted, 2);  // the old one was released
    TeraQuery* q = r.detach_query();
    EXPECT_EQ(r.get_query(), nullptr);
    EXPECT_EQ(r.add_query(q, 0), 0);
    {
        TeraResult shared("s", 0, 10, 10, q->ref());
    }
    EXPECT_EQ(deleted, 2);  // one holder remains
}

TEST(TeraResultQuery, DestructorReleasesTheQuery) {
    int deleted = 0;
    { TeraResult r("q", 0, 10, 10, new TableQuery({}, &deleted)); }
    EXPECT_EQ(deleted, 1);
}

TEST(TeraResultQuery, EvalScoresAndAdds) {
    TeraResult r("q", 100, 10, 255, new TableQuery({{"good", 220}, {"poor", 50}, {"", 130}, {"other", 180}}));
    char ref[] = "good";
    EXPECT_EQ(r.eval(ref, 7, nullptr), 220);
    ref[0] = 'X';
    TeraCand* c = r.get_cand("good", 220);
    ASSERT_NE(c, nullptr);  // the string was copied
    EXPECT_EQ(values(c), (Ids{7}));
    EXPECT_EQ(r.eval("poor", 8, nullptr), 0);
    EXPECT_EQ(r.nextValue, 99);  // 50 is below the old nextValue
    EXPECT_EQ(r.eval(nullptr, 9, nullptr), 130);
    EXPECT_NE(r.get_cand("", 130), nullptr);
    EXPECT_EQ(r.eval("poor", 10, "other"), 180);  // scored by the comparison string
    EXPECT_NE(r.get_cand("poor", 180), nullptr);
    TeraResult plain("q", 0, 10, 255, nullptr);
    EXPECT_EQ(plain.eval("x", 3, nullptr), 255);
    plain.set_info_mode(TeraResult::INFO_GROUP);
    plain.eval("y", 0xFFFFFFFEU, nullptr);
    EXPECT_EQ(values(plain.get_cand("y", 255)), (Ids{0xFFFFFFFEU, 0xFFFFFFFFU}));
}

// ---------------------------------------------------------------- order and reading

TEST(TeraResultRead, HighFirstAndLowFirstKeepCounts) {
    TeraResult r("q", 0, 100, 255, nullptr);
    add_all(r, {10, 30, 20, 30});
    int n = r.num_cands();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(r.get_best_group()->candValue, 30);
    r.high_first();
    EXPECT_EQ(r.num_cands(), n);
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{30, 2, 0}, {20, 1, 2}, {10, 1, 3}}));
    EXPECT_EQ(r.get_best_group()->candValue, 30);
    EXPECT_EQ(r.get_max_value(), 30);
    r.high_first();
    EXPECT_EQ(shape(r).front().qual, 30);
    r.low_first();
    EXPECT_EQ(shape(r).front().qual, 10);
    EXPECT_EQ(r.num_cands(), n);
    EXPECT_EQ(r.get_max_value(), 30);
    TeraResult empty("q", 0, 100, 255, nullptr);
    EXPECT_EQ(empty.num_cands(), 0);
    EXPECT_EQ(empty.get_max_value(), 0);
    EXPECT_EQ(empty.get_best_cand(), nullptr);
    EXPECT_EQ(empty.get_first_info(), TeraCand::INVALID_ID);
    EXPECT_EQ(empty.has_special_cands_only(), 1);
}

TEST(TeraResultRead, Accessors) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, new TeraCand(0, nullptr, "null"));
    r.add(150, TeraCand::create_frequent_cand("freq"));
    EXPECT_EQ(r.has_special_cands_only(), 1);
    EXPECT_EQ(r.get_max_value_with_hitlist(), 150);  // the frequent candidate's entryNumber is -1
    r.add(100, new TeraCand(4, nullptr, "entry"));
    EXPECT_EQ(r.has_special_cands_only(), 0);
    EXPECT_EQ(r.get_first_info(), TeraCand::INVALID_ID);  // worst first: the entry has no value
    EXPECT_EQ(r.get_num_infos(), 0 + 1 + 4);
    EXPECT_STREQ(r.get_best_cand()->repString, "null");
    r.high_first();
    EXPECT_STREQ(r.get_best_cand()->repString, "null");
    r.add(90, new TeraCand(Large(33), "inline"));
    r.low_first();
    EXPECT_EQ(r.get_first_info(), 33u);
    EXPECT_EQ(r.get_cand("entry", 0)->entryNumber, 4);
    EXPECT_EQ(r.get_cand("entry", 101), nullptr);
    EXPECT_EQ(r.get_cand("nothing", 0), nullptr);
    TeraCand* found = r.find_any([](int q, TeraCand* c) { return q > 120 && c->entryNumber == -1; });
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->repString, "freq");
    EXPECT_EQ(r.find_any([](int, TeraCand*) { return false; }), nullptr);
    r.set_incr_shift(1000);
    EXPECT_EQ(r.get_cand("inline", 0)->shiftVal, 1000u);
    TeraCandGroup* list = r.detach_group_list();
    EXPECT_EQ(r.num_cands(), 0);
    while (list) {
        TeraCandGroup* next = list->nextGroup;
        delete list;
        list = next;
    }
}

TEST(TeraResultRead, BestCandidateByChooser) {
    TeraResult r("q", 0, 100, 255, nullptr);
    for (Large v : {5u, 9u, 2u, 7u})
        r.add(200, new TeraCand(v, "s"));  // list: 7, 2, 9, 5
    auto larger = [](TeraCand* a, TeraCand* b) { return a->infoValue >= b->infoValue ? a : b; };
    EXPECT_EQ(r.get_best_cand(larger)->infoValue, 9u);
    // A null answer moves the choice to the candidate after the one compared.
    auto skip_two = [](TeraCand* a, TeraCand* b) { return b->infoValue == 2 ? nullptr : a; };
    EXPECT_EQ(r.get_best_cand(skip_two)->infoValue, 9u);
    auto never = [](TeraCand*, TeraCand*) -> TeraCand* { return nullptr; };
    EXPECT_EQ(r.get_best_cand(never), nullptr);  // 7~2 gives 9, 9~5 gives nothing
}

TEST(TeraResultRead, AddStringsFromTheTable) {
    LineTable table({"zero", "one", "two"});
    ASSERT_EQ(table.built, 0);
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, Large(2));
    r.add(100, new TeraCand(1, nullptr, "kept"));
    r.add_strings(&table);
    EXPECT_NE(r.get_cand("two", 200), nullptr);
    EXPECT_NE(r.get_cand("kept", 100), nullptr);
}

// ---------------------------------------------------------------- sorting and shuffling

TEST(TeraResultSort, ComparisonSortsEachGroup) {
    TeraResult r("q", 0, 100, 255, nullptr);
    for (const char* s : {"c", "a", "d", "b"})
        r.add(200, new TeraCand(Large(1), s));
    r.add(100, new TeraCand(Large(1), "z"));
    int calls = 0;
    r.sort_entries(
        [](const TeraCand* a, const TeraCand* b, void* arg) {
            ++*static_cast<int*>(arg);
            return std::strcmp(a->repString, b->repString);
        },
        &calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(strings(r.get_best_group()), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TeraResultSort, BucketOrderKeepsTheBiggestGroupAndRecounts) {
    static const Large two[2] = {40, 41};
    TeraResult r("q", 0, 100, 255, nullptr);
    r.set_biggest_group(4);
    r.add(100, new TeraCand(Large(9), "worse"));
    r.add(200, new TeraCand(3, nullptr, "a"));
    r.add(200, new TeraCand(1, nullptr, "b"));
    r.add(200, new TeraCand(3, nullptr, "c"));
    r.add(200, new TeraCand(7, nullptr, "d"));
    r.add(200, new TeraCand(2, two, "e"));  // list: e2 d7 c3 b1 a3
    EXPECT_EQ(r.sort_entries(false), 0);
    EXPECT_EQ(strings(r.get_best_group()), (std::vector<std::string>{"d", "a", "c", "e"}));
    EXPECT_EQ(r.get_best_group()->numCands, 4);
    EXPECT_EQ(r.num_cands(), 5);  // the worse group counts the kept ones only
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{100, 1, 4}, {200, 4, 0}}));
    EXPECT_EQ(r.sort_entries(true), 0);
    EXPECT_EQ(r.get_cand("e", 200)->entryNumber, 0);  // an array drops its values
    EXPECT_EQ(r.get_cand("d", 200)->entryNumber, 7);  // an entry has none to drop
    EXPECT_EQ(r.get_cand("worse", 100)->entryNumber, 0);  // an inline value is dropped too
}

TEST(TeraResultSort, BucketOrderRefusesEntriesOutsideTheBuckets) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, new TeraCand(3, nullptr, "a"));
    r.add(200, new TeraCand(Large(5), "inline"));  // entryNumber -1
    r.add(200, new TeraCand(300, nullptr, "big"));
    EXPECT_EQ(r.sort_entries(false), -1);
    EXPECT_EQ(strings(r.get_best_group()), (std::vector<std::string>{"big", "inline", "a"}));
}

TEST(TeraResultShuffle, RoundRobinRotatesByOneDrawWithoutReseeding) {
    auto make = [] {
        auto r = std::make_unique<TeraResult>("q", 0, 100, 255, nullptr);
        for (Large v = 0; v < 7; ++v)
            r->add(200, new TeraCand(v, "s"));  // list: 6 .. 0
        return r;
    };
    std::srand(1234);
    Large r_draw = tera_rand(7);
    int after = std::rand();
    std::srand(1234);
    auto r = make();
    EXPECT_EQ(r->randomize_groups(TeraResult::ROUND_ROBIN), 0);
    EXPECT_EQ(std::rand(), after);  // the host's sequence runs on
    Ids got;
    for (TeraCand* c = r->get_best_group()->candList; c; c = c->nextCand)
        got.push_back(c->infoValue);
    Ids expected;
    for (Large k = 0; k < 7; ++k)
        expected.push_back(6 - (r_draw + k) % 7);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r->get_best_group()->numCands, 7);
}

TEST(TeraResultShuffle, ShuffleSeedsFromTheSwitchOnEveryCall) {
    ScopedSwitch s("SEQUENCING_RANDOM_SEED", 77);
    auto order = [](unsigned host_seed, int mode) {
        std::srand(host_seed);
        TeraResult r("q", 0, 100, 255, nullptr);
        for (Large v = 0; v < 20; ++v)
            r.add(200, new TeraCand(v, "s"));
        r.add(100, new TeraCand(Large(99), "single"));
        r.randomize_groups(mode);
        Ids got;
        for (TeraCand* c = r.get_best_group()->candList; c; c = c->nextCand)
            got.push_back(c->infoValue);
        return got;
    };
    Ids a = order(1, TeraResult::SHUFFLE);
    Ids b = order(2, TeraResult::SHUFFLE);
    EXPECT_EQ(a, b);
    Ids sorted = a;
    std::sort(sorted.begin(), sorted.end());
    Ids all;
    for (Large v = 0; v < 20; ++v)
        all.push_back(v);
    EXPECT_EQ(sorted, all);
    Ids kept;
    for (Large v = 20; v-- > 0;)
        kept.push_back(v);
    EXPECT_NE(a, kept);
    EXPECT_EQ(order(1, TeraResult::KEEP_ORDER), kept);
    EXPECT_EQ(order(1, TeraResult::SORT), kept);
}

// ---------------------------------------------------------------- printing

TEST(TeraResultPrint, ListingRunsBestFirstAndRestoresTheOrder) {
    TeraResult r("qu", 0, 100, 255, nullptr);
    r.add(100, new TeraCand(Large(1), "a"));
    r.add(200, new TeraCand(Large(2), "b"));
    r.add(200, new TeraCand(Large(0x1F), ""));
    r.add(150, new TeraCand(4, nullptr, "entry"));  // unresolved: no line, but a rank
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.print(nullptr), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Query: `qu'\n"
              "   1: Info:0000001f Qual:200 String:`-BLANK-'\n"
              "   2: Info:00000002 Qual:200 String:`b'\n"
              "   4: Info:00000001 Qual:100 String:`a'\n");
    EXPECT_EQ(shape(r).front().qual, 100);
    TeraResult none(nullptr, 0, 100, 255, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(none.print(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TeraResultPrint, DumpThroughAReporter) {
    static const Large zero_lead[3] = {0, 5, 9};
    static const Large broken[15] = {1, 2, 3, 4, 5, 6, 7, 8, 4, 10, 11, 12, 13, 14, 15};
    static const Large twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    static const Large short_broken[3] = {5, 5, 6};
    TeraResult r("qu", 0, 100, 255, nullptr);
    r.set_unreliable();
    r.add(100, new TeraCand(15, broken, nullptr));
    r.add(100, new TeraCand(3, zero_lead, "z"));
    r.add(200, new TeraCand(12, twelve, "abc"));
    r.add(200, new TeraCand(5, nullptr, ""));
    r.add(200, TeraCand::create_frequent_cand("f"));
    r.add(50, new TeraCand(3, short_broken, "s"));
    zod_test::CollectReporter rep;
    EXPECT_EQ(r.print(&rep, "src"), 0);
    EXPECT_EQ(rep.joined(),
              "<result source=\"src\" query=\"qu\" min_value=0 max_dist=255 num_cands=100"
              " is_artificial=false is_unreliable=true>\n"
              "\t<group qual=50 num=1>\n"
              "\t\t<cand string=\"s\" infos_ok=false error_pos=1 num=3 infos={5,5,6} />\n"
              "\t\t<errors num_invalid_infos=1 />\n"
              "\t</group>\n"
              "\t<group qual=100 num=2>\n"
              "\t\t<cand string=\"z\" infos_ok=false error_pos=0 num=3 infos={0,5,9} />\n"
              "\t\t<cand string=\"%%%UNDEF%%%\" infos_ok=false error_pos=8 num=15"
              " infos={...4,5,6,7,8,4,10,11,12,13,...} />\n"
              "\t\t<errors num_invalid_infos=2 />\n"
              "\t</group>\n"
              "\t<group qual=200 num=3>\n"
              "\t\t<cand string=\"f\" infos_ok=true num=1 infos={4294967295} />\n"
              "\t\t<cand string=\"-BLANK-\" num=5 infos=NULL />\n"
              "\t\t<cand string=\"abc\" infos_ok=true num=12 infos={1,2,3,4,5,6,7,8,9,10,...} />\n"
              "\t\t<warnings num_no_string=0 num_no_infos=1 />\n"
              "\t</group>\n"
              "</result>\n");
    TeraResult empty(nullptr, 10, 5, 20, nullptr);
    empty.set_artificial_cands();
    zod_test::CollectReporter rep2;
    empty.print(&rep2, nullptr);
    EXPECT_EQ(rep2.joined(),
              "<result query=NULL min_value=10 max_dist=20 num_cands=5 is_artificial=true is_unreliable=false>\n"
              "</result>\n");
}
