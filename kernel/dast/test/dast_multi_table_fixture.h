// A multi-table base for tests: master fields MID and NAME, relation fields
// STREET, CITY (the optimize field) and SID (the slave id), slave fields
// PHONE and MAIL; the three tables written from rows held here.
//
// Test-only; one thread at a time.
#ifndef DAST_MULTI_TABLE_FIXTURE_H
#define DAST_MULTI_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace dast_test {

enum MultiField { MID = 0, NAME, STREET, CITY, SID, PHONE, MAIL, kMultiFields };

inline const char* const kMultiNames[kMultiFields] = {"MID",  "NAME",  "STREET", "CITY",
                                                      "SID",  "PHONE", "MAIL"};

inline const char* const kMultiTypes[kMultiFields] = {
    "BASIC|CHANGING|FULL|ORIGINAL",      // MID: values by record in its strings file
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // NAME
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // STREET
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",  // CITY: orders a master's rows
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // SID: looked up by the slave build
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // PHONE
    "BASIC|CHANGING|NONE|ORIGINAL",      // MAIL
};

constexpr int kNumMaster = 2;
constexpr int kNumRelation = 4;  // master id, STREET, CITY, SID
constexpr int kSlaveOffset = SID;

typedef std::vector<std::string> Row;

inline std::string join_row(const Row& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) s += (i ? "\t" : "") + row[i];
  return s;
}

inline std::string join_rows(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += join_row(r) + "\n";
  return s;
}

inline int assign_multi(DastBase* b, const char* field, const char* type) {
  return b->assign(field, type, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, -1, ZodReporter::null(), 0);
}

// The three tables and the base built from them in `dir`.
class MultiTables {
public:
  std::vector<Row> masters;    // MID, NAME
  std::vector<Row> relations;  // MID, STREET, CITY, SID
  std::vector<Row> slaves;     // SID, PHONE, MAIL
  bool withSlave = true;
  zod_test::TempDir dir;
  DastBase* base = nullptr;
  zod_test::CollectReporter* lastRep = nullptr;

  MultiTables() = default;
  ~MultiTables() {
    if (base) base->destroy();
  }

  std::string master_file() { return dir.file("master.txt"); }
  std::string relation_file() { return dir.file("relation.txt"); }
  std::string slave_file() { return dir.file("slave.txt"); }

  DastBase* new_base(const char* const* types = kMultiTypes) {
    DastBase* b = new DastBase(kMultiFields, kMultiNames, nullptr, "multi", dir.path().c_str(),
                               "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < kMultiFields; ++i) EXPECT_EQ(assign_multi(b, kMultiNames[i], types[i]), 0);
    return b;
  }

  void write_files() {
    zod_test::spit(master_file(), join_rows(masters));
    zod_test::spit(relation_file(), join_rows(relations));
    zod_test::spit(slave_file(), join_rows(slaves));
  }

  // Writes the tables and builds; the build's answer.
  int build(zod_test::CollectReporter* rep, const char* const* types = kMultiTypes,
            const char* sort = "NONE") {
    write_files();
    if (base) base->destroy();
    base = new_base(types);
    std::string out = dir.file("multi.base");
    return base->make_multi_table("MID", kNumMaster, relation_file().c_str(), kNumRelation,
                                  withSlave ? "SID" : nullptr,
                                  withSlave ? slave_file().c_str() : nullptr, kSlaveOffset,
                                  master_file().c_str(), sort, out.c_str(), nullptr, rep);
  }

  // Field f of record r as the base shows it ("" without a value).
  std::string value(int f, Large r) const { return value_of(base, f, r); }

  static std::string value_of(const DastBase* b, int f, Large r) {
    ZodAttach at;
    const char* s = nullptr;
    if (b->get_single_field(f, r, &s, &at) < 0) return "<none>";
    return s ? s : "";
  }
};

}  // namespace dast_test

#endif
