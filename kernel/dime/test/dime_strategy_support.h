// Shared by the tests of the combining strategies (SWITCH, PRUNE, SUPPORT,
// VOTE): field values of generated person records with typos, EDIT
// sub-methods built from (text, id) lines, a sub-method that counts its
// recalls or answers graphs without edges, a classification function for
// tests, hits of results and graphs, and save/read round trips.
//
// Test-only; the helpers are used by one thread unless they say otherwise.
#ifndef DIME_STRATEGY_SUPPORT_H
#define DIME_STRATEGY_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_magic.h"

namespace dime_strategy_test {

using dime_test::Hits;
using dime_test::Lines;
using dime_test::VectorReader;

// The values of field `field` (0 FIRST .. 7 PHONE) of `n` generated person
// records, each under its record id (1-based); empty values are left out,
// '|' aliases cut to their first form.
inline Lines person_field(size_t n, int field, uint64_t seed = 7) {
  Lines out;
  const std::vector<std::string> records = dast_test::person_lines(n, seed);
  for (size_t r = 0; r < records.size(); ++r) {
    std::string value;
    size_t start = 0;
    for (int f = 0; f <= field; ++f) {
      const size_t tab = records[r].find('\t', start);
      value = records[r].substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      start = tab == std::string::npos ? records[r].size() : tab + 1;
    }
    value = value.substr(0, value.find('|'));
    if (!value.empty()) out.emplace_back(value, (Large)(r + 1));
  }
  return out;
}

// `text` with one deterministic edit (change, insertion, deletion or
// exchange of neighbours) chosen by `seed`; texts of one byte stay.
inline std::string with_typo(std::string text, unsigned seed) {
  if (text.size() < 2) return text;
  const size_t p = seed % (text.size() - 1);
  const char c = (char)('a' + seed % 26);
  switch (seed / 7 % 4) {
  case 0: text[p] = c; break;
  case 1: text.insert(text.begin() + (long)p, c); break;
  case 2: text.erase(text.begin() + (long)p); break;
  default: std::swap(text[p], text[p + 1]);
  }
  return text;
}

// An EDIT method with the recall options `recall`, not yet built.
inline DimeEditMethod* new_edit(const char* recall = "") {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  return m;
}

// An EDIT method built from `lines`.
inline std::unique_ptr<DastBaseMethod> built_edit(const Lines& lines, const char* recall = "") {
  std::unique_ptr<DastBaseMethod> m(new_edit(recall));
  VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

// Every hit of a result (record id -> best quality).
inline Hits hits_of(const TeraResult* r) {
  Hits out;
  if (r == nullptr) return out;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &out);
  return out;
}

// The hits of one lookup (empty for a null graph).
inline Hits lookup(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  if (g == nullptr) return Hits();
  Hits h = dime_test::hits_of(g);
  g->unref();
  return h;
}

// An EDIT method that counts its lookups (from any thread), keeps the mode
// of the latest and, when `noEdges` is set, answers a graph without edges.
class CountingEdit : public DimeEditMethod {
public:
  std::atomic<int> lookups{0};
  std::atomic<int> lastMode{-1};  // the call mode of the latest lookup
  bool noEdges = false;

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override {
    ++lookups;
    lastMode = (int)mode;
    if (noEdges) {
      auto* g = new TeraScanGraph(0, query, 0, 10, 255, -1);
      g->init(2);
      return g;
    }
    return DimeEditMethod::lookup(query, mode, rep);
  }
};

// A classification function for tests: the decimal number an entry starts
// with ("150 abc" -> 150, "-1 x" -> -1), 0 without one. Not registered: a
// strategy holding it cannot be read back.
class LeadingNumber : public TeraTransform {
public:
  char* code(const char* query, ZodAttach* at) override { return query ? at->attach(query) : nullptr; }
  int eval(const char* query) override { return query ? atoi(query) : 0; }
  int magic() const override { return magic_number("TNUMB"); }
  TeraTransform* make(const char*, const char*) const override { return nullptr; }
  TeraTransform* copy() const override { return new LeadingNumber; }
  bool is_parallelizable() const override { return true; }
};

// Writes (category, entry) lines "%ld\t%s\n" to `path`.
inline void write_classes(const std::string& path, const std::vector<std::pair<long, std::string>>& rows) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [category, entry] : rows) out << category << '\t' << entry << '\n';
}

// The bytes of `m` saved as a field saves it: magic, then the section.
inline std::string image(const DastBaseMethod& m) { return dime_test::section_image(m); }

}  // namespace dime_strategy_test

#endif
