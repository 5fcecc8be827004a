// Test helpers of the SUPPORT strategy: field strings from generated person
// records (last names, with typos for queries), strategies over an EDIT
// primary method built from them, and the hits of a result by record id.
//
// Test-only; single-threaded helpers.
#ifndef DIME_SUPPORT_SUPPORT_H
#define DIME_SUPPORT_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace dime_support_test {

using dime_test::Hits;
using dime_test::Lines;
using dime_test::VectorReader;

// The last names of `n` person records, record ids from 1 (a name may repeat
// under several ids).
inline Lines person_last_names(size_t n, uint64_t seed = 7) {
  Lines lines;
  const std::vector<std::string> records = dast_test::person_lines(n, seed, 2);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& r = records[i];
    const size_t tab = r.find('\t');
    lines.emplace_back(tab == std::string::npos ? r : r.substr(tab + 1), (Large)(i + 1));
  }
  return lines;
}

// A new EDIT method (not built) with the given recall options.
inline DimeEditMethod* new_edit(const char* recall = "") {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  return m;
}

// A strategy over a new EDIT primary with the transformations, built from `lines`.
inline std::unique_ptr<DimeSupportStrategy> built_support(const Lines& lines, std::vector<const char*> trans,
                                                          const char* options = "") {
  auto s = std::make_unique<DimeSupportStrategy>(new_edit(), (int)trans.size(), trans.data());
  EXPECT_EQ(s->configure_recall_options(options), 0);
  VectorReader reader(lines);
  EXPECT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return s;
}

// record id -> best quality of every candidate of a result.
inline Hits result_hits(const TeraResult* r) {
  Hits out;
  if (r == nullptr) return out;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &out);
  return out;
}

}  // namespace dime_support_test

#endif
