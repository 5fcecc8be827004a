// Abstraction views: the base's cache of views, the view's records and
// maps, and the base ids a view record gathers from its entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Records 1 to 6; field "a" (advanced, one entry per record) with base ids
// from `values`; field "g" grouping records into runs 1-2, 3-5, 6; one
// abstraction over "g".
DastBase* grouped_base(const std::vector<Large>& values) {
  const char* names[] = {"a", "g"};
  DastBase* b = new DastBase(2, names, nullptr, nullptr, "/tmp", "utf-8", 0, 0, nullptr, 1, 1);
  b->numRecords = 7;
  DastBaseField* a = b->get_base_field(0);
  a->set_type(FIELD_ADVANCED);
  ZodBulk bulk(1024);
  std::vector<ZodBulk::List*> lists(7, nullptr);
  for (Large r = 1; r <= 6; ++r) bulk.inc(lists[r], values[r - 1]);
  a->entryToBase = new ZodIdMap();
  EXPECT_EQ(a->entryToBase->build(7, lists.data(), nullptr), 0);
  a->numEntryIDs = 7;
  b->get_base_field(1)->set_type(FIELD_BASIC | FIELD_OPTIMIZED | FIELD_ABSTRACTION);
  const char* g[] = {"g"};
  EXPECT_EQ(b->add_abstract(0, 0, 1, g), 0);
  for (Large r : {0u, 1u, 3u, 6u, 7u}) b->abstractionLevel[0]->add(r);
  return b;
}

}  // namespace

TEST(DastAbstractBase, ViewsAreCachedByMask) {
  DastBase* b = grouped_base({5, 5, 6, 7, 6, 8});
  EXPECT_EQ(b->make_abstract_copy(0), nullptr);
  DastBaseRecall* v = b->make_abstract_copy(2);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(b->make_abstract_copy(2), v);
  DastBaseRecall* w = b->make_abstract_copy(3);
  EXPECT_NE(w, v);
  EXPECT_EQ(v->get_abstraction(), 2u);
  EXPECT_EQ(v->get_num_records(), 4u);  // the reserved run and three runs
  EXPECT_NE(v->get_context_map(), nullptr);
  EXPECT_EQ(static_cast<DastAbstractBase*>(v)->get_info_map(-1),
            static_cast<DastAbstractBase*>(v)->ownAbstrMap);
  EXPECT_EQ(b->get_info_map(-1), nullptr);
  EXPECT_NE(v->get_field_type(0) & FIELD_MULTI_VALUE, 0);
  EXPECT_EQ(v->get_num_fields(), 2);
  b->clean();  // drops the views
  EXPECT_EQ(b->abstrBases, nullptr);
  b->destroy();
}

TEST(DastAbstractBase, ViewRecordsGatherTheBaseIdsOfTheirEntries) {
  DastBase* b = grouped_base({5, 5, 6, 7, 6, 8});
  DastBaseRecall* v = b->make_abstract_copy(2);
  ASSERT_NE(v, nullptr);
  DastBaseFieldRecall* a = v->get_field(0);
  ZodAttach at;
  struct Case {
    Large record;
    std::vector<Large> ids;
  } cases[] = {{1, {5}}, {2, {6, 7}}, {3, {8}}};
  for (const Case& c : cases) {
    Large* ids = nullptr;
    Large from = 0, to = 0;
    VInt n = a->get_base_ids(c.record, &ids, &at, nullptr, 0, &from, &to, 0);
    EXPECT_EQ(std::vector<Large>(ids, ids + n), c.ids) << c.record;
    EXPECT_EQ(from, c.record);
    EXPECT_EQ(to, c.record + 1);
  }
  // With the switch set, ids keep their gathering order and duplicates.
  ZodTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", 1);
  Large* ids = nullptr;
  VInt n = a->get_base_ids(2, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{6, 7, 6}));
  Large buf[8];
  EXPECT_EQ(static_cast<DastAbstractBaseField*>(a)->get_base_ids_arr_int(2, 2, buf), 2);
  ZodTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", 0);
  EXPECT_EQ(static_cast<DastAbstractBaseField*>(a)->get_base_ids_arr_int(2, 8, buf), 2);
  EXPECT_EQ(buf[0], 6u);
  EXPECT_EQ(buf[1], 7u);
  b->destroy();
}

TEST(DastAbstractBase, ViewThroughAGivenMap) {
  DastBase* b = grouped_base({1, 2, 3, 4, 5, 6});
  DastAbstractBase none(b, (DastInfoMap*)nullptr);
  EXPECT_EQ(none.get_num_records(), 7u);
  EXPECT_EQ(none.get_context_map(), nullptr);
  DastInfoMap* map = DastInfoMap::make_map(b->abstractionLevel[0], nullptr,
                                           DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::FINER);
  {
    DastAbstractBase view(b, map);
    EXPECT_EQ(view.get_num_records(), 4u);
    EXPECT_NE(view.get_context_map(), nullptr);
    EXPECT_EQ(view.get_num_detectors(), b->get_num_detectors());
  }
  map->unref();
  b->destroy();
}

// A hierarchy count outside 0 .. 64 is refused with a message when an
// abstraction is added (the depth computed from it would overflow); counts
// inside give each field the depth count - index.
TEST(DastAbstractBase, HierarchyCountOutsideTheLevelsIsRefused) {
  const char* names[] = {"a", "g"};
  const char* g[] = {"g"};
  struct Case {
    int hierarchies;
    int rc;
    int depth;  // of field "g" after adding level 1
  } cases[] = {{INT_MIN, -1, 0}, {-1, -1, 0}, {65, -1, 0}, {INT_MAX, -1, 0}, {0, 0, 0}, {2, 0, 1}, {64, 0, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hierarchies);
    DastBase* b = new DastBase(2, names, nullptr, nullptr, "/tmp", "utf-8", 0, 0, nullptr, 2, c.hierarchies);
    zod_test::ScopedCollect out;
    EXPECT_EQ(b->add_abstract(1, 0, 1, g), c.rc);
    EXPECT_EQ(b->fieldToHierarchy[1], c.depth);
    EXPECT_EQ(out.collect.has("Number of hierarchies"), c.rc < 0);
    EXPECT_EQ(b->get_abstraction(1), c.rc < 0 ? 0u : 2u);
    b->destroy();
  }
}

namespace {

// Records 1 to 12 in the runs 1-3, 4-5, 6-8, 9-12 of field "g"; field "o"
// reaches its entries through an offset map (entry e is record e + 2),
// field "n" through one of -1 (entry e is record e - 1), field "i" through
// an interval map (entries over several records, records under several
// entries, runs crossed). Every entry has the base id 10 + e.
struct MappedBase {
  DastBase* base = nullptr;
  std::vector<Large> runs = {0, 1, 4, 6, 9, 13};
  // Field "i": entry -> its records.
  std::vector<std::vector<Large>> spans = {{}, {1, 2}, {3, 4, 5, 9}, {6}, {5, 7, 8}, {10, 11, 12}, {4}};

  MappedBase() {
    const char* names[] = {"g", "o", "n", "i"};
    base = new DastBase(4, names, nullptr, nullptr, "/tmp", "utf-8", 0, 0, nullptr, 1, 1);
    base->numRecords = 13;
    base->get_base_field(0)->set_type(FIELD_BASIC | FIELD_OPTIMIZED | FIELD_ABSTRACTION);
    const char* g[] = {"g"};
    EXPECT_EQ(base->add_abstract(0, 0, 1, g), 0);
    for (Large r : runs) base->abstractionLevel[0]->add(r);
    advanced(base->get_base_field(1), 11)->infoMap = DastInfoMap::make_offset_map(2);
    advanced(base->get_base_field(2), 14)->infoMap = DastInfoMap::make_offset_map(-1);
    ZodBulk bulk(1024);
    std::vector<ZodBulk::List*> fwd(spans.size(), nullptr), rev(13, nullptr);
    for (Large e = 1; e < spans.size(); ++e)
      for (Large r : spans[e]) {
        bulk.inc(fwd[e], r);
        bulk.inc(rev[r], e);
      }
    ZodIdMap f, r;
    EXPECT_EQ(f.build((Large)fwd.size(), fwd.data(), nullptr), 0);
    EXPECT_EQ(r.build((Large)rev.size(), rev.data(), nullptr), 0);
    advanced(base->get_base_field(3), (Large)spans.size())->infoMap = DastInfoMap::make_map(&f, &r, 0);
  }
  ~MappedBase() { base->destroy(); }

  // Entries 1 .. n - 1, entry e with the base id 10 + e.
  static DastBaseField* advanced(DastBaseField* f, Large n) {
    f->set_type(FIELD_ADVANCED);
    ZodBulk bulk(1024);
    std::vector<ZodBulk::List*> lists(n, nullptr);
    for (Large e = 1; e < n; ++e) bulk.inc(lists[e], 10 + e);
    f->entryToBase = new ZodIdMap();
    EXPECT_EQ(f->entryToBase->build(n, lists.data(), nullptr), 0);
    f->numEntryIDs = n;
    return f;
  }

  // The view record (run) of a base record; 0 outside the runs.
  Large run_of(Large r) const {
    for (size_t j = 1; j + 1 < runs.size(); ++j)
      if (r >= runs[j] && r < runs[j + 1]) return (Large)j;
    return 0;
  }
};

std::vector<Large> sorted_unique(std::vector<Large> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<Large> singles_of(const DastInfoList* list) {
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = list ? list->get_single(&ids, &at) : 0;
  return n > 0 ? std::vector<Large>(ids, ids + n) : std::vector<Large>();
}

}  // namespace

// A field whose map has no run list (an offset or an interval map) gets a
// map that reaches the view's records: its candidates answer view records
// and a view record gathers the base ids of the entries of its base
// records. The plain reference walks the base's records through the
// field's own map.
TEST(DastAbstractBase, FieldsWithoutRunListAnswerViewRecords) {
  MappedBase mb;
  DastBaseRecall* v = mb.base->make_abstract_copy(1);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->get_num_records(), 5u);
  for (int i = 1; i <= 3; ++i) {
    const DastBaseField* plain = mb.base->get_base_field(i);
    SCOPED_TRACE(plain->get_name());
    const DastInfoMap* m = plain->infoMap;
    auto* view = static_cast<DastAbstractBaseField*>(static_cast<DastAbstractBase*>(v)->fieldComp[i]);
    EXPECT_NE(view->infoMap, m);
    ZodAttach at;
    // Reference, candidates: the base records the field's own map gives
    // for the entries, then their runs.
    auto runs_of_entries = [&](const std::vector<Large>& entries) {
      std::vector<Large> out;
      for (Large e : entries) {
        DastInfoList one(1, &e, nullptr);
        for (Large r : singles_of(m->entry2abstraction(&one, &at)))
          if (mb.run_of(r) != 0) out.push_back(mb.run_of(r));
      }
      return sorted_unique(out);
    };
    for (Large e = 1; e < plain->numEntryIDs; ++e) {
      TeraCand cand(e, "x");
      EXPECT_EQ(singles_of(view->get_info_list(&cand, &at)), runs_of_entries({e})) << "entry " << e;
    }
    Large some[] = {1, 3, 5};
    TeraCand three(3, some, "x");
    EXPECT_EQ(singles_of(view->get_info_list(&three, &at)), runs_of_entries({1, 3, 5}));
    // Reference, view records: the entries of each base record of the run.
    std::vector<std::vector<Large>> ids_of_run(mb.runs.size() - 1);
    for (Large t = 1; t < 13; ++t) {
      const Large* entries = nullptr;
      int n = m->get_entries(t, &entries, nullptr, nullptr, &at);
      for (int k = 0; k < n; ++k)
        if (entries[k] >= 1 && entries[k] < plain->numEntryIDs) ids_of_run[mb.run_of(t)].push_back(10 + entries[k]);
    }
    for (Large j = 1; j < (Large)ids_of_run.size(); ++j) {
      Large* ids = nullptr;
      VInt n = view->get_base_ids(j, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
      EXPECT_EQ(std::vector<Large>(ids, ids + std::max<VInt>(n, 0)), sorted_unique(ids_of_run[j]))
          << "view record " << j;
    }
  }
}
