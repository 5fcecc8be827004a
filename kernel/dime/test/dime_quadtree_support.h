// Test helpers of the QUADTREE method: building a method from (text, id)
// lines, a plain scorer that rates every record's grid cell on its own
// against the query box (own text reading, double arithmetic, no tree), and
// generated fields of clustered and duplicate points with point and box
// queries.
//
// Test-only; single-threaded helpers.
#ifndef DIME_QUADTREE_SUPPORT_H
#define DIME_QUADTREE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/zod_report.h"

namespace dime_quadtree_test {

using dime_test::Hits;
using dime_test::Lines;

inline std::unique_ptr<DimeQuadTreeMethod> build(const Lines& lines, const char* build_opts = "",
                                                 const char* recall_opts = "",
                                                 int field_type = FIELD_INDEXED | FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeQuadTreeMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_EQ(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// One integer with digits and nothing else, in the 32-bit range.
inline bool plain_int(const std::string& s, double* out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r'))
    ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  const double v = std::strtod(s.c_str(), nullptr);
  if (v < -2147483648.0 || v > 2147483647.0) return false;
  *out = v;
  return true;
}

// "x,y"; false for anything else.
inline bool plain_point(const std::string& s, double* x, double* y) {
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return false;
  return plain_int(s.substr(0, comma), x) && plain_int(s.substr(comma + 1), y);
}

struct PlainBox {
  double x0, y0, x1, y1;
};

// A point or up to 32 points separated by ';': their bounding box.
inline bool plain_box(const std::string& s, PlainBox* box) {
  if (s.empty()) return false;
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t semi = s.find(';', at);
    parts.push_back(s.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  if (parts.size() > 32) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    double x = 0, y = 0;
    if (!plain_point(parts[i], &x, &y)) return false;
    if (i == 0) *box = {x, y, x, y};
    box->x0 = std::min(box->x0, x);
    box->y0 = std::min(box->y0, y);
    box->x1 = std::max(box->x1, x);
    box->y1 = std::max(box->y1, y);
  }
  return true;
}

// The grid cell of a value: truncated toward zero.
inline double plain_cell(double v, double zero, double unit) { return std::trunc((v - zero) / unit); }

// The quality rule: 255 inside the hit circle, else 255 exp(-d^2 ln2 / h^2)
// truncated, 255 lowered to 254; a half distance 0 scores 0 outside.
inline int plain_quality(double d2, int circle, int half) {
  if (circle > 0) {
    const double d = std::sqrt(d2) - circle;
    if (d <= 0) return 255;
    d2 = d * d;
  }
  if (d2 <= 0) return 255;
  if (half <= 0) return 0;
  const double sigma = (double)half * (double)half / 0.69314718;
  const int q = (int)std::floor(255.0 * std::exp(-d2 / sigma));
  return q >= 255 ? 254 : q;
}

// The grid and limits the scorer applies.
struct Rule {
  double zeroX = 0, zeroY = 0, unitX = 100, unitY = 100;
  int circle = 0;
  int half = 100;
  int minValue = 190;
  int maxDist = 255;
};

// The rule of a built method in a call mode.
inline Rule rule_of(const DimeQuadTreeMethod& m, DastOptions::Call mode) {
  Rule r;
  r.zeroX = m.zeroCord.xPos;
  r.zeroY = m.zeroCord.yPos;
  r.unitX = m.unitCord.xPos;
  r.unitY = m.unitCord.yPos;
  const DimeGeoHit hit = m.recallOpts.get_quad_hit(mode);
  r.circle = hit.hitCircle;
  r.half = hit.halfVal;
  r.minValue = m.recallOpts.get_min_value();
  r.maxDist = m.recallOpts.get_max_dist();
  return r;
}

// The quality of one stored text for the query: its cell [cx, cx+1] x
// [cy, cy+1] against the normalised query box; -1 when either does not read.
inline int plain_score(const std::string& text, const std::string& query, const Rule& r) {
  PlainBox q;
  double x = 0, y = 0;
  if (!plain_box(query, &q) || !plain_point(text, &x, &y)) return -1;
  const double qx0 = plain_cell(q.x0, r.zeroX, r.unitX), qx1 = plain_cell(q.x1, r.zeroX, r.unitX);
  const double qy0 = plain_cell(q.y0, r.zeroY, r.unitY), qy1 = plain_cell(q.y1, r.zeroY, r.unitY);
  const double cx = plain_cell(x, r.zeroX, r.unitX), cy = plain_cell(y, r.zeroY, r.unitY);
  const double dx = std::max({0.0, qx0 - (cx + 1), cx - qx1});
  const double dy = std::max({0.0, qy0 - (cy + 1), cy - qy1});
  return plain_quality(dx * dx + dy * dy, r.circle, r.half);
}

// Every record scored on its own, then the result's limits: quality 0 is no
// match, the minimum, and the distance below the best.
inline Hits plain_recall(const Lines& lines, const std::string& query, const Rule& r) {
  Hits out;
  int best = 0;
  for (const auto& [text, id] : lines) {
    const int q = plain_score(text, query, r);
    if (q > 0 && q >= r.minValue) {
      out[id] = std::max(out[id], q);
      best = std::max(best, q);
    }
  }
  for (auto it = out.begin(); it != out.end();) it = it->second < best - r.maxDist ? out.erase(it) : std::next(it);
  return out;
}

// `n` records: clusters of nearby points, exact duplicates and a few far
// points, with some empty and malformed texts; ids from `first_id` on.
inline Lines generated_field(int n, unsigned seed, Large first_id = 1) {
  std::mt19937 rng(seed);
  Lines out;
  const int centers[][2] = {{1000, 1000}, {-5000, 2500}, {30000, 30000}, {250, 99000}};
  for (int i = 0; i < n; ++i) {
    const int kind = (int)(rng() % 20);
    std::string text;
    if (kind == 0 && !out.empty()) {
      text = out[rng() % out.size()].first;  // duplicate
    } else if (kind == 1) {
      text = std::to_string((int)(rng() % 200000) - 100000) + "," + std::to_string((int)(rng() % 200000) - 100000);
    } else if (kind == 2 && i % 7 == 0) {
      text = (i % 2) ? "" : "12,";
    } else {
      const int* c = centers[rng() % 4];
      text = std::to_string(c[0] + (int)(rng() % 3000) - 1500) + "," + std::to_string(c[1] + (int)(rng() % 3000) - 1500);
    }
    out.emplace_back(text, first_id + (Large)i);
  }
  return out;
}

// Stored points, points beside them, boxes of two or three points, and
// texts that are no coordinates.
inline std::vector<std::string> generated_queries(const Lines& lines, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out = {"", "12,", ",5", "abc", "1,2;", "0,0", "-100000,-100000"};
  std::vector<std::string> points;
  for (const auto& l : lines)
    if (!l.first.empty() && l.first != "12,") points.push_back(l.first);
  if (points.empty()) return out;
  for (int i = 0; i < n; ++i) {
    const std::string& a = points[rng() % points.size()];
    const std::string& b = points[rng() % points.size()];
    double x = 0, y = 0;
    plain_point(a, &x, &y);
    switch (rng() % 4) {
    case 0: out.push_back(a); break;
    case 1:
      out.push_back(std::to_string((int)x + (int)(rng() % 700) - 350) + "," + std::to_string((int)y + (int)(rng() % 700) - 350));
      break;
    case 2: out.push_back(a + ";" + b); break;
    default:
      out.push_back(a + ";" + std::to_string((int)x + 300) + "," + std::to_string((int)y - 200) + ";" + b);
      break;
    }
  }
  return out;
}

inline const std::vector<DastOptions::Call>& all_modes() {
  static const std::vector<DastOptions::Call> modes = {
      DastOptions::EMPTY,   DastOptions::ARRAYOP, DastOptions::EXACT,   DastOptions::COMPLETE,
      DastOptions::APPROX,  DastOptions::DETECT,  DastOptions::DETECT0, DastOptions::DETECT3,
      DastOptions::DETECT9};
  return modes;
}

}  // namespace dime_quadtree_test

#endif
