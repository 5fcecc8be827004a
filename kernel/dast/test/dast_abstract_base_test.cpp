// Abstraction views: the base's cache of views, the view's records and
// maps, and the base ids a view record gathers from its entries.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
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
