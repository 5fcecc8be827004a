// The VOTE strategy against a plain composition of its sub-methods' answers,
// on the last names of generated person records queried with typos: each
// sub-method (EDIT and AUTO, built on their own) recalls the query, and the
// votes are merged record by record with the strategy's bias, penalty and
// weight rules; the strategy must give exactly those records and qualities.
// Recalls from eight threads give what one thread gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/dime/test/dime_vote_support.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"

using dime_test::Hits;
using dime_vote_test::Lines;
using dime_vote_test::VectorReader;

namespace {

DastBaseMethod* new_sub(int kind) {
  if (kind == 0) {
    auto* m = new DimeEditMethod();
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    EXPECT_EQ(m->configure_recall_options("-min_value 150"), 0);
    return m;
  }
  auto* m = new DimeAutoMethod();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options("-min_value 170"), 0);
  return m;
}

// One sub-method's answer: hits and the threshold of its result.
struct SubAnswer {
  Hits hits;
  int minValue = 255;
  bool found = false;
};

SubAnswer answer_of(DastBaseMethod* m, const std::string& q) {
  SubAnswer a;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return a;
  TeraScanGraph::Node* n = g->get_node(0);
  if (n && n->get_first_edge() && n->get_first_edge()->get_result()) {
    a.found = true;
    a.minValue = n->get_first_edge()->get_result()->get_min_value();
    a.hits = dime_test::hits_of(g);
  }
  g->unref();
  return a;
}

struct Rules {
  const char* options;
  bool mean;
  std::vector<long long> weights, biases, penalties;
};

long long biased(long long q, long long b) { return q > -b && b + 255 > 0 ? (q + b) * 255 / (b + 255) : 0; }

// The plain composition: votes per record, maximum or weighted mean, then
// the combined result's threshold.
Hits compose(const std::vector<SubAnswer>& subs, const Rules& r) {
  std::map<Large, long long> votes;
  int min_value = 255;
  long long w_total = 0;
  for (size_t i = 0; i < subs.size(); ++i) {
    w_total += r.weights[i];
    if (!subs[i].found) continue;
    min_value = std::min(min_value, subs[i].minValue);
    for (const auto& [id, q] : subs[i].hits) {
      const long long v = biased(q, r.biases[i]) - r.penalties[i];
      auto it = votes.find(id);
      if (r.mean)
        votes[id] += v * r.weights[i];
      else if (it == votes.end() || v > it->second)
        votes[id] = v;
    }
  }
  Hits out;
  for (const auto& [id, v] : votes) {
    long long q = r.mean && w_total > 0 ? v / w_total : v;
    q = std::min<long long>(q, 255);
    if (q > 0 && q >= min_value) out[id] = (int)q;
  }
  return out;
}

class VoteCompare : public ::testing::TestWithParam<Rules> {};

TEST_P(VoteCompare, StrategyEqualsPlainComposition) {
  const Rules& rules = GetParam();
  const Lines lines = dime_vote_test::person_last_names(600);
  std::vector<std::unique_ptr<DastBaseMethod>> plain;
  for (int kind : {0, 1}) {
    plain.emplace_back(new_sub(kind));
    VectorReader reader(lines);
    ASSERT_GE(plain.back()->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  }
  std::vector<DastBaseMethod*> subs{new_sub(0), new_sub(1)};
  DimeVoteStrategy vote(2, subs.data(), nullptr);
  ASSERT_EQ(vote.configure_recall_options(rules.options), 0);
  VectorReader reader(lines);
  ASSERT_GE(vote.make(&reader, 0, ZodReporter::null(), nullptr), 0);

  const std::vector<std::string> queries = dime_test::typo_queries(lines, 60, 5, "abcdefghiklmnorstuw");
  int nonempty = 0;
  for (const std::string& q : queries) {
    std::vector<SubAnswer> answers;
    for (auto& m : plain) answers.push_back(answer_of(m.get(), q));
    const Hits expected = compose(answers, rules);
    nonempty += !expected.empty();
    EXPECT_EQ(dime_test::lookup_hits(&vote, q, DastOptions::APPROX), expected) << q;
  }
  EXPECT_GT(nonempty, 30);

  // Parallel recall: eight threads as one.
  ASSERT_TRUE(vote.is_parallelizable());
  const std::vector<std::string> some(queries.begin(), queries.begin() + 12);
  for (int m : dime_test::threaded_mismatches(&vote, some, {DastOptions::APPROX, DastOptions::EXACT}, 8))
    EXPECT_EQ(m, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, VoteCompare,
    ::testing::Values(Rules{"", false, {1, 1}, {0, 0}, {0, 0}},
                      Rules{"-bias_list {12 -20} -penalty_list {3 0}", false, {1, 1}, {12, -20}, {3, 0}},
                      Rules{"-combination MEAN -weight_list {2 5} -bias_list {0 8}", true, {2, 5}, {0, 8}, {0, 0}}));

}  // namespace

namespace {

// Sections written by the library's writers: strategies over EDIT and AUTO,
// with transformations and nested; read back whole. With ZANDREL_WRITE_SEEDS
// set they become the seeds of the fuzz target, with option strings beside.
TEST(VoteFuzzSeeds, ReadBack) {
  const Lines lines = dime_vote_test::person_last_names(40);
  auto section = [](const DastBaseMethod& m) {
    return zod_test::image_of([&](ZodFile* f) {
      f->put_int(m.magic());
      m.save(f);
    });
  };
  std::vector<std::string> seeds;
  {
    std::vector<DastBaseMethod*> subs{new_sub(0), new_sub(1)};
    DimeVoteStrategy s(2, subs.data(), nullptr);
    ASSERT_EQ(s.configure_recall_options("-combination MEAN -weight_list {2 1} -bias_list {5}"), 0);
    VectorReader reader(lines);
    ASSERT_GE(s.make(&reader, 0, ZodReporter::null(), nullptr), 0);
    seeds.push_back(section(s));
  }
  {
    std::vector<DastBaseMethod*> inner{new_sub(1), new_sub(0)};
    std::vector<TeraTransform*> trafos{TeraTransform::factory("USE_PREFIX_3", nullptr), nullptr};
    auto* nested = new DimeVoteStrategy(2, inner.data(), trafos.data());
    std::vector<DastBaseMethod*> outer{new_sub(0), nested};
    DimeVoteStrategy s(2, outer.data(), nullptr);
    ASSERT_EQ(s.configure_recall_options("-submode_list {exact approx} -stop_threshold 240"), 0);
    VectorReader reader(lines);
    ASSERT_GE(s.make(&reader, 0, ZodReporter::null(), nullptr), 0);
    seeds.push_back(section(s));
  }
  for (const std::string& bytes : seeds) {
    std::vector<uint64_t> buf(bytes.size() / 8 + 1);
    memcpy(buf.data(), bytes.data(), bytes.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
    std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->read(&in), 0);
    EXPECT_TRUE(in.is_fully_read());
    EXPECT_EQ(section(*back), bytes);
  }
  seeds.push_back("-combination MEAN -weight_list {1 3} -bias_list {10 -10} -penalty_list {0 5}");
  seeds.push_back("-submode_list {exact approx noop ! DETECT3} -stop_threshold 230 -use_weights");
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  const std::string target = std::string(root) + "/dime_vote";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
