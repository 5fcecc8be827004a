// Word results: merging, deduplication, phonetic additions and reshaping,
// with tables of small cases and a model-based test of the merges
// against a plain map of candidate -> best quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_result_support.h"

using namespace tera_result_test;

namespace {

// Values in memory of `owner`: none gives the null candidate, one an inline
// value, more an array.
TeraCand* cand(TeraResult& owner, const char* s, const Ids& ids) {
    if (ids.empty())
        return TeraCand::create_null_cand(s);
    if (ids.size() == 1)
        return new TeraCand(ids[0], s);
    Large* vals = static_cast<Large*>(owner.alloc(ids.size() * sizeof(Large)));
    std::copy(ids.begin(), ids.end(), vals);
    return new TeraCand(static_cast<int>(ids.size()), vals, s);
}

TeraCand* entry(int e, const char* s = nullptr) {
    return new TeraCand(e, nullptr, s);
}

TeraResult* fresh(int min_value = 0, int num_cands = 1000, int max_dist = 255, const char* query = "q") {
    TeraResult* r = new TeraResult(query, min_value, num_cands, max_dist, nullptr);
    r->set_biggest_group(1000000);
    return r;
}

// One line per candidate in list order: quality, string and values.
struct Line {
    int qual;
    std::string string;
    Ids values;
    bool operator==(const Line& o) const { return qual == o.qual && string == o.string && values == o.values; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    os << "{" << l.qual << "," << l.string << ",[";
    for (Large v : l.values)
        os << v << " ";
    return os << "]}";
}

std::vector<Line> lines(const TeraResult& r) {
    std::vector<Line> out;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.push_back({g->candValue, str(c), values(c)});
    return out;
}

// Entry numbers of the form-3 candidates in list order, with their quality.
std::vector<std::pair<int, int>> entries(const TeraResult& r) {
    std::vector<std::pair<int, int>> out;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.push_back({g->candValue, c->entryNumber});
    return out;
}

// The better counts every group must carry.
bool counts_consistent(const TeraResult& r) {
    int total = 0;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup) {
        int n = 0;
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            ++n;
        if (n != g->numCands || n == 0)
            return false;
        total += n;
    }
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup) {
        int better = 0;
        for (const TeraCandGroup* h = r.candGroups; h != nullptr; h = h->nextGroup)
            if (h->candValue > g->candValue)
                better += h->numCands;
        if (better != g->betterCands)
            return false;
    }
    return r.num_cands() == total;
}

// Scores strings by a fixed table.
class TableQuery : public TeraQuery {
public:
    explicit TableQuery(std::map<std::string, int> s) : scores(std::move(s)) {}
    using TeraQuery::compare;
    int compare(const char* ref) override {
        auto it = scores.find(ref);
        return it == scores.end() ? 0 : it->second;
    }
    std::map<std::string, int> scores;
};

}  // namespace

// ---------------------------------------------------------------- merge by string, dedup merge

TEST(TeraResultMerge, SameCandidateKeepsItsBestQuality) {
    struct Case {
        int first;
        int second;
    };
    for (Case cs : {Case{180, 200}, Case{200, 180}, Case{200, 200}}) {
        SCOPED_TRACE(testing::Message() << cs.first << "/" << cs.second);
        {
            TeraResult* a = fresh();
            TeraResult* b = fresh();
            a->add(cs.first, cand(*a, "x", {3, 5}));
            a->add(150, cand(*a, "y", {1}));
            b->add(cs.second, cand(*b, "x", {3, 5}));
            TeraResult* target = fresh();
            TeraResult* list[] = {a, nullptr, b};
            EXPECT_EQ(target->merge_by_string(3, list), 0);
            EXPECT_EQ(lines(*target), (std::vector<Line>{{150, "y", {1}}, {200, "x", {3, 5}}}));
            EXPECT_EQ(a->candGroups, nullptr);
            EXPECT_EQ(b->candGroups, nullptr);
            delete a;
            delete b;
            // The values moved with the memory: still readable.
            EXPECT_EQ(lines(*target)[1].values, (Ids{3, 5}));
            delete target;
        }
        {
            TeraResult* target = fresh();
            TeraResult* other = fresh();
            target->add(cs.first, cand(*target, "x", {3, 5}));
            target->add(150, cand(*target, "y", {1}));
            other->add(cs.second, cand(*other, "x", {3, 5}));
            other->add(150, cand(*other, "x", {3}));  // other values: distinct
            target->dedup_merge(other);
            std::vector<Line> got = lines(*target);
            std::sort(got.begin(), got.end(), [](const Line& l, const Line& r) {
                return std::tie(l.qual, l.values) < std::tie(r.qual, r.values);
            });
            EXPECT_EQ(got, (std::vector<Line>{{150, "y", {1}}, {150, "x", {3}}, {200, "x", {3, 5}}}));
            EXPECT_TRUE(counts_consistent(*target));
            delete other;
            EXPECT_EQ(values(target->get_best_cand()), (Ids{3, 5}));
            delete target;
        }
    }
}

TEST(TeraResultMerge, ResolvedMeetsUnresolvedFails) {
    TeraResult* resolved = fresh();
    TeraResult* unresolved = fresh();
    TeraResult* empty_unresolved = fresh();
    resolved->add(200, cand(*resolved, "a", {4}));
    resolved->set_resolved();
    unresolved->add(190, entry(7, "b"));
    TeraResult* target = fresh();
    TeraResult* list[] = {empty_unresolved, resolved, unresolved};
    EXPECT_EQ(target->merge_by_string(3, list), -1);
    // Merged so far: the first two; the unresolved one is untouched.
    EXPECT_EQ(lines(*target), (std::vector<Line>{{200, "a", {4}}}));
    EXPECT_TRUE(target->is_resolved());
    EXPECT_EQ(unresolved->num_cands(), 1);
    delete resolved;
    delete unresolved;
    delete empty_unresolved;
    delete target;
}

TEST(TeraResultMerge, MergeTakesFlagsAndCombinesQueries) {
    TeraResult* a = new TeraResult("a", 0, 100, 255, new TableQuery({{"k", 120}}));
    TeraResult* b = new TeraResult("b", 0, 100, 255, new TableQuery({{"k", 160}}));
    a->set_artificial_cands();
    b->set_aliases();
    b->add_literal_matches();
    b->set_unreliable();
    TeraResult* target = new TeraResult("t", 0, 100, 255, new TableQuery({{"k", 40}, {"t", 250}}));
    TeraResult* list[] = {a, b};
    EXPECT_EQ(target->merge_by_string(2, list), 0);
    EXPECT_TRUE(target->is_artificial_cands());
    EXPECT_TRUE(target->has_aliases());
    EXPECT_TRUE(target->has_literal_matches());
    EXPECT_FALSE(target->is_unreliable());
    ASSERT_NE(target->get_query(), nullptr);
    EXPECT_EQ(target->get_query()->compare("k"), 160);
    EXPECT_EQ(target->get_query()->compare("t"), 250);
    delete a;
    delete b;
    EXPECT_EQ(target->get_query()->compare("k"), 160);
    delete target;
}

TEST(TeraResultMerge, MergeRefusesItselfAmongTheResults) {
    TeraResult* target = fresh();
    target->add(100, cand(*target, "a", {1}));
    TeraResult* list[] = {target};
    EXPECT_EQ(target->merge_by_string(1, list), -1);
    EXPECT_EQ(lines(*target), (std::vector<Line>{{100, "a", {1}}}));
    delete target;
}

TEST(TeraResultMerge, MergedCandidatesMeetTheReceivingLimits) {
    TeraResult* a = fresh();
    for (int q : {100, 150, 230, 240})
        a->add(q, cand(*a, "s", {static_cast<Large>(q)}));
    TeraResult* target = fresh(0, 1000, 20);
    TeraResult* list[] = {a};
    EXPECT_EQ(target->merge_by_string(1, list), 0);
    EXPECT_EQ(shape(*target), (std::vector<GroupShape>{{230, 1, 1}, {240, 1, 0}}));
    delete a;
    delete target;
}

// ---------------------------------------------------------------- model-based

namespace {

// The identity `cmp_cand` gives a candidate: its count, whether values are
// present, the values and the shown string.
typedef std::tuple<int, bool, Ids, std::string> Key;

Key key_of(const TeraCand* c) {
    if (c->is_frequent())
        return {0, false, {}, str(c)};
    const Large* vals = nullptr;
    int n = c->get(&vals);
    return {n, vals != nullptr, values(c), str(c)};
}

TeraCand* random_cand(std::mt19937& rng, TeraResult& owner) {
    static const char* const strings[] = {"a", "b", "", nullptr, "abc"};
    const char* s = strings[rng() % 5];
    switch (rng() % 6) {
    case 0:
        return TeraCand::create_null_cand(s);
    case 1:
        return TeraCand::create_frequent_cand(s);
    default: {
        Ids ids;
        for (Large v = 1; v <= 4; ++v)
            if (rng() % 3 == 0)
                ids.push_back(v);
        return ids.empty() ? new TeraCand(Large(1 + rng() % 4), s) : cand(owner, s, ids);
    }
    }
}

// What a result with these limits keeps of a map of candidate -> quality:
// everything from the lowest quality that is not below the threshold, lies
// within the distance of the best, and has fewer than `num_cands`
// candidates above it.
std::map<Key, int> kept(const std::map<Key, int>& all, int min_value, int num_cands, int max_dist) {
    std::map<int, int> per_quality;
    for (const auto& [k, q] : all)
        if (q >= min_value)
            ++per_quality[q];
    int threshold = 256;
    if (!per_quality.empty()) {
        int best = per_quality.rbegin()->first;
        int above = 0;
        for (auto it = per_quality.rbegin(); it != per_quality.rend(); ++it) {
            if (it->first < best - max_dist || above >= num_cands)
                break;
            threshold = it->first;
            above += it->second;
        }
    }
    std::map<Key, int> out;
    for (const auto& [k, q] : all)
        if (q >= threshold)
            out[k] = q;
    return out;
}

std::map<Key, int> contents(const TeraResult& r) {
    std::map<Key, int> out;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            EXPECT_TRUE(out.emplace(key_of(c), g->candValue).second) << "duplicate candidate";
    return out;
}

}  // namespace

TEST(TeraResultMerge, RandomMergesMatchAPlainModel) {
    std::mt19937 rng(20240917);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int n = 1 + static_cast<int>(rng() % 4);
        const int min_value = round % 3 == 0 ? static_cast<int>(rng() % 120) : 0;
        const int num_cands = round % 2 == 0 ? 1000 : 1 + static_cast<int>(rng() % 8);
        const int max_dist = round % 5 == 0 ? static_cast<int>(rng() % 60) : 255;
        std::vector<TeraResult*> inputs[2];
        std::map<Key, int> best;
        for (int i = 0; i < n; ++i) {
            TeraResult* in[2] = {fresh(), fresh()};
            int count = static_cast<int>(rng() % 12);
            for (int j = 0; j < count; ++j) {
                int q = static_cast<int>(rng() % 8) * 30 + static_cast<int>(rng() % 2);
                // The same candidate, made twice from one generator state,
                // goes to both runs.
                std::mt19937 state = rng;
                for (TeraResult* r : in) {
                    state = rng;
                    r->add(q, random_cand(state, *r));
                }
                rng = state;
            }
            for (const TeraCandGroup* g = in[0]->candGroups; g != nullptr; g = g->nextGroup) {
                for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
                    auto [it, is_new] = best.emplace(key_of(c), g->candValue);
                    if (!is_new)
                        it->second = std::max<int>(it->second, g->candValue);
                }
            }
            if (i % 2 == 1)
                for (TeraResult* r : in)
                    r->high_first();
            inputs[0].push_back(in[0]);
            inputs[1].push_back(in[1]);
        }
        const std::map<Key, int> expected = kept(best, min_value, num_cands, max_dist);

        TeraResult* by_string = fresh(min_value, num_cands, max_dist);
        ASSERT_EQ(by_string->merge_by_string(n, inputs[0].data()), 0);
        TeraResult* deduped = fresh(min_value, num_cands, max_dist);
        for (TeraResult* r : inputs[1])
            deduped->dedup_merge(r);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(inputs[0][i]->candGroups, nullptr);
            EXPECT_EQ(inputs[1][i]->candGroups, nullptr);
            delete inputs[0][i];
            delete inputs[1][i];
        }
        EXPECT_EQ(contents(*by_string), expected);
        EXPECT_EQ(contents(*deduped), expected);
        EXPECT_TRUE(counts_consistent(*by_string));
        EXPECT_TRUE(counts_consistent(*deduped));
        delete by_string;
        delete deduped;
    }
}

TEST(TeraResultMerge, MergeIntoFilledResultKeepsEachCandidateOnce) {
    // Callers merge into results that already hold candidates (an edge's
    // result, a cluster's first result): those take part like the others.
    for (bool target_high_first : {false, true}) {
        SCOPED_TRACE(target_high_first);
        TeraResult* target = fresh();
        target->add(180, cand(*target, "x", {3}));
        target->add(100, cand(*target, "z", {7}));
        target->add(100, cand(*target, "z", {7}));
        if (target_high_first)
            target->high_first();
        TeraResult* other = fresh();
        other->add(200, cand(*other, "x", {3}));
        other->add(90, cand(*other, "z", {7}));
        other->add(120, cand(*other, "w", {9}));
        TeraResult* list[] = {other};
        EXPECT_EQ(target->merge_by_string(1, list), 0);
        delete other;
        EXPECT_EQ(target->is_high_first(), target_high_first);
        target->low_first();
        EXPECT_EQ(lines(*target), (std::vector<Line>{{100, "z", {7}}, {120, "w", {9}}, {200, "x", {3}}}));
        EXPECT_TRUE(counts_consistent(*target));
        delete target;
    }
}

// ---------------------------------------------------------------- unresolved merges

TEST(TeraResultMerge, MergeUnresolvedKeepsEachEntryOnceAtItsBest) {
    TeraResult* first = new TeraResult("f", 120, 5, 40, new TableQuery({}));
    TeraResult* second = new TeraResult("s", 140, 7, 90, nullptr);
    first->add(150, entry(5, "five"));
    first->add(130, entry(6, nullptr));
    second->add(170, entry(5, "FIVE"));
    second->add(150, entry(8, ""));
    second->add(150, new TeraCand(Large(9), "nine"));  // an entry held inline
    TeraResult* target = new TeraResult("old", 200, 1, 0, new TableQuery({}));
    EXPECT_EQ(target->merge_unresolved(first, second), 0);
    EXPECT_EQ(target->get_min_value(), 120);
    EXPECT_EQ(target->get_max_dist(), 90);
    EXPECT_EQ(target->get_num_cands(), 12);
    EXPECT_EQ(target->get_query(), nullptr);
    EXPECT_STREQ(target->get_string(), "");
    std::map<int, std::pair<int, std::string>> got;
    for (const TeraCandGroup* g = target->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            EXPECT_EQ(c->infoArray, nullptr);
            EXPECT_TRUE(got.emplace(c->entryNumber, std::make_pair(int(g->candValue), str(c))).second);
        }
    EXPECT_EQ(got, (std::map<int, std::pair<int, std::string>>{
                       {5, {170, "FIVE"}}, {6, {130, "%%%UNDEF%%%"}}, {8, {150, "-BLANK-"}}, {9, {150, "nine"}}}));
    // The inputs keep their candidates; the strings were copied.
    EXPECT_EQ(first->num_cands(), 2);
    EXPECT_EQ(second->num_cands(), 3);
    delete first;
    delete second;
    EXPECT_EQ(str(target->get_best_cand()), "FIVE");
    delete target;
}

TEST(TeraResultMerge, DedupUnresolvedKeepsTheFirstOfEachEntry) {
    TeraResult* r = fresh();
    r->add(150, entry(5, "low"));
    r->add(150, entry(7, "first"));
    r->add(150, entry(7, "second"));
    r->add(170, entry(5, "high"));
    r->add(170, new TeraCand(Large(6), "inline six"));
    r->add(120, entry(6, "six"));
    Large two[] = {5, 6};
    r->add(120, new TeraCand(2, two, "pair"));  // several entries: never a duplicate
    r->dedup_unresolved();
    EXPECT_FALSE(r->is_high_first());
    std::vector<Line> got = lines(*r);
    std::vector<std::string> strings;
    for (const Line& l : got)
        strings.push_back(std::to_string(l.qual) + ":" + l.string);
    std::sort(strings.begin(), strings.end());
    EXPECT_EQ(strings, (std::vector<std::string>{"120:pair", "150:first", "170:high", "170:inline six"}));
    EXPECT_TRUE(counts_consistent(*r));
    delete r;
}

TEST(TeraResultMerge, DedupUnresolvedMatchesAFirstSeenModel) {
    // Thousands of candidates over entries far apart and close together,
    // each entry kept once: its first candidate at its best quality.
    std::mt19937_64 rng(7);
    for (int n : {10, 200, 5000}) {
        TeraResult* r = fresh(0, 100000);
        std::vector<std::pair<int, int>> added;  // quality, entry; in order
        std::vector<std::string> names(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int e = rng() % 3 == 0 ? int(rng() % (1u << 30)) : int(rng() % unsigned(n / 2 + 1));
            const int q = 100 + int(rng() % 120);
            names[size_t(i)] = std::to_string(i);
            r->add(q, entry(e, names[size_t(i)].c_str()));
            added.emplace_back(q, e);
        }
        std::map<int, std::pair<int, int>> best;  // entry -> quality, first index at it
        for (int i = 0; i < n; ++i) {
            auto [q, e] = added[size_t(i)];
            auto it = best.find(e);
            if (it == best.end() || q > it->second.first)
                best[e] = {q, i};
        }
        std::vector<std::string> want;
        for (const auto& [e, kept] : best)
            want.push_back(std::to_string(kept.first) + ":" + std::to_string(kept.second));
        r->dedup_unresolved();
        std::vector<std::string> got;
        for (const Line& l : lines(*r))
            got.push_back(std::to_string(l.qual) + ":" + l.string);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << n;
        EXPECT_TRUE(counts_consistent(*r));
        delete r;
    }
}

// ---------------------------------------------------------------- one candidate per quality

TEST(TeraResultMerge, QualityCandsJoinTheIdsOfEachQuality) {
    TeraResult* target = fresh();
    TeraResult* other = fresh();
    target->add(200, cand(*target, "c1", {1, 5}));
    target->add(200, cand(*target, "c2", {3}));
    target->add(120, cand(*target, "solo", {8}));
    other->add(200, cand(*other, "c3", {5, 9}));
    target->merge_quality_cands(other);
    delete other;
    // The string of the candidate collected last: the other's.
    EXPECT_EQ(lines(*target), (std::vector<Line>{{120, "solo", {8}}, {200, "c3", {1, 3, 5, 9}}}));
    EXPECT_TRUE(counts_consistent(*target));
    delete target;
}

TEST(TeraResultMerge, QualityCandsStopAtTheFirstRefusal) {
    TeraResult* target = fresh(0, 1000, 10);
    TeraResult* other = fresh();
    other->add(200, cand(*other, "a", {1}));
    other->add(200, cand(*other, "b", {2}));
    other->add(100, cand(*other, "c", {3}));
    other->add(100, cand(*other, "d", {4}));
    other->add(50, cand(*other, "e", {5}));
    target->merge_quality_cands(other);
    // Collected newest first: a, added first, comes last.
    EXPECT_EQ(lines(*target), (std::vector<Line>{{200, "a", {1, 2}}}));
    delete other;
    delete target;
}

TEST(TeraResultMerge, QualityCandsKeepWhatCannotJoinAList) {
    static const Large interval[] = {0, 10, 20};
    static const Large every[] = {0};
    struct Case {
        const char* name;
        std::vector<TeraCand*> (*make)(TeraResult&);
        std::vector<Line> expected;
    };
    const Case cases[] = {
        {"every record swallows the ids",
         [](TeraResult& r) { return std::vector<TeraCand*>{cand(r, "a", {3}), new TeraCand(1, every, "all")}; },
         {{200, "a", {0}}}},
        {"an interval list stays apart",
         [](TeraResult& r) {
             return std::vector<TeraCand*>{cand(r, "a", {3}), new TeraCand(3, interval, "iv"), cand(r, "b", {4, 7})};
         },
         {{200, "iv", {0, 10, 20}}, {200, "a", {3, 4, 7}}}},
        {"a frequent candidate stays apart",
         [](TeraResult& r) {
             return std::vector<TeraCand*>{TeraCand::create_frequent_cand("f"), cand(r, "a", {3}), cand(r, "b", {1})};
         },
         {{200, "f", {0xFFFFFFFFU}}, {200, "f", {1, 3}}}},
        {"the shift goes into the values",
         [](TeraResult& r) {
             TeraCand* shifted = cand(r, "s", {1, 2});
             shifted->shiftVal = 100;
             return std::vector<TeraCand*>{cand(r, "a", {3}), shifted};
         },
         {{200, "a", {3, 101, 102}}}},
        {"null candidates join as nothing",
         [](TeraResult&) {
             return std::vector<TeraCand*>{TeraCand::create_null_cand("n1"), TeraCand::create_null_cand("n2")};
         },
         {{200, "n1", {}}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        TeraResult* target = fresh();
        for (TeraCand* c : cs.make(*target))
            target->add(200, c);
        // Collected in list order (newest first): the first made comes last
        // and names the joined candidate.
        target->merge_quality_cands(nullptr);
        auto order = [](const Line& l, const Line& r) { return std::tie(l.string, l.values) < std::tie(r.string, r.values); };
        std::vector<Line> got = lines(*target);
        std::sort(got.begin(), got.end(), order);
        std::vector<Line> want = cs.expected;
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(counts_consistent(*target));
        delete target;
    }
}

// ---------------------------------------------------------------- adding groups and results

TEST(TeraResultMerge, AddCandGroupReturnCodes) {
    struct Case {
        std::vector<int> existing;
        int quality;
        int expected;
        std::vector<GroupShape> shape;
    };
    const Case cases[] = {
        {{100, 120}, 120, 4, {{100, 1, 3}, {120, 3, 0}}},
        {{}, 120, 1, {{120, 2, 0}}},
        {{100, 120}, 90, 2, {{90, 2, 2}, {100, 1, 1}, {120, 1, 0}}},
        {{100, 120}, 110, 3, {{100, 1, 3}, {110, 2, 1}, {120, 1, 0}}},
        {{100, 120}, 130, 3, {{100, 1, 3}, {120, 1, 2}, {130, 2, 0}}},
        {{100, 120}, 40, 0, {{100, 1, 1}, {120, 1, 0}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.quality);
        TeraResult* r = fresh(50);
        for (int q : cs.existing)
            r->add(q, entry(q, "old"));
        TeraCandGroup* g = new TeraCandGroup(static_cast<Tiny>(cs.quality));
        g->add_cand(entry(1, "new1"));
        g->add_cand(entry(2, "new2"));
        EXPECT_EQ(r->add_cand_group(g), cs.expected);
        EXPECT_EQ(shape(*r), cs.shape);
        if (cs.expected == 0) {
            EXPECT_EQ(g->numCands, 2);  // refused: untouched
        } else {
            EXPECT_EQ(g->candList, nullptr);
            EXPECT_EQ(g->numCands, 0);
        }
        if (cs.expected == 4) {
            // The new candidates come in front of the group's own.
            EXPECT_EQ(strings(r->get_best_group()), (std::vector<std::string>{"new2", "new1", "old"}));
        }
        delete g;
        delete r;
    }
}

TEST(TeraResultMerge, AddCandGroupRaisesTheThresholdForANewBest) {
    TeraResult* r = fresh(0, 1000, 20);
    r->add(100, entry(1));
    r->high_first();
    TeraCandGroup* g = new TeraCandGroup(200);
    g->add_cand(entry(2));
    EXPECT_EQ(r->add_cand_group(g), 3);
    EXPECT_EQ(r->get_min_value(), 180);
    EXPECT_TRUE(r->is_high_first());
    EXPECT_EQ(shape(*r), (std::vector<GroupShape>{{200, 1, 0}}));
    delete g;
    delete r;
}

TEST(TeraResultMerge, AddCandsFromMovesEverything) {
    {
        TeraResult* target = fresh();
        TeraResult* other = fresh(10, 50, 200);
        target->add(100, cand(*target, "a", {1}));
        other->add(150, cand(*other, "b", {2, 3}));
        other->add(100, cand(*other, "c", {4}));
        target->add_cands_from(other);
        EXPECT_EQ(other->candGroups, nullptr);
        delete other;
        std::vector<Line> got = lines(*target);
        EXPECT_EQ(got.size(), 3u);
        EXPECT_EQ(shape(*target), (std::vector<GroupShape>{{100, 2, 1}, {150, 1, 0}}));
        EXPECT_EQ(values(target->get_best_cand()), (Ids{2, 3}));
        delete target;
    }
    {
        TeraResult* target = fresh();
        TeraResult* other = fresh(10, 50, 200);
        other->add(150, cand(*other, "b", {2, 3}));
        other->add(100, cand(*other, "c", {4}));
        other->set_resolved();
        other->high_first();
        target->add_cands_from(other);
        EXPECT_EQ(target->get_min_value(), 10);
        EXPECT_EQ(target->get_num_cands(), 50);
        EXPECT_EQ(target->get_max_dist(), 200);
        EXPECT_TRUE(target->is_resolved());
        EXPECT_FALSE(target->is_high_first());
        EXPECT_EQ(shape(*target), (std::vector<GroupShape>{{100, 1, 1}, {150, 1, 0}}));
        delete other;
        EXPECT_EQ(values(target->get_best_cand()), (Ids{2, 3}));
        delete target;
    }
}

// ---------------------------------------------------------------- phonetic additions

namespace {

// Literal entries 5 at 200 and 6 at 180; phonetic values 5 and 7 at 100 and
// 7 again at 150.
struct PhoneticCase {
    TeraResult* literal;
    TeraResult* phone;
    explicit PhoneticCase(TeraQuery* q = nullptr, int min_value = 0) {
        literal = new TeraResult("q", min_value, 100, 255, q);
        literal->add(200, entry(5, "five"));
        literal->add(180, entry(6, "six"));
        phone = fresh();
        phone->add(100, cand(*phone, "P1", {5, 7}));
        phone->add(150, cand(*phone, "P2", {7}));
    }
    ~PhoneticCase() {
        delete literal;
        delete phone;
    }
};

GetString strings_of(std::map<unsigned, std::string> texts) {
    return [texts](unsigned e, ZodAttach* at) -> const char* {
        auto it = texts.find(e);
        return it == texts.end() ? nullptr : at->attach(it->second.c_str());
    };
}

}  // namespace

TEST(TeraResultMerge, AddPhoneticBlendsAndAddsEachEntryOnce) {
    // Blends with the default distance 30: phone_eval(200, 100, 50) = 185,
    // phone_eval(180, -1, 50) = 165, phone_eval(90, 150, 50) = 135; weight
    // 100 keeps the raised literal quality: 200, 180 and 120.
    struct Case {
        int weight;
        std::map<int, int> expected;  // entry -> quality
    };
    const Case cases[] = {
        {50, {{5, 185}, {6, 165}, {7, 135}}},
        {100, {{5, 200}, {6, 180}, {7, 120}}},
        {150, {{5, 200}, {6, 180}, {7, 120}}},
        {-20, {{5, 170}, {6, 150}, {7, 150}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.weight);
        PhoneticCase pc(new TableQuery({{"seven", 90}}));
        EXPECT_EQ(pc.literal->add_phonetic(pc.phone, cs.weight, strings_of({{7, "seven"}})), 1);
        std::map<int, int> got;
        for (auto [q, e] : entries(*pc.literal))
            EXPECT_TRUE(got.emplace(e, q).second) << "entry " << e << " twice";
        EXPECT_EQ(got, cs.expected);
        EXPECT_EQ(str(pc.literal->get_cand("seven", 0)), "seven");
        // The phonetic result keeps its candidates.
        EXPECT_EQ(pc.phone->num_cands(), 2);
        EXPECT_TRUE(counts_consistent(*pc.literal));
    }
}

TEST(TeraResultMerge, AddPhoneticPureCandidates) {
    {
        // Without a string function: no string, literal quality 0.
        PhoneticCase pc(new TableQuery({{"seven", 90}}));
        EXPECT_EQ(pc.literal->add_phonetic(pc.phone, 50, GetString()), 1);
        const TeraCand* seven = pc.literal->find_any([](int, TeraCand* c) { return c->entryNumber == 7; });
        ASSERT_NE(seven, nullptr);
        EXPECT_EQ(seven->repString, nullptr);
    }
    {
        // Literal matches carry the query.
        PhoneticCase pc;
        pc.literal->add_literal_matches();
        pc.literal->add_phonetic(pc.phone, 50, strings_of({{7, "seven"}}));
        EXPECT_NE(pc.literal->get_cand("seven|q", 0), nullptr);
    }
    {
        // Refused by the threshold: counted, not added.
        PhoneticCase pc(nullptr, 160);
        EXPECT_EQ(pc.literal->add_phonetic(pc.phone, 50, strings_of({{7, "seven"}})), 1);
        EXPECT_EQ(pc.literal->find_any([](int, TeraCand* c) { return c->entryNumber == 7; }), nullptr);
    }
}

TEST(TeraResultMerge, AddPhoneticAtQualityZeroStillConsumesTheEntry) {
    TeraResult* literal = fresh();
    literal->add(200, entry(5, "five"));
    TeraResult* phone = fresh();
    phone->add(0, cand(*phone, "p", {5}));
    EXPECT_EQ(literal->add_phonetic(phone, 50, strings_of({{5, "five"}})), 0);
    EXPECT_EQ(entries(*literal).size(), 1u);
    delete literal;
    delete phone;
}

// ---------------------------------------------------------------- reshaping

TEST(TeraResultMerge, ExpandGivesOneEntryPerValueInOrder) {
    TeraResult* r = fresh();
    r->add(150, cand(*r, "z", {11}));
    r->add(200, cand(*r, "b", {12}));
    r->add(200, cand(*r, "a", {4, 9}));
    r->add(100, TeraCand::create_null_cand("none"));
    r->set_resolved();
    EXPECT_EQ(r->expand(), 0);
    EXPECT_FALSE(r->is_resolved());
    EXPECT_EQ(entries(*r), (std::vector<std::pair<int, int>>{{150, 11}, {200, 4}, {200, 9}, {200, 12}}));
    for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            EXPECT_EQ(c->repString, nullptr);
            EXPECT_EQ(c->infoArray, nullptr);
        }
    EXPECT_TRUE(counts_consistent(*r));
    delete r;
}

TEST(TeraResultMerge, ForceExactMovesOtherPerfectStrings) {
    struct Case {
        const char* query;
        std::vector<const char*> perfect;
        int moved;
        std::vector<GroupShape> shape;
    };
    const Case cases[] = {
        {"abc", {"abc", "abd"}, 1, {{200, 1, 2}, {254, 1, 1}, {255, 1, 0}}},
        {"abc", {"x", "y"}, 2, {{200, 1, 2}, {254, 2, 0}}},
        {"abc", {}, 0, {{200, 1, 0}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.query);
        TeraResult* r = new TeraResult(cs.query, 0, 10, 255, nullptr);
        r->add(200, entry(1, "low"));
        for (const char* s : cs.perfect)
            r->add(255, entry(2, s));
        EXPECT_EQ(r->force_exact(), cs.moved);
        EXPECT_EQ(shape(*r), cs.shape);
        EXPECT_EQ(r->next_value(), 0);
        EXPECT_LE(r->get_min_value(), 200);
        delete r;
    }
    TeraResult* empty = fresh(100);
    EXPECT_EQ(empty->force_exact(), 0);
    EXPECT_EQ(empty->get_min_value(), 100);
    delete empty;
}

TEST(TeraResultMerge, ForceExactKeepsTheQueryCandidateAtPerfect) {
    TeraResult* r = new TeraResult("abc", 0, 10, 255, nullptr);
    r->add(255, entry(1, "abc"));
    r->add(255, entry(2, "abd"));
    EXPECT_EQ(r->force_exact(), 1);
    EXPECT_NE(r->get_cand("abc", 255), nullptr);
    EXPECT_NE(r->get_cand("abd", 254), nullptr);
    delete r;
}

TEST(TeraResultMerge, RemoveNoInfoCandsInEitherOrder) {
    for (bool high : {false, true}) {
        SCOPED_TRACE(high);
        TeraResult* r = fresh();
        r->add(100, entry(0, "none"));
        r->add(150, entry(0, "none"));
        r->add(150, cand(*r, "a", {1}));
        r->add(200, TeraCand::create_null_cand("none"));
        r->add(200, new TeraCand(Large(0), "every"));
        r->add(250, entry(0, "none"));
        if (high)
            r->high_first();
        EXPECT_EQ(r->remove_no_info_cands(), 0);
        EXPECT_TRUE(counts_consistent(*r));
        std::vector<GroupShape> want = {{150, 1, 1}, {200, 1, 0}};
        if (high)
            std::reverse(want.begin(), want.end());
        EXPECT_EQ(shape(*r), want);
        delete r;
    }
}

TEST(TeraResultMerge, EqualCands) {
    auto build = [](Small flags) {
        TeraResult* r = fresh();
        r->add(100, new TeraCand(Large(7), "a"));
        r->add(200, new TeraCand(Large(8), "b"));
        TeraCand* c = new TeraCand(Large(9), "c");
        c->stateFlags = flags;
        r->add(200, c);
        return r;
    };
    TeraResult* a = build(0);
    TeraResult* same = build(0);
    TeraResult* flagged = build(TeraCand::IS_SECONDARY);
    TeraResult* shorter = fresh();
    shorter->add(200, new TeraCand(Large(8), "b"));
    shorter->add(200, new TeraCand(Large(9), "c"));
    same->high_first();
    EXPECT_TRUE(a->equal_cands(a));
    EXPECT_TRUE(a->equal_cands(same));
    EXPECT_FALSE(a->equal_cands(flagged));
    EXPECT_FALSE(a->equal_cands(nullptr));
    EXPECT_FALSE(a->equal_cands(shorter));
    EXPECT_FALSE(shorter->equal_cands(a));
    for (TeraResult* r : {a, same, flagged, shorter})
        delete r;
}
