// Info maps: translations of the three kinds, counting, orientation, the
// makers (overlap, chaining, shifting, updating, reversing), the saved form
// in every load mode with damaged images, and the shared use of one map by
// several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

using Ids = std::vector<Large>;
constexpr Large kNone = DastInfoMap::NO_ID;

// A map released at the end of the scope.
struct MapRef {
    DastInfoMap* map;
    explicit MapRef(DastInfoMap* m) : map(m) {}
    ~MapRef() {
        if (map != nullptr)
            map->unref();
    }
    MapRef(const MapRef&) = delete;
    MapRef& operator=(const MapRef&) = delete;
    DastInfoMap* operator->() const { return map; }
    DastInfoMap* get() const { return map; }
};

void fill(DastInterval* l, const Ids& b) {
    for (Large x : b)
        l->add(x, 1);
}

Ids array_of(const DastInfoList* l) {
    const Large* a = nullptr;
    int n = l->get(&a);
    return n > 0 ? Ids(a, a + n) : Ids();
}

Ids expanded(const DastInfoList* l) {
    ZodAttach at;
    Large* ids = nullptr;
    VInt n = l->get_single(&ids, &at);
    return n > 0 ? Ids(ids, ids + n) : Ids();
}

Ids key_list(const ZodIdMap* m, Large key) {
    IdList l = m->get(key);
    return l.length ? Ids(l.values, l.values + l.length) : Ids();
}

// An id map from key -> values.
ZodIdMap* id_map(Large keys, const std::map<Large, Ids>& lists) {
    ZodBulk bulk(1024);
    std::vector<ZodBulk::List*> l(keys, nullptr);
    for (auto& [k, vs] : lists)
        for (Large v : vs)
            bulk.inc(l[k], v);
    auto* m = new ZodIdMap();
    m->build(keys, l.data(), nullptr);
    return m;
}

// ---------------------------------------------------------------- offset map

TEST(DastInfoMap, OffsetMapTranslations) {
    ZodAttach at;
    DastOffsetInfoMap m(5);
    Ids pairs = {3, 6, 7, 9};
    DastInfoList in(4, pairs.data(), true);
    DastInfoList* down = m.down(&in, &at);
    EXPECT_EQ(down->get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(array_of(down), (Ids{2, 4}));
    EXPECT_EQ(array_of(m.down(Large(5), &at)), (Ids{0}));
    EXPECT_EQ(array_of(m.down(Large(9), &at)), (Ids{4}));
    Ids single = {1, 6, 9};
    DastInfoList s(3, single.data(), false);
    EXPECT_EQ(array_of(m.down(&s, &at)), (Ids{1, 4}));
    EXPECT_EQ(array_of(m.up(&s, &at)), (Ids{6, 11, 14}));
    EXPECT_EQ(m.up(Large(3)), 8u);
    Large e, f, t;
    m.range(12, &e, &f, &t);
    EXPECT_EQ(e, 7u);
    EXPECT_EQ(f, 12u);
    EXPECT_EQ(t, 13u);
    MapRef rev(m.make_reverse());
    EXPECT_EQ(rev->up(Large(8)), 3u);
    EXPECT_EQ(rev->get_level(), DastInfoMap::SIMILAR);
}

// ---------------------------------------------------------------- single map

TEST(DastInfoMap, SingleMapTranslations) {
    ZodAttach at;
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    for (auto speed : {DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SPEEDUP_ALWAYS}) {
        SCOPED_TRACE(speed);
        MapRef m(DastInfoMap::make_map(&runs, nullptr, speed, DastInfoMap::COARSER));
        EXPECT_EQ(m->get_num_entries(), 3u);
        EXPECT_EQ(m->get_num_entries(nullptr), 2);
        EXPECT_EQ(m->up(Large(4)), 2u);
        EXPECT_EQ(m->up(Large(5)), 2u);
        EXPECT_EQ(m->up(Large(9)), kNone);
        Large e, f, t;
        m->range(5, &e, &f, &t);
        EXPECT_EQ(e, 2u);
        EXPECT_EQ(f, 4u);
        EXPECT_EQ(t, 9u);
        Ids coarse = {1, 2};
        DastInfoList c(2, coarse.data(), false);
        DastInfoList* down = m->down(&c, &at);
        EXPECT_EQ(down->get_type(), DastInfoList::REFERENCE);
        // No copy: the caller's ids over the map's own borders.
        EXPECT_EQ(down->infoList, coarse.data());
        EXPECT_EQ(down->refList, m->get_intervals()->intList);
        EXPECT_EQ(expanded(down), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
        Ids fine = {3, 4, 5};
        DastInfoList fl(3, fine.data(), false);
        EXPECT_EQ(array_of(m->up(&fl, &at)), (Ids{1, 2}));
        Ids pair = {2, 5};
        DastInfoList pl(2, pair.data(), true);
        DastInfoList* up = m->up(&pl, &at);
        EXPECT_EQ(up->get_type(), DastInfoList::FROM_TO);
        EXPECT_EQ(array_of(up), (Ids{1, 3}));
        // Ids beyond the runs give nothing rather than borders past the array.
        Ids beyond = {2, 3, 7};
        DastInfoList bl(3, beyond.data(), false);
        EXPECT_EQ(expanded(m->down(&bl, &at)), (Ids{4, 5, 6, 7, 8}));
        EXPECT_EQ(m->down(Large(3), &at)->get_length(), 0);
        EXPECT_EQ(m->down(Large(7)), kNone);
    }
}

TEST(DastInfoMap, SingleMapEntriesByLevel) {
    ZodAttach at;
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef coarser(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER));
    const Large* entries = nullptr;
    Large from = 0, to = 0;
    EXPECT_EQ(coarser->get_entries(6, &entries, &from, &to, &at), 1);
    EXPECT_EQ(entries[0], 2u);
    EXPECT_EQ(from, 4u);
    EXPECT_EQ(to, 9u);
    MapRef finer(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::FINER));
    EXPECT_NE(static_cast<DastSingleInfoMap*>(finer.get())->singleForward.load(), nullptr);
    EXPECT_EQ(static_cast<DastSingleInfoMap*>(coarser.get())->singleForward.load(), nullptr);
    EXPECT_EQ(finer->get_entries(2, &entries, &from, &to, &at), 5);
    EXPECT_EQ(Ids(entries, entries + 5), (Ids{4, 5, 6, 7, 8}));
    EXPECT_EQ(from, 2u);
    EXPECT_EQ(to, 3u);
    // Orientation: a FINER map's entries go up to records.
    EXPECT_EQ(finer->entry2abstraction(Large(5)), 2u);
    EXPECT_EQ(coarser->entry2abstraction(Large(2)), 4u);
    EXPECT_EQ(coarser->reverse(Large(5)), 2u);
    Large e = 0;
    coarser->get_range(5, &e, &from, &to);
    EXPECT_EQ(e, 2u);
    finer->get_range(5, &e, &from, &to);
    EXPECT_EQ(e, 5u);
    EXPECT_EQ(to, 6u);
}

TEST(DastInfoMap, LevelOutsideRangeAnswersNothing) {
    ZodAttach at;
    DastOffsetInfoMap m(1, (DastInfoMap::FieldLevel)3);
    Ids ids = {2};
    DastInfoList l(1, ids.data(), false);
    EXPECT_EQ(m.entry2abstraction(&l, &at), nullptr);
    EXPECT_EQ(m.reverse(&l, &at), nullptr);
    EXPECT_EQ(m.entry2abstraction(Large(2)), 0u);
}

// Coarse ids touched by a context, counted by brute force.
VInt touched(const DastInterval& runs, const std::set<Large>& records) {
    std::set<Large> e;
    for (Large r : records)
        if (r < runs.get_num_records())
            e.insert(runs.get_entry(r));
    return (VInt)e.size();
}

TEST(DastInfoMap, CountsEntriesTouchedByContexts) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        DastInterval runs;
        runs.add(0);
        Large b = 1;
        for (int i = 0; i < 12; ++i) {
            runs.add(b);
            b += 1 + rng() % 5;
        }
        runs.add(b);
        MapRef m(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
        std::set<Large> recs;
        Ids single, pairs;
        for (Large r = 1; r < b + 3; ++r)
            if (rng() % 3 == 0) {
                recs.insert(r);
                single.push_back(r);
                if (!pairs.empty() && pairs.back() == r)
                    pairs.back() = r + 1;
                else {
                    pairs.push_back(r);
                    pairs.push_back(r + 1);
                }
            }
        DastInfoList s((int)single.size(), single.data(), false);
        DastInfoList p((int)pairs.size(), pairs.data(), true);
        EXPECT_EQ(m->get_num_entries(&s), touched(runs, recs));
        EXPECT_EQ(m->get_num_entries(&p), touched(runs, recs));
    }
    zod_test::ScopedCollect collect;
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef m(DastInfoMap::make_interval_map(&runs));
    Ids refs = {1};
    DastInfoList r(1, refs.data(), runs.intList);
    EXPECT_EQ(m->get_num_entries(&r), -1);
    EXPECT_TRUE(collect.collect.has("Unexpected type for context list"));
}

// ---------------------------------------------------------------- makers

TEST(DastInfoMap, OverlapOfTwoPartitions) {
    DastInterval a, b;
    fill(&a, {0, 1, 5, 9});
    fill(&b, {0, 1, 3, 7, 9});
    MapRef fine(DastInfoMap::make_map(&b, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    MapRef m(DastInfoMap::make_map(&a, fine.get(), DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SIMILAR));
    auto* im = dynamic_cast<DastIntervalInfoMap*>(m.get());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(key_list(im->intForward, 1), (Ids{1}));
    EXPECT_EQ(key_list(im->intForward, 2), (Ids{1, 2}));
    EXPECT_EQ(key_list(im->intForward, 3), (Ids{2}));
    EXPECT_EQ(key_list(im->intReverse, 1), (Ids{1, 2}));
    EXPECT_EQ(key_list(im->intReverse, 2), (Ids{2, 3}));
    ZodAttach at;
    Ids runs = {1, 2};
    DastInfoList l(2, runs.data(), false);
    EXPECT_EQ(array_of(m->down(&l, &at)), (Ids{1, 2, 3}));
    EXPECT_EQ(m->down(Large(2)), 2u);
    Large e, f, t;
    m->range(2, &e, &f, &t);
    EXPECT_EQ(e, 2u);
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(t, 3u);
}

TEST(DastInfoMap, ChainedSingleMaps) {
    DastInterval entries, master;
    fill(&entries, {0, 1, 3});
    fill(&master, {0, 1, 4, 6});
    MapRef in(DastInfoMap::make_map(&entries, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    MapRef out(DastInfoMap::make_interval_map(&master));
    MapRef chained(DastInfoMap::make_chained_map(in.get(), out.get(), false));
    ASSERT_NE(chained.get(), nullptr);
    const DastInterval* runs = chained->get_intervals();
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(Ids(runs->intList, runs->intList + runs->numInts), (Ids{0, 1, 6}));
    EXPECT_EQ(chained->get_level(), DastInfoMap::COARSER);
    for (Large row = 1; row < 6; ++row)
        EXPECT_EQ(chained->up(row), 1u);
    MapRef reversed(DastInfoMap::make_chained_map(in.get(), out.get(), true));
    ASSERT_NE(dynamic_cast<DastIntervalInfoMap*>(reversed.get()), nullptr);
    EXPECT_EQ(reversed->down(Large(1)), 1u);
    EXPECT_EQ(reversed->up(Large(3)), 1u);
}

// Random runs over `records` ids: borders 0, 1, then ascending up to
// `records` (the reserved run 0 holds record 0 only).
Ids random_borders(std::mt19937& rng, Large records) {
    Ids b{0};
    if (records == 0)
        return b;
    b.push_back(1);
    while (b.back() < records)
        b.push_back(std::min<Large>(records, b.back() + 1 + rng() % 4));
    return b;
}

// Chaining two single maps answers what composing them by hand answers:
// a row of `out` belongs to entry e exactly when its master record lies in
// run e of `in`.
TEST(DastInfoMap, ChainedSingleMapsComposeLikeTheTwoMaps) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        DastInterval master, entries;
        fill(&master, random_borders(rng, 2 + rng() % 30));
        // `in` covers all master records, or only a prefix of them.
        Large masters = master.numInts - 1;
        fill(&entries, random_borders(rng, round % 3 == 0 ? 1 + rng() % masters : masters));
        MapRef in(DastInfoMap::make_map(&entries, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
        MapRef out(DastInfoMap::make_interval_map(&master));
        MapRef chained(DastInfoMap::make_chained_map(in.get(), out.get(), false));
        MapRef reversed(DastInfoMap::make_chained_map(in.get(), out.get(), true));
        ASSERT_NE(chained.get(), nullptr);
        ASSERT_NE(reversed.get(), nullptr);
        ASSERT_EQ(chained->get_level(), DastInfoMap::COARSER);
        // By hand: every row through out to its master, through in to its entry.
        std::map<Large, Ids> rows_of;
        for (Large row = 1; row < master.get_num_records(); ++row) {
            Large m = out->up(row);
            Large e = m < entries.get_num_records() ? in->up(m) : kNone;
            if (e != kNone && e != 0)
                rows_of[e].push_back(row);
            if (e != kNone && e != 0) {
                EXPECT_EQ(chained->up(row), e) << round << " row " << row;
                EXPECT_EQ(reversed->up(row), e) << round << " row " << row;
            } else {
                EXPECT_EQ(chained->up(row), kNone) << round << " row " << row;
            }
        }
        ZodAttach at;
        for (Large e = 1; e + 1 < entries.numInts; ++e) {
            EXPECT_EQ(expanded(chained->down(e, &at)), rows_of[e]) << round << " entry " << e;
            EXPECT_EQ(array_of(reversed->down(e, &at)), rows_of[e]) << round << " entry " << e;
        }
        EXPECT_EQ(chained->get_num_entries(), in->get_num_entries());
    }
}

// Two single maps whose records and coarse ids do not match do not chain:
// in covers master records 0 to 4, out has coarse ids 0 to 2 only.
TEST(DastInfoMap, ChainedSingleMapsThatDoNotFitGiveNoMap) {
    DastInterval entries, master;
    fill(&entries, {0, 1, 3, 5});
    fill(&master, {0, 1, 2, 3});
    MapRef in(DastInfoMap::make_map(&entries, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER));
    MapRef out(DastInfoMap::make_map(&master, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER));
    EXPECT_EQ(DastInfoMap::make_chained_map(in.get(), out.get(), false), nullptr);
    EXPECT_EQ(DastInfoMap::make_chained_map(in.get(), out.get(), true), nullptr);
    // The last record of in just fits the last coarse id of out.
    DastInterval fits;
    fill(&fits, {0, 1, 3});
    MapRef in2(DastInfoMap::make_map(&fits, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER));
    MapRef ok(DastInfoMap::make_chained_map(in2.get(), out.get(), false));
    ASSERT_NE(ok.get(), nullptr);
    const DastInterval* runs = ok->get_intervals();
    EXPECT_EQ(Ids(runs->intList, runs->intList + runs->numInts), (Ids{0, 1, 3}));
    // An empty out has no coarse id at all.
    DastInterval none;
    MapRef empty(DastInfoMap::make_map(&none, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER));
    EXPECT_EQ(DastInfoMap::make_chained_map(in.get(), empty.get(), false), nullptr);
}

TEST(DastInfoMap, ChainWithNullAndUpdateCases) {
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef a(DastInfoMap::make_interval_map(&runs));
    MapRef b(DastInfoMap::make_interval_map(&runs));
    EXPECT_EQ(DastInfoMap::make_chained_map(nullptr, nullptr, false), nullptr);
    EXPECT_EQ(DastInfoMap::make_updated_map(a.get(), b.get(), false), nullptr);
    DastInfoMap* same = DastInfoMap::make_updated_map(nullptr, a.get(), false);
    EXPECT_EQ(same, a.get());
    EXPECT_EQ(a->refCount.load(), 2);
    same->unref();
    DastInfoMap* also = DastInfoMap::make_chained_map(a.get(), nullptr, false);
    EXPECT_EQ(also, a.get());
    also->unref();
    MapRef rev(DastInfoMap::make_chained_map(nullptr, a.get(), true));
    EXPECT_NE(rev.get(), a.get());
    EXPECT_EQ(rev->up(Large(5)), 2u);
}

TEST(DastInfoMap, ShiftedSingleMaps) {
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef finer(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::FINER));
    MapRef off(DastInfoMap::make_offset_map(2));
    MapRef shifted(DastInfoMap::make_chained_map(finer.get(), off.get(), false));
    ASSERT_NE(shifted.get(), nullptr);
    for (Large id = 1; id < 9; ++id)
        EXPECT_EQ(shifted->up(id), finer->up(id) + 2) << id;
    MapRef coarser(DastInfoMap::make_interval_map(&runs));
    MapRef moved(DastInfoMap::make_chained_map(coarser.get(), off.get(), false));
    ASSERT_NE(moved.get(), nullptr);
    EXPECT_EQ(moved->get_level(), DastInfoMap::COARSER);
    const DastInterval* r = moved->get_intervals();
    EXPECT_EQ(Ids(r->intList, r->intList + r->numInts), (Ids{2, 3, 6, 11}));
    MapRef back(DastInfoMap::make_offset_map(-3));
    EXPECT_EQ(DastInfoMap::make_chained_map(coarser.get(), back.get(), false), nullptr);
    EXPECT_EQ(DastInfoMap::make_chained_map(finer.get(), back.get(), false), nullptr);
}

TEST(DastInfoMap, IntervalMapsFromIdMaps) {
    std::unique_ptr<ZodIdMap> fwd(id_map(5, {{1, {1}}, {2, {1, 2}}, {4, {2}}}));
    std::unique_ptr<ZodIdMap> rev(id_map(3, {{1, {1, 2}}, {2, {2, 4}}}));
    MapRef m(DastInfoMap::make_map(fwd.get(), rev.get(), 3));
    auto* im = dynamic_cast<DastIntervalInfoMap*>(m.get());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(key_list(im->intForward, 2), (Ids{4, 5}));
    EXPECT_EQ(key_list(im->intReverse, 4), (Ids{1, 2}));
    EXPECT_EQ(key_list(im->intReverse, 1), Ids{});
    MapRef r(m->make_reverse());
    auto* ir = dynamic_cast<DastIntervalInfoMap*>(r.get());
    EXPECT_EQ(key_list(ir->intForward, 5), (Ids{2, 4}));
    // Interval with interval: fwd chains forward, rev chains backward.
    MapRef c(DastInfoMap::make_chained_map(m.get(), r.get(), false));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c->up(Large(2)), 1u);
}

TEST(DastInfoMap, UpdateSingleByInterval) {
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef base(DastInfoMap::make_interval_map(&runs));
    // The incremental map moves record 2 to entry 2 and knows nothing else.
    std::unique_ptr<ZodIdMap> fwd(id_map(3, {{2, {2}}}));
    std::unique_ptr<ZodIdMap> rev(id_map(3, {{2, {2}}}));
    MapRef incr(DastInfoMap::make_map(fwd.get(), rev.get(), 0));
    MapRef up(DastInfoMap::make_updated_map(base.get(), incr.get(), false));
    auto* im = dynamic_cast<DastIntervalInfoMap*>(up.get());
    ASSERT_NE(im, nullptr);
    // Run 1 of the base keeps the records the increment does not know.
    EXPECT_EQ(key_list(im->intForward, 1), (Ids{1, 3}));
    EXPECT_EQ(key_list(im->intForward, 2), (Ids{2, 4, 5, 6, 7, 8}));
    // Without a filter an incremental list replaces the base list.
    EXPECT_EQ(key_list(im->intReverse, 2), (Ids{2}));
    EXPECT_EQ(key_list(im->intReverse, 5), (Ids{2}));
}

TEST(DastInfoMap, HierarchicalCopyAndReverse) {
    DastInterval fine, coarse;
    fill(&fine, {0, 1, 4, 9});
    fill(&coarse, {0, 1, 9});
    MapRef m(DastInfoMap::make_map(&coarse, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    EXPECT_TRUE(m->is_hierarchical_to(&fine));
    MapRef h(m->make_hierarchical_copy(&fine));
    ASSERT_NE(h.get(), nullptr);
    EXPECT_EQ(h->up(Large(2)), 1u);  // run 1 covers runs 1 and 2 of fine
    EXPECT_EQ(h->down(Large(1)), 1u);
    MapRef r(m->make_reverse());
    EXPECT_EQ(r->up(Large(1)), 1u);
    EXPECT_EQ(r->down(Large(1)), 1u);
    ZodAttach at;
    EXPECT_EQ(array_of(r->down(Large(1), &at)), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
}

// ---------------------------------------------------------------- saved form

std::string image(const DastInfoMap* m, const std::string& path) {
    return zod_test::save_image(path, [&](ZodFile* f) { ASSERT_EQ(DastInfoMap::save_map(m, f), 0); });
}

// The answers of a map over the first ids, for comparing a map with its copy.
std::vector<Large> answers(const DastInfoMap* m) {
    std::vector<Large> out = {(Large)m->get_level(), m->get_num_entries()};
    for (Large id = 0; id < 14; ++id) {
        out.push_back(m->up(id));
        out.push_back(m->down(id));
    }
    return out;
}

TEST(DastInfoMap, SavedSingleMapLayout) {
    zod_test::TempDir dir;
    DastInterval runs;
    fill(&runs, {0, 1, 4, 9});
    MapRef m(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    std::string bytes = image(m.get(), dir.file("m.bin"));
    Large w[11];
    ASSERT_EQ(bytes.size(), sizeof w);
    std::memcpy(w, bytes.data(), sizeof w);
    EXPECT_EQ(w[0], 1u);  // level
    EXPECT_EQ(w[1], 1u);  // single map
    EXPECT_EQ(w[2], 0u);  // no forward id map
    EXPECT_EQ(w[4], 4u);  // "INTER", then the border count
    EXPECT_EQ(w[5], 0u);  // the borders start at a multiple of 8
    EXPECT_EQ((Ids{w[6], w[7], w[8], w[9]}), (Ids{0, 1, 4, 9}));
    EXPECT_EQ(w[10], 2u);  // speed-up mode
}

TEST(DastInfoMap, ReadBackEveryKindInEveryMode) {
    zod_test::TempDir dir;
    DastInterval a, b;
    fill(&a, {0, 1, 5, 9});
    fill(&b, {0, 1, 3, 7, 9});
    MapRef single(DastInfoMap::make_map(&b, nullptr, DastInfoMap::SPEEDUP_ALWAYS, DastInfoMap::FINER));
    MapRef lazy(DastInfoMap::make_map(&b, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    MapRef overlap(DastInfoMap::make_map(&a, lazy.get(), DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SIMILAR));
    MapRef offset(DastInfoMap::make_offset_map(-4));
    for (DastInfoMap* m : {single.get(), lazy.get(), overlap.get(), offset.get()}) {
        std::string bytes = image(m, dir.file("m.bin"));
        for (zod_test::Mode mode : zod_test::kModes) {
            SCOPED_TRACE(zod_test::mode_name(mode));
            zod_test::Loaded loaded(mode, dir.file("load.bin"), bytes);
            ASSERT_TRUE(loaded.ok);
            MapRef back(DastInfoMap::read_map(&loaded.file));
            ASSERT_NE(back.get(), nullptr);
            EXPECT_TRUE(loaded.file.is_fully_read());
            EXPECT_EQ(back->refCount.load(), 1);
            EXPECT_EQ(back->isMapped, 0);
            EXPECT_EQ(answers(back.get()), answers(m));
            if (mode != zod_test::STREAM && back->get_intervals() != nullptr) {
                EXPECT_TRUE(loaded.inside(back->get_intervals()->intList));
            }
        }
    }
}

TEST(DastInfoMap, DamagedImagesFail) {
    zod_test::TempDir dir;
    zod_test::ScopedCollect quiet;
    DastInterval b;
    fill(&b, {0, 1, 3, 7, 9});
    MapRef single(DastInfoMap::make_map(&b, nullptr, DastInfoMap::SPEEDUP_ALWAYS, DastInfoMap::FINER));
    std::string good = image(single.get(), dir.file("m.bin"));
    std::vector<std::string> cases;
    for (size_t cut = 0; cut < good.size(); cut += 4)
        cases.push_back(good.substr(0, cut));
    std::string kind4 = good;
    kind4[4] = 4;
    cases.push_back(kind4);
    std::string level9 = good;
    level9[0] = 9;
    cases.push_back(level9);
    std::string flag2 = good;
    flag2[8] = 2;
    cases.push_back(flag2);
    std::string speed7 = good;
    speed7[good.size() - 4] = 7;
    cases.push_back(speed7);
    for (const std::string& bytes : cases)
        for (zod_test::Mode mode : zod_test::kModes) {
            if (bytes.empty() && mode != zod_test::STREAM)
                continue;
            zod_test::Loaded loaded(mode, dir.file("bad.bin"), bytes);
            ASSERT_TRUE(loaded.ok);
            EXPECT_EQ(DastInfoMap::read_map(&loaded.file), nullptr) << bytes.size() << " " << zod_test::mode_name(mode);
        }
}

// ---------------------------------------------------------------- threads

TEST(DastInfoMap, SharedMapBuildsForwardOnceForAllThreads) {
    DastInterval runs;
    runs.add(0);
    for (Large b = 1; b < 200000; b += 7)
        runs.add(b);
    runs.add(200000);
    std::vector<Large> expect;
    {
        MapRef one(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
        for (Large r = 1; r < 200000; r += 13)
            expect.push_back(one->up(r));
    }
    MapRef shared(DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER));
    std::vector<std::thread> threads;
    std::vector<const ZodIdMap*> seen(8);
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            shared->ref();
            size_t k = 0;
            for (Large r = 1; r < 200000; r += 13, ++k)
                if (shared->up(r) != expect[k])
                    ++wrong;
            seen[t] = shared->get_entries();
            k = 0;
            for (Large r = 1; r < 200000; r += 13, ++k)
                if (shared->up(r) != expect[k])
                    ++wrong;
            shared->unref();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const ZodIdMap* m : seen)
        EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(shared->refCount.load(), 1);
}

}  // namespace
