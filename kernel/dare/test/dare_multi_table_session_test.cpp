// A multi-table base searched through a session like any base: built from
// master, relation and slave tables, its methods made, saved, and loaded
// both read and mapped; a master value then finds every relation row of its
// masters, and a slave value every row naming that slave.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/test/dast_multi_table_fixture.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

using namespace dast_test;

namespace {

// Every field searchable by an edit-distance method.
bool give_methods(DastBase* b) {
  for (int f = 0; f < kMultiFields; ++f) {
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
    if (m == nullptr || m->configure_build_options("-filter 0", nullptr) != 0 ||
        m->configure_recall_options("-min_value 120") != 0 ||
        b->configure_field(kMultiNames[f], m) != f)
      return false;
  }
  return true;
}

const char* const kSearchTypes[kMultiFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL",
};

// The number of hits of the candidate `value` when `field` is queried.
int hits_of(DastBase* b, const char* field, const char* value) {
  DastSession s(b, false);
  std::string conf = std::string("FIELDS\t{\n\tq\t{\n\t\tBUILD_FIELD\t") + field +
                     "\n\t}\n}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(q)\n"
                     "\t\t}\n\t}\n}\n";
  if (s.config_session(conf.c_str(), ZodReporter::null()) != 0) return -1;
  DareSessionField* q = s.get_field(0);
  s.tHistory.stamp(0);
  q->set_query(value, &s.tHistory);
  q->set_mode(DastOptions::APPROX, &s.tHistory);
  q->set_state(DareSessionField::NEED_REBUILD);
  if (q->process_fixed_query(nullptr, &s.tHistory, ZodReporter::null()) < 0) return -1;
  DastResult r(1, 0, 0, 0);
  s.result_build_alts(&r, q, 0);
  for (int i = 0; i < r.get_num_alts(0); ++i)
    if (r.get_alt(0, i)->get_rep() == std::string(value)) return r.get_alt(0, i)->get_num_hits();
  return 0;
}

}  // namespace

TEST(DareMultiTableSession, JoinedBaseIsSearchedAfterSaveAndLoad) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}, {"M2", "Bert"}, {"M3", "Bert"}, {"M4", "Carla"}};
  t.relations = {{"M2", "Hill Road", "Aachen", "S1"}, {"M1", "Mill Lane", "Bonn", "S2"},
                 {"M3", "Park Street", "Celle", "S1"}, {"M2", "Lake View", "Bonn", "S3"},
                 {"M4", "Hill Road", "Bonn", "S2"},    {"M3", "Oak Alley", "Aachen", "S3"}};
  t.slaves = {{"S1", "0101", "one"}, {"S2", "0202", "two"}, {"S3", "0303", "three"}};
  zod_test::CollectReporter rep;
  zod_test::ScopedCollect quiet;
  t.write_files();
  t.base = t.new_base(kSearchTypes);
  ASSERT_TRUE(give_methods(t.base));
  ASSERT_EQ(t.base->make_multi_table("MID", kNumMaster, t.relation_file().c_str(), kNumRelation,
                                     "SID", t.slave_file().c_str(), kSlaveOffset,
                                     t.master_file().c_str(), "NONE",
                                     t.dir.file("multi").c_str(), nullptr, &rep),
            0)
      << rep.joined();
  ASSERT_EQ(t.base->make_all_access(&rep), 0) << rep.joined();
  const std::string saved = t.dir.file("multi.zdd");
  ASSERT_GE(t.base->dump(saved.c_str(), &rep), 0) << rep.joined();

  for (int mode : {(int)ZodWrap::FROM_FILE, (int)ZodWrap::FROM_MAP}) {
    DastBase* b = new DastBase();
    ASSERT_GE(b->load(saved.c_str(), mode, &rep), 0) << rep.joined();
    ASSERT_EQ(b->numRecords, 7u);
    // Two Bert masters with two rows each.
    EXPECT_EQ(hits_of(b, "NAME", "Bert"), 4) << mode;
    EXPECT_EQ(hits_of(b, "NAME", "Carla"), 1) << mode;
    EXPECT_EQ(hits_of(b, "STREET", "Hill Road"), 2) << mode;
    EXPECT_EQ(hits_of(b, "PHONE", "0303"), 2) << mode;
    EXPECT_EQ(hits_of(b, "MID", "M2"), 2) << mode;
    b->destroy();
  }
}
