// The VOTE strategy over scripted sub-methods: the combination of votes
// (maximum, bias, penalty, weighted mean, early stop, secondary methods, call
// modes), its re-evaluation query, the build (results, entry files in a
// private directory, the limits), the saved form byte for byte and damaged,
// nesting, instant switches, detect-mode options and recalls from several
// threads.
#include "kernel/dime/dime_vote_strategy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/test/dime_vote_support.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"

using dime_vote_test::Graph;
using dime_vote_test::Hit;
using dime_vote_test::Lines;
using dime_vote_test::ScriptMethod;
using dime_vote_test::VectorReader;

namespace {

typedef std::map<Large, Hit> Hits;

std::unique_ptr<DimeVoteStrategy> strategy(const std::vector<ScriptMethod*>& subs,
                                           std::vector<TeraTransform*> trafos = {}) {
  std::vector<DastBaseMethod*> methods(subs.begin(), subs.end());
  return std::make_unique<DimeVoteStrategy>((int)methods.size(), methods.data(),
                                            trafos.empty() ? nullptr : trafos.data());
}

std::unique_ptr<DimeVoteStrategy> built(const std::vector<ScriptMethod*>& subs, const Lines& lines,
                                        const char* options = "") {
  auto s = strategy(subs);
  EXPECT_EQ(s->configure_recall_options(options), 0) << options;
  VectorReader reader(lines);
  EXPECT_GE(s->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return s;
}

Hits recall(DastBaseMethod* s, const char* query, DastOptions::Call mode = DastOptions::APPROX) {
  TeraScanGraph* g = s->lookup(query, mode, ZodReporter::null());
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return {};
  TeraScanGraph::Node* n = g->get_node(0);
  Hits h = dime_vote_test::result_hits(n && n->get_first_edge() ? n->get_first_edge()->get_result() : nullptr);
  g->unref();
  return h;
}

std::string image(const DastBaseMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

// A strategy read back from its own section.
std::unique_ptr<DimeVoteStrategy> reread(const std::string& bytes) {
  ZodFile in;
  EXPECT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
  auto s = std::make_unique<DimeVoteStrategy>();
  EXPECT_EQ(dime_test::guarded_read(s.get(), &in), 0);
  EXPECT_TRUE(in.is_fully_read());
  return s;
}

VInt read_bytes(DimeVoteStrategy* s, const std::string& bytes) {
  ZodFile in;
  if (in.init_read(bytes.data(), (VInt)bytes.size()) < 0) return -1;
  return dime_test::guarded_read(s, &in);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// ---------------------------------------------------------------- combination

struct VoteCase {
  const char* name;
  std::vector<const char*> entries;  // record ids from 1
  const char* options;
  bool secondB;  // the second sub-method (tag b) is secondary
  std::map<Large, int> expected;
};

class VoteCombination : public ::testing::TestWithParam<VoteCase> {};

TEST_P(VoteCombination, QualitiesPerRecord) {
  const VoteCase& c = GetParam();
  Lines lines;
  for (size_t i = 0; i < c.entries.size(); ++i) lines.emplace_back(c.entries[i], (Large)i + 1);
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  b->secondary = c.secondB;
  auto s = built({a, b}, lines, c.options);
  std::map<Large, int> got;
  for (const auto& [id, hit] : recall(s.get(), "x")) got[id] = hit.quality;
  EXPECT_EQ(got, c.expected);
  // The re-evaluation query agrees with the recall record by record.
  TeraQuery* q = s->eval(DastOptions::APPROX, "x", ZodReporter::null());
  for (const auto& [id, quality] : c.expected)
    EXPECT_EQ(q->compare((std::string("a:") + c.entries[(size_t)id - 1]).c_str()), quality) << id;
  q->unref();
}

INSTANTIATE_TEST_SUITE_P(
    Table, VoteCombination,
    ::testing::Values(
        VoteCase{"maximum", {"x;a200;b220", "x;a180", "x;b90", "y;a250"}, "", false, {{1, 220}, {2, 180}, {3, 90}}},
        VoteCase{"bias_up", {"x;a200"}, "-bias_list {10}", false, {{1, 202}}},
        VoteCase{"bias_down", {"x;a10", "x;a5", "x;a11"}, "-bias_list {-10}", false, {{3, 1}}},
        VoteCase{"penalty", {"x;a200;b220"}, "-penalty_list {0 30}", false, {{1, 200}}},
        VoteCase{"mean", {"x;a200;b100", "x;b100"}, "-combination MEAN -weight_list {1 3}", false, {{1, 125}, {2, 75}}},
        VoteCase{"use_weights_flag", {"x;a200;b100"}, "-use_weights -weight_list {1 3}", false, {{1, 125}}},
        VoteCase{"secondary_raises", {"x;a200;b230", "x;b250", "x;a100"}, "", true, {{1, 230}, {3, 100}}},
        VoteCase{"secondary_adds", {"x;a200;b230", "x;a100"}, "-combination MEAN", true, {{1, 215}, {2, 50}}}),
    [](const ::testing::TestParamInfo<VoteCase>& info) { return std::string(info.param.name); });

TEST(VoteStrategy, RecordShownByTheStringOfTheUnmappedMethod) {
  Lines lines{{"x;a200;b220", 1}};
  for (bool first_mapped : {true, false}) {
    auto* a = new ScriptMethod('a');
    auto* b = new ScriptMethod('b');
    (first_mapped ? a : b)->mapped = true;
    auto s = built({a, b}, lines);
    Hits h = recall(s.get(), "x");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[1].quality, 220);
    EXPECT_EQ(h[1].rep, first_mapped ? "b:x;a200;b220" : "a:x;a200;b220");
  }
}

TEST(VoteStrategy, StopThresholdSkipsLaterRecallsUnlessWeighted) {
  Lines lines{{"x;a240;b250", 1}};
  for (const char* opts : {"-stop_threshold 230", "-stop_threshold 230 -combination MEAN", "-stop_threshold 245"}) {
    auto* a = new ScriptMethod('a');
    auto* b = new ScriptMethod('b');
    auto s = built({a, b}, lines, opts);
    Hits h = recall(s.get(), "x");
    const bool stopped = std::string(opts) == "-stop_threshold 230";
    EXPECT_EQ(b->calls().empty(), stopped) << opts;
    EXPECT_EQ(h[1].quality, stopped ? 240 : (std::string(opts).find("MEAN") != std::string::npos ? 245 : 250));
  }
}

TEST(VoteStrategy, CallModesOfTheSubMethods) {
  Lines lines{{"x;a200;b220", 1}};
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  auto s = built({a, b}, lines, "-submode_list {exact noop}");
  EXPECT_TRUE(recall(s.get(), "x", DastOptions::EMPTY).empty());
  EXPECT_EQ(a->calls(), std::vector<int>{DastOptions::NOOP});
  EXPECT_EQ(b->calls(), std::vector<int>{DastOptions::NOOP});
  EXPECT_TRUE(recall(s.get(), "x", DastOptions::NOOP).empty());
  EXPECT_EQ(a->calls().size(), 1u);
  recall(s.get(), "x", DastOptions::COMPLETE);
  EXPECT_EQ(a->calls().back(), DastOptions::COMPLETE);
  EXPECT_EQ(recall(s.get(), "x", DastOptions::APPROX)[1].quality, 200);
  EXPECT_EQ(a->calls().back(), DastOptions::EXACT);
  EXPECT_EQ(b->calls().back(), DastOptions::NOOP);
}

TEST(VoteStrategy, MissingGraphsEdgesAndNodesContributeNothing) {
  Lines lines{{"x;a200;b220", 1}};
  for (Graph g : {Graph::NONE, Graph::NO_NODES, Graph::NO_EDGES}) {
    auto* a = new ScriptMethod('a');
    auto* b = new ScriptMethod('b');
    b->graph = g;
    auto s = built({a, b}, lines);
    Hits h = recall(s.get(), "x");
    EXPECT_EQ(h[1].quality, 200);
  }
}

TEST(VoteStrategy, PoorDisplayStrings) {
  std::vector<DastBaseMethod*> methods{new DimeAutoMethod, new ScriptMethod('a')};
  DimeVoteStrategy s(2, methods.data(), nullptr);
  EXPECT_EQ(s.sub_returns_bad_strings(0), 1);
  EXPECT_EQ(s.sub_returns_bad_strings(1), 0);
  EXPECT_EQ(s.sub_returns_bad_strings(2), -1);
  EXPECT_EQ(s.sub_returns_bad_strings(-1), -1);
}

TEST(VoteStrategy, ShowPrefersAnUntransformedAnswer) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  auto s = strategy({a, b}, {TeraTransform::factory("TRIM_ALL", nullptr), nullptr});
  VectorReader reader(Lines{{"x;a1", 1}});
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  b->entries = {{1, "from b"}};
  a->entries = {{1, "from a"}, {2, "only a"}};
  ZodAttach at;
  EXPECT_STREQ(s->show(1, &at), "from b");
  // Only the transformed sub-method knows the record: its string is the last choice left.
  EXPECT_STREQ(s->show(2, &at), "only a");
  EXPECT_EQ(s->show(3, &at), nullptr);
  EXPECT_EQ(s->show(1, nullptr), nullptr);
}

// ---------------------------------------------------------------- query

TEST(VoteQuery, NoSubQueryAnswersZeroAlsoWeighted) {
  for (const char* opts : {"", "-combination MEAN"}) {
    auto s = built({new ScriptMethod('a')}, {{"x;a200", 1}}, opts);
    TeraQuery* q = s->eval(DastOptions::EMPTY, "x", ZodReporter::null());
    EXPECT_EQ(q->compare("a:x;a200"), 0);
    q->unref();
  }
}

TEST(VoteQuery, WeightsAddingUpToNothingDoNotDivide) {
  for (const char* opts : {"-combination MEAN -weight_list {0 0}", "-combination MEAN -weight_list {2 -2}",
                           "-combination MEAN -weight_list {-1 -1}"}) {
    auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b100", 1}}, opts);
    TeraQuery* q = s->eval(DastOptions::APPROX, "x", ZodReporter::null());
    EXPECT_EQ(q->compare("x;a200;b100"), 0) << opts;
    q->unref();
  }
}

TEST(VoteQuery, DisplayAsksTheSubMethodThatRaisedTheRecord) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b220", 1}, {"x;a200", 2}});
  TeraScanGraph* g = s->lookup("x", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  ZodAttach at;
  EXPECT_STREQ(r->get_query()->display("b:x;a200;b220", &at), "[b]b:x;a200;b220");
  EXPECT_STREQ(r->get_query()->display("other", &at), "[a]other");
  EXPECT_STREQ(r->get_query()->display("", &at), "");
  g->unref();
}

TEST(VoteQuery, OutlivesItsStrategy) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b220", 1}}, "-bias_list {10 0}");
  TeraQuery* q = s->eval(DastOptions::APPROX, "x", ZodReporter::null());
  TeraScanGraph* g = s->lookup("x", DastOptions::APPROX, ZodReporter::null());
  s.reset();
  EXPECT_EQ(q->compare("x;a200;b220"), 220);
  EXPECT_EQ(q->compare("x;a250"), 250);
  TeraQuery* attached = g->get_node(0)->get_first_edge()->get_result()->get_query();
  EXPECT_EQ(attached->compare("x;a200"), 202);
  q->unref();
  g->unref();
}

// ---------------------------------------------------------------- build

TEST(VoteBuild, AnswersTheLargestResultNotTheLast) {
  struct Case {
    int first, second;
    bool secondSecondary;
    int expected;
  };
  for (const Case& c : {Case{5, 3, false, 5}, Case{3, 5, false, 5}, Case{4, 0, true, 4}, Case{2, 7, false, 7}}) {
    auto* a = new ScriptMethod('a');
    auto* b = new ScriptMethod('b');
    a->forcedBuild = c.first;
    b->forcedBuild = c.second;
    b->secondary = c.secondSecondary;
    auto s = strategy({a, b});
    VectorReader reader(Lines{{"x;a1", 1}});
    EXPECT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), c.expected);
    EXPECT_EQ(s->isSecMethod, c.secondSecondary ? 2u : 0u);
  }
}

TEST(VoteBuild, AllSecondaryThrowsAndFailuresGiveMinusOne) {
  auto* a = new ScriptMethod('a');
  a->secondary = true;
  auto s = strategy({a});
  VectorReader reader(Lines{{"x;a1", 1}});
  try {
    s->make(&reader, 0, ZodReporter::null(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Vote strategy must have at least one primary method.");
  }
  // The entry file of the build went with its directory, exception or not.
  ASSERT_FALSE(a->builtFrom.empty());
  EXPECT_FALSE(exists(dir_of(a->builtFrom)));
  auto* b = new ScriptMethod('b');
  b->forcedBuild = -1;
  auto t = strategy({new ScriptMethod('a'), b});
  EXPECT_EQ(t->make(&reader, 0, ZodReporter::null(), nullptr), -1);
}

TEST(VoteBuild, TransformedEntriesInAPrivateDirectoryRemovedAfterwards) {
  zod_test::TempDir tmp;
  const std::string field = tmp.path() + "/field.tera";
  FILE* f = fopen(field.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const Lines lines{{"abcdef;a200", 1}, {"xy;a100", 2}};
  for (const auto& [s, id] : lines) tera_simple_print(f, id, s.c_str());
  fclose(f);
  for (bool fail_last : {false, true}) {
    auto* a = new ScriptMethod('a');
    auto* b = new ScriptMethod('b');
    auto* c = new ScriptMethod('c');
    c->forcedBuild = fail_last ? -1 : 0;
    auto s = strategy({a, b, c}, {nullptr, TeraTransform::factory("USE_PREFIX_3", nullptr), nullptr});
    EXPECT_EQ(s->make(field.c_str(), 0, ZodReporter::null()), fail_last ? -1 : 2);
    EXPECT_EQ(a->builtFrom, field);
    EXPECT_EQ(c->builtFrom, field);
    EXPECT_EQ(b->builtFrom.substr(b->builtFrom.rfind('/') + 1), "sub1.tera");
    EXPECT_NE(dir_of(b->builtFrom), tmp.path());
    EXPECT_FALSE(exists(b->builtFrom));
    EXPECT_FALSE(exists(dir_of(b->builtFrom)));
    ASSERT_EQ(b->entries.size(), 2u);
    EXPECT_EQ(b->entries[0].second, "abc");
    EXPECT_EQ(b->entries[1].second, "xy;");
  }
}

TEST(VoteBuild, EmptyTransformationsWriteNoLine) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  auto s = strategy({a, b}, {nullptr, TeraTransform::factory("EMPTY_STR", nullptr)});
  VectorReader reader(Lines{{"x;a1", 1}, {"y;a2", 2}});
  EXPECT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 2);
  EXPECT_EQ(a->entries.size(), 2u);
  EXPECT_TRUE(b->entries.empty());
  EXPECT_FALSE(exists(dir_of(a->builtFrom)));
}

TEST(VoteBuild, SubMethodLimitsRefusedAtConstruction) {
  struct Case {
    int num;
    bool trafos;
    bool taken;
  };
  for (const Case& c : {Case{64, false, true}, Case{65, false, false}, Case{32, true, true}, Case{33, true, false}}) {
    std::vector<std::unique_ptr<ScriptMethod>> owned;
    std::vector<DastBaseMethod*> methods;
    for (int i = 0; i < c.num; ++i) {
      owned.push_back(std::make_unique<ScriptMethod>('a'));
      methods.push_back(owned.back().get());
    }
    std::vector<TeraTransform*> trafos((size_t)c.num, nullptr);
    {
      DimeVoteStrategy s(c.num, methods.data(), c.trafos ? trafos.data() : nullptr);
      EXPECT_EQ(s.numMethods, c.taken ? c.num : 0);
      if (c.taken) s.detach();
    }
  }
}

// ---------------------------------------------------------------- saved form

// The bytes the layout gives, written field by field.
std::string expected_section(const DimeVoteStrategy& s, int trafo_flags) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(s.voteFeatures);
    f->put_int(s.numMethods);
    f->put_int(magic_number("VSROP"));
    f->put_bool(s.recallOpts.useWeights);
    f->put_int(s.recallOpts.stopThreshold);
    f->put_int((int)s.recallOpts.subModes.size());
    f->put_int((int)s.recallOpts.weights.size());
    f->put_int((int)s.recallOpts.biases.size());
    f->put_int((int)s.recallOpts.penalties.size());
    f->put_arr((VInt)s.recallOpts.subModes.size(), s.recallOpts.subModes.data());
    f->put_arr((VInt)s.recallOpts.weights.size(), s.recallOpts.weights.data());
    f->put_arr((VInt)s.recallOpts.biases.size(), s.recallOpts.biases.data());
    f->put_arr((VInt)s.recallOpts.penalties.size(), s.recallOpts.penalties.data());
    f->put_mask(s.isSecMethod);
    if (s.voteFeatures & DimeVoteStrategy::TRANSFORMATION) {
      f->put_int(trafo_flags);
      for (int i = 0; i < s.numMethods; ++i)
        if (s.trafo(i)) s.trafo(i)->magic_save(f);
    }
    for (int i = 0; i < s.numMethods; ++i) {
      f->put_int(s.subMethods[i]->magic());
      s.subMethods[i]->save(f);
    }
  });
}

TEST(VoteSaved, ByteForByteAndRoundTrip) {
  auto* b = new ScriptMethod('b');
  b->secondary = true;
  auto s = strategy(
      {new ScriptMethod('a'), b, new ScriptMethod('c')},
      {TeraTransform::factory("USE_PREFIX_3", nullptr), nullptr, TeraTransform::factory("DEL_PREFIX_3", nullptr)});
  ASSERT_EQ(s->configure_recall_options(
                "-combination MEAN -stop_threshold 7 -weight_list {1 3} -submode_list {exact approx}"),
            0);
  VectorReader reader(Lines{{"x;a200;b220;c1", 1}});
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  const std::string bytes = image(*s);
  EXPECT_EQ(bytes, expected_section(*s, 5));
  auto back = reread(bytes);
  EXPECT_EQ(image(*back), bytes);
  EXPECT_EQ(back->isSecMethod, 2u);
  EXPECT_TRUE(back->recallOpts.useWeights);
  EXPECT_EQ(back->recallOpts.weights, (std::vector<int>{1, 3}));
  ASSERT_NE(back->trafo(0), nullptr);
  EXPECT_EQ(back->trafo(1), nullptr);
  ASSERT_NE(back->trafo(2), nullptr);
}

TEST(VoteSaved, NestedStrategiesSaveReadAndRecall) {
  Lines lines{{"x;a200;b220;c230", 1}, {"x;a100", 2}};
  std::vector<DastBaseMethod*> inner{new ScriptMethod('b'), new ScriptMethod('c')};
  auto* nested = new DimeVoteStrategy(2, inner.data(), nullptr);
  ASSERT_EQ(nested->configure_recall_options("-penalty_list {0 40}"), 0);
  std::vector<DastBaseMethod*> outer{new ScriptMethod('a'), nested};
  DimeVoteStrategy s(2, outer.data(), nullptr);
  VectorReader reader(lines);
  ASSERT_EQ(s.make(&reader, 0, ZodReporter::null(), nullptr), 2);
  const Hits before = recall(&s, "x");
  EXPECT_EQ(before.at(1).quality, 220);
  EXPECT_EQ(before.at(2).quality, 100);
  const std::string bytes = image(s);
  auto back = reread(bytes);
  EXPECT_EQ(image(*back), bytes);
  EXPECT_EQ(recall(back.get(), "x"), before);
  // Registered under its magic, also as a sub-method.
  EXPECT_EQ(back->subMethods[1]->magic(), magic_number("VOTE"));
}

std::string chain_image(int depth) {
  DastBaseMethod* m = new ScriptMethod('a');
  for (int d = 0; d < depth; ++d) {
    DastBaseMethod* one[1] = {m};
    m = new DimeVoteStrategy(1, one, nullptr);
  }
  const std::string bytes = image(*m);
  delete m;
  return bytes;
}

TEST(VoteSaved, NestingDepthIsLimited) {
  DimeVoteStrategy s;
  EXPECT_EQ(read_bytes(&s, chain_image(DimeVoteStrategy::MAX_NESTING)), 0);
  EXPECT_EQ(read_bytes(&s, chain_image(DimeVoteStrategy::MAX_NESTING + 1)), -1);
  EXPECT_EQ(s.numMethods, 0);
  // The depth count starts again after a refusal.
  EXPECT_EQ(read_bytes(&s, chain_image(3)), 0);
}

std::string patched(std::string bytes, size_t offset, int value) {
  memcpy(&bytes[offset], &value, sizeof value);
  return bytes;
}

TEST(VoteSaved, DamagedSectionsAreRefused) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200", 1}}, "-weight_list {1 2}");
  const std::string bytes = image(*s);
  for (size_t len = 0; len < bytes.size(); ++len) {
    DimeVoteStrategy t;
    EXPECT_EQ(read_bytes(&t, bytes.substr(0, len)), -1) << len;
    EXPECT_EQ(t.numMethods, 0);
  }
  struct Case {
    size_t offset;
    int value;
  };
  // features, method count (0, 65, 33 with transformations), list counts.
  for (const Case& c : {Case{0, 0x100}, Case{4, 0}, Case{4, 65}, Case{4, -1}, Case{20, -1}, Case{24, 1 << 28},
                        Case{8, magic_number("DOROP")}}) {
    DimeVoteStrategy t;
    EXPECT_EQ(read_bytes(&t, patched(bytes, c.offset, c.value)), -1) << c.offset << " " << c.value;
  }
  // Too many sub-methods with transformations.
  DimeVoteStrategy t;
  EXPECT_EQ(read_bytes(&t, patched(patched(bytes, 0, DimeVoteStrategy::TRANSFORMATION), 4, 33)), -1);
  // A sub-method of an unknown kind.
  std::string unknown = bytes;
  const int sub_magic = magic_number("VTFAK");
  const size_t pos = unknown.find(std::string(reinterpret_cast<const char*>(&sub_magic), 4));
  ASSERT_NE(pos, std::string::npos);
  EXPECT_EQ(read_bytes(&t, patched(unknown, pos, magic_number("NOSUC"))), -1);
}

// ---------------------------------------------------------------- configuration

TEST(VoteStrategy, ReconfigureAndRegistration) {
  auto s = built({new ScriptMethod('a')}, {{"x;a200", 1}});
  ScriptMethod other;
  EXPECT_EQ(s->reconfigure(static_cast<DastBaseMethod*>(&other)), -1);
  DimeVoteStrategy src;
  ASSERT_EQ(src.configure_recall_options("-combination MEAN -bias_list {3}"), 0);
  EXPECT_EQ(s->reconfigure(static_cast<DastBaseMethod*>(&src)), 0);
  EXPECT_TRUE(s->recallOpts.useWeights);
  EXPECT_EQ(s->recallOpts.biases, std::vector<int>{3});
  EXPECT_EQ(s->configure_build_options("", nullptr), -1);
  EXPECT_EQ(s->get_num_items(), -1);
  EXPECT_EQ(s->can_sort(), 0);
  EXPECT_EQ(DimeVoteStrategy_init(), 1);
  std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce(magic_number("VOTE")));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->get_name(), "VOTE");
  EXPECT_NE(dynamic_cast<DimeVoteStrategy*>(made.get()), nullptr);
}

TEST(VoteStrategy, InstantSwitchWithoutExtension) {
  auto s = built({new ScriptMethod('a')}, {{"x;a200", 1}});
  EXPECT_EQ(s->set_instant_enabled(false), 0);
  EXPECT_EQ(s->set_instant_enabled(true), -1);
  EXPECT_FALSE(s->instEnabled);
  EXPECT_FALSE(s->is_extendable());
}

TEST(VoteStrategy, ParallelOnlyWhenEveryPartIs) {
  auto* a = new ScriptMethod('a');
  auto s = built({a, new ScriptMethod('b')}, {{"x;a1", 1}});
  EXPECT_TRUE(s->is_parallelizable());
  a->parallel = false;
  EXPECT_FALSE(s->is_parallelizable());
}

// ---------------------------------------------------------------- detect modes

TEST(VoteDetectModes, OwnOptionSetPerMode) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b100", 1}});
  ASSERT_EQ(DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(DastOptions::DETECT3,
                                                                       "-combination MEAN -weight_list {1 3}"),
            3);
  EXPECT_EQ(recall(s.get(), "x", DastOptions::DETECT3)[1].quality, 125);
  EXPECT_EQ(recall(s.get(), "x", DastOptions::DETECT4)[1].quality, 200);
  EXPECT_EQ(DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(DastOptions::APPROX, ""), -1);
  EXPECT_EQ(DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(DastOptions::DETECT3, ""), 3);
  EXPECT_EQ(recall(s.get(), "x", DastOptions::DETECT3)[1].quality, 200);
}

// A face replaces the set while recalls run: every recall sees one whole set.
TEST(VoteDetectModes, ReplacedWhileRecallsRun) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b100", 1}});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      ZodThreadSafe registered;
      for (int k = 0; k < 200; ++k) {
        const int q = recall(s.get(), "x", DastOptions::DETECT5)[1].quality;
        if (q != 125 && q != 200) ++torn;
      }
    });
  std::thread writer([&] {
    ZodThreadSafe registered;
    for (int k = 0; k < 200; ++k)
      DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(DastOptions::DETECT5,
                                                                 k % 2 ? "" : "-combination MEAN -weight_list {1 3}");
    done = true;
  });
  for (auto& r : readers) r.join();
  writer.join();
  EXPECT_EQ(torn.load(), 0);
  DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(DastOptions::DETECT5, "");
}

// ---------------------------------------------------------------- detection

TEST(VoteDetect, SpansOfAllSubMethodsCombined) {
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, {{"x;a200;b220", 1}, {"x;a150", 2}});
  TeraScanGraph* g = s->lookup("x", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->get_num_nodes(), 2);
  TeraScanGraph::Edge* e = g->get_node(0)->get_first_edge();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_next(), nullptr);
  EXPECT_EQ(e->get_origin(), -1);
  EXPECT_TRUE(e->get_result()->has_literal_matches());
  Hits h = dime_vote_test::result_hits(e->get_result());
  EXPECT_EQ(h[1].quality, 220);
  EXPECT_EQ(h[2].quality, 150);
  g->unref();
}

TEST(VoteDetect, NoGraphsGiveNullWithoutAndAnEmptyGraphWithTransformations) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  a->graph = b->graph = Graph::NONE;
  auto s = built({a, b}, {{"x;a200", 1}});
  EXPECT_EQ(s->detect(DastOptions::FS_DETECT, "x", ZodReporter::null()), nullptr);
  auto* c = new ScriptMethod('a');
  auto* d = new ScriptMethod('b');
  c->mapped = true;
  c->graph = d->graph = Graph::NONE;
  auto t = strategy({c, d}, {nullptr, TeraTransform::factory("USE_PREFIX_3", nullptr)});
  VectorReader reader(Lines{{"x;a1", 1}});
  ASSERT_EQ(t->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  TeraScanGraph* g = t->lookup("x y", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  for (int n = 0; n < g->get_num_nodes(); ++n) EXPECT_EQ(g->get_node(n)->get_first_edge(), nullptr);
  g->unref();
}

TEST(VoteDetect, TransformedSubMethodMappedBackToTheWords) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  a->mapped = true;
  auto s = strategy({a, b}, {nullptr, TeraTransform::factory("TRIM_ALL", nullptr)});
  VectorReader reader(Lines{{"x;a200;b220", 1}});
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  TeraScanGraph* g = s->lookup("x", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->get_num_nodes(), 2);
  TeraScanGraph::Edge* e = g->get_node(0)->get_first_edge();
  ASSERT_NE(e, nullptr);
  Hits h = dime_vote_test::result_hits(e->get_result());
  EXPECT_EQ(h[1].quality, 220);
  g->unref();
}

TEST(VoteDetect, TransformedTextJoinsThePiecesOfTheWords) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  a->mapped = true;
  auto s = strategy({a, b}, {nullptr, TeraTransform::factory("USE_PREFIX_3", nullptr)});
  VectorReader reader(Lines{{"abcdef;a200", 1}});
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  TeraScanGraph* g = s->lookup("abcdef xy", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(a->queries().back(), "abcdef xy");
  EXPECT_EQ(b->queries().back(), "abc xy");
  g->unref();
}

// Edges found in the transformed text span the reference words whose
// pieces they cover; an edge inside one word spans that word.
TEST(VoteDetect, SpansMappedThroughTheIntervalMatrix) {
  auto* a = new ScriptMethod('a');
  auto* b = new ScriptMethod('b');
  a->mapped = true;
  a->graph = Graph::SPLIT;
  auto s = strategy({a, b}, {nullptr, TeraTransform::factory("USE_PREFIX_3", nullptr)});
  VectorReader reader(Lines{{"abcdef xy;a200", 1}});
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
  b->entries = {{2, "abc xy;b220"}};
  TeraScanGraph* g = s->lookup("abcdef xy", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->get_num_nodes(), 3);
  std::map<std::pair<int, int>, Hits> spans;
  for (int n = 0; n < 3; ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
      spans[{n, e->get_target()}] = dime_vote_test::result_hits(e->get_result());
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[std::make_pair(0, 1)][1].quality, 200);
  EXPECT_EQ(spans[std::make_pair(0, 2)][2].quality, 220);
  g->unref();
}

// ---------------------------------------------------------------- threads

TEST(VoteThreads, EightThreadsRecallAsOne) {
  Lines lines;
  for (int i = 1; i <= 200; ++i)
    lines.emplace_back(
        std::string(i % 2 ? "x" : "y") + ";a" + std::to_string(i % 250) + ";b" + std::to_string((i * 7) % 250),
        (Large)i);
  auto s = built({new ScriptMethod('a'), new ScriptMethod('b')}, lines, "-bias_list {5 -5}");
  ASSERT_TRUE(s->is_parallelizable());
  const std::vector<int> mismatches = dime_test::threaded_mismatches(
      s.get(), {"x", "y", "*"}, {DastOptions::APPROX, DastOptions::EXACT, DastOptions::FS_DETECT}, 8);
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
