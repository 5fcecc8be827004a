// Context sorters: the key of a record or of a logical record from the
// entries of its base records, with context lists and limits, checked
// against a plain model over random groupings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"

using zod_test::ScopedCollect;

namespace {

using Ids = std::vector<Large>;
constexpr Large kNone = ContextSorter::NO_KEY;

// Logical record L stands for the base records groups[L]; `broken` makes
// the map answer nothing.
class GroupContextMap : public DastContextMap {
public:
  std::map<Large, Ids> groups;
  bool broken = false;
  DastInfoList* forward(DastInfoList*, ZodAttach*) override { return nullptr; }
  DastInfoList* reverse(DastInfoList* list, ZodAttach* at) override {
    if (broken) return nullptr;
    const Large* ids = nullptr;
    int n = list->get(&ids);
    std::set<Large> out;
    for (int i = 0; i < n; ++i)
      for (Large r : groups[ids[i]]) out.insert(r);
    Large* arr = (Large*)at->alloc(sizeof(Large) * (out.size() + 1));
    std::copy(out.begin(), out.end(), arr);
    return DastInfoList::create(at, DastInfoList((int)out.size(), arr, false));
  }
};

// Items of an entry from a table (a field without entry-to-base map).
class ItemMethod : public DastTestMethod {
public:
  std::map<Large, Ids> items;
  int get_items(Large id, Large** ids, ZodAttach* at) override {
    *ids = nullptr;
    auto it = items.find(id);
    if (it == items.end() || it->second.empty()) return 0;
    *ids = (Large*)at->alloc(sizeof(Large) * it->second.size());
    std::copy(it->second.begin(), it->second.end(), *ids);
    return (int)it->second.size();
  }
};

// A container admitting [from, to) for each pair.
LimitsContainer* limits(ZodAttach* at, const std::vector<std::pair<Large, Large>>& ranges) {
  auto* c = new LimitsContainer(at);
  for (auto [from, to] : ranges) {
    LimitStruct* l = c->append();
    l->fromBaseID = from;
    l->toBaseID = to;
  }
  return c;
}

}  // namespace

TEST(DastContextSorter, ModesMakeTheirSorters) {
  struct Case {
    int mode;
    bool made;
  } cases[] = {{SORT_ABSTR_FIRST, true},
               {SORT_ABSTR_MIN, true},
               {SORT_ABSTR_MAX, true},
               {0, false},
               {1, false},
               {3, false},
               {16, false}};
  for (const Case& c : cases) {
    std::unique_ptr<ContextSorter> s(dast_make_context_sorter(c.mode));
    EXPECT_EQ(s != nullptr, c.made) << c.mode;
  }
  std::unique_ptr<ContextSorter> first(dast_make_context_sorter(SORT_ABSTR_FIRST));
  std::unique_ptr<ContextSorter> min(dast_make_context_sorter(SORT_ABSTR_MIN));
  std::unique_ptr<ContextSorter> max(dast_make_context_sorter(SORT_ABSTR_MAX));
  EXPECT_NE(dynamic_cast<FirstAbstractionSorter*>(first.get()), nullptr);
  EXPECT_NE(dynamic_cast<MinAbstractionSorter*>(min.get()), nullptr);
  EXPECT_NE(dynamic_cast<MaxAbstractionSorter*>(max.get()), nullptr);
  EXPECT_EQ(first->entryToBase, nullptr);
  EXPECT_EQ(first->abstractionMap, nullptr);
}

TEST(DastContextSorter, AbstractionSortersPickFirstMinAndMax) {
  std::unique_ptr<ZodIdMap> e2b(id_map({{}, {9}, {4}, {6}}));
  GroupContextMap groups;
  groups.groups = {{1, {1, 2, 3}}, {2, {}}};
  struct Case {
    int mode;
    Large key;
  } cases[] = {{SORT_ABSTR_FIRST, 9}, {SORT_ABSTR_MIN, 4}, {SORT_ABSTR_MAX, 9}};
  for (const Case& c : cases) {
    std::unique_ptr<ContextSorter> s(dast_make_context_sorter(c.mode));
    EXPECT_EQ(s->get_key(1), kNone);  // no mapping yet
    s->init(nullptr, new AbstractionsMapping(&groups), e2b.get(), nullptr);
    EXPECT_EQ(s->get_key(1), c.key) << c.mode;
    EXPECT_EQ(s->get_key(2), kNone) << c.mode;  // no base records
  }
}

TEST(DastContextSorter, RecordOutsideTheContextHasNoKey) {
  std::unique_ptr<ZodIdMap> e2b(id_map({{}, {3, 7}, {5}}));
  Ids ctx = {2};
  DastInfoList context(1, ctx.data(), false);
  LimitSorter s;
  s.init(nullptr, nullptr, e2b.get(), nullptr);
  s.set_context(&context);
  EXPECT_EQ(s.get_key(1), kNone);
  EXPECT_EQ(s.get_key(2), 5u);

  GroupContextMap groups;
  groups.groups = {{1, {1, 2}}};
  MinAbstractionSorter m;
  m.init(nullptr, new AbstractionsMapping(&groups), e2b.get(), nullptr);
  EXPECT_EQ(m.get_key(1), 3u);
  m.set_context(&context);  // base record 1 is outside
  EXPECT_EQ(m.get_key(1), 5u);
}

TEST(DastContextSorter, LimitsAdmitOnlyTheirBaseIds) {
  ZodAttach at;
  std::unique_ptr<ZodIdMap> e2b(id_map({{}, {3, 7}}));
  LimitSorter s;
  s.init(nullptr, nullptr, e2b.get(), nullptr);
  EXPECT_EQ(s.get_key(1), 3u);
  s.set_limit(limits(&at, {{5, 10}}));
  EXPECT_EQ(s.get_key(1), 7u);
  s.clear_limits();
  s.set_limit(limits(&at, {{8, 10}, {0, 3}}));
  EXPECT_EQ(s.get_key(1), kNone);  // 3 lies at the end of [0, 3)
  s.clear_limits();
  EXPECT_EQ(s.limitStruct, nullptr);
  EXPECT_EQ(s.get_key(1), 3u);
}

TEST(DastContextSorter, ItemsComeFromTheMethodWithoutEntryToBase) {
  ItemMethod method;
  method.items = {{1, {12, 2}}, {2, {8}}};
  GroupContextMap groups;
  groups.groups = {{1, {1, 2}}};
  MaxAbstractionSorter s;
  s.init(nullptr, new AbstractionsMapping(&groups), nullptr, &method);
  EXPECT_EQ(s.get_key(1), 12u);
  LimitSorter l;
  l.init(nullptr, nullptr, nullptr, &method);
  EXPECT_EQ(l.get_key(2), 8u);
  EXPECT_EQ(l.get_key(3), kNone);
  LimitSorter none;  // neither map nor method
  EXPECT_EQ(none.get_key(1), kNone);
}

TEST(DastContextSorter, InfoMapsDecideTheEntries) {
  // Entry 1 covers records 1-3, entry 2 records 4-5.
  DastInterval runs;
  for (Large b : {0, 1, 4, 6}) runs.add(b, 1);
  DastInfoMap* coarser =
      DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER);
  std::unique_ptr<ZodIdMap> e2b(id_map({{}, {6, 2}, {4}, {9}, {1}, {5}}));
  // LimitSorter maps the record up to its entry.
  LimitSorter s;
  s.init(coarser, nullptr, e2b.get(), nullptr);
  EXPECT_EQ(s.get_key(2), 6u);
  EXPECT_EQ(s.get_key(5), 4u);
  EXPECT_EQ(s.get_key(6), kNone);
  // A map that is not FINER turns the logical id itself into the entry, and
  // Min and Max stop after the first base record.
  GroupContextMap groups;
  groups.groups = {{1, {4, 5}}, {4, {1, 2}}};
  MinAbstractionSorter m;
  m.init(coarser, new AbstractionsMapping(&groups), e2b.get(), nullptr);
  EXPECT_EQ(m.get_key(1), 2u);  // entry of record 1: base ids 6 and 2
  EXPECT_EQ(m.get_key(4), 4u);  // entry of record 4
  coarser->unref();
}

TEST(DastContextSorter, FailingMappingIsReported) {
  ScopedCollect quiet;
  std::unique_ptr<ZodIdMap> e2b(id_map({{}, {9}}));
  GroupContextMap groups;
  groups.broken = true;
  FirstAbstractionSorter s;
  s.init(nullptr, new AbstractionsMapping(&groups), e2b.get(), nullptr);
  EXPECT_EQ(s.get_key(1), kNone);
  EXPECT_TRUE(quiet.collect.has("abstractionMap->get_entry_ids(logic_id, &lat)"));
  EXPECT_EQ(quiet.collect.errors(), 1);
}

// Random groupings of base records with random base ids, contexts and
// limits against a plain first/min/max over the same ids.
TEST(DastContextSorter, KeysMatchAPlainModel) {
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    ZodAttach at;
    const Large num_records = 60;
    std::vector<Ids> lists(num_records + 1);
    for (Large r = 1; r <= num_records; ++r) {
      int n = (int)(rng() % 4);  // some records without a value
      for (int k = 0; k < n; ++k) lists[r].push_back(1 + rng() % 50);
    }
    std::unique_ptr<ZodIdMap> e2b(id_map(lists));
    GroupContextMap groups;
    for (Large l = 1; l <= 20; ++l)
      for (int k = (int)(rng() % 5); k > 0; --k)
        groups.groups[l].push_back(1 + rng() % num_records);
    std::set<Large> ctx_set;
    bool with_context = round % 2 == 1;
    for (Large r = 1; r <= num_records; ++r)
      if (rng() % 3) ctx_set.insert(r);
    Ids ctx(ctx_set.begin(), ctx_set.end());
    DastInfoList context((int)ctx.size(), ctx.data(), false);
    std::vector<std::pair<Large, Large>> ranges;
    bool with_limits = round % 4 >= 2;
    if (with_limits)
      for (int k = 0; k < 2; ++k) {
        Large a = rng() % 50, b = rng() % 50;
        ranges.push_back({std::min(a, b), std::max(a, b) + 1});
      }
    auto admitted = [&](Large id) {
      if (!with_limits) return true;
      for (auto [f, t] : ranges)
        if (id >= f && id < t) return true;
      return false;
    };
    for (int mode : {SORT_ABSTR_FIRST, SORT_ABSTR_MIN, SORT_ABSTR_MAX}) {
      std::unique_ptr<ContextSorter> s(dast_make_context_sorter(mode));
      s->init(nullptr, new AbstractionsMapping(&groups), e2b.get(), nullptr);
      if (with_context) s->set_context(&context);
      if (with_limits) s->set_limit(limits(&at, ranges));
      for (Large l = 1; l <= 21; ++l) {
        std::set<Large> members(groups.groups[l].begin(), groups.groups[l].end());
        Large want = kNone;
        for (Large r : members) {
          if (with_context && !ctx_set.count(r)) continue;
          for (Large b : lists[r]) {
            if (!admitted(b)) continue;
            if (want == kNone || (mode == SORT_ABSTR_MIN && b < want) ||
                (mode == SORT_ABSTR_MAX && b > want))
              want = b;
          }
          if (mode == SORT_ABSTR_FIRST && want != kNone) break;
        }
        ASSERT_EQ(s->get_key(l), want) << "round " << round << " mode " << mode << " logical " << l;
      }
    }
  }
}
