// A base built from generated person records (dast_person_gen.h) for the
// record-operation and sort tests: the records in build order (the copy the
// build writes) beside the base, so that every record's expected values are
// known.
//
// Test-only; one thread at a time.
#ifndef DAST_PERSON_BASE_H
#define DAST_PERSON_BASE_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"

namespace dast_test {

// FIRST and LAST plain values, STREET / POSTCODE / CITY record intervals,
// HOUSE and BIRTH basic, PHONE without index.
inline const char* const kPersonBaseTypes[kPersonMaxFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",     // FIRST (Bob|Robert)
    "ADVANCED|CHANGING|PARTIAL|ORIGINAL",  // LAST
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",    // STREET
    "BASIC|CHANGING|FULL|ORIGINAL",        // HOUSE
    "ADVANCED|OPTIMIZED|FULL|NUMERIC",     // POSTCODE
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",    // CITY
    "BASIC|CHANGING|FULL|ORIGINAL",        // BIRTH
    "BASIC|CHANGING|NONE|ORIGINAL",        // PHONE
};

enum PersonField { FIRST = 0, LAST, STREET, HOUSE, POSTCODE, CITY, BIRTH, PHONE };

// Field f of a record line.
inline std::string field_of(const std::string& line, int f) {
  size_t at = 0;
  for (int i = 0; i < f; ++i) {
    at = line.find('\t', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  size_t end = line.find('\t', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The distinct '|'-separated values of a field value.
inline std::set<std::string> values_of(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t bar = text.find('|', at);
    if (bar == std::string::npos) bar = text.size();
    if (bar > at) out.insert(text.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

// `n` generated records built into a base; record r holds lines[r - 1].
class BuiltPersons {
public:
  BuiltPersons(size_t n, uint64_t seed) {
    std::string src = dir.file("persons.txt"), copy = dir.file("copy.txt");
    EXPECT_TRUE(write_person_file(src, n, seed));
    base = new DastBase(kPersonMaxFields, kPersonFieldNames, nullptr, "unset", dir.path().c_str(),
                        "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < kPersonMaxFields; ++i)
      EXPECT_EQ(base->assign(kPersonFieldNames[i], kPersonBaseTypes[i], 30, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                             ZodReporter::null(), 0),
                0);
    zod_test::ScopedCollect quiet;
    built = base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect) == 0;
    EXPECT_TRUE(built);
    lines = zod_test::slurp_lines(copy);
    EXPECT_EQ(lines.size(), n);
  }
  ~BuiltPersons() { base->destroy(); }
  BuiltPersons(const BuiltPersons&) = delete;
  BuiltPersons& operator=(const BuiltPersons&) = delete;

  Large num_records() const { return (Large)lines.size() + 1; }
  std::string value(Large record, int f) const { return field_of(lines[record - 1], f); }

  zod_test::TempDir dir;
  DastBase* base = nullptr;
  bool built = false;
  std::vector<std::string> lines;
};

}  // namespace dast_test

#endif
