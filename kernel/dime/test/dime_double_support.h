// Test helpers of the DOUBLE method: building a method from (text, id)
// lines, a plain scorer that applies the quality rule to every record on its
// own (no key array, no walk), the candidates of a graph as text, and
// generated fields and queries.
//
// Test-only; single-threaded helpers.
#ifndef DIME_DOUBLE_SUPPORT_H
#define DIME_DOUBLE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_double.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace dime_double_test {

using dime_test::Hits;
using dime_test::Lines;

inline std::unique_ptr<DimeDoubleMethod> build(const Lines& lines, const char* build_opts = "",
                                               const char* recall_opts = "",
                                               int field_type = FIELD_INDEXED | FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeDoubleMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// The settings the plain scorer applies.
struct Rule {
  int model = 0;         // 0 linear, 1 difference of logarithms, 2 square root
  double scale = 100.0;  // quality points per unit
  double low = 0.0;      // the smallest value
  int minValue = 190;
  int maxDist = 255;
};

// Distance quality of entry e for query value q, straight from the rule.
inline int plain_distance_quality(double q, double e, const Rule& r) {
  double d = 0;
  if (r.model == 0) {
    d = q > e ? q - e : e - q;
  } else if (r.model == 2) {
    d = std::sqrt(q > e ? q - e : e - q);
  } else {
    if (q <= r.low || e <= r.low) return 0;
    d = std::fabs(std::log(q - r.low) - std::log(e - r.low));
  }
  if (r.scale == 0) return d == 0 ? 255 : 0;
  double v = 255.0 - d * r.scale;
  return v <= 0 ? 0 : (int)v;
}

// Quality of v for the range [from, to] in a call mode.
inline int plain_quality(double from, double to, double v, DastOptions::Call mode, const Rule& r) {
  if (v >= from && v <= to) return 255;
  if (mode == DastOptions::EXACT) return 0;
  if (v < from) return mode == DastOptions::DETECT ? 255 : plain_distance_quality(from, v, r);
  return mode == DastOptions::COMPLETE ? 255 : plain_distance_quality(to, v, r);
}

// The query's bounds as the rule reads them; false when it has no number.
inline bool plain_bounds(const std::string& query, double* from, double* to) {
  double a = 0, b = 0;
  int n = sscanf(query.c_str(), "%lf ; %lf", &a, &b);
  if (n < 1 || a != a) return false;
  if (n < 2 || b != b) b = a;
  *from = std::min(a, b);
  *to = std::max(a, b);
  return true;
}

// Every record scored on its own, then the result's limits: the minimum
// quality (quality 0 is no match) and the distance below the best.
inline Hits plain_recall(const Lines& lines, const std::string& query, DastOptions::Call mode, const Rule& r) {
  Hits out;
  double from = 0, to = 0;
  if (!plain_bounds(query, &from, &to)) return out;
  int best = 0;
  for (const auto& [text, id] : lines) {
    int q = plain_quality(from, to, strtod(text.c_str(), nullptr), mode, r);
    if (q > 0 && q >= r.minValue) {
      out[id] = std::max(out[id], q);
      best = std::max(best, q);
    }
  }
  for (auto it = out.begin(); it != out.end();) it = it->second < best - r.maxDist ? out.erase(it) : std::next(it);
  return out;
}

// (quality, shown text, sorted ids) of every candidate, sorted.
typedef std::vector<std::tuple<int, std::string, std::vector<Large>>> Cands;

inline Cands cands_of(const TeraScanGraph* g) {
  Cands out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* res = e->get_result();
      if (res == nullptr) continue;
      for (TeraCandGroup* grp = res->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::vector<Large> ids;
          if (c->is_inline())
            ids.push_back(c->infoValue);
          else if (c->infoArray != nullptr)
            ids.assign(c->infoArray, c->infoArray + c->entryNumber);
          std::sort(ids.begin(), ids.end());
          out.emplace_back((int)grp->candValue, TeraCand::shown(c->get_string()), ids);
        }
    }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string show(const Cands& cands) {
  std::string s;
  for (const auto& [q, text, ids] : cands) {
    s += text + "/" + std::to_string(q) + "[";
    for (Large id : ids) s += std::to_string(id) + ",";
    s += "] ";
  }
  return s;
}

inline Cands lookup_cands(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr) << query;
  if (g == nullptr) return {};
  Cands c = cands_of(g);
  g->unref();
  return c;
}

// A field of `n` records over about n / 3 distinct positive values (quarter
// steps and a few odd ones), ids from `first_id` on.
inline Lines generated_field(int n, unsigned seed, Large first_id = 1) {
  std::mt19937 rng(seed);
  Lines out;
  for (int i = 0; i < n; ++i) {
    double v = (double)(1 + rng() % (unsigned)std::max(1, n / 3)) * 0.25;
    if (rng() % 7 == 0) v += (double)(rng() % 1000) / 1000.0;
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    out.emplace_back(text, first_id + (Large)i);
  }
  return out;
}

// Single values (keys and between them), ranges both ways round, values
// outside every key, and texts without a number.
inline std::vector<std::string> generated_queries(const Lines& lines, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out = {"abc", "", "nan", "-", ";5", "0", "1e9", "-4"};
  for (int i = 0; i < n; ++i) {
    const std::string& a = lines[rng() % lines.size()].first;
    const std::string& b = lines[rng() % lines.size()].first;
    char text[128];
    switch (rng() % 4) {
    case 0: out.push_back(a); break;
    case 1: snprintf(text, sizeof text, "%g", strtod(a.c_str(), nullptr) + 0.1); out.push_back(text); break;
    case 2: out.push_back(a + ";" + b); break;
    default: out.push_back(b + " ; " + a + " "); break;
    }
  }
  return out;
}

inline const std::vector<DastOptions::Call>& all_modes() {
  static const std::vector<DastOptions::Call> modes = {DastOptions::EXACT,  DastOptions::COMPLETE,
                                                       DastOptions::APPROX, DastOptions::DETECT,
                                                       DastOptions::EMPTY,  DastOptions::DETECT3};
  return modes;
}

// The plain scorer's mode: every other mode scores as APPROX.
inline DastOptions::Call rule_mode(DastOptions::Call mode) {
  switch (mode) {
  case DastOptions::EXACT:
  case DastOptions::COMPLETE:
  case DastOptions::DETECT: return mode;
  default: return DastOptions::APPROX;
  }
}

}  // namespace dime_double_test

#endif
