// Test helpers of the DATE recall, scanner, query and instant tests: a
// method built from (text, record id) lines, the record hits of a lookup,
// and a plain scorer that rates every record by the quality rule of the
// date recall, knowing nothing of the method's structures.
//
// Test-only; single-threaded helpers.
#ifndef DIME_DATE_SUPPORT_H
#define DIME_DATE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_date.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace dime_date_test {

using dime_test::Hits;
using dime_test::Lines;

constexpr Large kPrimary = FIELD_INDEXED | FIELD_IN_INDEX;

// Pins the time zone for the tests that turn times into dates.
inline void pin_tz() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// A method configured with the options and built from the lines; the
// field's map is what a dates file's phrases are read with.
inline std::unique_ptr<DimeDateMethod> build(const Lines& lines, const char* build_options = "",
                                             const char* recall_options = "",
                                             Large field_type = kPrimary,
                                             const TeraMap* field_map = nullptr) {
  auto m = std::make_unique<DimeDateMethod>();
  EXPECT_EQ(m->configure_build_options(build_options, const_cast<TeraMap*>(field_map)), 0) << build_options;
  EXPECT_EQ(m->configure_recall_options(recall_options), 0) << recall_options;
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, (int)field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// The record hits of a lookup (frequent and id-less candidates left out).
inline Hits hits(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  Hits out = dime_test::lookup_hits(m, query, mode);
  out.erase(TeraCand::INVALID_ID);
  return out;
}

inline std::string show_hits(const Hits& h) { return dime_test::show(h); }

// The candidate strings of a lookup's single edge with their qualities.
inline std::map<std::string, int> strings(DastBaseMethod* m, const std::string& query,
                                          DastOptions::Call mode) {
  std::map<std::string, int> out;
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand) {
          int& q = out[TeraCand::shown(c->repString)];
          q = std::max(q, (int)gr->candValue);
        }
  g->unref();
  return out;
}

// ---- the plain scorer

// A date value from its parts, by the slot rule (366 slots a year).
inline int value_of(int year, int month, int day) {
  static const int offset[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
  if (month == 0) return year * 366 | DimeDateMethod::DATE_NO_MONTH;
  if (day == 0) return (year * 366 + offset[month - 1]) | DimeDateMethod::DATE_NO_DAY;
  return year * 366 + offset[month - 1] + day - 1;
}

struct Rule {
  int minValue = 190;
  int model = 0;  // 0 LINEAR, 1 LOG, 2 SQUARED
  float scale = 1.0f;
};

// The quality of a distance in days, or 0 when it is not rated.
inline int rate(long long diff, const Rule& r) {
  if (diff > 0x7FFFFE) return 0;
  if (r.scale < 0.001f) return diff == 0 ? 255 : 0;
  double d = (double)(r.scale * (float)diff);
  if (r.model == 1 && d > 0.0009) d = std::log2(2 * d) + 0.5;
  if (r.model == 2) d = d * d + 0.5;
  if (d > 255 - r.minValue) return 0;
  return std::clamp(255 - (int)d, 0, 255);
}

// Every record rated against [from, to] (a point when equal): the hits a
// result with minimum `rule.minValue`, distance 255 and enough candidates
// keeps.
inline Hits scored(const std::vector<std::pair<int, Large>>& values, int from, int to, const Rule& r) {
  if (from > to) std::swap(from, to);
  Hits out;
  for (const auto& [v, id] : values) {
    if (v <= 0) continue;
    long long diff = v < from ? (long long)from - v : v > to ? (long long)v - to : 0;
    const int q = rate(diff, r);
    if (q >= r.minValue && q >= 1) out[id] = std::max(out[id], q);
  }
  return out;
}

}  // namespace dime_date_test

#endif
