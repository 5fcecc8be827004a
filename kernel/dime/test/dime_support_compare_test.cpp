// The SUPPORT strategy against a plain composition of its parts' answers:
// the primary method's lookup, one plain recall per transformation index,
// the qualities combined in a std::map by each rule and blended as written
// out here, over person records with typos.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kernel/dime/dime_support_strategy.h"
#include "kernel/dime/test/dime_support_support.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_str_util.h"

using dime_support_test::Hits;
using dime_support_test::Lines;
using Opts = DimeSupportRecallOptions;

namespace {

// (record id, quality) in the order a result holds them, best first.
std::vector<std::pair<Large, int>> records_of(TeraResult* r) {
  std::vector<std::pair<Large, int>> out;
  r->high_first();
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      for (int i = 0; i < n && ids; ++i) out.emplace_back(ids[i], (int)g->candValue);
    }
  return out;
}

// The composition, written out from the rules.
Hits plain_support(DimeSupportStrategy* s, const char* query, const Opts& o) {
  const int n = s->numTrans;
  const int w = o.get_orig_weight();
  TeraScanGraph* g = s->get_primary()->lookup(query, o.get_sub_mode(), ZodReporter::null());
  TeraResult* primary = g->get_node(0)->get_first_edge()->detach_result();
  g->unref();
  std::vector<std::unique_ptr<TeraResult>> trans;
  for (int i = 0; i < n; ++i) {
    ZodAttach at;
    char* text = s->get_transform(i)->code(query, &at);
    strcut(text, '|');
    trans.push_back(std::make_unique<TeraResult>(text, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr));
    s->get_trans_index(i)->recall(trans.back().get(), o.get_trans_mode(), o.get_trans_model(), ZodReporter::null());
  }
  int sum_min = 0;
  for (auto& t : trans) sum_min += t->minValue;
  std::map<Large, int> table;
  for (auto& t : trans) {
    const int min_i = t->minValue;
    for (auto [k, q] : records_of(t.get())) {
      auto it = table.find(k);
      const int c = it == table.end() ? -1 : it->second;
      int v = c;
      switch (o.get_combination()) {
        case Opts::MAXIMUM: v = std::max(c, q); break;
        case Opts::MEAN: v = (c < 0 ? sum_min : c) + q - min_i; break;
        case Opts::CASCADE: v = c < 0 ? q : (q > 0 && c <= 254 ? q + c * (255 - q) / 255 : c); break;
        default: {
          const int sum = (c < 0 ? sum_min : (c >> 8)) + q - min_i;
          v = sum * 256 + (c < 0 ? q : std::max(c & 255, q));
        }
      }
      table[k] = v;
    }
  }
  auto support = [&](int v) {
    if (o.get_combination() == Opts::MEAN) return v / n;
    if (o.get_combination() == Opts::PLUS) return ((v & 255) * 80 + ((v >> 8) / n) * 20) / 100;
    return v;
  };
  auto take = [&](Large k) {
    auto it = table.find(k);
    if (it == table.end() || it->second < 1) return -1;
    const int s_val = support(it->second);
    it->second = -1;
    return s_val;
  };
  TeraResult final_result(query, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr);
  for (auto [k, p] : records_of(primary)) {
    const int sv = take(k);
    const int q = TeraEval::phone_eval(p, sv < 0 ? 0 : sv, w);
    if (final_result.accept(q)) final_result.add(q, new TeraCand(k, "x"));
  }
  for (auto& t : trans)
    for (auto [k, q_unused] : records_of(t.get())) {
      const int sv = take(k);
      if (sv < 0) continue;
      ZodAttach at;
      const int orig = primary->singleQuery ? std::max(0, primary->singleQuery->compare(s->show(k, &at))) : -1;
      const int q = orig < 0 ? sv : TeraEval::phone_eval(orig, sv, w);
      if (final_result.accept(q)) final_result.add(q, new TeraCand(k, "x"));
    }
  delete primary;
  return dime_support_test::result_hits(&final_result);
}

}  // namespace

TEST(DimeSupportCompare, RecallEqualsThePlainCompositionForEveryRule) {
  const Lines lines = dime_support_test::person_last_names(1500, 3);
  const std::vector<std::string> queries = dime_test::typo_queries(lines, 60, 5, "aeiklmnorstu");
  for (const char* options : {"-combination maximum", "-combination mean -orig_weight 30",
                              "-combination cascade -min_value 170", "-combination plus -orig_weight 80",
                              "-combination maximum -trans_model MAXIMUM -num_cands 20"}) {
    auto s = dime_support_test::built_support(lines, {"SOUNDEX", "USE_PREFIX_3", "FIRST_CHAR"}, options);
    int nonempty = 0;
    for (const std::string& q : queries) {
      TeraResult* r = s->scan(q.c_str(), DastOptions::APPROX, ZodReporter::null());
      ASSERT_NE(r, nullptr) << q;
      const Hits got = dime_support_test::result_hits(r);
      delete r;
      const Hits want = plain_support(s.get(), q.c_str(), s->recallOpts);
      EXPECT_EQ(got, want) << options << " query " << q << "\n got " << dime_test::show(got) << "\nwant "
                           << dime_test::show(want);
      nonempty += !got.empty();
    }
    EXPECT_GT(nonempty, (int)queries.size() / 2) << options;
  }
}

TEST(DimeSupportCompare, EvalScoresAsTheRecallBlends) {
  // Re-evaluation by the support query equals the blend of the primary's
  // query and the combined standard comparisons of the transformed texts.
  const Lines lines = dime_support_test::person_last_names(300, 9);
  auto s = dime_support_test::built_support(lines, {"USE_PREFIX_3", "DEL_PREFIX_3"}, "-combination mean");
  for (const char* q : {"Schmidt", "Wagner", "Bekcer"}) {
    TeraQuery* sq = s->eval(DastOptions::APPROX, q, ZodReporter::null());
    TeraQuery* pq = s->get_primary()->eval(DastOptions::APPROX, q, ZodReporter::null());
    for (size_t i = 0; i < 40; ++i) {
      const char* ref = lines[i].first.c_str();
      int v[2];
      for (int t = 0; t < 2; ++t) {
        ZodAttach at;
        char* tq = s->get_transform(t)->code(q, &at);
        char* tr = s->get_transform(t)->code(ref, &at);
        TeraStandardQuery plain(tq, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, SupportQuery::trans_map(),
                                TeraEval::TRANSPOSE);
        v[t] = std::max(0, plain.compare(tr));
      }
      const int want = TeraEval::phone_eval(std::max(0, pq->compare(ref)), (v[0] + v[1]) / 2, 50);
      EXPECT_EQ(sq->compare(ref), want) << q << " / " << ref;
    }
    sq->unref();
    pq->unref();
  }
}
