// The PRUNE strategy: options and their saved block, construction, build in
// a build directory of its own, the saved form (nested too), re-scoring
// rules on table-driven filter results, detect-mode option sets, queries
// that outlive their strategy, damaged images, threads and instant records.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_prune_recall_options.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_prune_support.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

using namespace dime_prune_test;

namespace {

std::string options_image(const DimePruneRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

std::string ints_image(std::initializer_list<int> ints) {
  return zod_test::image_of([&](ZodFile* f) {
    for (int i : ints) f->put_int(i);
  });
}

// A strategy over a stub filter and a stub evaluation method.
struct StubStrategy {
  StubMethod* filter = new StubMethod;
  StubMethod* evaluation = new StubMethod;
  std::unique_ptr<DimePruneStrategy> s;
  StubStrategy(int storage = 0, const char* transform = nullptr)
      : s(std::make_unique<DimePruneStrategy>(filter, evaluation, storage, transform)) {}
};

std::vector<std::string> scan_listing(DimePruneStrategy* s, const char* query, DastOptions::Call mode) {
  TeraResult* r = s->scan(query, mode, ZodReporter::null());
  EXPECT_NE(r, nullptr);
  if (r == nullptr) return {};
  std::vector<std::string> out = listing(r);
  delete r;
  return out;
}

const Lines& names() {
  static const Lines lines = person_names(600);
  return lines;
}

}  // namespace

// ---------------------------------------------------------------- options

TEST(DimePruneRecallOptions, DefaultsApplyAndRefusals) {
  DimePruneRecallOptions o;
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  EXPECT_EQ(o.primaryOptions.maxDist, 255);
  EXPECT_EQ(o.primaryOptions.numCands, 2500);
  EXPECT_EQ(o.evalWeight, 100);
  EXPECT_EQ(o.subMode, DastOptions::APPROX);
  ASSERT_EQ(o.apply("-weight 30 -sub_mode exact -num_cands 7"), 0);
  EXPECT_EQ(o.evalWeight, 30);
  EXPECT_EQ(o.subMode, DastOptions::EXACT);
  EXPECT_EQ(o.primaryOptions.numCands, 7);
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(o.apply("-sub_mode sideways"), -1);
  EXPECT_EQ(o.apply("-no_such_option 1"), -1);
  EXPECT_EQ(o.evalWeight, 30);  // unchanged by a refusal
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.evalWeight, 100);
  EXPECT_EQ(o.subMode, DastOptions::APPROX);
}

TEST(DimePruneRecallOptions, SavedBlockByteForByte) {
  DimePruneRecallOptions o;
  ASSERT_EQ(o.apply("-weight 40 -sub_mode complete -min_value 150 -max_dist 20 -num_cands 9"), 0);
  const std::string image = options_image(o);
  EXPECT_EQ(image, ints_image({magic_number("PSROP"), 150, 20, 9, 40, DastOptions::COMPLETE}));
  DimePruneRecallOptions back;
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  EXPECT_EQ(options_image(back), image);
  // Another magic, a sub mode no call has, a short block.
  zod_test::ScopedCollect quiet;
  for (const std::string& bad :
       {ints_image({magic_number("DOROP"), 150, 20, 9, 40, 3}), ints_image({magic_number("PSROP"), 150, 20, 9, 40, 18}),
        ints_image({magic_number("PSROP"), 150, 20, 9, 40, -1}), image.substr(0, 18)}) {
    DimePruneRecallOptions r;
    ZodFile f;
    ASSERT_EQ(f.init_read(bad.data(), (VInt)bad.size()), 0);
    EXPECT_EQ(r.read(&f), -1);
    EXPECT_EQ(r.evalWeight, 100);
  }
}

TEST(DimePruneRecallOptions, DetectModeSetsAreUsedInDetectModesOnly) {
  using Sets = DetectModeResource<DimePruneRecallOptions>;
  EXPECT_EQ(Sets::set_custom_opts(DastOptions::APPROX, "-weight 0"), -1);
  ASSERT_EQ(Sets::set_custom_opts(DastOptions::DETECT3, "-weight 0 -sub_mode exact"), 3);
  StubStrategy st;
  st.filter->quals = {{"x", 100}};
  st.evaluation->quals = {{"x", 200}};
  TeraQuery* q = st.s->eval(DastOptions::DETECT3, "q", ZodReporter::null());
  EXPECT_EQ(q->compare("x"), 100);
  q->unref();
  q = st.s->eval(DastOptions::DETECT4, "q", ZodReporter::null());
  EXPECT_EQ(q->compare("x"), 200);
  q->unref();
  // The sub-methods were asked in the set's sub mode, then in the default one.
  EXPECT_EQ(st.filter->evalModes, (std::vector<int>{DastOptions::EXACT, DastOptions::APPROX}));
  Sets::set_custom_opts(DastOptions::DETECT3, "");
}

// ---------------------------------------------------------------- construction

TEST(DimePruneStrategy, ConstructionSetsFeaturesAndStringTable) {
  struct Case {
    int storage;
    const char* transform;
    int features;
  } cases[] = {
      {0, nullptr, 0},
      {0, "", 0},
      {1, nullptr, DimePruneStrategy::STORE_ORIG_STRINGS},
      {0, "SOUNDEX", DimePruneStrategy::STORE_ORIG_STRINGS | DimePruneStrategy::FILTER_TRANSFORMATION},
      {1, "SOUNDEX", DimePruneStrategy::STORE_ORIG_STRINGS | DimePruneStrategy::FILTER_TRANSFORMATION},
  };
  for (const Case& c : cases) {
    StubStrategy st(c.storage, c.transform);
    EXPECT_EQ(st.s->pruneFeatures, c.features) << c.storage << " " << (c.transform ? c.transform : "-");
    EXPECT_EQ(st.s->origStrings != nullptr, (c.features & DimePruneStrategy::STORE_ORIG_STRINGS) != 0);
    EXPECT_EQ(st.s->filterTransform != nullptr, (c.features & DimePruneStrategy::FILTER_TRANSFORMATION) != 0);
    EXPECT_FALSE(st.s->has_failed());
  }
  zod_test::ScopedCollect quiet;
  StubStrategy bad(0, "NO_SUCH_TRANSFORMATION_KIND");
  EXPECT_TRUE(bad.s->has_failed());
  EXPECT_EQ(bad.s->filterTransform, nullptr);
}

TEST(DimePruneStrategy, NamesOptionsAndReconfigure) {
  StubStrategy st;
  EXPECT_STREQ(st.s->get_name(), "PRUNE");
  EXPECT_EQ(st.s->magic(), magic_number("PRUNE"));
  EXPECT_EQ(st.s->configure_build_options("", nullptr), -1);
  ASSERT_EQ(st.s->configure_recall_options("-weight 55"), 0);
  // Another kind changes nothing and answers 0.
  StubMethod other;
  EXPECT_EQ(st.s->reconfigure(&other), 0);
  EXPECT_EQ(st.s->recallOpts.evalWeight, 55);
  StubStrategy src(1);
  ASSERT_EQ(src.s->configure_recall_options("-weight 12 -min_value 100"), 0);
  EXPECT_EQ(st.s->reconfigure(src.s.get()), 0);
  EXPECT_EQ(st.s->recallOpts.evalWeight, 12);
  EXPECT_EQ(st.s->recallOpts.primaryOptions.minValue, 100);
  EXPECT_EQ(st.s->pruneFeatures, DimePruneStrategy::STORE_ORIG_STRINGS);
  // Without strings of its own the strategy shows what the filter method shows.
  StubStrategy plain;
  ZodAttach at;
  EXPECT_STREQ(plain.s->show(3, &at), "stub3");
  // detach hands the sub-methods back: the strategy deletes neither.
  std::unique_ptr<StubMethod> f(plain.filter), e(plain.evaluation);
  plain.s->detach();
  EXPECT_EQ(plain.s->filterMethod, nullptr);
  EXPECT_EQ(plain.s->show(3, &at), nullptr);
}

// ---------------------------------------------------------------- query mixing

TEST(PruneQuery, WeightMixesAndIsClamped) {
  struct Case {
    int weight;
    int expected;
  } cases[] = {
      {100, 200}, {0, 100}, {30, (30 * 200 + 70 * 100) / 100}, {150, 200}, {-50, 100}, {1000, 200}, {-1000, 100},
  };
  for (const Case& c : cases) {
    PruneQuery q(new TableQuery({{"x", 100}}, 0), new TableQuery({{"x", 200}}, 0), c.weight, nullptr);
    EXPECT_EQ(q.compare("x"), c.expected) << c.weight;
  }
  ZodTracer::set("PRUNE_USE_FILTER_ONLY", 1);
  PruneQuery q(new TableQuery({{"x", 100}}, 0), new TableQuery({{"x", 200}}, 0), 70, nullptr);
  EXPECT_EQ(q.compare("x"), 100);
  ZodTracer::set("PRUNE_USE_FILTER_ONLY", 0);
  EXPECT_EQ(q.compare("x"), (70 * 200 + 30 * 100) / 100);
}

TEST(DimePruneStrategy, SubModeFollowsTheCallMode) {
  StubStrategy st;
  ASSERT_EQ(st.s->configure_recall_options("-sub_mode complete"), 0);
  const DastOptions::Call modes[] = {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT,
                                     DastOptions::APPROX, DastOptions::ARRAYOP};
  for (DastOptions::Call m : modes) delete st.s->scan("q", m, ZodReporter::null());
  EXPECT_EQ(st.filter->lookupModes, (std::vector<int>{DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT,
                                                      DastOptions::COMPLETE, DastOptions::COMPLETE}));
}

// ---------------------------------------------------------------- re-scoring

TEST(DimePruneStrategy, CandidateLimitKeepsTheFirstAcceptedFilterCandidates) {
  StubStrategy st;
  st.filter->cands = {{250, "a", {1}}, {240, "b", {2}}, {230, "c", {3}}, {220, "d", {4}}};
  st.evaluation->quals = {{"a", 200}, {"b", 100}, {"c", 210}, {"d", 255}};
  ASSERT_EQ(st.s->configure_recall_options("-num_cands 2"), 0);
  // b is refused by the minimum: a and c are the first two accepted; d would score higher.
  EXPECT_EQ(scan_listing(st.s.get(), "q", DastOptions::APPROX), (std::vector<std::string>{"210:c:3", "200:a:1"}));
}

TEST(DimePruneStrategy, CandidateFarBelowTheBestIsDropped) {
  StubStrategy st;
  st.filter->cands = {{250, "a", {1}}, {240, "b", {2}}, {230, "c", {3}}};
  st.evaluation->quals = {{"a", 250}, {"b", 195}, {"c", 240}};
  ASSERT_EQ(st.s->configure_recall_options("-max_dist 20"), 0);
  EXPECT_EQ(scan_listing(st.s.get(), "q", DastOptions::APPROX), (std::vector<std::string>{"250:a:1", "240:c:3"}));
}

TEST(DimePruneStrategy, CandidateTextsWithoutStringsCompareUpToTheFirstBar) {
  StubStrategy st;
  st.filter->cands = {{250, "red|rot", {1}}, {240, "", {2}}, {230, "|blue", {3}}};
  st.evaluation->quals = {{"red", 255}, {"-BLANK-", 200}, {"|blue", 220}};
  EXPECT_EQ(scan_listing(st.s.get(), "q", DastOptions::APPROX),
            (std::vector<std::string>{"255:red|rot:1", "220:|blue:3", "200:-BLANK-:2"}));
}

TEST(DimePruneStrategy, EntriesScoreAloneWithATransformationAndTogetherWithout) {
  // Original strings: record 1 "anna", 2 "anne", 3 "hanna".
  Lines lines = {{"anna", 1}, {"anne", 2}, {"hanna", 3}};
  for (const char* transform : {"SOUNDEX", ""}) {
    StubStrategy st(1, transform);
    dime_test::VectorReader reader(lines);
    ASSERT_EQ(st.s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
    st.filter->cands = {{250, "A500", {1, 2, 3}}};
    st.evaluation->quals = {{"anna", 230}, {"anne", 250}, {"hanna", 200}};
    const std::vector<std::string> expected =
        transform[0] ? std::vector<std::string>{"250:anne:2", "230:anna:1", "200:hanna:3"}
                     : std::vector<std::string>{"250:anne:1,2,3"};
    EXPECT_EQ(scan_listing(st.s.get(), "q", DastOptions::APPROX), expected) << transform;
  }
}

TEST(DimePruneStrategy, FilterGraphWithoutFirstEdgeGivesNoCandidates) {
  StubStrategy st;
  st.filter->noEdge = true;
  EXPECT_TRUE(scan_listing(st.s.get(), "q", DastOptions::APPROX).empty());
  TeraScanGraph* g = st.s->lookup("q", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->get_num_candidates(), 0);
  g->unref();
  // Detection over such a graph: nothing to re-score, no crash.
  g = st.s->lookup("q", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->get_num_candidates(), 0);
  g->unref();
}

TEST(DimePruneStrategy, CompleteScanScoresOnlyTheLastEdgeInCompleteMode) {
  StubStrategy st;
  st.filter->cands = {{250, "a", {1}}};
  st.evaluation->quals = {{"a", 255}};
  TeraScanGraph* g = st.s->lookup("q", DastOptions::FS_COMPLETE, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  g->unref();
  ASSERT_EQ(st.evaluation->evalModes.size(), 1u);
  // The one edge ends at the last node: COMPLETE goes to the sub-method unchanged.
  EXPECT_EQ(st.evaluation->evalModes[0], DastOptions::COMPLETE);
  g = st.s->lookup("q", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  // Scan edges carry the literal text: candidate text, '|', query.
  TeraResult* r = g->get_first_result();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(listing(r), (std::vector<std::string>{"255:a:1"}));
  g->unref();
}

// ---------------------------------------------------------------- lifetimes

TEST(DimePruneStrategy, QueryOutlivesItsStrategy) {
  auto s = edit_strategy(names(), "SOUNDEX", 0);
  const std::string name = names()[5].first;
  TeraQuery* q = s->eval(DastOptions::APPROX, name.c_str(), ZodReporter::null());
  ASSERT_EQ(s->configure_recall_options("-weight 50"), 0);
  TeraQuery* mixed = s->eval(DastOptions::APPROX, name.c_str(), ZodReporter::null());
  const int before = q->compare(name.c_str());
  const int mixed_before = mixed->compare(name.c_str());
  s.reset();
  // The transformation and the sub-methods stay with the queries.
  EXPECT_EQ(q->compare(name.c_str()), before);
  EXPECT_EQ(mixed->compare(name.c_str()), mixed_before);
  EXPECT_EQ(before, 255);
  q->unref();
  mixed->unref();
}

// ---------------------------------------------------------------- build

TEST(DimePruneStrategy, BuildWritesTheFilterListInItsOwnDirectoryAndRemovesIt) {
  zod_test::TempDir dir;
  const std::string field = dir.file("names.tera");
  auto s = edit_strategy(names(), "SOUNDEX", 0, field.c_str());
  // Nothing of the build stays beside the field file.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
    ADD_FAILURE() << e.path();
  }
  EXPECT_EQ(entries, 0);
  // The filter method was built from the transformed list.
  EXPECT_EQ(dime_test::lookup_hits(s.get(), names()[3].first, DastOptions::EXACT).count(names()[3].second), 1u);
  // Two strategies nested in one build directory parent do not collide.
  auto inner = std::make_unique<DimePruneStrategy>(edit_method({}), edit_method(names()), 0, "SOUNDEX");
  DimePruneStrategy outer(inner.release(), edit_method(names()), 0, "METAPHONE");
  dime_test::VectorReader reader(names());
  EXPECT_GT(outer.make(&reader, 0, ZodReporter::null(), field.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DimePruneStrategy, FailedBuildLeavesNothingBehind) {
  zod_test::TempDir dir;
  const std::string field = dir.file("names.tera");
  StubStrategy st(0, "SOUNDEX");
  st.filter->makeAnswer = -1;
  dime_test::VectorReader reader(names());
  EXPECT_EQ(st.s->make(&reader, 0, ZodReporter::null(), field.c_str()), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The strings read before the failing step stay.
  ZodAttach at;
  EXPECT_STREQ(st.s->get_orig_string(names()[2].second, &at), names()[2].first.c_str());
}

TEST(DimePruneStrategy, EmptyTransformedTextsAndBarsInTheFilterList) {
  // SOUNDEX codes nothing for a text without letters: that record is not in
  // the filter index; the others are found by their original string.
  Lines lines = {{"Miller", 1}, {"1234", 2}, {"Muller", 3}};
  auto s = edit_strategy(lines, "SOUNDEX", 0);
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.get(), "Miller", DastOptions::EXACT)), "1:255 ");
  ZodAttach at;
  EXPECT_STREQ(s->show(2, &at), "1234");
  EXPECT_STREQ(s->get_orig_string(3, &at), "Muller");
  EXPECT_EQ(s->get_orig_string(99, &at), nullptr);
  EXPECT_STREQ(DimePruneStrategy::filter_form(nullptr, "a|b", &at), "a|b");
}

// ---------------------------------------------------------------- storage

TEST(DimePruneStrategy, SavedFormByteForByteAndNested) {
  auto s = edit_strategy(names(), "SOUNDEX", 0);
  ASSERT_EQ(s->configure_recall_options("-weight 70 -num_cands 40"), 0);
  const std::string image = dime_test::section_image(*s);
  // Magic, features, "PSROP" block, then the filter method behind its magic.
  const std::string head = ints_image({magic_number("PRUNE"), 5, magic_number("PSROP"), 190, 255, 40, 70,
                                       DastOptions::APPROX, s->filterMethod->magic()});
  ASSERT_GE(image.size(), head.size());
  EXPECT_EQ(image.substr(0, head.size()), head);
  auto back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  const std::string again = dime_test::section_image(*back);
  EXPECT_EQ(dime_test::section_image(*dime_test::reread(again)), again);
  auto* p = dynamic_cast<DimePruneStrategy*>(back.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->recallOpts.evalWeight, 70);
  for (const std::string& q : dime_test::typo_queries(names(), 20, 3, "aeiklmnorstu"))
    EXPECT_EQ(dime_test::lookup_hits(back.get(), q, DastOptions::APPROX), dime_test::lookup_hits(s.get(), q, DastOptions::APPROX))
        << q;
  // A PRUNE inside a PRUNE: "PRUNE" followed by its own data, recursively.
  auto inner = std::make_unique<DimePruneStrategy>(edit_method({}), edit_method(names()), 1, nullptr);
  DimePruneStrategy outer(inner.release(), edit_method(names()), 0, "SOUNDEX");
  dime_test::VectorReader reader(names());
  ASSERT_GT(outer.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  const std::string nested = dime_test::section_image(outer);
  auto nested_back = dime_test::reread(nested);
  ASSERT_NE(nested_back, nullptr);
  const std::string nested_again = dime_test::section_image(*nested_back);
  EXPECT_EQ(dime_test::section_image(*dime_test::reread(nested_again)), nested_again);
  auto* nb = dynamic_cast<DimePruneStrategy*>(nested_back.get());
  ASSERT_NE(nb, nullptr);
  EXPECT_NE(dynamic_cast<DimePruneStrategy*>(nb->filterMethod), nullptr);
  for (const std::string& q : dime_test::typo_queries(names(), 10, 4, "aeiklmnorstu"))
    EXPECT_EQ(dime_test::lookup_hits(nested_back.get(), q, DastOptions::APPROX), dime_test::lookup_hits(&outer, q, DastOptions::APPROX)) << q;
}

TEST(DimePruneStrategy, DamagedImagesAreRefused) {
  auto s = edit_strategy(person_names(40), "SOUNDEX", 0);
  const std::string image = dime_test::section_image(*s);
  zod_test::ScopedCollect quiet;
  // Every truncation fails cleanly.
  for (size_t cut = 4; cut < image.size(); cut += 3) {
    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)cut), 0);
    in.get_int();
    DimePruneStrategy back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in), -1) << cut;
    EXPECT_EQ(back.filterMethod, nullptr);
  }
  // Unknown features, a transformation without strings, an unknown filter magic.
  for (int features : {8, 1}) {
    std::string bad = image;
    memcpy(&bad[4], &features, 4);
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    in.get_int();
    DimePruneStrategy back;
    EXPECT_EQ(back.read(&in), -1) << features;
  }
  std::string unknown = image;
  const int junk = magic_number("NOSUC");
  memcpy(&unknown[4 + 4 + 24], &junk, 4);
  ZodFile in;
  ASSERT_EQ(in.init_read(unknown.data(), (VInt)unknown.size()), 0);
  in.get_int();
  DimePruneStrategy back;
  EXPECT_EQ(back.read(&in), -1);
}

TEST(DimePruneStrategy, NestingBeyondTheDepthLimitIsRefused) {
  // A chain of strategy headers, each naming another PRUNE as its filter.
  std::string image;
  const std::string header = ints_image({0, magic_number("PSROP"), 190, 255, 2500, 100, 4, magic_number("PRUNE")});
  for (int i = 0; i <= DimePruneStrategy::MAX_READ_DEPTH + 2; ++i) image += header;
  zod_test::ScopedCollect quiet;
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  DimePruneStrategy back;
  EXPECT_EQ(dime_test::guarded_read(&back, &in), -1);
}

// ---------------------------------------------------------------- threads

TEST(DimePruneStrategy, RecallFromEightThreadsEqualsOne) {
  // No transformation: the phonetic kinds do not allow several threads.
  auto s = edit_strategy(names(), nullptr, 1);
  ASSERT_TRUE(s->is_parallelizable());
  auto with_trafo = edit_strategy(names(), "SOUNDEX", 0);
  EXPECT_FALSE(with_trafo->is_parallelizable());
  const auto queries = dime_test::typo_queries(names(), 12, 11, "aeiklmnorstu");
  const auto mismatches =
      dime_test::threaded_mismatches(s.get(), queries, {DastOptions::APPROX, DastOptions::EXACT}, 8);
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// ---------------------------------------------------------------- instant records

TEST(DimePruneStrategy, InstantRecordsThroughSnapshots) {
  dime_instant_test::ReaderCheck c;
  c.built = person_names(200);
  const Lines more = person_names(260, 99);
  for (int i = 0; i < 60; ++i) c.added.emplace_back(more[(size_t)i + 200].first, (Large)(1000 + i));
  c.firstBaseId = 1000;
  c.make = [&c] {
    std::unique_ptr<DastBaseMethod> m = edit_strategy(c.built, nullptr, 1);
    return m;
  };
  dime_instant_test::run_readers_with_writer(c);
  // The same with readers in forked processes, each with its own map object.
  dime_instant_test::run_reader_processes(c);
}

TEST(DimePruneStrategy, InstantStringsAreShownFromTheIndex) {
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  auto s = edit_strategy(person_names(50), "SOUNDEX", 0);
  ASSERT_TRUE(dime_instant_test::extend(s.get(), mem.get(), 500, 0));
  EXPECT_EQ(s->add_instant_item(500, "Zyxwer", ZodReporter::null()), 500);
  ZodAttach at;
  EXPECT_STREQ(s->show(500, &at), "Zyxwer");
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.get(), "Zyxwer", DastOptions::EXACT)), "500:255 ");
}

// ---------------------------------------------------------------- detection

TEST(DimePruneStrategy, DetectionSpeaksOfTheOriginalWords) {
  // Names of one word each, distinct, so every word of a query has its record.
  Lines lines;
  std::set<std::string> seen;
  for (const auto& [text, id] : names())
    if (text.find(' ') == std::string::npos && seen.insert(text).second) lines.emplace_back(text, id);
  for (const char* transform : {"SOUNDEX", ""}) {
    auto s = edit_strategy(lines, transform, 1);
    for (int k = 0; k < 10; ++k) {
      const auto& a = lines[(size_t)k * 7];
      const auto& b = lines[(size_t)k * 11 + 1];
      const std::string q = a.first + " " + b.first;
      for (DastOptions::Call mode : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
        TeraScanGraph* g = s->lookup(q.c_str(), mode, ZodReporter::null());
        ASSERT_NE(g, nullptr) << q;
        ASSERT_EQ(g->get_num_nodes(), 3) << q;
        int w = 0;
        for (const auto* entry : {&a, &b}) {
          Hits words;
          std::string texts;
          for (TeraScanGraph::Edge* e = g->get_node(w)->get_first_edge(); e; e = e->get_next())
            if (e->get_target() == w + 1 && e->get_result())
              for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
                for (TeraCand* c = grp->candList; c; c = c->nextCand) {
                  dime_test::add_cand_ids(c, grp->candValue, &words);
                  if (c->has_values() && c->get_resolved() == entry->second) texts = TeraCand::shown(c->repString);
                }
          EXPECT_EQ(words[entry->second], 255) << transform << " " << q << " word " << w;
          // Literal strings: the original string, '|', the original word.
          EXPECT_EQ(texts, entry->first + "|" + entry->first) << transform << " " << q;
          ++w;
        }
        g->unref();
      }
    }
  }
}

TEST(DimePruneStrategy, TransformedWordsWithoutLiteralSpanLoseTheirEdges) {
  // "Miller Smith" codes as "M460 S530"; the filter graph has an edge per code.
  Lines lines = {{"Miller", 1}, {"Smith", 2}};
  struct Case {
    std::vector<int> positions;
    std::vector<std::string> expected;  // "from-to:listing" of every edge with candidates
  } cases[] = {
      // Node 1 at the start of "S530": both words sync, the edges speak of the original words.
      {{0, 5, 9}, {"0-1:250:Miller|Miller:1", "1-2:240:Smith|Smith:2"}},
      // Node 1 inside a code: its word matches no literal span, both edges go.
      {{0, 3, 9}, {}},
  };
  for (const Case& c : cases) {
    StubStrategy st(0, "SOUNDEX");
    dime_test::VectorReader reader(lines);
    ASSERT_EQ(st.s->make(&reader, 0, ZodReporter::null(), nullptr), 1);
    st.filter->cands = {{250, "M460", {1}}, {240, "S530", {2}}};
    st.filter->detectPositions = c.positions;
    st.evaluation->quals = {{"Miller", 250}, {"Smith", 240}};
    TeraScanGraph* g = st.s->lookup("Miller Smith", DastOptions::FS_DETECT, ZodReporter::null());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(st.filter->lookupQueries, (std::vector<std::string>{"m460 s530"}));
    std::vector<std::string> got;
    for (int i = 0; i < g->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
        if (e->get_result() && e->get_result()->num_cands() > 0)
          for (const std::string& l : listing(e->get_result()))
            got.push_back(std::to_string(i) + "-" + std::to_string(e->get_target()) + ":" + l);
    EXPECT_EQ(got, c.expected) << c.positions[1];
    g->unref();
  }
}

TEST(DimePruneStrategy, DetectModeRecallsWhileTheSetIsReplaced) {
  using Sets = DetectModeResource<DimePruneRecallOptions>;
  auto s = edit_strategy(names(), nullptr, 1);
  const std::string q = names()[9].first;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread setter([&] {
    for (int i = 0; i < 200 && !stop; ++i) Sets::set_custom_opts(DastOptions::DETECT5, i % 2 ? "-weight 0" : "-weight 100");
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      ZodThreadSafe registered;
      for (int i = 0; i < 50; ++i) {
        TeraQuery* eq = s->eval(DastOptions::DETECT5, q.c_str(), ZodReporter::null());
        // Either whole set: the record's own string is perfect under both weights.
        wrong += eq->compare(q.c_str()) != 255;
        eq->unref();
      }
    });
  for (std::thread& r : readers) r.join();
  stop = true;
  setter.join();
  EXPECT_EQ(wrong.load(), 0);
  Sets::set_custom_opts(DastOptions::DETECT5, "");
}

// ---------------------------------------------------------------- fuzz seeds

// Seeds of the dime_prune fuzz target, written under
// ZANDREL_WRITE_SEEDS=<corpus root>: saved sections (each must read back to
// the same bytes), option strings and queries.
TEST(DimePruneStrategy, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  const Lines small = person_names(30, 3);
  {
    auto s = edit_strategy(small, "SOUNDEX", 0);
    seeds.push_back(dime_test::section_image(*s));
  }
  {
    auto s = edit_strategy(small, nullptr, 1);
    ASSERT_EQ(s->configure_recall_options("-weight 40 -sub_mode exact -num_cands 5"), 0);
    seeds.push_back(dime_test::section_image(*s));
  }
  {
    auto inner = std::make_unique<DimePruneStrategy>(edit_method({}), edit_method(small), 1, nullptr);
    DimePruneStrategy outer(inner.release(), edit_method(small), 0, "KOELNER");
    dime_test::VectorReader reader(small);
    ASSERT_GT(outer.make(&reader, 0, ZodReporter::null(), nullptr), 0);
    seeds.push_back(dime_test::section_image(outer));
  }
  for (const std::string& image : seeds) {
    auto back = dime_test::reread(image);
    ASSERT_NE(back, nullptr);
    const std::string again = dime_test::section_image(*back);
    EXPECT_EQ(dime_test::section_image(*dime_test::reread(again)), again);
  }
  for (const char* text : {"-weight 30 -sub_mode complete -min_value 120", "-sub_mode detect7 -max_dist -4",
                           "Bermann Kowa", "Miller"})
    seeds.emplace_back(text);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr) return;
  const std::string dir = std::string(root) + "/dime_prune";
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    FILE* f = fopen((dir + "/seed_" + std::to_string(i)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    fclose(f);
  }
}
