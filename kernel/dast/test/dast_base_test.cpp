// The record base model and its configuration: storage types, accessors,
// fields, detectors, abstractions, ID fields and the configuration string.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kStorageBCFO = "BASIC|CHANGING|FULL|ORIGINAL";

DastBase* two_field_base() {
  const char* names[] = {"name", "city"};
  return new DastBase(2, names, nullptr, "records.txt", "/tmp", "utf-8", 0, 1, "v1", 2, 2);
}

int assign(DastBase* b, const char* field, const char* type, int partial = 0) {
  return b->assign(field, type, partial, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, -1, ZodReporter::null(), 0);
}

}  // namespace

TEST(DastStorageType, TypeWordsOfTheFourValues) {
  struct Case {
    const char* text;
    int word;
  } cases[] = {
      {"BASIC|CHANGING|FULL|ORIGINAL", 0x10184},
      {"basic|changing|full|original", 0x10184},
      {"ADVANCED|OPTIMIZED|PARTIAL|NOT_AT_ALL", 0x10275},
      {"BASIC|OPTIMIZED|NONE|NUMERIC", 0x283},
      {"ADVANCED|CHANGING|PARTIAL|INDEXED", 0x10154},
      {"BASIC|CHANGING|NONE|INDEXED", 0x180},
      {"BASIC|CHANGING|FULL|INDEXED", 0x1008c},
      {"BASIC|CHANGING|PARTIAL|INDEXED", 0x1008c},
      {"ADVANCED|CHANGING|FULL|ORIGINAL|ignored|too", 0x10144},
  };
  for (const Case& c : cases) {
    const char* why = "x";
    EXPECT_EQ(DastBase::gen_storage_type(c.text, &why), c.word) << c.text;
    EXPECT_EQ(why, nullptr) << c.text;
  }
}

TEST(DastStorageType, FirstFailingValueGivesTheReason) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"BASIC|CHANGING|FULL", "incomplete storage type, must have 4 values"},
      {nullptr, "incomplete storage type, must have 4 values"},
      {"SIMPLE|WRONG|WRONG|WRONG", "unknown option for feature set setting!"},
      {"BASIC|STABLE|WRONG|WRONG", "unknown option for interval setting!"},
      {"BASIC|CHANGING|SOME|ORIGINAL", "unknown option for index setting!"},
      {"BASIC|CHANGING|FULL|COPIED", "unknown option for string storage setting!"},
      {"BASIC||FULL|ORIGINAL", "unknown option for interval setting!"},
  };
  for (const Case& c : cases) {
    const char* why = nullptr;
    EXPECT_EQ(DastBase::gen_storage_type(c.text, &why), -1);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, c.why) << (c.text ? c.text : "(null)");
  }
}

TEST(DastBaseModel, NewBaseAnswersItsDefaults) {
  DastBase* b = two_field_base();
  EXPECT_EQ(b->get_num_records(), 1u);
  EXPECT_EQ(b->get_num_orig_records(), 1u);
  EXPECT_EQ(b->get_field_type(-1), 32);
  EXPECT_EQ(b->get_field_type(2), -1);
  EXPECT_EQ(b->get_field_index(nullptr), -1);
  EXPECT_EQ(b->get_field_index("city"), 1);
  EXPECT_EQ(b->get_field_index("City"), -1);
  EXPECT_EQ(b->get_field(2), nullptr);
  EXPECT_EQ(b->get_field_name(-1), nullptr);
  EXPECT_EQ(b->get_info_map(0), nullptr);
  EXPECT_EQ(b->get_field_num_unique(5), -1);
  EXPECT_EQ(b->is_utf(), 1);
  EXPECT_EQ(b->has_implicit_delete(), HAS_IMPLICIT_DELETE);
  EXPECT_EQ(b->get_num_abstractions(), 2);
  EXPECT_EQ(b->get_abstraction(), 0u);
  EXPECT_EQ(b->get_context_map(), nullptr);
  EXPECT_STREQ(b->get_version_string(), "v1");
  EXPECT_EQ(b->get_session_config(), nullptr);
  EXPECT_EQ(b->fieldToAbstr[0], -1);
  EXPECT_EQ(b->fieldToHierarchy[1], 0);
  b->destroy();
}

TEST(DastBaseModel, RecordRangesSplitTheRecordIds) {
  DastBase* b = two_field_base();
  Large one[2];
  EXPECT_EQ(b->get_record_ranges(1, one), 1);
  EXPECT_EQ(one[0], 0u);
  EXPECT_EQ(one[1], 1u);
  b->numRecords = 10;
  Large four[5];
  EXPECT_EQ(b->get_record_ranges(4, four), 4);
  EXPECT_EQ(std::vector<Large>(four, four + 5), (std::vector<Large>{0, 2, 5, 7, 10}));
  b->destroy();
}

TEST(DastBaseModel, IndexedAccessorsRefuseIndexesOutOfRange) {
  DastBase* b = two_field_base();
  const char* f[] = {"name"};
  ASSERT_EQ(b->assign_detector("d0", DastBase::REGEXP, nullptr, 1, f, 0, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(b->get_detector_mask(0), 1u);
  for (int i : {-1, 1, 64, 1000}) {
    EXPECT_EQ(b->get_detector_mask(i), 0u) << i;
    EXPECT_EQ(b->get_detector(i), nullptr) << i;
  }
  const char* names[] = {"city"};
  ASSERT_EQ(b->add_abstract(1, 0, 1, names), 0);
  EXPECT_EQ(b->get_abstraction(1), 2u);
  for (int i : {-1, 2, 64, 1 << 20}) EXPECT_EQ(b->get_abstraction(i), 0u) << i;
  b->destroy();
}

TEST(DastBaseModel, ReferenceCountIsSharedSafelyAcrossThreads) {
  // One thread or eight: the same number of holders comes and goes, and the
  // base is deleted exactly once, by the last one.
  for (int threads : {1, 8}) {
    DastBase* b = two_field_base();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([b] {
        for (int k = 0; k < 10000; ++k) {
          b->incr_ref_count();
          b->destroy();
        }
      });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(b->get_ref_count(), 1) << threads;
    EXPECT_EQ(b->destroy(), 0);
  }
}

TEST(DastBaseConfig, ConfigStringListsFieldsAndSettings) {
  DastBase* b = two_field_base();
  ASSERT_EQ(assign(b, "name", kStorageBCFO), 0);
  ASSERT_EQ(assign(b, "city", kStorageBCFO), 0);
  ZodAttach at;
  EXPECT_STREQ(b->config_string(&at), "9-2-name-65924-city-65924-utf-8-0-1-");
  b->set_session("sess");
  EXPECT_STREQ(b->config_string(&at), "9-2-name-65924-city-65924-sess-utf-8-0-1-");
  b->set_session("");
  EXPECT_EQ(b->get_session_config(), nullptr);
  b->destroy();
}

TEST(DastBaseConfig, AssignSetsTheFieldAndRefusesBadInput) {
  DastBase* b = two_field_base();
  zod_test::CollectReporter rep;
  EXPECT_EQ(b->assign("nope", kStorageBCFO, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, -1, &rep, 0), -1);
  EXPECT_EQ(rep.joined(), "");
  EXPECT_EQ(b->assign("city", "BASIC|CHANGING", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, -1, &rep, 0), -1);
  EXPECT_EQ(rep.joined(), "Field 1, city with BASIC|CHANGING cannot be assigned!\n"
                      "incomplete storage type, must have 4 values\n");
  EXPECT_EQ(b->get_field_type(1), 0);

  // A partial index on a basic field sets no FIELD_PARTIAL; on an advanced one
  // the frequency is kept, and 0 removes it again.
  ASSERT_EQ(assign(b, "name", "BASIC|CHANGING|PARTIAL|ORIGINAL", 5), 0);
  EXPECT_EQ(b->get_field_type(0) & FIELD_PARTIAL, 0);
  EXPECT_EQ(b->get_base_field(0)->partialFreq, 0);
  ASSERT_EQ(assign(b, "name", "ADVANCED|CHANGING|PARTIAL|ORIGINAL", 5), 0);
  EXPECT_EQ(b->get_base_field(0)->partialFreq, 5);
  ASSERT_EQ(assign(b, "name", "ADVANCED|CHANGING|PARTIAL|ORIGINAL", 0), 0);
  EXPECT_EQ(b->get_field_type(0) & FIELD_PARTIAL, 0);

  // Collation, empty-value indexing, alias generator and abstraction.
  ASSERT_EQ(b->assign("city", "ADVANCED|OPTIMIZED|FULL|ORIGINAL", 0, "numeric_en.", "", nullptr,
                      "scripting", "gen", "-x 1", "cfg", "run", 1, &rep, 1), 0);
  DastBaseField* city = b->get_base_field(1);
  EXPECT_NE(city->fieldType & FIELD_INDEX_EMPTY, 0);
  EXPECT_STREQ(city->collationName, "numeric_en.");
  EXPECT_EQ(city->is_numeric(), 1);
  EXPECT_EQ(city->globalAlias, nullptr);
  ASSERT_NE(city->aliasGenerator, nullptr);
  EXPECT_FALSE(city->aliasGenerator->isGeneric);
  EXPECT_STREQ(city->aliasGenerator->generatorName, "gen");
  EXPECT_EQ(b->fieldToAbstr[1], 1);
  EXPECT_EQ(b->get_all_abstraction(), 2u);
  b->destroy();
}

TEST(DastBaseConfig, AliasFilesThatCannotBeOpenedFailTheAssignment) {
  DastBase* b = two_field_base();
  EXPECT_EQ(b->assign("name", kStorageBCFO, 0, nullptr, "/nonexistent/aliases.txt", nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0), -1);
  EXPECT_EQ(b->get_field_type(0), 0);
  b->destroy();
}

TEST(DastBaseModel, CountsBeyondTheModelAreCut) {
  std::vector<std::string> names(65);
  std::vector<const char*> ptrs;
  for (int i = 0; i < 65; ++i) {
    names[i] = "f" + std::to_string(i);
    ptrs.push_back(names[i].c_str());
  }
  DastBase* b = new DastBase(65, ptrs.data(), nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 70, 1);
  EXPECT_EQ(b->get_num_fields(), 64);
  EXPECT_EQ(b->get_num_abstractions(), 64);
  EXPECT_EQ(b->get_field_index("f64"), -1);
  // Without an access directory a field names no strings file.
  ASSERT_EQ(assign(b, "f0", kStorageBCFO), 0);
  ZodAttach at;
  EXPECT_EQ(b->get_field_tera_name(0, &at), nullptr);
  EXPECT_STREQ(b->get_field_tera_name(1, &at), "");
  b->destroy();
}

TEST(DastBaseConfig, IndexFieldsAreCheckedBeforeTheyChange) {
  DastBase* b = two_field_base();
  int prim[65] = {0};
  int sec[] = {1};
  EXPECT_EQ(b->set_index_fields(prim, 65, nullptr, 0), -1);
  EXPECT_EQ(b->set_index_fields(nullptr, 0, sec, 1), -1);
  EXPECT_EQ(b->set_index_fields(prim, 1, sec, 1), 0);
  EXPECT_EQ(b->numPrimIndexFields, 1);
  EXPECT_EQ(b->secIndexFields[0], 1);
  int bad[] = {2};
  EXPECT_EQ(b->set_index_fields(bad, 1, nullptr, 0), -1);
  EXPECT_EQ(b->numPrimIndexFields, 1);  // unchanged by the refused call
  EXPECT_EQ(b->set_index_fields(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(b->numPrimIndexFields + b->numSecIndexFields, 0);
  EXPECT_EQ(b->primIndexFields, nullptr);
  b->destroy();
}

TEST(DastBaseConfig, AbstractionsTakeKnownFieldsOnly) {
  DastBase* b = two_field_base();
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(b->add_abstract(0, 0, 2, empty), 0);
  EXPECT_EQ(b->get_abstraction(0), 0u);
  const char* both[] = {"name", "city"};
  EXPECT_EQ(b->add_abstract(0, 0, 2, both), 0);
  EXPECT_EQ(b->get_abstraction(0), 3u);
  EXPECT_GE(b->fieldToHierarchy[0], 2);
  EXPECT_GE(b->fieldToHierarchy[1], 2);
  const char* unknown[] = {"street"};
  EXPECT_EQ(b->add_abstract(1, 0, 1, unknown), -1);
  EXPECT_EQ(b->add_abstract(2, 0, 2, both), 0);  // index outside: no change
  EXPECT_EQ(b->add_abstract(0, 0, 0, both), 0);
  b->destroy();
}

TEST(DastBaseConfig, FlagsAndNames) {
  DastBase* b = two_field_base();
  EXPECT_EQ(b->set_latelink_field(2, 1), -1);
  EXPECT_EQ(b->set_latelink_field(1, 1), 1);
  EXPECT_EQ(b->get_latelink_field(1), 1);
  EXPECT_EQ(b->set_latelink_field(1, 0), 1);
  EXPECT_EQ(b->get_latelink_field(1), 0);
  EXPECT_EQ(b->get_latelink_field(-1), -1);
  b->set_implicit_delete(0);
  EXPECT_EQ(b->has_implicit_delete(), 0);
  b->set_base_name("people");
  EXPECT_STREQ(b->get_base_name(), "people");
  b->destroy();
}

TEST(DastBaseConfig, DetectorsAreLimitedToSixtyFour) {
  DastBase* b = two_field_base();
  ASSERT_EQ(assign(b, "name", kStorageBCFO), 0);
  const char* f[] = {"name", "city"};
  const char* pre[] = {"p", "q"};
  int ini[] = {1, 0};
  ASSERT_EQ(b->assign_detector("idx", DastBase::INDEX, "extra", 2, f, 3, pre, nullptr, 1, ini), 0);
  DastDetector* d = b->get_detector(0);
  EXPECT_NE(d->detectorOptions & DastDetector::IS_INDEX, 0);
  EXPECT_NE(d->detectorOptions & DastDetector::NO_FIELD_DATA, 0);
  EXPECT_STREQ(d->detectorFields[1].teraName, "/tmp/city.tera");
  EXPECT_STREQ(d->detectorFields[0].preFix, "p");
  EXPECT_EQ(d->detectorFields[1].sufFix, nullptr);
  EXPECT_NE(b->get_field_type(1) & FIELD_STRINGS_FILE, 0);
  EXPECT_EQ(b->get_detector_mask(), 3u);
  ZodAttach at;
  EXPECT_STREQ(b->get_detector_bin_name(0, &at), "/tmp/idx.det.bin");

  // A field detector must name fields; a pattern detector keeps unknown names as -1.
  const char* unknown[] = {"street"};
  EXPECT_EQ(b->assign_detector("bad", DastBase::INDEX, nullptr, 1, unknown, 0, nullptr, nullptr, 0,
                               nullptr), -1);
  ASSERT_EQ(b->assign_detector("pat", DastBase::GEO, nullptr, 1, unknown, 0, nullptr, nullptr, 0,
                               nullptr), 0);
  EXPECT_EQ(b->get_detector(1)->detectorFields[0].baseFieldId, -1);
  EXPECT_EQ(b->get_detector_index("pat"), 1);
  EXPECT_EQ(b->get_detector_index(nullptr), -1);
  while (b->get_num_detectors() < 64)
    ASSERT_EQ(b->assign_detector("more", DastBase::REGEXP, nullptr, 1, f, 0, nullptr, nullptr, 0,
                                 nullptr), 0);
  EXPECT_EQ(b->assign_detector("65th", DastBase::REGEXP, nullptr, 1, f, 0, nullptr, nullptr, 0,
                               nullptr), -1);
  EXPECT_EQ(b->get_num_detectors(), 64);
  b->destroy();
}

TEST(DastBaseConfig, MethodsAttachAndReconfigureByMagicCode) {
  DastBase* b = two_field_base();
  DastTestMethod refused;  // a refused method stays with the caller
  EXPECT_EQ(b->configure_field("nope", &refused), -1);
  DastTestMethod* first = new DastTestMethod();
  first->width = 3;
  EXPECT_EQ(b->configure_field("city", first), 1);
  EXPECT_EQ(b->get_method(1), first);
  EXPECT_STREQ(b->get_base_field(1)->get_method_name(), "TESTMETHOD");
  EXPECT_STREQ(b->get_base_field(0)->get_method_name(), "");
  DastTestMethod other;
  other.width = 9;
  EXPECT_EQ(b->access(1, &other), 1);  // reconfigures the own method
  EXPECT_EQ(first->width, 9);
  EXPECT_EQ(b->access(1, nullptr), -1);
  EXPECT_EQ(b->access(2, &other), -1);
  EXPECT_EQ(b->reconfigure_field(0, &other), -1);  // no method there
  EXPECT_EQ(b->get_base_field(1)->delete_method(), 1);
  EXPECT_EQ(b->get_base_field(1)->delete_method(), 0);
  b->destroy();
}

TEST(DastBaseConfig, PrintDescribesTheFields) {
  DastBase* b = two_field_base();
  ASSERT_EQ(assign(b, "name", "ADVANCED|CHANGING|FULL|ORIGINAL"), 0);
  zod_test::CollectReporter rep;
  b->print(&rep);
  EXPECT_EQ(rep.joined(), "FILENAMES\trecords.txt\nRECORDS\t1\n"
                      "FIELD\tname\nTYPE\tRepeating values\nALIASES\tNo\n"
                      "FIELD\tcity\nTYPE\t(Almost) unique values\nALIASES\tNo\n");
  b->destroy();
}

TEST(DastBaseField, SettersKeepTheirRules) {
  DastBaseField f;
  EXPECT_EQ(f.set_name("a"), 0);
  EXPECT_EQ(f.set_name("b"), -1);
  EXPECT_STREQ(f.get_name(), "a");
  f.set_type(FIELD_BASIC);
  f.set_collation("ascii");
  EXPECT_EQ(f.collationName, nullptr);
  EXPECT_EQ(f.set_partial_freq(5), 0);
  EXPECT_EQ(f.partialFreq, 0);
  f.set_type(FIELD_ADVANCED);
  f.set_collation("ascii");
  EXPECT_STREQ(f.collationName, "ascii");
  f.numBaseIDs = 10;
  EXPECT_FALSE(f.is_alias_cand(9));
  EXPECT_TRUE(f.is_alias_cand(10));
  EXPECT_TRUE(f.is_parallelizable());
  EXPECT_EQ(f.reconfigure(nullptr), -2);
}

TEST(DastBaseField, ExpandIntervalsTakesThenChainsMaps) {
  DastBaseField f;
  DastInterval runs;
  for (Large r : {0u, 1u, 3u, 5u}) runs.add(r);
  DastInfoMap* a = DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER);
  // Master records 1 to 4 over relation rows 1 to 7.
  DastInterval master;
  for (Large r : {0u, 1u, 2u, 4u, 7u, 8u}) master.add(r);
  DastInfoMap* b = DastInfoMap::make_interval_map(&master);
  EXPECT_EQ(f.expand_intervals(a), 1);
  EXPECT_NE(f.fieldType & FIELD_FOREIGN_INTERVAL, 0);
  EXPECT_EQ(f.add_foreign_interval(b), -1);
  EXPECT_EQ(f.expand_intervals(b), 0);
  ASSERT_NE(f.infoMap, nullptr);
  EXPECT_NE(f.infoMap, a);
  // Entry 1 held master records 1 and 2, entry 2 records 3 and 4.
  const DastInterval* chained = f.infoMap->get_intervals();
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(std::vector<Large>(chained->intList, chained->intList + chained->numInts),
            (std::vector<Large>{0, 1, 4, 8}));
  // A map whose coarse ids do not cover the field's records is refused and
  // the field keeps its map.
  DastInterval small;
  for (Large r : {0u, 1u, 2u}) small.add(r);
  DastInfoMap* c = DastInfoMap::make_interval_map(&small);
  DastInfoMap* before = f.infoMap;
  EXPECT_EQ(f.expand_intervals(c), -1);
  EXPECT_EQ(f.infoMap, before);
  // A single map chains with an offset map too: the rows move.
  DastInfoMap* d = DastInfoMap::make_offset_map(2);
  EXPECT_EQ(f.expand_intervals(d), 0);
  chained = f.infoMap->get_intervals();
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(std::vector<Large>(chained->intList, chained->intList + chained->numInts),
            (std::vector<Large>{2, 3, 6, 10}));
  a->unref();
  b->unref();
  c->unref();
  d->unref();
}

TEST(DastBaseField, SharingCopyReleasesOnlyItsOwnParts) {
  DastBaseField* orig = new DastBaseField();
  orig->set_name("f");
  orig->set_type(FIELD_ADVANCED);
  orig->set_alias_gen(nullptr, "FIRSTNAME", "", nullptr, nullptr);
  orig->add_foreign_interval(DastInfoMap::make_offset_map(1));
  orig->infoMap->unref();  // the field holds the only reference now
  orig->baseMethod = new DastTestMethod();
  {
    DastBaseField copy(orig);
    copy.isDestroyed = true;
    EXPECT_EQ(copy.baseMethod, orig->baseMethod);
    EXPECT_NE(copy.aliasGenerator, orig->aliasGenerator);
    EXPECT_STREQ(copy.aliasGenerator->generatorName, "FIRSTNAME");
    copy.clean();  // a sharing copy cleans nothing of the original's
  }
  EXPECT_NE(orig->infoMap, nullptr);
  delete orig;
}

TEST(DastBaseField, PathComponentsRefuseWhatCouldLeaveTheDirectory) {
  const std::string too_long(256, 'a');
  const std::string longest(255, 'a');
  for (const char* bad : {"", "a/b", "..", "x..y", "tab\there", "\x7f", too_long.c_str()})
    EXPECT_FALSE(dast_path_component_ok(bad)) << bad;
  EXPECT_FALSE(dast_path_component_ok(nullptr));
  for (const char* good : {"name", "a.b", "Straße", longest.c_str()})
    EXPECT_TRUE(dast_path_component_ok(good)) << good;
  DastBaseField f;
  f.set_name("../etc/passwd");
  ZodAttach at;
  EXPECT_EQ(f.get_tera_name("/tmp", &at), nullptr);
  EXPECT_EQ(f.make_method("/tmp", 0, ZodReporter::null()), -1);
  DastBaseField g;
  g.set_name("city");
  EXPECT_STREQ(g.get_tera_name("/data", &at), "/data/city.tera");
  EXPECT_EQ(g.get_tera_name(nullptr, &at), nullptr);
}
