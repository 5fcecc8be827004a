// The QUADTREE method's read side: recall options and their "QTROP"
// record, the settings of every call mode, recall of points and boxes
// against a plain per-record scorer, the worked qualities, malformed
// queries, re-evaluation and display, and recall and evaluation from eight
// threads.
#include "kernel/dime/dime_quadtree_method.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_quadtree_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_parallel.h"

using dime_quadtree_test::build;
using dime_test::Hits;
using dime_test::Lines;

namespace {

// Restores the detect rows at the end of a scope.
struct RowsReset {
  ~RowsReset() { reset_geo_detect_hits(); }
};

int scored(DimeQuadTreeMethod* m, DastOptions::Call mode, const char* query, const char* text) {
  TeraQuery* q = m->eval(mode, query, ZodReporter::null());
  EXPECT_NE(q, nullptr);
  if (q == nullptr) return -1;
  const int v = q->compare(text);
  q->unref();
  return v;
}

std::string displayed(DimeQuadTreeMethod* m, const char* query, const char* text) {
  TeraQuery* q = m->eval(DastOptions::APPROX, query, ZodReporter::null());
  ZodAttach at;
  const char* s = q->display(text, &at);
  std::string out = s ? s : "<null>";
  q->unref();
  return out;
}

// ---------------------------------------------------------------- options

TEST(QuadTreeRecallOptions, DefaultsParseAndModes) {
  RowsReset reset;
  DimeQuadTreeRecallOptions o;
  EXPECT_EQ(o.get_min_value(), 190);
  EXPECT_EQ(o.get_max_dist(), 255);
  EXPECT_EQ(o.get_num_cands(), 2500);
  const struct {
    DastOptions::Call mode;
    int circle, half;
  } defaults[] = {{DastOptions::EXACT, 0, 0},    {DastOptions::COMPLETE, 0, 500}, {DastOptions::DETECT, 0, 1000},
                  {DastOptions::APPROX, 0, 100}, {DastOptions::EMPTY, 0, 100},    {DastOptions::ARRAYOP, 0, 100},
                  {DastOptions::DETECT0, 0, 1},  {DastOptions::DETECT3, 0, 10},   {DastOptions::DETECT9, 0, 1000},
                  {DastOptions::FS_DETECT, 0, 100}};
  for (const auto& d : defaults) {
    EXPECT_EQ(o.get_quad_hit(d.mode).hitCircle, d.circle) << d.mode;
    EXPECT_EQ(o.get_quad_hit(d.mode).halfVal, d.half) << d.mode;
  }
  ASSERT_EQ(o.parse_options("-half_approx 7 -hitcircle_approx 2 -half_complete 8 -hitcircle_complete 3 "
                            "-half_detect 9 -hitcircle_detect 4 -min_value 5 -max_dist 6 -num_cands 7"),
            0);
  EXPECT_EQ(o.get_quad_hit(DastOptions::APPROX).halfVal, 7);
  EXPECT_EQ(o.get_quad_hit(DastOptions::APPROX).hitCircle, 2);
  EXPECT_EQ(o.get_quad_hit(DastOptions::COMPLETE).hitCircle, 3);
  EXPECT_EQ(o.get_quad_hit(DastOptions::DETECT).halfVal, 9);
  EXPECT_EQ(o.get_quad_hit(DastOptions::EXACT).halfVal, 0);
  EXPECT_EQ(o.get_min_value(), 5);
  EXPECT_EQ(o.get_num_cands(), 7);
  // A row changed by a face is what DETECTn uses from then on.
  ASSERT_EQ(set_geo_detect_half_dist(3, 20), 0);
  EXPECT_EQ(o.get_quad_hit(DastOptions::DETECT3).halfVal, 20);
  // Options not named take their defaults again.
  ASSERT_EQ(o.parse_options(""), 0);
  EXPECT_EQ(o.get_quad_hit(DastOptions::APPROX).halfVal, 100);
  EXPECT_EQ(o.get_min_value(), 190);
}

TEST(QuadTreeRecallOptions, RefusedStringsChangeNothing) {
  DimeQuadTreeRecallOptions o;
  ASSERT_EQ(o.parse_options("-half_approx 40"), 0);
  zod_test::ScopedCollect quiet;
  for (const char* bad : {"-half_aprox 3", "-half_approx -1", "-hitcircle_detect -5", "-half_detect x"})
    EXPECT_EQ(o.parse_options(bad), -1) << bad;
  EXPECT_EQ(o.approxHit.halfVal, 40);
}

std::string record(const DimeQuadTreeRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

TEST(QuadTreeRecallOptions, RecordByteForByteAndBack) {
  DimeQuadTreeRecallOptions o;
  ASSERT_EQ(o.parse_options("-half_approx 11 -hitcircle_approx 1 -half_complete 22 -hitcircle_complete 2 "
                            "-half_detect 33 -hitcircle_detect 3 -min_value 44 -max_dist 55 -num_cands 66"),
            0);
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(magic_number("QTROP"));
    for (int v : {44, 55, 66, 11, 1, 22, 2, 33, 3}) f->put_int(v);
  });
  const std::string bytes = record(o);
  EXPECT_EQ(bytes, want);
  zod_test::Loaded in(zod_test::BUFFER, "", bytes);
  DimeQuadTreeRecallOptions back;
  ASSERT_EQ(back.read(&in.file), 0);
  EXPECT_EQ(record(back), bytes);
  EXPECT_EQ(back.get_quad_hit(DastOptions::EXACT).halfVal, 0);
  DimeQuadTreeRecallOptions copy;
  ASSERT_EQ(copy.configure(&back), 0);
  EXPECT_EQ(record(copy), bytes);
  zod_test::ScopedCollect quiet;
  std::string other = bytes;
  other[0] ^= 2;
  zod_test::Loaded wrong(zod_test::BUFFER, "", other);
  DimeQuadTreeRecallOptions kept;
  EXPECT_EQ(dime_test::guarded_read(&kept, &wrong.file), -1);
  EXPECT_EQ(kept.approxHit.halfVal, 100);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    zod_test::Loaded shorter(zod_test::BUFFER, "", bytes.substr(0, cut));
    EXPECT_EQ(dime_test::guarded_read(&kept, &shorter.file), -1) << cut;
  }
  std::string negative = bytes;
  const int minus = -4;
  memcpy(&negative[16], &minus, 4);
  zod_test::Loaded neg(zod_test::BUFFER, "", negative);
  EXPECT_EQ(dime_test::guarded_read(&kept, &neg.file), -1);
  EXPECT_EQ(kept.approxHit.halfVal, 100);
}

// ---------------------------------------------------------------- worked recalls

// Entries 250,250 and 450,250 with the defaults: unit 100 and zero point
// 250,250, leaf level 2.
std::unique_ptr<DimeQuadTreeMethod> worked() {
  return build({{"250,250", 1}, {"450,250", 2}}, "", "-min_value 1");
}

TEST(QuadTreeRecall, WorkedQualities) {
  RowsReset reset;
  auto m = worked();
  ASSERT_EQ(m->maxCord, DimeCord(2, 0));
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "260,260", DastOptions::APPROX), (Hits{{1, 255}, {2, 254}}));
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "260,260", DastOptions::COMPLETE), (Hits{{1, 255}, {2, 254}}));
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "260,260", DastOptions::EXACT), (Hits{{1, 255}}));
  // The box 200,200;500,300 covers cells 0 to 2 in x: both touch it.
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "200,200;500,300", DastOptions::APPROX), (Hits{{1, 255}, {2, 255}}));
  // Full-scan modes do not search.
  EXPECT_EQ(m->lookup("260,260", DastOptions::FS_DETECT, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->lookup("260,260", DastOptions::FS_COMPLETE, ZodReporter::null()), nullptr);
  // Candidates show their cell's corner.
  TeraResult* r = m->scan("470,270", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(r, nullptr);
  TeraCand* best = r->get_best_cand();
  ASSERT_NE(best, nullptr);
  EXPECT_STREQ(best->get_string(), "450,250");
  EXPECT_TRUE(r->is_resolved());
  delete r;
}

TEST(QuadTreeRecall, DetectRowsChooseTheHalfDistance) {
  RowsReset reset;
  // Unit 1: a cell whose box lies 10 cells from the query point.
  auto m = build({{"0,0", 1}, {"10,0", 2}}, "-xunit 1 -yunit 1", "-min_value 1");
  EXPECT_EQ(scored(m.get(), DastOptions::DETECT3, "0,0", "10,0"), 127);
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "0,0", DastOptions::DETECT3), (Hits{{1, 255}, {2, 127}}));
  ASSERT_EQ(set_geo_detect_half_dist(3, 20), 0);
  EXPECT_EQ(scored(m.get(), DastOptions::DETECT3, "0,0", "10,0"), 214);
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "0,0", DastOptions::DETECT3), (Hits{{1, 255}, {2, 214}}));
  ASSERT_EQ(set_geo_detect_hit_circle(3, 10), 0);
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "0,0", DastOptions::DETECT3), (Hits{{1, 255}, {2, 255}}));
}

// A malformed query is no point: it recalls nothing, never the records at (0, 0).
TEST(QuadTreeRecall, MalformedQueriesRecallNothing) {
  auto m = build({{"0,0", 1}, {"100,0", 2}}, "", "-min_value 1");
  zod_test::CollectReporter rep;
  for (const char* q : {"12,", ",5", "abc", "0,0;", "", "1,2;x"}) {
    TeraScanGraph* g = m->lookup(q, DastOptions::APPROX, &rep);
    ASSERT_NE(g, nullptr) << q;
    EXPECT_TRUE(dime_test::hits_of(g).empty()) << q;
    g->unref();
    EXPECT_EQ(scored(m.get(), DastOptions::APPROX, q, "0,0"), 0) << q;
  }
  EXPECT_TRUE(rep.has("malformed co-ordinate string"));
  // A query beyond the grid's 32-bit range cannot be normalised: nothing.
  auto fine = build({{"-2147483648,0", 1}, {"-2147483000,0", 2}}, "-xunit 1 -yunit 1", "-min_value 1");
  EXPECT_EQ(fine->unitCord.xPos, 1);
  EXPECT_TRUE(dime_test::lookup_hits(fine.get(), "2147483647,0", DastOptions::APPROX).empty());
  EXPECT_EQ(scored(fine.get(), DastOptions::APPROX, "2147483647,0", "-2147483648,0"), 0);
}

// ---------------------------------------------------------------- evaluation

TEST(QuadTreeEval, CompareAndDisplay) {
  auto m = worked();
  EXPECT_EQ(scored(m.get(), DastOptions::APPROX, "260,260", "250,250"), 255);
  EXPECT_EQ(scored(m.get(), DastOptions::APPROX, "260,260", "450,250"), 254);
  EXPECT_EQ(scored(m.get(), DastOptions::EXACT, "260,260", "450,250"), 0);
  EXPECT_EQ(scored(m.get(), DastOptions::APPROX, "260,260", ""), 0);
  EXPECT_EQ(scored(m.get(), DastOptions::APPROX, "260,260", nullptr), 0);
  EXPECT_EQ(displayed(m.get(), "260,260", "250,250"), "0.00");
  EXPECT_EQ(displayed(m.get(), "260,260", "450,250"), "2.00");
  EXPECT_EQ(displayed(m.get(), "260,260", "550,650"), "5.00");
  EXPECT_EQ(displayed(m.get(), "260,260", "-BLANK-"), "");
  EXPECT_EQ(displayed(m.get(), "260,260", ""), "<null>");
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(scored(m.get(), DastOptions::APPROX, "260,260", "12,"), 0);
  EXPECT_EQ(displayed(m.get(), "260,260", "12,"), "<null>");
  TeraQuery* q = m->eval(DastOptions::APPROX, "260,260", nullptr);
  EXPECT_EQ(q->refCount, 0);
  EXPECT_EQ(q->compare((Large)1), TeraQuery::NOT_SUPPORTED);
  q->unref();
}

// Every record's cell rated on its own: the same records and qualities as
// the tree under the same limits, in every call mode.
TEST(QuadTreeRecall, EveryModeAsThePlainScorer) {
  RowsReset reset;
  ASSERT_EQ(set_geo_detect_half_dist(0, 3), 0);
  ASSERT_EQ(set_geo_detect_hit_circle(9, 2), 0);
  const struct {
    const char* build;
    const char* recall;
  } configs[] = {
      {"", ""},
      {"-xunit 10 -yunit 25", "-min_value 60"},
      {"-xunit 3 -yunit 1", "-min_value 1 -half_approx 3 -hitcircle_approx 2"},
      {"-xunit 37 -yunit 5", "-min_value 120 -max_dist 40 -half_complete 9 -hitcircle_detect 4"},
  };
  zod_test::ScopedCollect quiet;
  for (const auto& c : configs) {
    const Lines lines = dime_quadtree_test::generated_field(700, 13);
    auto m = build(lines, c.build, (std::string(c.recall) + " -num_cands 1000000").c_str());
    const std::vector<std::string> queries = dime_quadtree_test::generated_queries(lines, 40, 17);
    size_t found = 0;
    for (DastOptions::Call mode : dime_quadtree_test::all_modes()) {
      const dime_quadtree_test::Rule rule = dime_quadtree_test::rule_of(*m, mode);
      for (const std::string& q : queries) {
        const Hits got = dime_test::lookup_hits(m.get(), q, mode);
        found += got.size();
        EXPECT_EQ(dime_test::show(got), dime_test::show(dime_quadtree_test::plain_recall(lines, q, rule)))
            << c.build << " | " << c.recall << " | " << q << " mode " << mode;
        // Re-evaluation agrees with recall for every record found.
        TeraQuery* eq = m->eval(mode, q.c_str(), ZodReporter::null());
        for (const auto& [text, id] : lines)
          if (got.count(id)) {
            EXPECT_EQ(eq->compare(text.c_str()), got.at(id)) << q << " " << text;
          }
        eq->unref();
      }
    }
    EXPECT_GT(found, 2000u) << c.build;  // the comparison is not over empty answers
  }
}

// ---------------------------------------------------------------- threads

TEST(QuadTreeThreads, EightThreadsAnswerAsOne) {
  const Lines lines = dime_quadtree_test::generated_field(900, 21);
  zod_test::ScopedCollect quiet;
  auto m = build(lines, "-xunit 20 -yunit 20", "-min_value 60 -num_cands 100000");
  ASSERT_TRUE(m->is_parallelizable());
  std::vector<std::string> queries;
  for (const std::string& q : dime_quadtree_test::generated_queries(lines, 30, 8))
    if (DimeBox::parse(q.c_str(), nullptr, ZodReporter::null()) == 0) queries.push_back(q);
  std::vector<int> bad = dime_test::threaded_mismatches(m.get(), queries, dime_quadtree_test::all_modes(), 8);
  for (int n : bad) EXPECT_EQ(n, 0);
  // Re-evaluation from eight threads as well.
  auto eval_all = [&](std::vector<int>* out) {
    for (const std::string& q : queries) {
      TeraQuery* query = m->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null());
      for (const auto& [text, id] : lines)
        if (DimeCord::parse(text.c_str(), 10, nullptr, ZodReporter::null()) == 0)
          out->push_back(query->compare(text.c_str()));
      query->unref();
    }
  };
  std::vector<int> one;
  eval_all(&one);
  std::vector<std::vector<int>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      eval_all(&got[(size_t)t]);
    });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

// ---------------------------------------------------------------- instant switch

TEST(QuadTreeInstantSwitch, EnablingWithoutExtensionFails) {
  auto m = worked();
  zod_test::CollectReporter rep;
  zod_test::ScopedDefault installed(&rep);
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_TRUE(rep.has("QuadTree method has no instant extension.\n"));
  EXPECT_FALSE(m->instEnabled);
  EXPECT_EQ(m->set_instant_enabled(false), 0);
}

}  // namespace
