// Flexform hit caches: storage kinds, the scoring and plain lookups checked
// against a plain model (a std::map from base id to hits scored position by
// position), merging, reference counting, the per-worker dynamic cache, the
// lazily evaluated detection queries, and the flexform resolution of a base
// field filling a cache.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_two_step_array.h"

using dast_lookup_test::make_advanced;
using zod_test::ScopedCollect;

namespace {

constexpr int kField = 3;
constexpr int kOtherField = 5;

struct Hit {
  int qual;
  int pos;
  int len;
  bool operator==(const Hit& o) const { return qual == o.qual && pos == o.pos && len == o.len; }
};
typedef std::vector<Hit> Hits;  // newest first

struct CacheDeleter {
  void operator()(DastFlexCache* c) const {
    if (c) c->destroy();
  }
};
using CachePtr = std::unique_ptr<DastFlexCache, CacheDeleter>;

Hits list_of(const CacheEntry* e) {
  Hits out;
  for (; e; e = e->next) out.push_back({e->hitQuality, e->hitPosition, e->hitLength});
  return out;
}

uint32_t word(int field, int weight) { return ((uint32_t)field << 24) | (uint32_t)weight; }

// The plain model of one field's hits.
struct Model {
  struct Range {
    Large from, to;
    int qual, pos;
  };
  std::map<Large, Hits> hits;
  std::map<Large, Hits> dyn;
  std::vector<Range> ranges;  // newest first

  struct Best {
    int qual = -1;
    long gain = 0;
    Mask mask = 0;
  };

  // What each covered position gains over the part weights; a position
  // that the same field holds gains nothing.
  static long gain_of(const Hit& h, int value, const uint32_t* pw, int weight) {
    long share = (long)weight * value / h.len;
    long gain = 0;
    for (int p = h.pos; p < h.pos + h.len; ++p) {
      if (pw[p] != 0 && (int)(pw[p] >> 24) == kField) continue;
      long held = pw[p] & 0xFFFF;
      if (share >= held) gain += share - held;
    }
    return gain;
  }
  static void score(const Hits& hs, const uint32_t* pw, int weight, const TeraRescale& r,
                    Best* b) {
    for (const Hit& h : hs) {
      if (h.len == 0) continue;
      int v = r.rescaledValues[h.qual];
      long g = gain_of(h, v, pw, weight);
      if (g > 0 && g > b->gain) *b = {v, g, ((Mask(1) << h.len) - 1) << h.pos};
    }
  }
  Best lookup(Large bid, const uint32_t* pw, int weight, const TeraRescale& r, bool with_dyn) {
    Best b;
    if (hits.count(bid)) score(hits[bid], pw, weight, r, &b);
    for (const Range& rg : ranges) {
      if (bid < rg.from || bid >= rg.to || rg.qual < b.qual) continue;
      int v = r.rescaledValues[rg.qual];
      long g = (long)weight * v - (long)(pw[rg.pos] & 0xFFFF);
      if (v <= 0 || g <= 0 || g <= b.gain) continue;
      b = {v, g, Mask(1) << rg.pos};
    }
    if (b.qual <= 0 && with_dyn && dyn.count(bid)) score(dyn[bid], pw, weight, r, &b);
    return b;
  }
  int plain(Large bid, bool with_dyn) {
    int best = -1;
    for (const Hit& h : hits[bid]) best = std::max(best, h.qual);
    for (const Range& rg : ranges)
      if (bid >= rg.from && bid < rg.to) best = std::max(best, rg.qual);
    if (best <= 0 && with_dyn)
      for (const Hit& h : dyn[bid]) best = std::max(best, h.qual);
    return best;
  }
};

// Merging one list into another, on plain vectors: an equal hit keeps the
// better quality, any other hit heads the list.
Hits merge_model(Hits mine, const Hits& other) {
  for (const Hit& h : other) {
    bool found = false;
    for (Hit& m : mine)
      if (m.pos == h.pos && m.len == h.len) {
        m.qual = std::max(m.qual, h.qual);
        found = true;
        break;
      }
    if (!found) mine.insert(mine.begin(), h);
  }
  return mine;
}

// A query rating base ids by a table, or strings when it cannot compare ids.
class FakeQuery : public TeraQuery {
public:
  std::map<Large, int> byId;
  std::map<std::string, int> byString;
  bool comparesIds = true;
  int calls = 0;
  bool* deleted = nullptr;

  ~FakeQuery() override {
    if (deleted) *deleted = true;
  }
  int compare(Large id) override {
    ++calls;
    if (!comparesIds) return NOT_COMPARED;
    auto it = byId.find(id);
    return it == byId.end() ? 0 : it->second;
  }
  int compare(const char* ref) override {
    ++calls;
    auto it = byString.find(ref);
    return it == byString.end() ? 0 : it->second;
  }
};

// Field strings "v<base id>".
class FakeFetcher : public CacheStrFetcher {
public:
  bool* deleted = nullptr;
  ~FakeFetcher() override {
    if (deleted) *deleted = true;
  }
  const char* get_str(Large base_id, ZodAttach* at) override {
    return at->attach(("v" + std::to_string(base_id)).c_str());
  }
};

TeraRescale identity() { return TeraRescale(); }

}  // namespace

// ---------------------------------------------------------------- storage

TEST(DastFlexCache, StorageKindFollowsTheNumberOfBaseIds) {
  CachePtr flat(new DastFlexCache(499999));
  EXPECT_FALSE(flat->is_two_step());
  EXPECT_EQ(flat->num_blocks(), 0u);
  CachePtr two(new DastFlexCache(500000));
  EXPECT_TRUE(two->is_two_step());
  EXPECT_EQ(two->num_blocks(), 1954u);
  // Blocks appear only where hits are stored.
  EXPECT_EQ(two->insert(499999, 10, 0, 1), 1);
  EXPECT_TRUE(two->intArrayCache->has_block(499999));
  EXPECT_FALSE(two->intArrayCache->has_block(0));
  EXPECT_EQ(list_of(two->get_list(499999)), (Hits{{10, 0, 1}}));
}

TEST(DastFlexCache, InsertRefusesWhatTheCacheCannotHold) {
  CachePtr c(new DastFlexCache(10));
  struct Case {
    Large bid;
    int qual, pos, len, answer;
  } cases[] = {
      {10, 100, 0, 1, 0},      // base id beyond the cache
      {1, -1, 0, 1, 0},        // negative quality
      {1, 100, -1, 1, 0},      // negative position
      {1, 100, 65536, 1, 0},   // position wider than 16 bits
      {1, 100, 0, 256, 0},     // length wider than 8 bits
      {1, 300, 2, 3, 1},       // quality above 255 counts as 255
      {1, 0, 0, 0, 1},         // an empty hit is stored, scored never
  };
  for (const Case& k : cases) EXPECT_EQ(c->insert(k.bid, k.qual, k.pos, k.len), k.answer);
  EXPECT_EQ(list_of(c->get_list(1)), (Hits{{0, 0, 0}, {255, 2, 3}}));
  EXPECT_EQ(c->get_list(10), nullptr);
}

TEST(DastFlexCache, EqualHitsMergeToTheBetterQuality) {
  CachePtr c(new DastFlexCache(10));
  c->insert(4, 180, 2, 3);
  c->insert(4, 200, 2, 3);
  EXPECT_EQ(list_of(c->get_list(4)), (Hits{{200, 2, 3}, {180, 2, 3}}));

  CachePtr d(new DastFlexCache(10));
  d->insert(4, 180, 2, 3);
  CachePtr e(new DastFlexCache(10));
  e->insert(4, 200, 2, 3);
  e->insert(4, 90, 0, 1);
  d->insert_cache_entry(4, e->get_list(4));
  EXPECT_EQ(list_of(d->get_list(4)), (Hits{{90, 0, 1}, {200, 2, 3}}));
  // The merged entries are copies: the source keeps its own.
  EXPECT_EQ(list_of(e->get_list(4)), (Hits{{90, 0, 1}, {200, 2, 3}}));
  EXPECT_NE(d->get_list(4), e->get_list(4));

  // A stop entry ends the merge before it.
  const CacheEntry* src = e->get_list(4);
  CacheEntry* merged = d->merge_entry_list(nullptr, src, src->next);
  EXPECT_EQ(list_of(merged), (Hits{{90, 0, 1}}));
}

// ---------------------------------------------------------------- scoring lookup

TEST(DastFlexCache, ScoringLookupTakesTheHitOfGreatestGain) {
  CachePtr c(new DastFlexCache(10));
  c->insert(7, 200, 0, 2);
  c->insert(7, 150, 2, 1);
  TeraRescale r = identity();
  uint32_t pw[8] = {0};
  Mask mask = 0;
  // Gains 2 x (10 x 200 / 2) = 2,000 and 1,500.
  EXPECT_EQ(c->lookup(7, &mask, pw, 10, nullptr, &r, kField), 200);
  EXPECT_EQ(mask, Mask(0b11));

  // Every position of the only hit already held by the same field.
  CachePtr held(new DastFlexCache(10));
  held->insert(2, 200, 1, 2);
  pw[1] = word(kField, 5);
  pw[2] = word(kField, 5);
  EXPECT_EQ(held->lookup(2, &mask, pw, 10, nullptr, &r, kField), -1);
  // The same positions held by another field with a lower weight leave gain.
  pw[1] = word(kOtherField, 5);
  pw[2] = word(kOtherField, 5);
  EXPECT_EQ(held->lookup(2, &mask, pw, 10, nullptr, &r, kField), 200);
  EXPECT_EQ(mask, Mask(0b110));
  // Not found anywhere.
  EXPECT_EQ(held->lookup(3, &mask, pw, 10, nullptr, &r, kField), -1);
}

TEST(DastFlexCache, PositionsBeyondTheMaskCountNothing) {
  CachePtr c(new DastFlexCache(10));
  c->insert(1, 200, 62, 4);
  c->add_range(0, 10, 90, 70);
  c->cache_query(new FakeQuery(), -3, 2, "q", 0);
  TeraRescale r = identity();
  uint32_t pw[DastFlexCache::MAX_POSITIONS] = {0};
  Mask mask = 0;
  EXPECT_EQ(c->lookup(1, &mask, pw, 10, nullptr, &r, kField), 200);
  EXPECT_EQ(mask, (Mask(3) << 62));
  EXPECT_EQ(c->lookup(2, &mask, pw, 10, nullptr, &r, kField), -1);
  EXPECT_EQ(c->lookup(2, nullptr, kField), 90);
}

TEST(DastFlexCache, RangesScoreOnePosition) {
  CachePtr c(new DastFlexCache(100));
  c->add_range(10, 20, 120, 4);
  TeraRescale r = identity();
  uint32_t pw[8] = {0};
  Mask mask = 0;
  EXPECT_EQ(c->lookup(10, &mask, pw, 10, nullptr, &r, kField), 120);
  EXPECT_EQ(mask, Mask(1) << 4);
  EXPECT_EQ(c->lookup(19, nullptr, kField), 120);
  EXPECT_EQ(c->lookup(20, &mask, pw, 10, nullptr, &r, kField), -1);
  EXPECT_EQ(c->lookup(9, nullptr, kField), -1);
  // A position weighed at least as much as the range would give.
  pw[4] = word(kOtherField, 1200);
  EXPECT_EQ(c->lookup(15, &mask, pw, 10, nullptr, &r, kField), -1);
  // A better hit keeps the range out.
  c->insert(15, 200, 0, 1);
  EXPECT_EQ(c->lookup(15, &mask, pw, 10, nullptr, &r, kField), 200);
  EXPECT_EQ(mask, Mask(1));
  EXPECT_EQ(c->lookup(15, nullptr, kField), 200);
}

// Random hits, ranges, part weights and score tables: both lookups of a
// flat and a two-step cache agree with the model.
TEST(DastFlexCache, LookupsAgreeWithThePlainModel) {
  std::mt19937 rng(23);
  for (Large n : {Large(1000), Large(600000)}) {
    for (int round = 0; round < 20; ++round) {
      CachePtr c(new DastFlexCache(n));
      DastDynFlexCache dyn(n, 12);
      Model m;
      std::vector<Large> bids;
      for (int i = 0; i < 30; ++i) bids.push_back(rng() % n);
      bids.push_back(n - 1);
      for (int i = 0; i < 150; ++i) {
        Large b = bids[rng() % bids.size()];
        Hit h{(int)(rng() % 256), (int)(rng() % 12), (int)(rng() % 5)};
        if (rng() % 4 == 0) {
          dyn.insert(b, h.qual, h.pos, h.len);
          m.dyn[b].insert(m.dyn[b].begin(), h);
        } else {
          ASSERT_EQ(c->insert(b, h.qual, h.pos, h.len), 1);
          m.hits[b].insert(m.hits[b].begin(), h);
        }
      }
      for (int i = 0; i < 4; ++i) {
        Large from = rng() % n, to = from + rng() % 50;
        int q = (int)(rng() % 256), pos = (int)(rng() % 16);
        c->add_range(from, to, q, pos);
        m.ranges.insert(m.ranges.begin(), {from, to, q, pos});
        bids.push_back(from);
      }
      TeraRescale r;
      int v = (int)(rng() % 3) - 1;
      for (int q = 0; q < 256; ++q) r.rescaledValues[q] = v += (int)(rng() % 3);
      for (int probe = 0; probe < 40; ++probe) {
        uint32_t pw[16];
        for (uint32_t& w : pw) {
          int kind = (int)(rng() % 3);
          w = kind == 0 ? 0 : word(kind == 1 ? kField : kOtherField, (int)(rng() % 3000));
        }
        int weight = 1 + (int)(rng() % 20);
        Large b = bids[rng() % bids.size()];
        for (bool with_dyn : {false, true}) {
          Mask mask = 0;
          Model::Best want = m.lookup(b, pw, weight, r, with_dyn);
          int got = c->lookup(b, &mask, pw, weight, with_dyn ? &dyn : nullptr, &r, kField);
          ASSERT_EQ(got, want.qual) << "n " << n << " base id " << b;
          if (want.qual > 0) {
            ASSERT_EQ(mask, want.mask) << b;
          }
          ASSERT_EQ(c->lookup(b, with_dyn ? &dyn : nullptr, kField), m.plain(b, with_dyn)) << b;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- merging

TEST(DastFlexCache, MergeTakesTheOtherHitsAsCopies) {
  std::mt19937 rng(5);
  for (Large n : {Large(300), Large(520000)}) {
    CachePtr a(new DastFlexCache(n));
    CachePtr b(new DastFlexCache(n));
    std::map<Large, Hits> ma, mb;
    for (int i = 0; i < 400; ++i) {
      // Base ids spread so that the two-step kind has blocks only one side holds.
      Large bid = (Large)((rng() % 40) * (n / 40));
      Hit h{(int)(rng() % 256), (int)(rng() % 3), 1 + (int)(rng() % 2)};
      bool left = rng() % 2;
      (left ? a : b)->insert(bid, h.qual, h.pos, h.len);
      auto& l = (left ? ma : mb)[bid];
      l.insert(l.begin(), h);
    }
    ASSERT_EQ(a->merge(b.get()), 0);
    for (Large bid = 0; bid < n; bid += n / 40) {
      EXPECT_EQ(list_of(a->get_list(bid)), merge_model(ma[bid], mb[bid])) << bid;
      EXPECT_EQ(list_of(b->get_list(bid)), mb[bid]) << bid;
    }
    // The other cache stays whole after this one is gone.
    a.reset();
    for (Large bid = 0; bid < n; bid += n / 40) EXPECT_EQ(list_of(b->get_list(bid)), mb[bid]);
    // Merging with itself changes nothing.
    ASSERT_EQ(b->merge(b.get()), 0);
    for (Large bid = 0; bid < n; bid += n / 40) EXPECT_EQ(list_of(b->get_list(bid)), mb[bid]);
  }
}

TEST(DastFlexCache, MergeOfDifferentLayoutsIsRefused) {
  CachePtr flat(new DastFlexCache(1000));
  CachePtr flat2(new DastFlexCache(999));
  CachePtr two(new DastFlexCache(500000));
  CachePtr two2(new DastFlexCache(600000));
  flat2->insert(3, 100, 0, 1);
  two2->insert(3, 100, 0, 1);
  ScopedCollect collect;
  EXPECT_EQ(flat->merge(flat2.get()), -1);
  EXPECT_EQ(flat->merge(two.get()), -1);
  EXPECT_EQ(two->merge(two2.get()), -1);
  EXPECT_TRUE(collect.collect.has("this->intArrayCache->merge(other->intArrayCache"));
  EXPECT_EQ(collect.collect.errors(), 3);
  EXPECT_EQ(flat->get_list(3), nullptr);
  EXPECT_EQ(two->get_list(3), nullptr);
  EXPECT_EQ(flat->merge(nullptr), 0);
}

// ---------------------------------------------------------------- lifetime

TEST(DastFlexCache, ReferencesKeepTheCache) {
  bool query_deleted = false, fetcher_deleted = false;
  DastFlexCache* c = new DastFlexCache(10);
  auto* q = new FakeQuery();
  q->deleted = &query_deleted;
  c->cache_query(q, 0, 1, "x", 0);
  auto* f = new FakeFetcher();
  f->deleted = &fetcher_deleted;
  c->set_str_fetcher(f);
  c->insert(1, 50, 0, 1);
  EXPECT_EQ(c->reference(), c);
  EXPECT_EQ(c->destroy(), 1);
  EXPECT_EQ(list_of(c->get_list(1)), (Hits{{50, 0, 1}}));
  EXPECT_FALSE(query_deleted);
  EXPECT_EQ(c->destroy(), 0);
  EXPECT_TRUE(query_deleted);
  EXPECT_TRUE(fetcher_deleted);
}

TEST(DastFlexCache, SharedQueryNodesOutliveOneHolder) {
  bool deleted = false;
  DastFlexCache* c = new DastFlexCache(10);
  auto* q = new FakeQuery();
  q->deleted = &deleted;
  c->cache_query(q, 0, 1, "x", 0);
  c->cache_query(new FakeQuery(), 1, 1, "y", 0);
  QueryCache* older = c->queryList->nextQuery;
  ++older->refCount;  // a second holder of the older node
  c->destroy();
  EXPECT_FALSE(deleted);
  QueryCache::drop(older);
  EXPECT_TRUE(deleted);
}

// ---------------------------------------------------------------- detection queries

TEST(DastFlexCache, QueriesAreEvaluatedLazilyWithTheirPenalty) {
  CachePtr c(new DastFlexCache(100));
  c->set_str_fetcher(new FakeFetcher());
  auto* q = new FakeQuery();
  q->byId = {{5, 200}, {6, 15}};
  c->cache_query(q, 1, 2, "smth", 20);
  TeraRescale r = identity();
  uint32_t pw[4] = {0};
  Mask mask = 0;
  // Without a dynamic cache the queries are not asked.
  EXPECT_EQ(c->lookup(5, &mask, pw, 10, nullptr, &r, kField), -1);
  EXPECT_EQ(c->lookup(5, nullptr, kField), -1);
  EXPECT_EQ(q->calls, 0);

  DastDynFlexCache dyn(100, 4);
  EXPECT_EQ(c->lookup(5, &mask, pw, 10, &dyn, &r, kField), 180);
  EXPECT_EQ(mask, Mask(0b110));
  EXPECT_EQ(q->calls, 1);
  EXPECT_EQ(list_of(dyn.lookup(5)), (Hits{{180, 1, 2}}));
  // The recorded hit answers the next lookups.
  EXPECT_EQ(c->lookup(5, &mask, pw, 10, &dyn, &r, kField), 180);
  EXPECT_EQ(c->lookup(5, &dyn, kField), 180);
  EXPECT_EQ(q->calls, 1);
  // The re-evaluation graph holds the hit as "string|query".
  TeraScanGraph::Edge* e = dyn.get_graph()->get_edge(1, 3, kField, 0, 0);
  ASSERT_NE(e, nullptr);
  const TeraCand* cand = e->get_result()->candGroups->candList;
  EXPECT_STREQ(cand->get_string(), "v5|smth");
  EXPECT_TRUE(cand->is_frequent());

  // 15 - 20 records nothing and changes nothing.
  EXPECT_EQ(c->lookup(6, &mask, pw, 10, &dyn, &r, kField), -1);
  EXPECT_EQ(c->lookup(6, &dyn, kField), -1);
  EXPECT_EQ(dyn.lookup(6), nullptr);
}

TEST(DastFlexCache, QueriesCompareStringsWhenIdsCannotBeCompared) {
  CachePtr c(new DastFlexCache(100));
  c->set_str_fetcher(new FakeFetcher());
  auto* q = new FakeQuery();
  q->comparesIds = false;
  q->byString = {{"v9", 240}};
  c->cache_query(q, 0, 1, "v9", 0);
  DastDynFlexCache dyn(100, 2);
  EXPECT_EQ(c->lookup(9, &dyn, kField), 240);
  EXPECT_EQ(list_of(dyn.lookup(9)), (Hits{{240, 0, 1}}));
  EXPECT_EQ(c->lookup(8, &dyn, kField), -1);
}

TEST(DastFlexCache, AQueryHitOnHeavierPositionsIsRecordedButNotTaken) {
  CachePtr c(new DastFlexCache(100));
  auto* q = new FakeQuery();
  q->byId = {{5, 100}};
  c->cache_query(q, 0, 2, "x", 0);
  TeraRescale r = identity();
  uint32_t pw[4] = {0, word(kOtherField, 1000), 0, 0};  // weight x value = 1,000
  DastDynFlexCache dyn(100, 4);
  Mask mask = 0;
  EXPECT_EQ(c->lookup(5, &mask, pw, 10, &dyn, &r, kField), -1);
  EXPECT_EQ(list_of(dyn.lookup(5)), (Hits{{100, 0, 2}}));
  pw[1] = word(kOtherField, 999);
  EXPECT_EQ(c->lookup(5, &mask, pw, 10, &dyn, &r, kField), 100);
  EXPECT_EQ(mask, Mask(0b11));
}

// ---------------------------------------------------------------- dynamic cache

TEST(DastDynFlexCache, MergeAppendsTheOtherListsInBaseIdOrder) {
  DastDynFlexCache a(100, 3), b(100, 3);
  a.insert(1, 10, 0, 1);
  b.insert(1, 20, 1, 1);
  b.insert(1, 30, 2, 1);
  b.insert(7, 40, 0, 2);
  ASSERT_EQ(a.merge(&b), 0);
  EXPECT_EQ(list_of(a.lookup(1)), (Hits{{10, 0, 1}, {30, 2, 1}, {20, 1, 1}}));
  EXPECT_EQ(list_of(a.lookup(7)), (Hits{{40, 0, 2}}));
  EXPECT_EQ(b.lookup(1), nullptr);
  EXPECT_EQ(b.lookup(7), nullptr);
  // b's entries now live in a's memory; b starts over.
  b.insert(1, 50, 0, 1);
  EXPECT_EQ(list_of(b.lookup(1)), (Hits{{50, 0, 1}}));
  EXPECT_EQ(a.merge(&a), 0);
  EXPECT_EQ(list_of(a.lookup(7)), (Hits{{40, 0, 2}}));
}

TEST(DastDynFlexCache, MergeBackKeepsTheBetterOfEqualHits) {
  CachePtr c(new DastFlexCache(50));
  c->insert(3, 180, 2, 3);
  {
    DastDynFlexCache dyn(50, 5);
    dyn.insert(3, 200, 2, 3);
    dyn.insert(3, 90, 0, 1);
    dyn.insert(49, 70, 4, 1);
    dyn.insert(50, 70, 4, 1);  // beyond the field cache: not kept there
    ASSERT_EQ(dyn.merge_back_cache(c.get()), 0);
    EXPECT_EQ(dyn.lookup(3), nullptr);
  }
  // The field cache holds copies; the dynamic cache is gone.
  EXPECT_EQ(list_of(c->get_list(3)), (Hits{{90, 0, 1}, {200, 2, 3}}));
  EXPECT_EQ(list_of(c->get_list(49)), (Hits{{70, 4, 1}}));
}

TEST(DastDynFlexCache, CloneStartsEmptyWithTheGraphLayout) {
  DastDynFlexCache dyn(77, 4);
  EXPECT_EQ(dyn.get_graph()->get_num_nodes(), 5);
  ASSERT_EQ(dyn.insert(2, 150, 1, 2, "val", "qu", kField), 0);
  std::unique_ptr<DastDynFlexCache> copy(dyn.clone());
  EXPECT_EQ(copy->maxEntryIdx, 77u);
  EXPECT_EQ(copy->get_graph()->get_num_nodes(), 5);
  EXPECT_EQ(copy->lookup(2), nullptr);
  EXPECT_EQ(copy->get_graph()->get_edge(1, 3, kField, 0, 0), nullptr);
  EXPECT_NE(copy->get_graph(), dyn.get_graph());
}

TEST(DastDynFlexCache, RecordedHitsNeedAnEdgeInsideTheGraph) {
  DastDynFlexCache dyn(10, 2);  // nodes 0..2
  ScopedCollect collect;
  EXPECT_EQ(dyn.insert(1, 100, 1, 5, "a", "b", kField), -1);
  EXPECT_EQ(dyn.lookup(1), nullptr);
  EXPECT_EQ(collect.collect.errors(), 1);
  // Two hits of one span and origin share an edge; a null string reads so.
  EXPECT_EQ(dyn.insert(1, 200, 0, 2, nullptr, "b", kField), 0);
  EXPECT_EQ(dyn.insert(2, 220, 0, 2, "", "b", kField), 0);
  EXPECT_EQ(list_of(dyn.lookup(2)), (Hits{{220, 0, 2}}));
  TeraScanGraph::Edge* e = dyn.get_graph()->get_edge(0, 2, kField, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_next(), nullptr);
  std::set<std::string> reps;
  for (const TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c; c = c->nextCand) reps.insert(c->get_string());
  EXPECT_EQ(reps, (std::set<std::string>{"%%%UNDEF%%%|b", "-BLANK-|b"}));
}

TEST(DastDynFlexCache, GraphMergesIntoAnotherGraph) {
  DastDynFlexCache dyn(10, 2);
  ASSERT_EQ(dyn.insert(1, 200, 0, 1, "a", "q", kField), 0);
  TeraScanGraph* target = new TeraScanGraph(0, nullptr, 128, 100, 255, 0);
  target->init(3);
  EXPECT_EQ(dyn.merge_back_graph(target), 3);
  TeraScanGraph::Edge* e = target->get_edge(0, 1, kField, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->get_result()->candGroups->candList->get_string(), "a|q");
  // The dynamic cache still owns a usable graph.
  EXPECT_EQ(dyn.insert(2, 90, 1, 1, "b", "q", kField), 0);
  target->unref();
}

// ---------------------------------------------------------------- flexform resolution

TEST(DastFlexCache, FlexformResolutionOfAnAdvancedFieldCachesBaseIds) {
  DastBaseField f;
  make_advanced(&f, {"", "alpha", "beta", "gamma"}, {{1}, {2}, {1}, {3}});
  CachePtr c(new DastFlexCache(f.get_all_base_ids()));
  TeraResult* r = new TeraResult("alpha", 0, 100, 255, nullptr);
  r->add(255, new TeraCand((Large)1, r->attach("alpha")));
  r->add(200, new TeraCand((Large)3, r->attach("gamma")));
  ASSERT_EQ(f.fs_resolve(&r, c.get(), 2, 4, 0), 0);
  EXPECT_TRUE(r->is_resolved());
  EXPECT_EQ(list_of(c->get_list(1)), (Hits{{255, 2, 2}}));
  EXPECT_EQ(list_of(c->get_list(3)), (Hits{{200, 2, 2}}));
  EXPECT_EQ(c->get_list(2), nullptr);
  delete r;

  // A span the entries cannot hold fails the call; the result is resolved.
  ScopedCollect collect;
  r = new TeraResult("beta", 0, 100, 255, nullptr);
  r->add(255, new TeraCand((Large)2, r->attach("beta")));
  EXPECT_EQ(f.fs_resolve(&r, c.get(), 3, 1, 0), -1);
  EXPECT_TRUE(r->is_resolved());
  EXPECT_EQ(c->get_list(2), nullptr);
  EXPECT_EQ(collect.collect.errors(), 2);
  delete r;
}

TEST(DastFlexCache, FlexformResolutionOfABasicFieldCachesTheUnresolvedIds) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* id = b->get_base_field(3);
  for (int amortized : {0, 1}) {
    CachePtr c(new DastFlexCache(id->get_all_base_ids()));
    TeraResult* r = new TeraResult("x5", 0, 100, 255, nullptr);
    r->add(230, new TeraCand((Large)8, r->attach("x5")));
    r->add(200, TeraCand::create_frequent_cand(r->attach("k")));
    ASSERT_EQ(id->fs_resolve(&r, c.get(), 0, 1, amortized), 0);
    EXPECT_TRUE(r->is_resolved());
    if (amortized) {
      EXPECT_EQ(c->get_list(8), nullptr);
    } else {
      EXPECT_EQ(list_of(c->get_list(8)), (Hits{{230, 0, 1}}));
    }
    delete r;
  }
  b->destroy();
}
