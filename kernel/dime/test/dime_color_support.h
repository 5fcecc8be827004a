// Shared by the colour tests: methods built from (text, record id) lines, a
// colour dictionary file, and a plain per-record scorer that scores every
// stored colour against the query by the colour distance, written apart
// from the method's own code, and keeps what a result with the method's
// limits keeps.
#ifndef DIME_COLOR_SUPPORT_H
#define DIME_COLOR_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/dime_color_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"

namespace dime_color_test {

using dime_test::Hits;
using dime_test::Lines;

inline std::unique_ptr<DimeColorMethod> build(const Lines& lines, const std::string& build_opts = "",
                                              const std::string& recall_opts = "") {
  auto m = std::make_unique<DimeColorMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts.c_str(), nullptr), 0) << build_opts;
  EXPECT_EQ(m->configure_recall_options(recall_opts.c_str()), 0) << recall_opts;
  tera_edit_test::VectorReader reader(lines);
  const int built = m->make(&reader, 0, ZodReporter::null(), nullptr);
  EXPECT_TRUE(built >= 0 || (built == -2 && !(m->colorFeatures & DimeColorMethod::IS_PRIMARY))) << built;
  return m;
}

inline std::string hex(int r, int g, int b) {
  char t[16];
  snprintf(t, sizeof t, "#%02x%02x%02x", r & 255, g & 255, b & 255);
  return t;
}

// Colours as texts: clusters around a few centres, exact duplicates, some
// HSV notations, and some texts that are no colour.
inline Lines random_colors(int num, unsigned seed, Large first_id = 1, int clusters = 6) {
  std::mt19937 rng(seed);
  std::vector<int> centres;
  for (int c = 0; c < clusters; ++c) centres.push_back((int)(rng() & 0xFFFFFF));
  Lines out;
  for (int i = 0; i < num; ++i) {
    const Large id = first_id + (Large)i;
    const int kind = (int)(rng() % 10);
    if (kind == 0 && !out.empty()) {
      out.emplace_back(out[rng() % out.size()].first, id);  // a duplicate
    } else if (kind == 1) {
      out.emplace_back("^" + std::to_string(rng() % 361) + "," + std::to_string(rng() % 101) + "," +
                           std::to_string(rng() % 101),
                       id);
    } else if (kind == 2 && i % 7 == 0) {
      out.emplace_back("no colour", id);
    } else {
      const int c = centres[rng() % centres.size()];
      auto jitter = [&](int v) { return std::clamp(v + (int)(rng() % 21) - 10, 0, 255); };
      out.emplace_back(hex(jitter(c >> 16), jitter((c >> 8) & 255), jitter(c & 255)), id);
    }
  }
  return out;
}

// The quality of stored colour `a` for query colour `q`: the distance in
// plain double precision, the z axis weighted in the cone, the Gaussian in
// long double.
inline int plain_quality(Large a, Large q, int lum_weight, int cs, int half_dist, int hit) {
  const double dx = (double)(a >> 24) - (double)(q >> 24);
  const double dy = (double)((a >> 16) & 255) - (double)((q >> 16) & 255);
  double dz = (double)((a >> 8) & 255) - (double)((q >> 8) & 255);
  if (cs == 2) dz = dz * lum_weight / 100.0;
  long double d = sqrtl((long double)(dx * dx + dy * dy + dz * dz));
  if (hit > 0) d -= hit;
  if (d <= 0) return 255;
  const long double sigma = std::floor((double)half_dist * half_dist / 0.69314718);
  if (sigma <= 0) return 0;
  const int v = (int)(255.0L * expl(-d * d / sigma));
  return v >= 255 ? 254 : v;
}

// Every built (text, id) line scored against the query and added to a
// result with the method's limits for `mode`, one candidate per line; the
// added lines (ids at or above `from_limit`) one candidate per distinct
// colour, holding its records, as the instant extension adds them. The hits
// that result keeps.
inline Hits plain_recall(const DimeColorMethod& m, const Lines& lines, const std::string& query,
                         DastOptions::Call mode, const Lines& added = {}, Large from_limit = 0) {
  Hits out;
  DimeColor qc;
  try {
    qc.res_colorname(query.c_str(), m.colorDict, m.internalCS);
  } catch (const ZodException&) {
    return out;
  }
  const DimeColorRecallOptions& o = m.recallOpts;
  auto score = [&](const std::string& text, Large* color) {
    DimeColor c;
    try {
      c.res_colorname(text.c_str(), m.colorDict, m.internalCS);
    } catch (const ZodException&) {
      return -1;
    }
    *color = c.get_color() & ~(Large)255;
    return plain_quality(c.get_color(), qc.get_color(), o.get_lum_weight(), m.internalCS, o.get_half_dist(mode),
                         o.get_hit_circle(mode));
  };
  // Declared before the result: its candidates point into the id lists.
  std::map<Large, std::pair<int, std::vector<Large>>> by_color;  // colour -> quality, ids
  TeraResult r(query.c_str(), o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr);
  for (const auto& [text, id] : lines) {
    Large c;
    const int q = score(text, &c);
    if (q > 0) r.add(q, new TeraCand(id, nullptr));  // quality 0 is no match
  }
  for (const auto& [text, id] : added) {
    Large c;
    const int q = score(text, &c);
    if (q <= 0 || id < from_limit) continue;
    by_color[c].first = q;
    by_color[c].second.push_back(id);
  }
  for (auto& [c, entry] : by_color)
    r.add(entry.first, new TeraCand((int)entry.second.size(), entry.second.data(), nullptr));
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &out);
  return out;
}

inline const std::vector<DastOptions::Call>& all_modes() {
  static const std::vector<DastOptions::Call> modes = {
      DastOptions::EMPTY,   DastOptions::ARRAYOP, DastOptions::EXACT,   DastOptions::COMPLETE,
      DastOptions::APPROX,  DastOptions::DETECT,  DastOptions::DETECT0, DastOptions::DETECT1,
      DastOptions::DETECT2, DastOptions::DETECT3, DastOptions::DETECT4, DastOptions::DETECT5,
      DastOptions::DETECT6, DastOptions::DETECT7, DastOptions::DETECT8, DastOptions::DETECT9,
      DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};
  return modes;
}

// A dictionary file of "notation TAB name" lines in `dir`.
inline std::string dict_file(zod_test::TempDir& dir, const std::string& body) {
  const std::string path = dir.file("colors.dict");
  zod_test::spit(path, body);
  return path;
}

}  // namespace dime_color_test

#endif
