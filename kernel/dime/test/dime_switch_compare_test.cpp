// The SWITCH strategy against a plain composition of its sub-methods'
// answers, on last names of generated person records queried with typos:
// a pattern scan (every distinct pattern scored by the plain word
// comparison) masks the sub-methods, each allowed sub-method is recalled in
// turn, its candidates are lifted by their biases and kept from the lowest
// sub-threshold on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/dime/test/dime_strategy_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dime_strategy_test::Hits;
using dime_strategy_test::Lines;
using dime_strategy_test::VectorReader;

constexpr int kSubs = 6;
const std::vector<int> kThresholds = {0, 50, 100, 150, 200, 250};

long category_of(const std::string& text) {
  const int c = toupper((unsigned char)text[0]);
  return c >= 'A' && c <= 'Z' ? (long)(c - 'A') * 10 : 0;
}

struct Composition {
  zod_test::TempDir dir;
  Lines lines;
  std::unique_ptr<DimeSwitchStrategy> s;
  std::map<std::string, unsigned> patterns;  // pattern -> sub-method mask

  explicit Composition(size_t records) : lines(dime_strategy_test::person_field(records, 1)) {
    std::vector<std::pair<long, std::string>> rows;
    for (const auto& [text, id] : lines) rows.emplace_back(category_of(text) + (long)(id % 3), text);
    const std::string classes = dir.file("classes.txt");
    dime_strategy_test::write_classes(classes, rows);
    std::vector<DastBaseMethod*> methods;
    for (int i = 0; i < kSubs; ++i) methods.push_back(dime_strategy_test::new_edit("-min_value 150"));
    s = std::make_unique<DimeSwitchStrategy>(kSubs, methods.data(), kThresholds.data(), nullptr, classes.c_str(),
                                             nullptr, 1, TeraMap::get_ident_map(), nullptr);
    VectorReader reader(lines);
    EXPECT_GE(s->make(&reader, 0, ZodReporter::null(), dir.file("field.tera").c_str()), 0);
    // The last classification of a text counts, as in the build.
    std::map<std::string, long> last;
    for (const auto& [category, text] : rows) last[text] = category;
    ZodAttach at;
    for (const auto& [text, id] : lines)
      patterns[TeraMap::get_ident_map()->normalize(text.c_str(), false, &at)] |= 1u << s->get_submethod(last[text]);
  }

  // The plain pattern scan under the strategy's pattern limits.
  unsigned pattern_mask(const std::string& query) const {
    const DimeSwitchRecallOptions& o = s->recallOpts;
    TeraStandardQuery q(query.c_str(), o.patternMode, o.patternModel, TeraMap::get_ident_map(), TeraEval::TRANSPOSE);
    std::map<std::string, int> scored;
    int best = 0;
    for (const auto& [pattern, mask] : patterns) {
      const int v = q.compare(pattern.c_str());
      if (v >= o.patternOpts.minValue) scored[pattern] = v;
      best = std::max(best, v);
    }
    unsigned mask = 0;
    for (const auto& [pattern, v] : scored)
      if (v >= best - o.patternOpts.maxDist) mask |= patterns.at(pattern);
    return mask;
  }

  // Every allowed sub-method recalled in turn, biased, kept from the lowest
  // sub-threshold on.
  Hits composed(const std::string& query, unsigned mask) const {
    std::vector<std::pair<TeraScanGraph*, const TeraResult*>> answers;
    int threshold = 255;
    for (int i = 0; i < kSubs; ++i) {
      if ((mask >> i & 1) == 0) continue;
      TeraScanGraph* g = s->subMethods[(size_t)i]->lookup(query.c_str(), DastOptions::APPROX, ZodReporter::null());
      const TeraResult* r = g ? g->get_first_result() : nullptr;
      if (r != nullptr) threshold = std::min(threshold, r->get_min_value());
      answers.emplace_back(g, r);
    }
    Hits out;
    for (const auto& [g, r] : answers) {
      for (const auto& [id, quality] : dime_strategy_test::hits_of(r)) {
        const int lifted = s->get_bias(id, quality);
        if (lifted >= threshold) out[id] = std::max(out[id], lifted);
      }
      if (g != nullptr) g->unref();
    }
    return out;
  }
};

TEST(SwitchCompare, RecallEqualsTheMaskedBiasedComposition) {
  Composition c(1500);
  ASSERT_TRUE(c.s->patternIndex != nullptr);
  int allowed_total = 0, masked = 0;
  for (size_t i = 0; i < c.lines.size(); i += 7) {
    const std::string query = dime_strategy_test::with_typo(c.lines[i].first, (unsigned)i);
    ZodAttach at;
    const char* q = query.c_str();
    const unsigned mask = (unsigned)c.s->pattern_recall(c.s->recallOpts, q, &at, ZodReporter::null());
    ASSERT_EQ(mask, c.pattern_mask(query)) << query;
    allowed_total += __builtin_popcount(mask);
    masked += mask != (1u << kSubs) - 1;
    EXPECT_EQ(dime_strategy_test::lookup(c.s.get(), query, DastOptions::APPROX), c.composed(query, mask)) << query;
  }
  // The pattern index really rules sub-methods out.
  EXPECT_GT(masked, 0);
  EXPECT_GT(allowed_total, 0);
}

TEST(SwitchCompare, ReadBackRecallsAsBuilt) {
  Composition c(600);
  // A buffer read keeps pointing into the image: it lives as long as the copy.
  const std::string img = dime_strategy_test::image(*c.s);
  std::unique_ptr<DastBaseMethod> copy = dime_test::reread(img);
  ASSERT_NE(copy, nullptr);
  for (size_t i = 0; i < c.lines.size(); i += 11) {
    const std::string query = dime_strategy_test::with_typo(c.lines[i].first, (unsigned)i * 3);
    EXPECT_EQ(dime_strategy_test::lookup(copy.get(), query, DastOptions::APPROX),
              dime_strategy_test::lookup(c.s.get(), query, DastOptions::APPROX))
        << query;
  }
}

}  // namespace
