// Hit lists and context lists: event streams of every kind, views, context
// starts, the heap order, and a merge of random candidates of every kind
// against a plain per-record weight count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_fake_field_ext.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace {

using Ids = std::vector<Large>;
using Events = std::vector<std::pair<Large, int>>;
constexpr Large NONE = HitList::NO_RECORD;

struct MapRef {
  DastInfoMap* map;
  explicit MapRef(DastInfoMap* m) : map(m) {}
  ~MapRef() {
    if (map) map->unref();
  }
  MapRef(const MapRef&) = delete;
  MapRef& operator=(const MapRef&) = delete;
  DastInfoMap* get() const { return map; }
};

struct ListDel {
  void operator()(HitList* l) const { delete l; }
};
using ListPtr = std::unique_ptr<HitList, ListDel>;

void fill(DastInterval* runs, const Ids& borders) {
  for (Large b : borders) runs->add(b, 1);
}

// Collects the events of the default reporter while it lives.
class CaptureDefault : public ZodReporter {
public:
  std::vector<std::string> events;
  CaptureDefault() : previous(ZodReporter::use_default()) { set_as_default(); }
  ~CaptureDefault() override { previous->set_as_default(); }
  int event_func(const char* text, const char* code) override {
    events.push_back(std::string(code) + " " + text);
    return 0;
  }
  int report_func(const char*) override { return 0; }

private:
  ZodReporter* previous;
};

// Instant entries with record ranges from a table.
class RangeExt : public FakeFieldExt {
public:
  std::map<Large, std::pair<Large, Large>> ranges;
  Large get_start_record_id(Large e) const override {
    auto it = ranges.find(e);
    return it == ranges.end() ? NONE : it->second.first;
  }
  Large get_end_record_id(Large e) const override {
    auto it = ranges.find(e);
    return it == ranges.end() ? NONE : it->second.second;
  }
};

// Every event of a list: (record, weight change), one flag word.
Events drain(HitList* l, Mask* flags = nullptr) {
  Mask own = 0;
  if (!flags) flags = &own;
  Events ev;
  for (int guard = 0; l->nextRecord != NONE && guard < 100000; ++guard) {
    Large r = l->nextRecord;
    ev.emplace_back(r, l->promote(flags));
  }
  return ev;
}

HitList* make(const TeraCand& c, Large offset, const DastInfoMap* map,
              const DastInstantFieldExt* ext, int true_single, int weight = 7, Mask flag = 1) {
  return HitList::make_hit_iterator(&c, offset, map, ext, 200, weight, flag, 0, 0, 3, true_single,
                                    false);
}

// ------------------------------------------------------------ event tables

TEST(HitListEvents, StreamsOfEveryKind) {
  DastInterval runs;
  fill(&runs, {0, 1, 5, 9, 12, 20});  // entries 1..4: [1,5) [5,9) [9,12) [12,20)
  MapRef coarser(DastInfoMap::make_interval_map(&runs));
  MapRef offset(DastInfoMap::make_offset_map(10));
  DastInterval fine;
  fill(&fine, {0, 1, 3, 6, 8});  // FINER: record r covers entries [b[r], b[r+1])
  MapRef finer(DastInfoMap::make_map(&fine, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC,
                                     DastInfoMap::FINER));
  RangeExt ext;
  ext.ranges = {{5, {30, 33}}, {6, {33, 35}}, {8, {40, 41}}};

  static const Large one5[] = {5};
  static const Large three[] = {3, 12, 25};
  static const Large repeats[] = {3, 3, 5, 6, 6};
  static const Large entries[] = {2, 2, 4};
  static const Large mixed[] = {3, 5, 8};
  static const Large instant[] = {6, 8};
  static const Large groups[] = {0, 2, 4, 10, 12};
  static const Large groups3[] = {0, 2, 4, 10, 12, 20, 30};
  static const Large similar[] = {1, 2, 4};
  static const Large finer_ids[] = {1, 2, 3, 6, 7};
  static const Large odd_group[] = {0, 2, 4, 9};

  struct Case {
    const char* name;
    std::function<HitList*()> build;
    Large viewFirst, viewEnd;  // NONE: no view
    Events events;
  };
  std::vector<Case> cases = {
      {"single id 5 at offset 100",
       [&] { return make(TeraCand(1, one5, "a"), 100, nullptr, nullptr, 0); }, NONE, NONE,
       {{105, 7}, {106, -7}}},
      {"view 10..20 over 3 12 25",
       [&] { return make(TeraCand(3, three, "a"), 0, nullptr, nullptr, 0); }, 10, 20,
       {{12, 7}, {13, -7}}},
      {"repeated ids weigh once per record",
       [&] { return make(TeraCand(5, repeats, "a"), 0, nullptr, nullptr, 0); }, NONE, NONE,
       {{3, 7}, {4, -7}, {5, 7}, {6, -7}, {6, 7}, {7, -7}}},
      {"point events once per record",
       [&] { return make(TeraCand(5, repeats, "a"), 0, nullptr, nullptr, 1); }, NONE, NONE,
       {{3, 7}, {5, 0}, {6, 0}}},
      {"interval 5..9 viewed 7..8",
       [&] { return make(TeraCand(3, entries, "a"), 0, coarser.get(), nullptr, 0); }, 7, 8,
       {{7, 7}, {8, -7}}},
      {"interval entries, repeated entry skipped",
       [&] { return make(TeraCand(3, entries, "a"), 0, coarser.get(), nullptr, 0); }, NONE, NONE,
       {{5, 7}, {9, -7}, {12, 7}, {20, -7}}},
      {"main and instant entries",
       [&] { return make(TeraCand(3, mixed, "a"), 0, coarser.get(), &ext, 0); }, NONE, NONE,
       {{9, 7}, {12, -7}, {30, 7}, {33, -7}, {40, 7}, {41, -7}}},
      {"instant entries only, viewed",
       [&] { return make(TeraCand(2, instant, "a"), 0, coarser.get(), &ext, 0); }, 34, 100,
       {{34, 7}, {35, -7}, {40, 7}, {41, -7}}},
      {"group walks every range",
       [&] { return make(TeraCand(5, groups, "a"), 0, nullptr, nullptr, 0); }, NONE, NONE,
       {{2, 7}, {4, -7}, {10, 7}, {12, -7}}},
      {"group view cuts the outer ranges",
       [&] { return make(TeraCand(7, groups3, "a"), 0, nullptr, nullptr, 0); }, 3, 25,
       {{3, 7}, {4, -7}, {10, 7}, {12, -7}, {20, 7}, {25, -7}}},
      {"group with an unpaired last border",
       [&] { return make(TeraCand(4, odd_group, "a"), 0, nullptr, nullptr, 0); }, NONE, NONE,
       {{2, 7}, {4, -7}}},
      {"always-hits candidate under a view",
       [&] {
         std::unique_ptr<TeraCand> c(TeraCand::create_always_hits_cand("all"));
         return make(*c, 0, nullptr, nullptr, 0);
       },
       5, 9, {{5, 7}, {9, -7}}},
      {"similar map shifts entries",
       [&] { return make(TeraCand(3, similar, "a"), 0, offset.get(), nullptr, 0); }, NONE, NONE,
       {{11, 7}, {12, -7}, {12, 7}, {13, -7}, {14, 7}, {15, -7}}},
      {"finer map: entries of one record weigh once",
       [&] { return make(TeraCand(5, finer_ids, "a"), 0, finer.get(), nullptr, 0); }, NONE, NONE,
       {{1, 7}, {2, -7}, {2, 7}, {3, -7}, {3, 7}, {4, -7}}},
      {"finer map, point events, viewed",
       [&] { return make(TeraCand(5, finer_ids, "a"), 0, finer.get(), nullptr, 1); }, 2, 4,
       {{2, 7}, {3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListPtr l(c.build());
    ASSERT_TRUE(l);
    if (c.viewFirst != NONE) {
      EXPECT_EQ(l->set_view(c.viewFirst, c.viewEnd), c.events.empty() ? 0 : 1);
    }
    EXPECT_EQ(drain(l.get()), c.events);
    EXPECT_EQ(l->nextRecord, NONE);
  }
}

TEST(HitListEvents, FilterAndTrueSingleChooseTheKind) {
  static const Large ids[] = {4, 9};
  TeraCand c(2, ids, "a");
  struct Row {
    int trueSingle;
    bool filter;
    int bias;
  } rows[] = {{0, false, 0}, {1, false, 1}, {1, true, 0}};
  for (const Row& r : rows) {
    ListPtr l(HitList::make_hit_iterator(&c, 0, nullptr, nullptr, 200, 1, 1, 0, 0, 0,
                                         r.trueSingle, r.filter));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->sortBias, r.bias);
  }
}

TEST(HitListEvents, SameQueryBitWeighsOnce) {
  static const Large a[] = {4, 8};
  static const Large b[] = {4};
  TeraCand ca(2, a, "a"), cb(1, b, "b");
  ListPtr l1(make(ca, 0, nullptr, nullptr, 0, 5, 2));
  ListPtr l2(make(cb, 0, nullptr, nullptr, 0, 5, 2));
  Mask flags = 0;
  EXPECT_EQ(l1->promote(&flags), 5);
  EXPECT_EQ(l2->promote(&flags), 0);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(l1->get_weight(0), -5);
  EXPECT_EQ(l1->promote(&flags), -5);  // the first end clears the bit
  EXPECT_EQ(l2->promote(&flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(l1->get_weight(0), 5);
}

TEST(HitListEvents, SkipPassesTheHitWithoutTouchingFlags) {
  static const Large ids[] = {3, 8, 20};
  TeraCand c(3, ids, "a");
  ListPtr l(make(c, 0, nullptr, nullptr, 0, 4, 1));
  Large cs = 10;
  l->skip(&cs);
  EXPECT_EQ(l->nextRecord, 20u);
  EXPECT_EQ(l->nextEnd, 21u);
  Mask flags = 0;
  EXPECT_EQ(l->promote(&flags), 4);
  EXPECT_EQ(flags, 1u);
}

TEST(HitListEvents, UnknownLevelWarnsAndAnswersNull) {
  MapRef m(DastInfoMap::make_offset_map(0));
  m.get()->fieldLevel = static_cast<DastInfoMap::FieldLevel>(3);
  static const Large ids[] = {1, 2};
  TeraCand c(2, ids, "a");
  CaptureDefault cap;
  EXPECT_EQ(make(c, 0, m.get(), nullptr, 0), nullptr);
  ASSERT_EQ(cap.events.size(), 1u);
  EXPECT_NE(cap.events[0].find("Unexpected list configuration for HitList::make_hit_iterator"),
            std::string::npos);
  EXPECT_EQ(cap.events[0].rfind("wQELT", 0), 0u);
}

TEST(HitListEvents, FieldAndStaticFactories) {
  static const Large ids[] = {3, 4};
  TeraCand c(2, ids, "a");
  c.shiftVal = 10;
  int n = -1;
  ListPtr s(DastBaseFieldRecall::create_hitlist_static(&n, &c, 200, 3, 1, 0, 0, 0, 0, false));
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(drain(s.get()), (Events{{13, 3}, {14, -3}, {14, 3}, {15, -3}}));
  DastBaseField field;
  ListPtr f(field.create_hitlist(&n, &c, 200, 3, 1, 0, 0, 0, 0, false));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->nextRecord, 13u);
  TeraCand unresolved(5, nullptr, "u");  // entries only, no ids to walk
  EXPECT_EQ(field.create_hitlist(&n, &unresolved, 200, 3, 1, 0, 0, 0, 0, false), nullptr);
  EXPECT_EQ(n, 0);
  TeraCand empty(0, nullptr, "e");
  EXPECT_EQ(DastBaseFieldRecall::create_hitlist_static(&n, &empty, 200, 3, 1, 0, 0, 0, 0, false),
            nullptr);
  EXPECT_EQ(n, 0);
}

// ------------------------------------------------------------ context lists

TEST(ContextList, StartsAfterEachEnd) {
  static const Large from_to[] = {2, 5, 9, 12};
  static const Large single[] = {3, 4, 8};
  struct Case {
    const char* name;
    DastInfoList list;
    Events events;
    Ids starts;  // context start after each end
  } cases[] = {
      {"ranges", DastInfoList(4, from_to, true), {{2, 1}, {5, -1}, {9, 1}, {12, -1}}, {9, HitList::SIDE_RECORD}},
      {"single ids", DastInfoList(3, single, false),
       {{3, 1}, {4, -1}, {4, 1}, {5, -1}, {8, 1}, {9, -1}}, {4, 8, HitList::SIDE_RECORD}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListPtr l(HitList::make_context_list(&c.list));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->sortBias, 2);
    EXPECT_EQ(l->origQuality, 255);
    Events ev;
    Ids starts;
    Mask flags = 0;
    Large cs = 0;
    while (l->nextRecord != NONE) {
      Large r = l->nextRecord;
      int w = l->promote(&flags, &cs);
      ev.emplace_back(r, w);
      if (w < 0) starts.push_back(cs);
    }
    EXPECT_EQ(ev, c.events);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(flags, 0u);
  }
  DastInfoList unset;
  EXPECT_EQ(HitList::make_context_list(&unset), nullptr);
  EXPECT_EQ(HitList::make_context_list(nullptr), nullptr);
}

TEST(ContextList, ReferenceRunsBecomeRanges) {
  static const Large borders[] = {0, 1, 4, 9, 15};
  static const Large runs[] = {1, 3};
  DastInfoList ref(2, runs, borders);
  ListPtr l(HitList::make_context_list(&ref));
  ASSERT_TRUE(l);
  EXPECT_EQ(drain(l.get()), (Events{{1, 1}, {4, -1}, {9, 1}, {15, -1}}));
}

TEST(ContextList, SingleListsSkipToTheContextStart) {
  static const Large ctx[] = {2, 4, 20, 30};
  DastInfoList context(4, ctx, true);
  static const Large ids[] = {1, 3, 5, 6, 7, 25, 40};
  TeraCand c(7, ids, "a");
  ListPtr cl(HitList::make_context_list(&context));
  ListPtr hl(make(c, 0, nullptr, nullptr, 0, 1, 1));
  Mask flags = 0;
  Large cs = 0;
  // Drive by record order; after the first context end, ids 5..7 are
  // passed (40 is met before the context list ends at 30).
  std::vector<Large> seen;
  for (int guard = 0; guard < 100; ++guard) {
    HitList* next = HitList::cmp(cl.get(), hl.get()) < 0 ? cl.get() : hl.get();
    if (next->nextRecord == NONE) next = next == cl.get() ? hl.get() : cl.get();
    if (next->nextRecord == NONE) break;
    if (next == hl.get() && hl->nextEnd != NONE) seen.push_back(hl->nextRecord);
    next->promote(&flags, &cs);
  }
  EXPECT_EQ(seen, (Ids{1, 3, 25, 40}));
}

// -------------------------------------------------------------- heap order

TEST(HitListOrder, EndsBeforeStartsThenKindAndQuality) {
  static const Large a[] = {5};
  static const Large b[] = {4};
  TeraCand ca(1, a, "a"), cb(1, b, "b");
  ListPtr start(make(ca, 0, nullptr, nullptr, 0));
  ListPtr inside(make(cb, 0, nullptr, nullptr, 0));
  Mask f = 0;
  inside->promote(&f);  // now ends at 5
  EXPECT_LT(HitList::cmp(inside.get(), start.get()), 0);
  EXPECT_GT(HitList::cmp(start.get(), inside.get()), 0);
  ListPtr point(make(ca, 0, nullptr, nullptr, 1));
  EXPECT_LT(HitList::cmp(point.get(), start.get()), 0);  // higher kind rank first
  ListPtr better(HitList::make_hit_iterator(&ca, 0, nullptr, nullptr, 250, 7, 1, 0, 0, 3, 0, false));
  EXPECT_LT(HitList::cmp(better.get(), start.get()), 0);
  ListPtr twin(make(ca, 0, nullptr, nullptr, 0));
  int c1 = HitList::cmp(start.get(), twin.get()), c2 = HitList::cmp(twin.get(), start.get());
  EXPECT_NE(c1, 0);
  EXPECT_EQ(c1, -c2);
  EXPECT_EQ(HitList::cmp(start.get(), start.get()), 0);
}

// ------------------------------------------- random merge against a count

struct Source {
  ListPtr list;
  std::function<HitList*()> build;  // a twin of the list
  int kind = 0;
  Large viewFirst = NONE, viewEnd = NONE;
  bool point;
  std::set<Large> records;  // what the candidate covers, inside its view
};

class HitListMerge : public ::testing::TestWithParam<int> {};

TEST_P(HitListMerge, RunningWeightMatchesPlainCount) {
  std::mt19937 rng(GetParam());
  const Large N = 3000;
  auto rnd = [&](Large lo, Large hi) { return std::uniform_int_distribution<Large>(lo, hi)(rng); };

  // Record runs [1, N) of a COARSER field; instant entries after them.
  Ids borders = {0, 1};
  while (borders.back() < N - 40) borders.push_back(borders.back() + rnd(1, 12));
  Large num_main = (Large)borders.size() - 1;  // entries 0..num_main-1
  DastInterval runs;
  fill(&runs, borders);
  MapRef coarser(DastInfoMap::make_interval_map(&runs));
  RangeExt ext;
  Large rec = borders.back();
  for (Large e = num_main; rec + 6 < N; ++e) {
    Large len = rnd(1, 5);
    ext.ranges[e] = {rec, rec + len};
    rec += len + rnd(0, 2);
  }
  Large num_inst = (Large)ext.ranges.size();
  Large off = rnd(0, 50);
  MapRef similar(DastInfoMap::make_offset_map((int)off));
  Ids fine_b = {0, 1};
  while (fine_b.size() < N / 2) fine_b.push_back(fine_b.back() + rnd(0, 3));
  DastInterval fine;
  fill(&fine, fine_b);
  MapRef finer(DastInfoMap::make_map(&fine, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC,
                                     DastInfoMap::FINER));

  std::vector<std::unique_ptr<Ids>> store;
  std::vector<std::unique_ptr<TeraCand>> cands;
  std::vector<std::unique_ptr<DastInfoList>> ctxs;
  std::vector<Source> sources;
  auto sorted_ids = [&](int n, Large lo, Large hi) {
    store.emplace_back(new Ids);
    Ids& v = *store.back();
    for (int i = 0; i < n; ++i) v.push_back(rnd(lo, hi));
    std::sort(v.begin(), v.end());  // repeats kept
    return &v;
  };
  int bit = 0;
  for (int k = 0; k < 40; ++k) {
    int kind = rnd(0, 9);
    int weight = (int)rnd(1, 9);
    Mask flag = rnd(0, 3) == 0 ? 0 : (Mask)1 << (bit++ % 64);
    Source s;
    s.point = false;
    if (kind <= 1) {  // single ids, range or point events
      Ids* v = sorted_ids((int)rnd(1, 60), 1, N - off - 1);  // a leading 0 would make a group
      cands.emplace_back(new TeraCand((int)v->size(), v->data(), "s"));
      s.point = kind == 1;
      s.build = [c = cands.back().get(), off, p = s.point, weight, flag] {
        return make(*c, off, nullptr, nullptr, p, weight, flag);
      };
      for (Large id : *v) s.records.insert(id + off);
    } else if (kind <= 4) {  // interval entries: main, main and instant, instant only
      Large lo = kind == 4 ? num_main : 1, hi = kind == 2 ? num_main - 1 : num_main + num_inst - 1;
      Ids* v = sorted_ids((int)rnd(1, 20), lo, hi);
      cands.emplace_back(new TeraCand((int)v->size(), v->data(), "i"));
      s.build = [c = cands.back().get(), m = coarser.get(), e = &ext, weight, flag] {
        return make(*c, 0, m, e, 0, weight, flag);
      };
      for (Large e : *v) {
        Large f, t;
        if (e < num_main) f = borders[e], t = borders[e + 1];
        else f = ext.ranges[e].first, t = ext.ranges[e].second;
        for (Large r = f; r < t; ++r) s.records.insert(r);
      }
    } else if (kind <= 6) {  // abstraction over SIMILAR or FINER, point events for kind 6
      bool fin = rnd(0, 1) == 1;
      Large hi = fin ? fine_b.back() - 1 : N - off - 1;
      Ids* v = sorted_ids((int)rnd(1, 30), 1, hi);
      cands.emplace_back(new TeraCand((int)v->size(), v->data(), "a"));
      s.point = kind == 6;
      s.build = [c = cands.back().get(), m = fin ? finer.get() : similar.get(), p = s.point,
                 weight, flag] { return make(*c, 0, m, nullptr, p, weight, flag); };
      for (Large e : *v) {
        if (!fin) {
          s.records.insert(e + off);
          continue;
        }
        Large r = (Large)(std::upper_bound(fine_b.begin(), fine_b.end(), e) - fine_b.begin()) - 1;
        s.records.insert(r);
      }
    } else if (kind == 7) {  // group ranges after a leading 0
      Ids* v = sorted_ids(2 * (int)rnd(1, 6), 1, N - 1);
      v->insert(v->begin(), 0);
      cands.emplace_back(new TeraCand((int)v->size(), v->data(), "g"));
      s.build = [c = cands.back().get(), weight, flag] {
        return make(*c, 0, nullptr, nullptr, 0, weight, flag);
      };
      for (size_t i = 1; i + 1 < v->size(); i += 2)
        for (Large r = (*v)[i]; r < (*v)[i + 1]; ++r) s.records.insert(r);
    } else {  // context lists, single ids or ranges
      bool ranges = kind == 9;
      Ids* v = sorted_ids(ranges ? 2 * (int)rnd(1, 6) : (int)rnd(1, 40), 0, N - 1);
      if (!ranges) v->erase(std::unique(v->begin(), v->end()), v->end());
      ctxs.emplace_back(new DastInfoList((int)v->size(), v->data(), ranges));
      s.build = [c = ctxs.back().get()] { return HitList::make_context_list(c); };
      if (ranges)
        for (size_t i = 0; i + 1 < v->size(); i += 2)
          for (Large r = (*v)[i]; r < (*v)[i + 1]; ++r) s.records.insert(r);
      else
        s.records.insert(v->begin(), v->end());
    }
    s.kind = kind;
    s.list.reset(s.build());
    ASSERT_TRUE(s.list) << "kind " << kind;
    s.list->set_unique_id((Large)k);
    if (rnd(0, 2) == 0) {  // a view on some lists
      Large a = rnd(0, N - 1), b = rnd(a, N);
      s.viewFirst = a;
      s.viewEnd = b;
      s.list->set_view(a, b);
      s.records.erase(s.records.begin(), s.records.lower_bound(a));
      s.records.erase(s.records.lower_bound(b), s.records.end());
    }
    sources.push_back(std::move(s));
  }

  // Each list alone covers its records.
  for (const Source& s : sources) {
    ListPtr twin(s.build());
    if (s.viewFirst != NONE) twin->set_view(s.viewFirst, s.viewEnd);
    std::set<Large> covered;
    Large start = NONE;
    for (const auto& [r, w] : drain(twin.get())) {
      if (s.point) {
        covered.insert(r);
      } else if (twin->nextEnd == NONE && start == NONE) {
        start = r;
      } else {
        for (Large x = start; x < r; ++x) covered.insert(x);
        start = NONE;
      }
      (void)w;
    }
    ASSERT_EQ(covered, s.records) << "kind " << s.kind;
  }

  std::vector<long> expect(N, 0), got(N, 0);
  for (const Source& s : sources)
    for (Large r : s.records) expect[r] += s.list->weightContrib;

  // The sweep: a heap ordered by cmp; range weights run, point weights stay
  // on their record.
  std::vector<HitList*> heap;
  std::map<HitList*, bool> is_point;
  for (Source& s : sources) {
    is_point[s.list.get()] = s.point;
    if (s.list->nextRecord != NONE) heap.push_back(s.list.get());
  }
  auto after = [](HitList* a, HitList* b) { return HitList::cmp(a, b) > 0; };
  std::make_heap(heap.begin(), heap.end(), after);
  Mask flags = 0;
  long running = 0;
  Large at = 0;
  std::vector<long> points(N, 0);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    HitList* l = heap.back();
    heap.pop_back();
    Large r = l->nextRecord;
    ASSERT_GE(r, at) << "events out of order";
    for (; at < r && at < N; ++at) got[at] = running;
    int w = l->promote(&flags);
    if (is_point[l]) {
      ASSERT_LT(r, N);
      points[r] += w;
      flags &= ~l->queryFlag;  // a point bit lives for its record only
    } else {
      running += w;
    }
    if (l->nextRecord != NONE) {
      heap.push_back(l);
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
  for (; at < N; ++at) got[at] = running;
  EXPECT_EQ(running, 0);
  for (Large r = 0; r < N; ++r) got[r] += points[r];
  for (Large r = 0; r < N; ++r) ASSERT_EQ(got[r], expect[r]) << "record " << r;
}

INSTANTIATE_TEST_SUITE_P(Seeds, HitListMerge, ::testing::Range(1, 21));

}  // namespace

namespace {

struct SkipState {
  Large next, end;
  int index;
  bool operator==(const SkipState&) const = default;
};

SkipState state_of(const HitList& l) { return {l.nextRecord, l.nextEnd, l.curIndex}; }

}  // namespace

// A jump ahead lands where a fresh view from the same record does: the first
// hit ending after it, cut to start there; a point list's at its first
// record not before the jump's, offset or not. Jumps short and long: a skip
// walks a few ids, then gallops.
TEST(HitListSkip, JumpsLandWhereAViewFromThereStarts) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const bool interval = round % 2 == 1;
    const Large offset = interval || round % 4 == 0 ? 0 : Large(rng() % 50);
    // Run borders of the records 0..n; the ids are runs (interval) or records.
    Ids borders{0};
    while (borders.back() < 600) borders.push_back(borders.back() + 1 + rng() % 9);
    Large n = borders.back();
    Ids ids;
    Large limit = interval ? Large(borders.size() - 1) : n;
    for (Large i = 0; i < limit; ++i)
      if (rng() % 4 == 0) ids.push_back(i);
    if (ids.empty()) ids.push_back(limit / 2);
    auto make = [&]() -> std::unique_ptr<HitList> {
      if (interval)
        return std::make_unique<HitListInterval>(ids.data(), int(ids.size()), borders.data(),
                                                 Large(borders.size()), 0);
      return std::make_unique<HitListSingle>(ids.data(), int(ids.size()), offset);
    };
    std::unique_ptr<HitList> walker = make();
    ASSERT_TRUE(walker->can_skip());
    Large at = 0;
    while (!walker->is_exhausted()) {
      at = walker->nextRecord + 1 + (rng() % 8 == 0 ? rng() % 400 : rng() % 40);
      walker->skip_to(at);
      std::unique_ptr<HitList> fresh = make();
      fresh->set_view(at, NONE);
      ASSERT_EQ(state_of(*walker), state_of(*fresh)) << "round " << round << " at " << at;
      if (!interval) {
        const auto next = std::find_if(ids.begin(), ids.end(), [&](Large id) { return id + offset >= at; });
        ASSERT_EQ(walker->nextRecord, next == ids.end() ? NONE : *next + offset) << "round " << round << " at " << at;
      }
      // Take the start, as the sweep would, before the next jump.
      Mask flags = 0;
      if (!walker->is_exhausted()) walker->promote(&flags);
    }
  }
}

// Ids on both sides of 2^31 (a skip compares them as unsigned, several at
// once): every jump lands on the first id not before it.
TEST(HitListSkip, JumpsOverIdsAcrossTheTopBitLandOnTheFirstIdNotBefore) {
  std::mt19937 rng(12);
  for (int round = 0; round < 40; ++round) {
    Ids ids;
    for (Large id = 0x7FFFFF00u; id < 0x80000200u; id += 1 + rng() % 6)
      ids.push_back(id);
    HitListSingle walker(ids.data(), int(ids.size()), 0);
    while (!walker.is_exhausted()) {
      const Large at = walker.nextRecord + 1 + Large(rng() % 8 == 0 ? rng() % 300 : rng() % 30);
      walker.skip_to(at);
      const auto next = std::find_if(ids.begin(), ids.end(), [&](Large id) { return id >= at; });
      ASSERT_EQ(walker.nextRecord, next == ids.end() ? NONE : *next) << "round " << round << " at " << at;
      Mask flags = 0;
      if (!walker.is_exhausted()) walker.promote(&flags);
    }
  }
}

// Up to sixteen ascending ids (repeats too) near 0, across 2^31 and up to
// 2^32 - 1, against bounds below, among, equal to and above them: every way
// this machine may skip answers the first id not below the bound, or hi, as
// a plain search does. The ids around the range would change the answer of
// one that looked before lo or past hi.
TEST(HitListSkip, EveryKernelFindsTheFirstIdNotBelow) {
  const std::vector<HitListFirstNotBelow> kernels = hitlist_first_not_below_kernels();
  ASSERT_FALSE(kernels.empty());
  std::mt19937 rng(31);
  const Large starts[] = {0, 0x7FFFFFF0u, 0xFFFFFFC0u};
  for (int round = 0; round < 4000; ++round) {
    const Large start = starts[round % 3];
    const int lo = int(rng() % 8), len = int(rng() % 17), hi = lo + len;
    Ids ids(size_t(hi) + 3, 0xFFFFFFFFu);
    ids[size_t(hi)] = 0;
    Large v = start;
    for (int i = lo; i < hi; ++i) {
      v += Large(rng() % 4);
      ids[size_t(i)] = v;
    }
    const Large among = len > 0 ? ids[size_t(lo + int(rng() % unsigned(len)))] : start;
    const Large picks[] = {0, 0xFFFFFFFFu, start, v + 1, among, among + 1};
    const Large bound = picks[rng() % 6];
    int want = lo;
    while (want < hi && ids[size_t(want)] < bound)
      ++want;
    for (size_t k = 0; k < kernels.size(); ++k)
      ASSERT_EQ(kernels[k](ids.data(), lo, hi, bound), want)
          << "kernel " << k << " round " << round << " lo " << lo << " hi " << hi << " bound " << bound;
  }
}

// A merged run list (entries ascending and distinct) starts a long skip at
// the entry the records left point to; it lands where the same list without
// that knowledge walks and gallops to, on long and short jumps, into long
// runs, inside a part's view, and with the unplaceable last border's entry at
// its end.
TEST(HitListSkip, MergedListsGuessAndLandWhereTheWalkDoes) {
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    Ids borders{0};
    const Large records = 2000 + rng() % 20000;
    // Short runs (or empty ones), and now and then a long one: a skip into
    // a long run ends at the entry the list stands at.
    while (borders.back() < records)
      borders.push_back(borders.back() + (rng() % 64 == 0 ? 500 + rng() % 3000 : round % 3 == 0 ? rng() % 2 : 1 + rng() % 4));
    const Large runs = Large(borders.size() - 1);
    // Dense, sparse, or clustered in a stretch of the runs.
    const int density = 2 + int(rng() % 30);
    const Large lo_run = round % 4 == 3 ? rng() % (runs / 2) : 0;
    Ids ids;
    for (Large e = lo_run; e < runs; ++e)
      if (rng() % density == 0) ids.push_back(e);
    if (round % 2 == 0) ids.push_back(runs);  // the last border's entry has no run
    if (ids.size() < 2) continue;
    const Large view_from = round % 5 == 0 ? borders[rng() % borders.size()] : 0;
    const Large view_end = round % 5 == 1 ? NONE : view_from + 1 + rng() % (records - view_from + 1);
    auto make = [&](bool ascend) {
      auto l = std::make_unique<HitListInterval>(ids.data(), int(ids.size()), borders.data(),
                                                 Large(borders.size()), round % 7 == 0 ? 5 : 0);
      l->entriesAscend = ascend;
      l->set_view(view_from, view_end);
      return l;
    };
    std::unique_ptr<HitListInterval> guesser = make(true), walker = make(false);
    ASSERT_EQ(state_of(*guesser), state_of(*walker));
    for (int jump = 0; !walker->is_exhausted() && jump < 400; ++jump) {
      const Large span = rng() % 3 == 0 ? records / 2 : rng() % 2 == 0 ? 400 : 12;
      const Large at = walker->nextRecord + Large(rng() % (span + 1));
      guesser->skip_to(at);
      walker->skip_to(at);
      ASSERT_EQ(state_of(*guesser), state_of(*walker)) << "round " << round << " at " << at;
      Mask flags = 0, same = 0;
      if (rng() % 2 == 0 && !walker->is_exhausted()) {
        walker->promote(&flags);
        guesser->promote(&same);
        ASSERT_EQ(state_of(*guesser), state_of(*walker)) << "round " << round << " after a start";
      }
    }
  }
}

// A list cut to its view ends its ids at the first one from its position on
// whose hit starts at or after the view's end (a plain scan tells), and
// delivers what it would have delivered uncut. An interval list's
// unplaceable entries (past the borders) count as after the view.
TEST(HitListView, CutEndsTheIdsAtTheViewAndChangesNoEvent) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const bool interval = round % 2 == 1;
    const Large offset = Large(rng() % 3) * 50;
    Ids borders{0};
    while (borders.back() < 400) borders.push_back(borders.back() + 1 + rng() % 7);
    const Large limit = interval ? Large(borders.size()) + 2 : borders.back();
    Ids ids;
    for (Large i = 0; i < limit; ++i)
      if (rng() % 3 == 0) ids.push_back(i);
    if (ids.empty()) ids.push_back(0);
    // The record the hit of ids[i] starts at; NONE for an unplaceable entry.
    auto start_of = [&](size_t i) {
      if (!interval) return offset + ids[i];
      return size_t(ids[i]) + 1 < borders.size() ? offset + borders[size_t(ids[i])] : NONE;
    };
    auto make = [&]() -> std::unique_ptr<HitList> {
      if (interval)
        return std::make_unique<HitListInterval>(ids.data(), int(ids.size()), borders.data(),
                                                 Large(borders.size()), offset);
      return std::make_unique<HitListSingle>(ids.data(), int(ids.size()), offset);
    };
    const Large first = Large(rng() % 500), end = first + Large(rng() % 300);
    std::unique_ptr<HitList> cut = make(), whole = make();
    cut->set_view(first, end);
    whole->set_view(first, end);
    Mask flags_cut = 0, flags_whole = 0;
    for (int steps = int(rng() % 4); steps > 0 && !cut->is_exhausted(); --steps) {
      cut->promote(&flags_cut);
      whole->promote(&flags_whole);
    }
    size_t want = size_t(cut->curIndex);
    while (want < ids.size() && start_of(want) < end) ++want;
    cut->cut_to_view();
    ASSERT_EQ(cut->maxIndex, int(want)) << "round " << round << " view " << first << ".." << end;
    ASSERT_EQ(drain(cut.get(), &flags_cut), drain(whole.get(), &flags_whole)) << "round " << round;
  }
}
