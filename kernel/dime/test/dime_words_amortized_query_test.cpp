// The amortised quality of the WORDS method: word weights read from the
// query graph's node positions, and per-record qualities against a plain
// computation from the record's letters and the detector model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_words_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"

using dime_test::Lines;

namespace {

TeraMap* words_map() { return const_cast<TeraMap*>(TeraMap::get_nospace_map()); }

std::unique_ptr<DimeWordsMethod> build(const Lines& lines, zod_test::TempDir& dir,
                                       const char* recall_opts = "") {
  auto m = std::make_unique<DimeWordsMethod>();
  EXPECT_EQ(m->configure_build_options("-skip 100", words_map()), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  dime_test::VectorReader reader(lines);
  std::string strings = dir.next_file(".str");
  EXPECT_EQ(m->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), strings.c_str()), 0);
  return m;
}

// A graph over `query` whose nodes stand at `positions`.
std::unique_ptr<TeraScanGraph> graph_at(const char* query, const std::vector<int>& positions) {
  auto g = std::make_unique<TeraScanGraph>(TeraScanGraph::CHAR_POSITIONS, query, 128, 100, 255, -1);
  g->init((int)positions.size());
  for (size_t i = 0; i < positions.size(); ++i)
    g->get_node((int)i)->set_char_position(positions[i]);
  return g;
}

// Letters of a record: its token length under the no-space map.
int letters(const std::string& text) {
  int n = 0;
  for (char c : text) n += c != ' ';
  return n;
}

const Lines kLines = {{"harbor marlow fisher", 1},
                      {"acme garden", 2},
                      {"quincy raven", 3},
                      {"sutton tucker lumber supply", 4},
                      {"ox", 5}};

TEST(WordsAmortizedQuery, WordWeightsFollowTheNodePositions) {
  zod_test::TempDir dir;
  auto m = build(kLines, dir);
  struct Case {
    const char* query;
    std::vector<int> nodes;
    std::vector<int> weights;
  } cases[] = {
      {"harbor marlow", {0, 7, 13}, {6, 6}},
      {"harbor marlow", {0, 6, 13}, {6, 6}},  // node at the word's end
      {"ab cde f", {0, 3, 7, 8}, {2, 3, 1}},
      {"ab cde f", {0, 8}, {6}},        // one edge over all
      {"ab cde f", {0, 1, 8}, {1, 5}},  // a node inside a word
      {"ab  cde", {0, 4, 7}, {2, 3}},   // blanks give no token
  };
  for (const Case& c : cases) {
    auto g = graph_at(c.query, c.nodes);
    std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(DastOptions::DETECT, g.get()));
    ASSERT_NE(q, nullptr) << c.query;
    auto* wq = dynamic_cast<WordsAmortizedQuery*>(q.get());
    ASSERT_NE(wq, nullptr);
    ASSERT_EQ(wq->numWords, (int)c.weights.size()) << c.query;
    for (int i = 0; i < wq->numWords; ++i)
      EXPECT_EQ(wq->wordWeights[i], c.weights[i]) << c.query << " word " << i;
  }
}

// A detection graph of the method itself carries the node positions the
// weights are read from: every letter of the query counts once.
TEST(WordsAmortizedQuery, WeightsOfADetectionGraphCoverTheQuery) {
  zod_test::TempDir dir;
  auto m = build(kLines, dir);
  for (const char* query : {"acme garden", "harbor marlow fisher", "quincy"}) {
    TeraScanGraph* g = m->lookup(query, DastOptions::FS_DETECT, ZodReporter::null());
    ASSERT_NE(g, nullptr) << query;
    std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(DastOptions::FS_DETECT, g));
    ASSERT_NE(q, nullptr) << query;
    auto* wq = dynamic_cast<WordsAmortizedQuery*>(q.get());
    ASSERT_NE(wq, nullptr);
    EXPECT_EQ(wq->numWords, g->get_num_nodes() - 1);
    int sum = 0;
    for (int i = 0; i < wq->numWords; ++i) sum += wq->wordWeights[i];
    EXPECT_EQ(sum, letters(query)) << query;
    g->unref();
  }
}

TEST(WordsAmortizedQuery, QualityMatchesAPlainComputation) {
  zod_test::TempDir dir;
  for (const char* model : {"SHORT", "LONG", "REDUNDANT"}) {
    auto m = build(kLines, dir, (std::string("-det_model ") + model).c_str());
    auto g = graph_at("harbor marlow ox", {0, 7, 14, 16});
    std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(DastOptions::DETECT, g.get()));
    ASSERT_NE(q, nullptr);
    TeraEval::Eval* fine =
        TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::get_model_enum(model), 0));
    const int weights[] = {6, 6, 2};
    const std::vector<std::vector<int>> qualities = {{255, 255, 0}, {255, 0, 0}, {200, 100, 0},
                                                     {0, 0, 255},   {0, 0, 0},   {255, 255, 255}};
    for (const auto& [text, id] : kLines) {
      for (int weight : {1, 2}) {
        for (const auto& quals : qualities) {
          int want =
              dime_words_amortized_quality(fine, weights, quals.data(), 3, letters(text), weight);
          EXPECT_EQ(q->get_quality(quals.data(), (unsigned)id, weight), want)
              << model << " record " << id << " weight " << weight;
        }
      }
    }
  }
}

TEST(WordsAmortizedQuery, ExactHitOfTheWholeRecordScoresHigh) {
  zod_test::TempDir dir;
  auto m = build(kLines, dir);
  auto g = graph_at("acme garden", {0, 5, 11});
  std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(DastOptions::DETECT, g.get()));
  ASSERT_NE(q, nullptr);
  const int both[] = {255, 255};
  const int one[] = {255, 0};
  int full = q->get_quality(both, 2, 1);
  EXPECT_GE(full, 250);
  EXPECT_LE(full, 255);
  EXPECT_LT(q->get_quality(one, 2, 1), full);
  // A longer record matches the same words worse.
  EXPECT_LE(q->get_quality(both, 4, 1), full);
}

TEST(WordsAmortizedQuery, NoQueryWithoutWordsOrForAnUnknownRecord) {
  zod_test::TempDir dir;
  auto m = build(kLines, dir);
  EXPECT_EQ(m->create_amortized_query(DastOptions::DETECT, nullptr), nullptr);
  auto one_node = graph_at("acme", {0});
  EXPECT_EQ(m->create_amortized_query(DastOptions::DETECT, one_node.get()), nullptr);
  // An unbuilt method has no map to weigh words with.
  DimeWordsMethod bare;
  auto g = graph_at("acme garden", {0, 5, 11});
  EXPECT_EQ(bare.create_amortized_query(DastOptions::DETECT, g.get()), nullptr);
  std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(DastOptions::DETECT, g.get()));
  ASSERT_NE(q, nullptr);
  const int both[] = {255, 255};
  EXPECT_EQ(q->get_quality(both, 999, 1), 0);
  EXPECT_EQ(q->get_quality(nullptr, 2, 1), 0);
}

}  // namespace
