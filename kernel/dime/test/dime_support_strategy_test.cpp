#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_support_recall_options.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/dime/test/dime_support_support.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

using dime_support_test::built_support;
using dime_support_test::Hits;
using dime_support_test::Lines;
using dime_support_test::new_edit;
using dime_support_test::result_hits;
using Opts = DimeSupportRecallOptions;

namespace {

const Lines& small_lines() {
  static const Lines lines = {{"Meyer", 1}, {"Maier", 2}, {"Schmidt", 3}, {"Schmitt", 4},
                              {"Wagner", 5}, {"Becker", 6}, {"Hoffmann", 7}, {"Schulz", 8}};
  return lines;
}

std::string options_image(const Opts& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

std::string strategy_image(const DimeSupportStrategy& s) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(s.magic());
    s.save(f);
  });
}

// A result of `query` with minimum `min` holding (record id, quality) pairs.
std::unique_ptr<TeraResult> result_of(int min, std::vector<std::pair<Large, int>> hits) {
  auto r = std::make_unique<TeraResult>("q", min, 100, 255, nullptr);
  for (auto [id, q] : hits) r->add(q, new TeraCand(id, "x"));
  return r;
}

}  // namespace

// ---------------------------------------------------------------- options

TEST(DimeSupportRecallOptions, DefaultsAndParserRegistration) {
  Opts o;
  EXPECT_EQ(o.get_orig_weight(), 50);
  EXPECT_EQ(o.get_combination(), Opts::MAXIMUM);
  EXPECT_EQ(o.get_trans_mode(), TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.get_trans_model(), TeraEval::REDUNDANT);
  EXPECT_EQ(o.get_sub_mode(), DastOptions::APPROX);
  EXPECT_EQ(o.get_min_value(), 190);
  EXPECT_EQ(o.get_max_dist(), 255);
  EXPECT_EQ(o.get_num_cands(), 2500);
  for (const char* name : {"SUPPORT", "support", "Support"})
    EXPECT_EQ(dast_recall_options_parser(name, nullptr), Opts::get_parser()) << name;
  EXPECT_EQ(dast_build_options_parser("SUPPORT", nullptr), nullptr);
  EXPECT_NE(std::string(get_recall_options_defaults("support")).find("orig_weight"), std::string::npos);
}

TEST(DimeSupportRecallOptions, ApplyTable) {
  struct Case {
    const char* text;
    int rc;
    int weight;
    Opts::SupportCombiType combi;
    TeraEval::Model model;
    DastOptions::Call sub;
    int min;
  } cases[] = {
      {"", 0, 50, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 190},
      {"-combination plus", 0, 50, Opts::PLUS, TeraEval::REDUNDANT, DastOptions::APPROX, 190},
      {"-combination Cascade -orig_weight 70", 0, 70, Opts::CASCADE, TeraEval::REDUNDANT, DastOptions::APPROX, 190},
      {"-combination mean -min_value 100 -sub_mode complete", 0, 50, Opts::MEAN, TeraEval::REDUNDANT,
       DastOptions::COMPLETE, 100},
      {"-trans_model MAXIMUM", 0, 50, Opts::MAXIMUM, TeraEval::MAXIMUM, DastOptions::APPROX, 190},
      // Refused: the options stay as they were before.
      {"-combination unknown", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-trans_model NOSUCHMODEL", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-trans_mode NOSUCHMODE", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-sub_mode nosuch", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-orig_weight 101", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-orig_weight -1", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
      {"-no_such_option 1", -1, 0, Opts::MAXIMUM, TeraEval::REDUNDANT, DastOptions::APPROX, 0},
  };
  for (const Case& c : cases) {
    Opts o;
    o.origWeight = 33;
    EXPECT_EQ(o.apply(c.text, ZodReporter::null()), c.rc) << c.text;
    if (c.rc < 0) {
      EXPECT_EQ(o.origWeight, 33) << c.text;
      continue;
    }
    EXPECT_EQ(o.get_orig_weight(), c.weight) << c.text;
    EXPECT_EQ(o.get_combination(), c.combi) << c.text;
    EXPECT_EQ(o.get_trans_model(), c.model) << c.text;
    EXPECT_EQ(o.get_sub_mode(), c.sub) << c.text;
    EXPECT_EQ(o.get_min_value(), c.min) << c.text;
  }
}

TEST(DimeSupportRecallOptions, CombinationNames) {
  EXPECT_EQ(Opts::get_combination_type("plus"), Opts::PLUS);
  EXPECT_EQ(Opts::get_combination_type("MEAN"), Opts::MEAN);
  EXPECT_EQ(Opts::get_combination_type("nothing"), Opts::MAXIMUM);
  EXPECT_EQ(Opts::get_combination_type(nullptr), Opts::MAXIMUM);
  for (int c = 0; c < Opts::NUM_TYPES; ++c)
    EXPECT_EQ(Opts::get_combination_type(Opts::get_combination_name((Opts::SupportCombiType)c)), c);
  EXPECT_EQ(Opts::get_combination_name(Opts::NUM_TYPES), nullptr);
}

TEST(DimeSupportRecallOptions, SavedBlockByteForByte) {
  Opts o;
  ASSERT_EQ(o.apply("-orig_weight 70 -combination cascade -trans_model MAXIMUM -sub_mode complete -num_cands 9"), 0);
  const std::string bytes = options_image(o);
  std::string want;
  auto put = [&](int v) { want.append(reinterpret_cast<const char*>(&v), 4); };
  want = zod_test::image_of([](ZodFile* f) { f->put_magic("SUROP"); });
  for (int v : {190, 255, 9, 70, (int)DastOptions::COMPLETE, (int)Opts::CASCADE, (int)TeraEval::LEVENSHTEIN,
                (int)TeraEval::MAXIMUM})
    put(v);
  EXPECT_EQ(bytes, want);
  Opts back;
  ZodFile in;
  ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  EXPECT_EQ(options_image(back), bytes);
}

TEST(DimeSupportRecallOptions, DamagedBlocksAreRefused) {
  Opts o;
  const std::string good = options_image(o);
  // Each of the five own ints set out of range, then another magic.
  for (size_t word : {0u, 1u, 2u, 3u, 4u}) {
    std::string bad = good;
    const int v = word == 0 ? 101 : 999;
    memcpy(&bad[good.size() - 20 + 4 * word], &v, 4);
    Opts back;
    back.origWeight = 12;
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    EXPECT_EQ(back.read(&in), -1) << word;
    EXPECT_EQ(back.origWeight, 12);
  }
  std::string other = good;
  other[0] ^= 1;
  Opts back;
  ZodFile in;
  ASSERT_EQ(in.init_read(other.data(), (VInt)other.size()), 0);
  EXPECT_EQ(back.read(&in), -1);
}

// ---------------------------------------------------------------- construction and registration

TEST(DimeSupportStrategy, ConstructionRefusesBadArguments) {
  const char* good[] = {"SOUNDEX"};
  const char* empty[] = {""};
  const char* invalid[] = {"NO_SUCH_TRANSFORM"};
  std::vector<const char*> many(DimeSupportStrategy::MAX_TRANS + 1, "SOUNDEX");
  std::unique_ptr<DastBaseMethod> primary(new_edit());
  EXPECT_THROW(DimeSupportStrategy(nullptr, 1, good), ZodException);
  EXPECT_THROW(DimeSupportStrategy(primary.get(), 0, good), ZodException);
  EXPECT_THROW(DimeSupportStrategy(primary.get(), 1, empty), ZodException);
  EXPECT_THROW(DimeSupportStrategy(primary.get(), 1, invalid), ZodException);
  EXPECT_THROW(DimeSupportStrategy(primary.get(), (int)many.size(), many.data()), ZodException);
  try {
    DimeSupportStrategy s(primary.get(), 1, invalid);
  } catch (const ZodException& e) {
    ZodAttach at;
    EXPECT_NE(std::string(e.what(&at)).find("Invalid transform 'NO_SUCH_TRANSFORM' given!"), std::string::npos);
  }
  // The caller still owns the primary method after every refusal (ASan sees a double free otherwise).
  std::vector<const char*> most(DimeSupportStrategy::MAX_TRANS, "SOUNDEX");
  DimeSupportStrategy s(primary.release(), (int)most.size(), most.data());
  EXPECT_EQ(s.numTrans, DimeSupportStrategy::MAX_TRANS);
}

TEST(DimeSupportStrategy, RegisteredUnderItsMagicAndName) {
  EXPECT_EQ(DimeSupportStrategy_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic_number("SPPRT")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "SUPPORT");
  EXPECT_NE(dynamic_cast<DimeSupportStrategy*>(m.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("support"));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->magic(), magic_number("SPPRT"));
  // The empty registry object answers without a primary method.
  auto* empty = static_cast<DimeSupportStrategy*>(m.get());
  EXPECT_EQ(empty->numTrans, 0);
  EXPECT_EQ(empty->lookup("x", DastOptions::APPROX, ZodReporter::null()), nullptr);
  EXPECT_EQ(empty->eval(DastOptions::APPROX, "x", ZodReporter::null()), nullptr);
  EXPECT_EQ(empty->snapshot_len(), 0);
  EXPECT_EQ(empty->configure_build_options("", nullptr), -1);
  EXPECT_EQ(empty->can_sort(), 0);
}

// ---------------------------------------------------------------- combination

TEST(DimeSupportStrategy, CombinationExamples) {
  struct Case {
    const char* name;
    Opts::SupportCombiType combi;
    int primaryQuality;  // 0: record not in the primary result
    int min1;
    int q1;  // 0: not found by transformation 1
    int min2;
    int q2;
    int want;
  } cases[] = {
      {"maximum blends 200 with 240", Opts::MAXIMUM, 200, 190, 230, 190, 240, 225},
      {"mean counts a missing transformation at its minimum", Opts::MEAN, 0, 180, 230, 190, 0, 210},
      {"cascade of 200 then 100", Opts::CASCADE, 0, 100, 200, 100, 100, 221},
      {"plus of maximum 240 and sum 420", Opts::PLUS, 0, 190, 240, 100, 180, 234},
  };
  auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"});
  for (const Case& c : cases) {
    Opts o;
    o.combiType = c.combi;
    o.primaryOptions.minValue = 0;
    std::unique_ptr<TeraResult> primary =
        c.primaryQuality ? result_of(0, {{3, c.primaryQuality}}) : nullptr;
    auto t1 = result_of(c.min1, c.q1 ? std::vector<std::pair<Large, int>>{{3, c.q1}} : std::vector<std::pair<Large, int>>{});
    auto t2 = result_of(c.min2, c.q2 ? std::vector<std::pair<Large, int>>{{3, c.q2}} : std::vector<std::pair<Large, int>>{});
    TeraResult* trans[] = {t1.get(), t2.get()};
    TeraResult final_result("q", 0, 100, 255, nullptr);
    ASSERT_EQ(s->combine_results(&final_result, primary.get(), trans, &o), 0);
    Hits h = result_hits(&final_result);
    ASSERT_EQ(h.size(), 1u) << c.name;
    EXPECT_EQ(h[3], c.want) << c.name;
  }
}

TEST(DimeSupportStrategy, RecordFoundTwiceByThePrimaryIsSupportedOnce) {
  auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"});
  Opts o;
  o.primaryOptions.minValue = 0;
  auto primary = std::make_unique<TeraResult>("q", 0, 100, 255, nullptr);
  primary->add(200, new TeraCand((Large)3, "a"));
  primary->add(180, new TeraCand((Large)3, "b"));
  auto t1 = result_of(190, {{3, 240}});
  auto t2 = result_of(190, {});
  TeraResult* trans[] = {t1.get(), t2.get()};
  TeraResult final_result("q", 0, 100, 255, nullptr);
  s->combine_results(&final_result, primary.get(), trans, &o);
  std::vector<int> quals;
  for (TeraCandGroup* g = final_result.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) quals.push_back(g->candValue);
  std::sort(quals.begin(), quals.end());
  // 200 with support 240: 225; 180 with none: phone_eval(180, 0, 50) = 165.
  EXPECT_EQ(quals, (std::vector<int>{TeraEval::phone_eval(180, 0, 50), 225}));
}

TEST(DimeSupportStrategy, TransformationOnlyRecordBelowTheMinimumIsNotAdded) {
  auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"});
  Opts o;
  auto t1 = result_of(100, {{5, 120}});
  auto t2 = result_of(100, {});
  TeraResult* trans[] = {t1.get(), t2.get()};
  TeraResult final_result("q", 190, 100, 255, nullptr);
  s->combine_results(&final_result, nullptr, trans, &o);
  EXPECT_TRUE(result_hits(&final_result).empty());
}

TEST(DimeSupportQuery, CombineTable) {
  struct Case {
    Opts::SupportCombiType combi;
    std::vector<int> v;
    int want;
  } cases[] = {
      {Opts::MAXIMUM, {100, 240, 30}, 240}, {Opts::MAXIMUM, {}, -1},      {Opts::MEAN, {100, 200}, 150},
      {Opts::MEAN, {}, 0},                  {Opts::CASCADE, {200, 100}, 221}, {Opts::CASCADE, {200, 0}, 200},
      {Opts::PLUS, {240, 180}, 234},        {Opts::PLUS, {}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SupportQuery::combine(c.v.data(), (int)c.v.size(), c.combi), c.want) << c.combi;
}

// ---------------------------------------------------------------- recall

TEST(DimeSupportStrategy, ExactCallsAnswerThePrimaryUnchanged) {
  auto s = built_support(small_lines(), {"SOUNDEX"});
  for (const char* q : {"Schmidt", "Schmid", "Meyer"}) {
    TeraScanGraph* mine = s->lookup(q, DastOptions::EXACT, ZodReporter::null());
    TeraScanGraph* theirs = s->get_primary()->lookup(q, DastOptions::EXACT, ZodReporter::null());
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(dime_test::hits_of(mine), dime_test::hits_of(theirs)) << q;
    mine->unref();
    theirs->unref();
    TeraQuery* eq = s->eval(DastOptions::EXACT, q, ZodReporter::null());
    TeraQuery* pq = s->get_primary()->eval(DastOptions::EXACT, q, ZodReporter::null());
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(dynamic_cast<SupportQuery*>(eq), nullptr);
    for (const auto& l : small_lines()) EXPECT_EQ(eq->compare(l.first.c_str()), pq->compare(l.first.c_str()));
    eq->unref();
    pq->unref();
  }
}

TEST(DimeSupportStrategy, TransformationsFindWhatThePrimaryMisses) {
  auto s = built_support(small_lines(), {"SOUNDEX"}, "-min_value 150");
  // "Shmit" is far from "Schmidt" literally but shares its phonetic code.
  TeraResult* r = s->scan("Shmit", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(r, nullptr);
  Hits h = result_hits(r);
  EXPECT_TRUE(h.count(3) && h.count(4)) << dime_test::show(h);
  ASSERT_NE(dynamic_cast<SupportQuery*>(r->singleQuery), nullptr);
  // The result's query scores stored strings as the recall did.
  for (auto [id, q] : h) {
    ZodAttach at;
    EXPECT_GE(r->singleQuery->compare(s->show(id, &at)), 150) << id;
  }
  delete r;
}

TEST(DimeSupportStrategy, SubModeReachesThePrimary) {
  // A primary that notes the modes it is recalled in.
  class Noting : public DimeEditMethod {
  public:
    std::vector<int>* seen;
    explicit Noting(std::vector<int>* s) : seen(s) {}
    TeraScanGraph* lookup(const char* q, DastOptions::Call mode, ZodReporter* rep) override {
      seen->push_back(mode);
      return DimeEditMethod::lookup(q, mode, rep);
    }
  };
  std::vector<int> seen;
  const char* trans[] = {"SOUNDEX"};
  auto* primary = new Noting(&seen);
  ASSERT_EQ(primary->configure_build_options("", nullptr), 0);
  DimeSupportStrategy s(primary, 1, trans);
  dime_test::VectorReader reader(small_lines());
  ASSERT_EQ(s.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  ASSERT_EQ(s.configure_recall_options("-sub_mode exact"), 0);
  for (DastOptions::Call m : {DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::APPROX, DastOptions::DETECT0}) {
    TeraScanGraph* g = s.lookup("Meyer", m, ZodReporter::null());
    if (g) g->unref();
  }
  // DETECT0 takes its own set: the defaults' sub-mode, approx.
  EXPECT_EQ(seen, (std::vector<int>{DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::EXACT,
                                    DastOptions::APPROX}));
}

TEST(DimeSupportStrategy, DetectModesTakeTheirOwnSets) {
  auto s = built_support(small_lines(), {"SOUNDEX"});
  ASSERT_EQ(DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT3, "-min_value 254"), 3);
  Opts o = s->options_of(DastOptions::DETECT3);
  EXPECT_EQ(o.get_min_value(), 254);
  EXPECT_EQ(s->options_of(DastOptions::APPROX).get_min_value(), 190);
  TeraResult* strict = s->scan("Maier", DastOptions::DETECT3, ZodReporter::null());
  ASSERT_NE(strict, nullptr);
  for (auto [id, q] : result_hits(strict)) EXPECT_GE(q, 254) << id;
  delete strict;
  ASSERT_EQ(DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT3, ""), 3);
}

TEST(DimeSupportStrategy, PrimaryGraphWithoutEdgeGivesNoPrimaryResult) {
  // A primary whose recall answers a graph without nodes or edges.
  class Hollow : public DimeEditMethod {
  public:
    TeraScanGraph* lookup(const char* q, DastOptions::Call, ZodReporter*) override {
      return new TeraScanGraph(0, q, 190, 10, 255, -1);
    }
  };
  const char* trans[] = {"SOUNDEX"};
  auto* primary = new Hollow();
  ASSERT_EQ(primary->configure_build_options("", nullptr), 0);
  DimeSupportStrategy s(primary, 1, trans);
  dime_test::VectorReader reader(small_lines());
  ASSERT_EQ(s.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  EXPECT_EQ(s.scan_exact("Meyer", ZodReporter::null()), nullptr);
  TeraResult* r = s.scan("Meyer", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(r, nullptr);
  // Only the transformation's records, scored by their support alone.
  Hits h = result_hits(r);
  EXPECT_TRUE(h.count(1) && h.count(2)) << dime_test::show(h);
  delete r;
}

TEST(DimeSupportStrategy, QueryOutlivesItsStrategy) {
  TeraQuery* from_eval = nullptr;
  TeraResult* from_scan = nullptr;
  TeraQuery* from_exact = nullptr;
  int eval_before = 0;
  int scan_before = 0;
  {
    auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"});
    from_eval = s->eval(DastOptions::APPROX, "Schmit", ZodReporter::null());
    from_scan = s->scan("Schmit", DastOptions::APPROX, ZodReporter::null());
    ASSERT_NE(from_eval, nullptr);
    ASSERT_NE(from_scan, nullptr);
    from_exact = s->eval(DastOptions::EXACT, "Schmidt", ZodReporter::null());
    ASSERT_NE(from_exact, nullptr);
    eval_before = from_eval->compare("Schmidt");
    scan_before = from_scan->singleQuery->compare("Schmidt");
    // Cleaning drops the strategy's share too.
    s->clean();
  }
  EXPECT_EQ(from_eval->compare("Schmidt"), eval_before);
  EXPECT_EQ(from_scan->singleQuery->compare("Schmidt"), scan_before);
  EXPECT_GT(eval_before, 190);
  EXPECT_EQ(from_exact->compare("Schmidt"), 255);
  EXPECT_LT(from_exact->compare("Schmitt"), 255);
  from_exact->unref();
  ZodAttach at;
  EXPECT_NE(from_eval->display("Schmidt", &at), nullptr);
  from_eval->unref();
  delete from_scan;
}

TEST(DimeSupportStrategy, EightThreadsRecallAsOne) {
  const Lines lines = dime_support_test::person_last_names(600);
  EXPECT_FALSE(built_support(lines, {"SOUNDEX", "USE_PREFIX_3"})->is_parallelizable());
  auto s = built_support(lines, {"USE_PREFIX_3", "DEL_PREFIX_3"});
  ASSERT_TRUE(s->is_parallelizable());
  std::vector<std::string> queries = dime_test::typo_queries(lines, 40, 11, "aeiorstn");
  std::vector<int> mismatches =
      dime_test::threaded_mismatches(s.get(), queries, {DastOptions::APPROX, DastOptions::COMPLETE}, 8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[(size_t)t], 0) << t;
}

// ---------------------------------------------------------------- storage

TEST(DimeSupportStrategy, SavedFormByteForByte) {
  auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"}, "-combination mean -orig_weight 60");
  const std::string image = strategy_image(*s);
  // Magic, numTrans, options block, primary magic and data, transformations.
  std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(magic_number("SPPRT"));
    f->put_int(2);
    s->recallOpts.save(f);
    f->put_int(s->get_primary()->magic());
    s->get_primary()->save(f);
    for (int i = 0; i < 2; ++i) {
      s->get_transform(i)->magic_save(f);
      s->get_trans_index(i)->save(f);
    }
  });
  EXPECT_EQ(image, want);
  std::unique_ptr<DastBaseMethod> back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(strategy_image(*static_cast<DimeSupportStrategy*>(back.get())), image);
  for (const char* q : {"Shmit", "Maier", "Hofman"})
    EXPECT_EQ(dime_test::lookup_hits(back.get(), q, DastOptions::APPROX),
              dime_test::lookup_hits(s.get(), q, DastOptions::APPROX))
        << q;
}

TEST(DimeSupportStrategy, NestedStrategiesSaveReadAndRecall) {
  const char* inner_trans[] = {"USE_PREFIX_3"};
  auto* inner = new DimeSupportStrategy(new_edit(), 1, inner_trans);
  const char* outer_trans[] = {"SOUNDEX"};
  DimeSupportStrategy outer(inner, 1, outer_trans);
  dime_test::VectorReader reader(small_lines());
  ASSERT_EQ(outer.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  const std::string image = strategy_image(outer);
  // The primary's magic inside the outer block is SPPRT again.
  int inner_magic = 0;
  const size_t at = 4 + 4 + options_image(outer.recallOpts).size();
  memcpy(&inner_magic, image.data() + at, 4);
  EXPECT_EQ(inner_magic, magic_number("SPPRT"));
  std::unique_ptr<DastBaseMethod> back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(strategy_image(*static_cast<DimeSupportStrategy*>(back.get())), image);
  EXPECT_EQ(dime_test::lookup_hits(back.get(), "Shmit", DastOptions::APPROX),
            dime_test::lookup_hits(&outer, "Shmit", DastOptions::APPROX));
}

TEST(DimeSupportStrategy, DeepNestingAndDamagedImagesAreRefused) {
  auto s = built_support(small_lines(), {"SOUNDEX"});
  const std::string image = strategy_image(*s);
  // Every truncation fails with -1 and never reads outside.
  for (size_t len = 4; len < image.size(); len += std::max<size_t>(1, image.size() / 97)) {
    std::string cut = image.substr(0, len);
    ZodFile in;
    ASSERT_EQ(in.init_read(cut.data(), (VInt)cut.size()), 0);
    in.get_int();
    DimeSupportStrategy back;
    EXPECT_EQ(back.read(&in), -1) << len;
  }
  // numTrans beyond the limit.
  std::string many = image;
  const int n = DimeSupportStrategy::MAX_TRANS + 1;
  memcpy(&many[4], &n, 4);
  ZodFile in;
  ASSERT_EQ(in.init_read(many.data(), (VInt)many.size()), 0);
  in.get_int();
  DimeSupportStrategy back;
  EXPECT_EQ(back.read(&in), -1);
  // A chain of strategies each naming another as its primary.
  std::string deep;
  const std::string opts = options_image(Opts());
  for (int i = 0; i < DimeSupportStrategy::MAX_NESTING + 2; ++i) {
    const int spprt = magic_number("SPPRT");
    const int one = 1;
    deep.append(reinterpret_cast<const char*>(&spprt), 4);
    deep.append(reinterpret_cast<const char*>(&one), 4);
    deep += opts;
  }
  ZodFile din;
  ASSERT_EQ(din.init_read(deep.data(), (VInt)deep.size()), 0);
  din.get_int();
  DimeSupportStrategy nested;
  EXPECT_EQ(nested.read(&din), -1);
}

TEST(DimeSupportStrategy, ReconfigureTakesTheOptionsOfAnotherSupport) {
  auto a = built_support(small_lines(), {"SOUNDEX"});
  auto b = built_support(small_lines(), {"SOUNDEX"}, "-combination plus -orig_weight 20");
  EXPECT_EQ(a->reconfigure(static_cast<DastBaseMethod*>(b.get())), 0);
  EXPECT_EQ(a->recallOpts.get_combination(), Opts::PLUS);
  EXPECT_EQ(a->recallOpts.get_orig_weight(), 20);
  std::unique_ptr<DastBaseMethod> other(new_edit("-min_value 10"));
  EXPECT_EQ(a->reconfigure(other.get()), 0);  // another magic: nothing happens
  EXPECT_EQ(a->recallOpts.get_orig_weight(), 20);
}

TEST(DimeSupportStrategy, BuildWritesNoFiles) {
  zod_test::TempDir dir;
  auto list_dir = [](const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().string());
    return names;
  };
  const std::vector<std::string> before = list_dir(dir.path());
  auto s = std::make_unique<DimeSupportStrategy>(new_edit(), 1, std::vector<const char*>{"SOUNDEX"}.data());
  dime_test::VectorReader reader(small_lines());
  const std::string field = dir.path() + "/field.str";
  ASSERT_EQ(s->make(&reader, 0, ZodReporter::null(), field.c_str()), 0);
  EXPECT_EQ(list_dir(dir.path()), before);
  // Nor beside the working directory's entries.
  EXPECT_TRUE(before.empty());
}

// Writes the seed corpus of the fuzz target when ZANDREL_WRITE_SEEDS names
// the corpus root (fuzz/corpus); otherwise checks the seeds read back.
TEST(DimeSupportStrategy, FuzzSeeds) {
  std::vector<std::pair<std::string, std::string>> seeds;
  auto s = built_support(small_lines(), {"SOUNDEX", "USE_PREFIX_3"}, "-combination mean -orig_weight 60");
  seeds.emplace_back("seed-two-trans", strategy_image(*s));
  const char* inner_trans[] = {"USE_PREFIX_3"};
  auto* inner = new DimeSupportStrategy(new_edit(), 1, inner_trans);
  const char* outer_trans[] = {"FIRST_CHAR"};
  DimeSupportStrategy outer(inner, 1, outer_trans);
  dime_test::VectorReader reader(small_lines());
  ASSERT_EQ(outer.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  seeds.emplace_back("seed-nested", strategy_image(outer));
  seeds.emplace_back("options-plus", "-combination plus -orig_weight 80 -sub_mode complete");
  seeds.emplace_back("options-bad-model", "-trans_model NOSUCH");
  seeds.emplace_back("query-typo", "Shmit");
  seeds.emplace_back("query-alternatives", "Meyer|Maier");
  for (const auto& [name, bytes] : seeds) {
    if (name.rfind("seed-", 0) != 0) continue;
    ZodFile in;
    ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
    in.get_int();
    DimeSupportStrategy back;
    EXPECT_EQ(back.read(&in), 0) << name;
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr) return;
  const std::string dir = std::string(root) + "/dime_support";
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds) zod_test::spit(dir + "/" + name, bytes);
}

TEST(DimeSupportStrategy, FromLimitGoesToThePrimary) {
  class Noting : public DimeEditMethod {
  public:
    Large* seen;
    explicit Noting(Large* s) : seen(s) {}
    int set_from_limit(Large base_id) override {
      *seen = base_id;
      return 7;
    }
  };
  Large seen = 0;
  const char* trans[] = {"SOUNDEX"};
  DimeSupportStrategy s(new Noting(&seen), 1, trans);
  EXPECT_EQ(s.set_from_limit(1234), 7);
  EXPECT_EQ(seen, 1234u);
  EXPECT_EQ(s.fromLimit, 1234u);
}

TEST(DimeSupportQuery, TransformationWithoutQueryCountsAsNoMatch) {
  auto s = built_support(small_lines(), {"USE_PREFIX_3", "DEL_PREFIX_3"}, "-combination mean");
  auto* q = dynamic_cast<SupportQuery*>(s->eval(DastOptions::APPROX, "Schmidt", ZodReporter::null()));
  ASSERT_NE(q, nullptr);
  TeraQuery* primary = s->get_primary()->eval(DastOptions::APPROX, "Schmidt", ZodReporter::null());
  const int both = q->compare("Schmitt");
  ZodAttach at;
  const int second = std::max(0, q->transQuery[1]->compare(s->get_transform(1)->code("Schmitt", &at)));
  q->transQuery[0]->unref();
  q->transQuery[0] = nullptr;
  EXPECT_EQ(q->compare("Schmitt"), TeraEval::phone_eval(primary->compare("Schmitt"), (0 + second) / 2, 50));
  EXPECT_LE(q->compare("Schmitt"), both);
  q->unref();
  primary->unref();
}

TEST(DimeSupportStrategy, DetectSetReplacedWhileThreadsRecall) {
  // Recalls in DETECT2 read a copy of the set; a setter replaces it whole,
  // so every answer is that of one of the two sets.
  const Lines lines = dime_support_test::person_last_names(300, 4);
  auto s = built_support(lines, {"USE_PREFIX_3"});
  ASSERT_EQ(DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT2, "-min_value 250"), 2);
  const Hits strict = dime_test::lookup_hits(s.get(), lines[0].first, DastOptions::DETECT2);
  ASSERT_EQ(DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT2, "-min_value 120"), 2);
  const Hits loose = dime_test::lookup_hits(s.get(), lines[0].first, DastOptions::DETECT2);
  ASSERT_NE(strict, loose);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i)
      DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT2, i % 2 ? "-min_value 250" : "-min_value 120");
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      ZodThreadSafe registered;
      for (int n = 0; n < 50 && (n < 5 || !stop); ++n) {
        TeraScanGraph* g = s->lookup(lines[0].first.c_str(), DastOptions::DETECT2, ZodReporter::null());
        const Hits h = g ? dime_test::hits_of(g) : Hits();
        if (g) g->unref();
        wrong += h != strict && h != loose;
      }
    });
  setter.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  DetectModeResource<Opts>::set_custom_opts(DastOptions::DETECT2, "");
}
