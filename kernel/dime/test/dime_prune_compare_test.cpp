// The PRUNE strategy against a plain composition of its sub-methods on
// generated person names with typos: the filter method's recall (of the
// query's filter form, in the sub mode), the evaluation query and the filter
// query per candidate over the original strings, mixed by the weight, cut by
// the minimum, the candidate count and the distance to the best.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/test/dime_prune_support.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"

using namespace dime_prune_test;

namespace {

struct Variant {
  const char* transform;  // null: none
  int storage;
  const char* options;
};

const Lines& field() {
  static const Lines lines = person_names(1500, 21);
  return lines;
}

// The filter method as the strategy builds it, made here on its own from the
// filter forms of the field's strings.
std::unique_ptr<DastBaseMethod> plain_filter(TeraTransform* transform) {
  Lines filter_lines;
  ZodAttach at;
  for (const auto& [text, id] : field()) {
    const char* f = DimePruneStrategy::filter_form(transform, text.c_str(), &at);
    if (f != nullptr && f[0] != 0) filter_lines.emplace_back(f, id);
  }
  return std::unique_ptr<DastBaseMethod>(edit_method(filter_lines));
}

int mixed(int e, int p, int w) {
  w = std::clamp(w, 0, 100);
  return (w * e + (100 - w) * p) / 100;
}

// The plain composition's answer: record id -> quality.
Hits reference(DastBaseMethod* filter, DastBaseMethod* evaluation, TeraTransform* transform, bool storage,
               const std::string& query, DastOptions::Call mode, const DimePruneRecallOptions& o) {
  const DastOptions::Call sub = DimePruneStrategy::sub_mode_of(mode, o);
  std::map<Large, std::string> orig;
  for (const auto& [text, id] : field()) orig[id] = text;
  ZodAttach at;
  const char* fq = DimePruneStrategy::filter_form(transform, query.c_str(), &at);
  TeraQuery* e_query = evaluation->eval(sub, query.c_str(), ZodReporter::null());
  TeraQuery* p_query = filter->eval(sub, fq, ZodReporter::null());
  auto score = [&](const std::string& s) {
    const int e = std::max(0, e_query->compare(s.c_str()));
    const char* f = DimePruneStrategy::filter_form(transform, s.c_str(), &at);
    const int p = std::max(0, p_query->compare(f));
    return mixed(e, p, o.evalWeight);
  };
  std::vector<std::pair<std::vector<Large>, int>> kept;
  int best = o.primaryOptions.minValue, count = 0;
  auto take = [&](std::vector<Large> ids, int q) {
    if (q < o.primaryOptions.minValue || count >= o.primaryOptions.numCands || best - q > o.primaryOptions.maxDist) return;
    kept.emplace_back(std::move(ids), q);
    ++count;
    best = std::max(best, q);
  };
  TeraScanGraph* g = filter->lookup(fq, sub, ZodReporter::null());
  TeraResult* r = g ? g->get_first_result() : nullptr;
  if (r != nullptr) {
    r->high_first();
    for (TeraCandGroup* grp = r->get_first_group(); grp; grp = grp->nextGroup)
      for (TeraCand* c = grp->candList; c; c = c->nextCand) {
        const Large* ids = nullptr;
        const int n = c->has_values() ? c->get(&ids) : 0;
        if (transform != nullptr) {
          for (int i = 0; i < n; ++i)
            if (i == 0 || ids[i] != ids[i - 1]) take({ids[i]}, score(orig[ids[i]]));
        } else if (storage) {
          int q = 0;
          for (int i = 0; i < n && q < 255; ++i) q = std::max(q, score(orig[ids[i]]));
          take(std::vector<Large>(ids, ids + n), q);
        } else {
          std::string text = TeraCand::shown(c->repString);
          const size_t bar = text.find('|');
          if (bar != std::string::npos && bar > 0) text.resize(bar);
          take(std::vector<Large>(ids, ids + n), score(text));
        }
      }
  }
  if (g) g->unref();
  e_query->unref();
  p_query->unref();
  // The result keeps no candidate further than the distance below its best.
  Hits out;
  for (const auto& [ids, q] : kept)
    if (best - q <= o.primaryOptions.maxDist)
      for (Large id : ids) out[id] = std::max(out[id], q);
  return out;
}

}  // namespace

TEST(DimePruneCompare, StrategyEqualsThePlainComposition) {
  const Variant setups[] = {
      {"SOUNDEX", 0, ""},
      {"SOUNDEX", 0, "-weight 30 -min_value 150"},
      {"SOUNDEX", 0, "-weight 0 -min_value 120 -max_dist 30"},
      {"KOELNER", 0, "-num_cands 3 -min_value 100"},
      {nullptr, 1, "-weight 60 -min_value 140"},
      {nullptr, 1, "-num_cands 2 -min_value 100 -sub_mode complete"},
      {nullptr, 0, "-weight 80 -min_value 150 -max_dist 40"},
  };
  const auto queries = dime_test::typo_queries(field(), 40, 5, "aeiklmnorstuw");
  const DastOptions::Call modes[] = {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE,
                                     DastOptions::DETECT4};
  for (const Variant& s : setups) {
    auto strategy = edit_strategy(field(), s.transform, s.storage);
    ASSERT_EQ(strategy->configure_recall_options(s.options), 0);
    std::unique_ptr<TeraTransform> transform(s.transform ? TeraTransform::factory(s.transform, nullptr) : nullptr);
    auto filter = plain_filter(transform.get());
    int found = 0;
    for (DastOptions::Call mode : modes) {
      const DimePruneRecallOptions o = strategy->options_of(mode);
      for (const std::string& q : queries) {
        const Hits got = dime_test::lookup_hits(strategy.get(), q, mode);
        const Hits want =
            reference(filter.get(), strategy->evaluationMethod, transform.get(), s.storage != 0, q, mode, o);
        EXPECT_EQ(dime_test::show(got), dime_test::show(want))
            << (s.transform ? s.transform : "-") << " " << s.options << " mode " << mode << " query " << q;
        found += !got.empty();
      }
    }
    // The comparison is not vacuous.
    EXPECT_GT(found, 20) << s.options;
  }
}
