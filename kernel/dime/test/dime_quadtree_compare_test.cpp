// The comparative tester of the QUADTREE method: clustered, duplicate and
// far points, point and box queries, a mode of every call setting, several recall
// option sets, recalled from a method built from every record (static) and
// from a method built from half the records and given the rest as instant items
// through a file map (instant). Both answer exactly what a plain scorer of
// every record's cell gives, under the same result limits: one candidate
// per distinct built text, one per occupied cell of the instant records.
// The re-evaluation query scores each text as the scorer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/dime/dime_quadtree_method_extension.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_quadtree_support.h"
#include "kernel/dime/test/dime_typed_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"

using dime_quadtree_test::Rule;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 100000;
constexpr int kPrimary = FIELD_INDEXED | FIELD_IN_INDEX;

// Restores the detect rows at the end of a scope.
class DetectRows {
public:
  DetectRows() { reset_geo_detect_hits(); }
  ~DetectRows() { reset_geo_detect_hits(); }
};

bool readable(const std::string& text) {
  double x = 0, y = 0;
  return dime_quadtree_test::plain_point(text, &x, &y);
}

// The key of a text's cell under the rule's grid.
std::pair<double, double> cell_of(const std::string& text, const Rule& r) {
  double x = 0, y = 0;
  dime_quadtree_test::plain_point(text, &x, &y);
  return {dime_quadtree_test::plain_cell(x, r.zeroX, r.unitX), dime_quadtree_test::plain_cell(y, r.zeroY, r.unitY)};
}

// The scorer's candidates: built records grouped by text, instant records
// grouped by the cell of the method's grid; each a text and its records.
typedef std::vector<std::pair<std::string, std::vector<Large>>> Model;

Model plain_model(const Lines& built, const Lines& added, const DimeQuadTreeMethod& m) {
  const Rule r = dime_quadtree_test::rule_of(m, DastOptions::APPROX);
  std::map<std::string, std::vector<Large>> by_text;
  for (const auto& [text, id] : built)
    if (readable(text)) by_text[text].push_back(id);
  std::map<std::pair<double, double>, std::pair<std::string, std::vector<Large>>> by_cell;
  for (const auto& [text, id] : added)
    if (readable(text)) {
      auto& slot = by_cell[cell_of(text, r)];
      slot.first = text;
      slot.second.push_back(id);
    }
  Model out(by_text.begin(), by_text.end());
  for (const auto& [cell, slot] : by_cell) out.push_back(slot);
  return out;
}

// Each candidate scored by its cell (quality 0 is no match), then the
// result's limits.
Hits plain_hits(const Model& model, const std::string& query, const DimeQuadTreeMethod& m, DastOptions::Call mode) {
  const Rule r = dime_quadtree_test::rule_of(m, mode);
  dime_typed_test::Cands cands;
  for (const auto& [text, ids] : model) {
    const int q = dime_quadtree_test::plain_score(text, query, r);
    if (q > 0) cands.push_back({q, ids});
  }
  dime_typed_test::Limits lim;
  lim.minValue = r.minValue;
  lim.maxDist = r.maxDist;
  lim.numCands = m.recallOpts.get_num_cands();
  const dime_typed_test::Hits h = dime_typed_test::limited(cands, lim);
  return Hits(h.begin(), h.end());
}

// One mode of each setting: the approx one (EMPTY, ARRAYOP and APPROX
// alike), exact, complete, detect, and detect rows with and without a
// circle.
std::vector<DastOptions::Call> modes() {
  return {DastOptions::ARRAYOP, DastOptions::EXACT,   DastOptions::COMPLETE, DastOptions::DETECT,
          DastOptions::DETECT0, DastOptions::DETECT3, DastOptions::DETECT9};
}

// Splits a field: the records with the extreme coordinates and every
// other record are built (so the grid covers all), the rest is added.
void split(const Lines& all, Lines* built, Lines* added) {
  std::vector<size_t> extreme(4, all.size());
  double best[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < all.size(); ++i) {
    double x = 0, y = 0;
    if (!dime_quadtree_test::plain_point(all[i].first, &x, &y)) continue;
    const double v[4] = {-x, -y, x, y};
    for (int k = 0; k < 4; ++k)
      if (extreme[(size_t)k] == all.size() || v[k] > best[k]) {
        extreme[(size_t)k] = i;
        best[k] = v[k];
      }
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const bool keep = i % 2 == 0 || std::count(extreme.begin(), extreme.end(), i) > 0;
    (keep ? built : added)->push_back(all[i]);
  }
}

struct Setting {
  const char* recall;
  int detectRow;     // a detect row given a hit circle
  int detectCircle;
};

const Setting kSettings[] = {
    {"-num_cands 100000", -1, 0},
    {"-min_value 0 -num_cands 100000 -half_approx 30 -hitcircle_approx 5 -half_complete 1000 "
     "-hitcircle_complete 20 -half_detect 3",
     3, 4},
    {"-min_value 100 -max_dist 20 -num_cands 7", 9, 2},
    {"-min_value 1 -num_cands 3 -half_approx 400", -1, 0},
};

// Every setting, mode and query: the recall of `m` against the scorer over
// `built` (as tree entries) and `added` (as instant cells).
void check_recalls(DimeQuadTreeMethod* m, const Lines& built, const Lines& added,
                   const std::vector<std::string>& queries, int* nonempty, int* with_added) {
  const Model model = plain_model(built, added, *m);
  for (DastOptions::Call mode : modes())
    for (const std::string& q : queries) {
      const Hits want = plain_hits(model, q, *m, mode);
      const Hits got = dime_test::lookup_hits(m, q, mode);
      ASSERT_EQ(dime_test::show(got), dime_test::show(want)) << "'" << q << "' mode " << mode;
      *nonempty += !got.empty();
      *with_added += !got.empty() && got.rbegin()->first >= kFirstBaseId;
    }
}

class QuadTreeCompare : public ::testing::TestWithParam<unsigned> {};

TEST_P(QuadTreeCompare, StaticAndInstantAsThePlainScorer) {
  DetectRows rows;
  zod_test::ScopedCollect quiet;  // warnings of the malformed texts
  const Lines all = dime_quadtree_test::generated_field(500, GetParam());
  Lines built, added;
  split(all, &built, &added);
  for (auto& line : added) line.second += kFirstBaseId;
  const std::vector<std::string> queries = dime_quadtree_test::generated_queries(all, 60, GetParam() + 1);
  for (const Setting& st : kSettings) {
    SCOPED_TRACE(st.recall);
    reset_geo_detect_hits();
    if (st.detectRow >= 0) {
      ASSERT_EQ(set_geo_detect_hit_circle(st.detectRow, st.detectCircle), 0);
    }
    int nonempty = 0, with_added = 0;
    // Static: every record built.
    Lines every = built;
    every.insert(every.end(), added.begin(), added.end());
    auto whole = dime_quadtree_test::build(every, "", st.recall);
    check_recalls(whole.get(), every, {}, queries, &nonempty, &with_added);
    // Instant: the rest added to a served method.
    dime_instant_test::InstantFile file;
    auto mem = file.open();
    auto served = dime_quadtree_test::build(built, "", st.recall);
    ASSERT_TRUE(dime_instant_test::extend(served.get(), mem.get(), kFirstBaseId, kPrimary));
    served->release_snapshot();
    for (const auto& [text, id] : added) {
      const Large want = readable(text) || text.empty() ? id : FM_NONE;
      ASSERT_EQ(served->add_instant_item(id, text.c_str(), ZodReporter::null()), want) << text;
    }
    dime_instant_test::Snapshots snaps(served.get());
    snaps.take_and_activate();
    check_recalls(served.get(), built, added, queries, &nonempty, &with_added);
    EXPECT_GT(nonempty, 200);
    EXPECT_GT(with_added, 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, QuadTreeCompare, ::testing::Values(3u, 17u, 29u));

// Only duplicates: many records on few texts and cells, in both views.
TEST(QuadTreeCompareDuplicates, FewCellsManyRecords) {
  Lines all;
  const char* texts[] = {"100,100", "150,130", "0100,100", "300,100", "100,300", "900,900"};
  for (Large i = 0; i < 120; ++i) all.emplace_back(texts[i % 6], i + 1);
  Lines built(all.begin(), all.begin() + 60), added(all.begin() + 60, all.end());
  for (auto& line : added) line.second += kFirstBaseId;
  const std::vector<std::string> queries = {"100,100", "120,120", "100,100;300,300", "500,500", "0,0", "900,900"};
  int nonempty = 0, with_added = 0;
  auto whole = dime_quadtree_test::build(all, "", "-num_cands 3 -min_value 50");
  check_recalls(whole.get(), all, {}, queries, &nonempty, &with_added);
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  auto served = dime_quadtree_test::build(built, "", "-num_cands 3 -min_value 50");
  ASSERT_TRUE(dime_instant_test::extend(served.get(), mem.get(), kFirstBaseId, kPrimary));
  served->release_snapshot();
  for (const auto& [text, id] : added) ASSERT_EQ(served->add_instant_item(id, text.c_str(), nullptr), id);
  // Three texts share one cell: one instant item holds their records.
  EXPECT_EQ(served->get_extension()->leafIndex.get_num_stored(), 4u);
  dime_instant_test::Snapshots snaps(served.get());
  snaps.take_and_activate();
  check_recalls(served.get(), built, added, queries, &nonempty, &with_added);
  EXPECT_GT(with_added, 10);
}

// The re-evaluation query scores every text as the scorer does; texts that
// are no coordinates score 0.
TEST(QuadTreeCompareEval, QueryObjectScoresAsThePlainScorer) {
  DetectRows rows;
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(set_geo_detect_hit_circle(5, 3), 0);
  const Lines all = dime_quadtree_test::generated_field(300, 41);
  auto m = dime_quadtree_test::build(all, "", "-half_approx 40 -hitcircle_complete 7");
  const std::vector<std::string> queries = dime_quadtree_test::generated_queries(all, 25, 42);
  int scored = 0;
  for (DastOptions::Call mode : modes()) {
    const Rule r = dime_quadtree_test::rule_of(*m, mode);
    for (const std::string& q : queries)
      for (size_t i = 0; i < all.size(); i += 7) {
        const std::string& text = all[i].first;
        int want = dime_quadtree_test::plain_score(text, q, r);
        want = std::max(want, 0);
        ASSERT_EQ(dime_typed_test::eval_quality(m.get(), mode, q, text), want)
            << "'" << text << "' for '" << q << "' mode " << mode;
        scored += want > 0;
      }
  }
  EXPECT_GT(scored, 1000);
}

}  // namespace
