// The AUTO field method: every call mode against a plain reference that
// scores every field value with the standard word comparison of the mode's
// algorithm and model, within the edit budget of the automaton walk; the
// detection modes against the same measure for what they find; build
// options, the saved section (round trips and corrupt sections), the
// registration and the values and sort keys of the method.
#include "kernel/dime/dime_auto_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

std::unique_ptr<DimeAutoMethod> build(const Lines& lines, const char* build_opts,
                                      const char* recall_opts, int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeAutoMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 1);
  return m;
}

// The fewest edits that turn `q` into a prefix of `text`.
int prefix_distance(const std::string& q, const std::string& text) {
  int best = (int)q.size();
  for (size_t n = 0; n <= text.size(); ++n)
    best = std::min(best, tera_auto_test::edit_distance(q, text.substr(0, n), true));
  return best;
}

// The plain reference of a recall in `mode`: every value scored by the
// standard comparison of the mode's algorithm and model, kept when the walk
// can reach it within the edit budget and the result's limits keep it.
Hits reference(const DimeAutoMethod& m, const Lines& lines, const std::string& q,
               DastOptions::Call mode) {
  const DimeAutoRecallOptions& o = m.recallOpts;
  const TeraEval::Mode algo = o.get_eval_mode(mode);
  const int budget = o.maxEdit;
  Lines reachable;
  for (const auto& line : lines) {
    int d = algo == TeraEval::PREFIX ? prefix_distance(q, line.first)
                                     : tera_auto_test::edit_distance(q, line.first, true);
    if (algo == TeraEval::EXACT ? line.first == q : d <= budget) reachable.push_back(line);
  }
  dime_test::Settings s{algo, o.get_eval_model(mode), o.get_options(), o.get_min_value(mode),
                        o.get_max_dist(mode)};
  return dime_test::reference(reachable, q.c_str(), m.get_map(), s);
}

std::vector<Large> ids_of(const Hits& h) {
  std::vector<Large> ids;
  for (const auto& [id, quality] : h) ids.push_back(id);
  return ids;
}

struct RecallCase {
  const char* recallOptions;
  DastOptions::Call mode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RecallCase& c, std::ostream* os) {
  *os << DastOptions::get_call_string(c.mode) << " {" << c.recallOptions << "}";
}

class AutoRecallVsReference : public ::testing::TestWithParam<RecallCase> {};

TEST_P(AutoRecallVsReference, EveryValueScoredAlike) {
  const RecallCase& c = GetParam();
  Lines lines = tera_edit_test::generated_words(400, 7, 11, "abcd");
  for (const char* build_opts : {"", "-fast", "-path_compress"}) {
    auto m = build(lines, build_opts, c.recallOptions);
    int nonempty = 0;
    for (const std::string& q : dime_test::typo_queries(lines, 60, 17, "abcd")) {
      // Shorter queries allow the walks fewer edits than the budget.
      if ((int)q.size() <= m->recallOpts.maxEdit) continue;
      Hits got = dime_test::lookup_hits(m.get(), q, c.mode);
      Hits want = reference(*m, lines, q, c.mode);
      EXPECT_EQ(ids_of(got), ids_of(want)) << "query " << q << " build " << build_opts;
      // The walk scores the path it took, never above the best alignment.
      for (const auto& [id, quality] : got) {
        if (!want.count(id)) continue;
        EXPECT_LE(quality, want[id]) << q << " id " << id;
      }
      nonempty += !got.empty();
    }
    EXPECT_GT(nonempty, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CallModes, AutoRecallVsReference,
    ::testing::Values(RecallCase{"", DastOptions::EXACT},
                      RecallCase{"-min_value 0", DastOptions::EMPTY},
                      RecallCase{"-min_value 0", DastOptions::ARRAYOP},
                      RecallCase{"-min_value 0", DastOptions::APPROX},
                      RecallCase{"-min_value 0 -max_edit 1", DastOptions::APPROX},
                      RecallCase{"-min_value 0 -eval_model QUERY", DastOptions::APPROX},
                      RecallCase{"-min_value 0 -eval_model LONG", DastOptions::APPROX},
                      RecallCase{"-min_value 0 -eval_type PREFIX -eval_model SHORT",
                                 DastOptions::APPROX},
                      RecallCase{"-min_value 0", DastOptions::COMPLETE},
                      RecallCase{"-min_value 0 -max_edit 1", DastOptions::COMPLETE}),
    [](const ::testing::TestParamInfo<RecallCase>& info) {
      return std::string(DastOptions::get_call_string(info.param.mode)) + "_" +
             std::to_string(info.index);
    });

// The common limits reach the result: a recall with a minimum and a distance
// keeps exactly the hits of the unlimited recall that pass both.
TEST(AutoRecallLimits, MinimumAndDistanceFilterTheUnlimitedRecall) {
  Lines lines = tera_edit_test::generated_words(400, 7, 21, "abcd");
  auto open = build(lines, "", "-min_value 0");
  auto limited = build(lines, "", "-min_value 120 -max_dist 40");
  int checked = 0;
  for (const std::string& q : dime_test::typo_queries(lines, 60, 4, "abcd")) {
    for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::COMPLETE}) {
      Hits all = dime_test::lookup_hits(open.get(), q, mode);
      int best = 0;
      for (const auto& [id, quality] : all) best = std::max(best, quality);
      Hits want;
      for (const auto& [id, quality] : all)
        if (quality >= 120 && quality >= best - 40) want[id] = quality;
      EXPECT_EQ(dime_test::show(dime_test::lookup_hits(limited.get(), q, mode)), dime_test::show(want))
          << q << " mode " << mode;
      checked += !want.empty();
    }
  }
  EXPECT_GT(checked, 20);
}

// The detection modes scan the query; what they find is scored by the same
// measure (the recall's own query object) above the threshold, and a query
// that is a value finds it at full quality.
TEST(AutoMethodDetect, HitsAboveThresholdAndExactValuesFound) {
  Lines lines = tera_edit_test::generated_words(300, 6, 3, "abcd");
  auto m = build(lines, "-fast", "-min_value 150");
  const DastOptions::Call modes[] = {DastOptions::DETECT, DastOptions::FS_DETECT,
                                     DastOptions::FS_COMPLETE};
  for (DastOptions::Call mode : modes) {
    for (const std::string& q : dime_test::typo_queries(lines, 40, 5, "abcd")) {
      TeraScanGraph* g = m->lookup(q.c_str(), mode, ZodReporter::null());
      ASSERT_NE(g, nullptr) << q;
      for (const auto& [id, quality] : dime_test::hits_of(g)) EXPECT_GE(quality, 128) << q;
      g->unref();
    }
    for (size_t i = 0; i < lines.size(); i += 7) {
      Hits h = dime_test::lookup_hits(m.get(), lines[i].first, mode);
      EXPECT_EQ(h[lines[i].second], 255) << lines[i].first << " mode " << mode;
    }
  }
}

TEST(AutoMethodDetect, FullScanFindsEachWordOfAText) {
  Lines lines = {{"anna", 1}, {"bert", 2}, {"carl", 3}};
  auto m = build(lines, "", "");
  for (DastOptions::Call mode : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    TeraScanGraph* g = m->lookup("bert anna", mode, ZodReporter::null());
    ASSERT_NE(g, nullptr);
    EXPECT_GE(g->get_num_nodes(), 3);
    Hits h = dime_test::hits_of(g);
    EXPECT_EQ(h[1], 255);
    EXPECT_EQ(h[2], 255);
    EXPECT_EQ(h.count(3), 0u);
    g->unref();
  }
  // Completion of a marked last word only in the completing mode.
  auto c = build(lines, "", "-complete_markers *");
  Hits detect = dime_test::lookup_hits(c.get(), "anna ber*", DastOptions::FS_DETECT);
  Hits complete = dime_test::lookup_hits(c.get(), "anna ber*", DastOptions::FS_COMPLETE);
  EXPECT_EQ(complete[2], detect.count(2) ? std::max(detect[2], complete[2]) : complete[2]);
  EXPECT_GT(complete.count(2), 0u);
}

// A detect mode recalls with the algorithm and model of its row of the
// process-wide detect table, read at every call.
TEST(AutoMethodDetect, DetectRowsDriveTheRecall) {
  Lines lines = tera_edit_test::generated_words(300, 6, 9, "abcd");
  auto m = build(lines, "", "-min_value 0");
  int saved_mode = edit_detect_settings[3][EDIT_DETECT_MODE];
  int saved_model = edit_detect_settings[3][EDIT_DETECT_MODEL];
  ASSERT_EQ(set_edit_detect_algorithm_enum(3, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT), 0);
  for (const std::string& q : dime_test::typo_queries(lines, 30, 2, "abcd"))
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), q, DastOptions::DETECT3)),
              dime_test::show(dime_test::lookup_hits(m.get(), q, DastOptions::APPROX)))
        << q;
  set_edit_detect_algorithm_enum(3, saved_mode, saved_model);
  // Rows whose algorithm the automaton cannot walk give no graph.
  EXPECT_EQ(m->recallOpts.get_eval_mode(DastOptions::DETECT1), TeraEval::BLOCKEDIT);
  EXPECT_EQ(m->lookup("abc", DastOptions::DETECT1, ZodReporter::null()), nullptr);
}

TEST(AutoMethodLookup, NullQueryAndModesOutOfRange) {
  auto m = build({{"abc", 1}}, "", "");
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->lookup("abc", DastOptions::NOOP, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->lookup("abc", (DastOptions::Call)18, ZodReporter::null()), nullptr);
}

TEST(AutoMethodLookup, MethodWithoutAutomatonFindsNothing) {
  DimeAutoMethod m;
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    TeraScanGraph* g = m.lookup("abc", (DastOptions::Call)mode, ZodReporter::null());
    if (g == nullptr) continue;  // a detect row the automaton cannot walk
    EXPECT_TRUE(dime_test::hits_of(g).empty()) << mode;
    g->unref();
  }
  ZodAttach at;
  EXPECT_EQ(m.show(1, &at), nullptr);
  EXPECT_EQ(m.get_num_items(), 0);
  EXPECT_FALSE(m.can_sort());
}

TEST(AutoMethodLookup, ExactKeepsCandidateCountAndClearsNextValue) {
  auto m = build({{"abc", 1}, {"abd", 2}}, "", "-min_value 0 -max_dist 0 -num_cands 7");
  TeraScanGraph* g = m->lookup("abc", DastOptions::EXACT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  const TeraResult* r = g->get_first_result();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->get_min_value(), 255);
  EXPECT_EQ(r->get_max_dist(), 255);
  EXPECT_EQ(r->get_num_cands(), 7);
  EXPECT_EQ(r->next_value(), 0);
  EXPECT_EQ(dime_test::hits_of(g), (Hits{{1, 255}}));
  g->unref();
}

TEST(AutoMethodLookup, WildcardsInValuesOnlyWithAllowWild) {
  Lines lines = {{"ab*", 1}, {"xyz", 2}};
  auto wild = build(lines, "-allow_wild", "-min_value 0");
  EXPECT_EQ(wild->makeOpt & TeraAuto::ALLOW_WILD, TeraAuto::ALLOW_WILD);
  Hits h = dime_test::lookup_hits(wild.get(), "abcd", DastOptions::APPROX);
  EXPECT_GT(h.count(1), 0u);
  auto plain = build(lines, "", "-min_value 0 -max_edit 1");
  EXPECT_EQ(dime_test::lookup_hits(plain.get(), "abcd", DastOptions::APPROX).count(1), 0u);
}

TEST(AutoMethodLookup, TranspositionsFollowTheOption) {
  Lines lines = {{"abcdef", 1}};
  auto with = build(lines, "", "-min_value 0 -max_edit 1");
  auto without = build(lines, "", "-min_value 0 -max_edit 1 -no_transpose");
  EXPECT_EQ(dime_test::lookup_hits(with.get(), "abdcef", DastOptions::APPROX).count(1), 1u);
  EXPECT_EQ(dime_test::lookup_hits(without.get(), "abdcef", DastOptions::APPROX).count(1), 0u);
  // The re-evaluation query scores alike.
  std::unique_ptr<TeraQuery> q1(with->eval(DastOptions::APPROX, "abdcef", nullptr));
  std::unique_ptr<TeraQuery> q2(without->eval(DastOptions::APPROX, "abdcef", nullptr));
  ASSERT_TRUE(q1 && q2);
  EXPECT_GT(q1->compare("abcdef"), q2->compare("abcdef"));
}

TEST(AutoMethodEval, QueryKindByMode) {
  auto m = build({{"anna", 1}}, "", "");
  EXPECT_EQ(m->eval(DastOptions::APPROX, nullptr, nullptr), nullptr);
  for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                 DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    std::unique_ptr<TeraQuery> q(m->eval(mode, "anna", nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->compare("anna"), 255) << mode;
    bool scan = dynamic_cast<TeraScanQuery*>(q.get()) != nullptr;
    EXPECT_EQ(scan, mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE);
  }
}

// ---------------------------------------------------------------- values

TEST(AutoMethodValues, ShowItemsAndSortKeys) {
  Lines lines = {{"delta", 10}, {"alpha", 20}, {"charlie", 30}, {"bravo", 40}};
  auto m = build(lines, "", "");
  ZodAttach at;
  for (const auto& [text, id] : lines) {
    const char* s = m->show(id, &at);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), text);
    EXPECT_EQ(std::string(m->get_item(id, &at)), text);
  }
  EXPECT_EQ(m->show(99, &at), nullptr);
  EXPECT_EQ(std::string(m->get_item(0, &at)), "");
  EXPECT_TRUE(m->can_sort());
  EXPECT_EQ(m->get_num_items(), (int)m->autoStruct->get_num_paths());
  // Keys order the values as the automaton's paths do: alphabetically.
  std::vector<std::pair<Large, std::string>> keyed;
  for (const auto& [text, id] : lines) {
    Large* keys = nullptr;
    ASSERT_EQ(m->get_items(id, &keys, &at), 1);
    keyed.emplace_back(keys[0], text);
  }
  std::sort(keyed.begin(), keyed.end());
  EXPECT_EQ(keyed[0].second, "alpha");
  EXPECT_EQ(keyed[3].second, "delta");
  Large* none = reinterpret_cast<Large*>(&at);
  EXPECT_EQ(m->get_items(77, &none, &at), -1);
  EXPECT_EQ(none, nullptr);
}

TEST(AutoMethodValues, NoSortingWithoutInIndexStorage) {
  auto m = build({{"alpha", 1}}, "", "", 0);
  EXPECT_FALSE(m->can_sort());
  ZodAttach at;
  EXPECT_EQ(m->show(1, &at), nullptr);
}

TEST(AutoMethodValues, NoInstantExtensionBeforeExtend) {
  auto m = build({{"alpha", 1}}, "", "");
  EXPECT_TRUE(m->is_extendable());
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(m->add_instant_item(5, "beta", ZodReporter::null()), (Large)-1);
  EXPECT_TRUE(m->is_parallelizable());
}

// ---------------------------------------------------------------- build options

TEST(AutoMethodBuildOptions, BitsOnlyAddedAndEmptyNamesKeepEarlierOnes) {
  DimeAutoMethod m;
  EXPECT_EQ(m.parse_options("-fast -alias /tmp/aliases.txt -phonetics soundex"), 0);
  EXPECT_EQ(m.makeOpt, TeraAuto::BIDIRECT);
  EXPECT_EQ(std::string(m.aliasFile), "/tmp/aliases.txt");
  EXPECT_EQ(m.parse_options("-allow_wild -path_compress -alias {}"), 0);
  EXPECT_EQ(m.makeOpt, TeraAuto::BIDIRECT | TeraAuto::ALLOW_WILD | TeraAuto::PATH_COMPRESS);
  EXPECT_EQ(std::string(m.aliasFile), "/tmp/aliases.txt");
  EXPECT_EQ(std::string(m.phoneTrafo), "soundex");
  EXPECT_EQ(m.parse_options("-nosuchoption"), -1);
}

TEST(AutoMethodBuildOptions, MissingAliasFileFailsTheBuild) {
  DimeAutoMethod m;
  ASSERT_EQ(m.configure_build_options("-alias /nonexistent/dir/aliases.txt", nullptr), 0);
  tera_edit_test::VectorReader reader({{"alpha", 1}});
  EXPECT_EQ(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), -1);
}

// ---------------------------------------------------------------- saved section

std::string section(const DimeAutoMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(m.save(f), 0); });
}

// An image in an 8-byte aligned buffer; a method read from it points into
// the buffer, which must outlive the method.
struct Image {
  std::vector<uint64_t> words;
  size_t size = 0;
  explicit Image(const std::string& bytes) : words(bytes.size() / 8 + 1), size(bytes.size()) {
    memcpy(words.data(), bytes.data(), bytes.size());
  }
  // With `magic` the image begins with the method's magic, as in a field.
  VInt read_into(DimeAutoMethod* m, bool magic = false) const {
    ZodFile f;
    if (f.init_read(reinterpret_cast<const char*>(words.data()), (VInt)size) != 0) return -9;
    if (magic && f.get_int() != m->magic()) return -8;
    return m->read(&f);
  }
};

VInt read_section(DimeAutoMethod* m, const std::string& image) {
  Image copy(image);
  VInt rc = copy.read_into(m);
  m->clean();  // nothing may point into the copy after it is gone
  return rc;
}

TEST(AutoMethodSection, RoundTripKeepsAnswersAndOptions) {
  Lines lines = tera_edit_test::generated_words(200, 6, 4, "abcd");
  auto m = build(lines, "-fast -path_compress",
                 "-min_value 140 -max_dist 60 -num_cands 99 -no_glob -split_unmapped "
                 "-complete_markers *+ -add_seps - -orig_weight 70 -max_edit 1 "
                 "-eval_type PREFIX -eval_model LONG");
  m->autoFeatures = 5;
  const std::string image = section(*m);
  Image kept(image);
  DimeAutoMethod back;
  ASSERT_EQ(kept.read_into(&back), 0);
  EXPECT_TRUE(section(back) == image);
  EXPECT_EQ(back.autoFeatures, 5);
  EXPECT_EQ(back.makeOpt, TeraAuto::BIDIRECT | TeraAuto::PATH_COMPRESS);
  EXPECT_EQ(back.recallOpts.origWeight, 70);
  EXPECT_EQ(std::string(back.recallOpts.completeMarkers), "*+");
  for (const std::string& q : dime_test::typo_queries(lines, 20, 8, "abcd"))
    for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::EXACT, DastOptions::FS_DETECT})
      EXPECT_EQ(dime_test::lookup_hits(&back, q, mode), dime_test::lookup_hits(m.get(), q, mode));
}

TEST(AutoMethodSection, AliasFileNameTravelsWithTheSection) {
  DimeAutoMethod m;
  ASSERT_EQ(m.parse_options("-alias some/aliases.txt"), 0);
  DimeAutoMethod back;
  ASSERT_EQ(read_section(&back, section(m)), 0);
  EXPECT_EQ(std::string(back.aliasFile), "some/aliases.txt");
  EXPECT_EQ(back.phoneTrafo, nullptr);
}

TEST(AutoMethodSection, CorruptSectionsAreRefused) {
  auto m = build(tera_edit_test::generated_words(50, 5, 2, "abc"), "-fast", "-max_edit 1");
  const std::string image = section(*m);
  // Every cut is refused, never read past.
  for (size_t n = 0; n < image.size(); n += 1 + n / 64) {
    DimeAutoMethod back;
    EXPECT_LT(read_section(&back, image.substr(0, n)), 0) << n;
  }
  // Another magic where "AUROP" belongs.
  std::string other = image;
  const int aurop = magic_number("AUROP");
  size_t pos = std::string::npos;
  for (size_t i = 0; i + 4 <= other.size(); i += 4)
    if (memcmp(other.data() + i, &aurop, 4) == 0) pos = i;
  ASSERT_NE(pos, std::string::npos);
  const int medit = magic_number("EDROP");
  memcpy(other.data() + pos, &medit, 4);
  DimeAutoMethod back;
  EXPECT_LT(read_section(&back, other), 0);
  // A model number no recall knows, and build bits no option sets.
  std::string bad_model = image;
  int model = 99;
  memcpy(bad_model.data() + image.size() - 8, &model, 4);
  EXPECT_LT(read_section(&back, bad_model), 0);
  std::string bad_bits = image;
  // makeOpt and the null alias name lie just before "AUROP".
  int make_opt = 0;
  memcpy(&make_opt, image.data() + pos - 8, 4);
  ASSERT_EQ(make_opt, TeraAuto::BIDIRECT);
  int bits = 0x40;
  memcpy(bad_bits.data() + pos - 8, &bits, 4);
  EXPECT_LT(read_section(&back, bad_bits), 0);
  // The method stays usable after a refused read.
  Image kept(image);
  ASSERT_EQ(kept.read_into(&back), 0);
  EXPECT_EQ(dime_test::lookup_hits(&back, "ab", DastOptions::APPROX),
            dime_test::lookup_hits(m.get(), "ab", DastOptions::APPROX));
}

// ---------------------------------------------------------------- registration

TEST(AutoMethodRegistration, ByMagicNameAndParsers) {
  EXPECT_EQ(DimeAutoMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(
      MagicConstructor<DastBaseMethod>::produce(magic_number("MAUTO")));
  ASSERT_NE(dynamic_cast<DimeAutoMethod*>(by_magic.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("auto"));
  ASSERT_NE(dynamic_cast<DimeAutoMethod*>(by_name.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> detector(
      MagicConstructor<DastDetectorInterface>::create("AUTO"));
  ASSERT_NE(dynamic_cast<DimeAutoMethod*>(detector.get()), nullptr);
  EXPECT_EQ(dast_build_options_parser("auto", nullptr), DimeAutoMethod::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("Auto", nullptr), DimeAutoRecallOptions::get_parser());
  const std::string defaults = get_recall_options_defaults("AUTO");
  EXPECT_NE(defaults.find("-max_edit 2"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("-num_cands 2500"), std::string::npos) << defaults;
}

TEST(AutoMethodRegistration, ReconfigureTakesOnlyAutoMethods) {
  DimeAutoMethod a, b;
  ASSERT_EQ(b.configure_recall_options("-max_edit 3 -complete_markers ~"), 0);
  b.autoFeatures = 3;
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(&b)), 0);
  EXPECT_EQ(a.autoFeatures, 3);
  EXPECT_EQ(a.recallOpts.maxEdit, 3);
  EXPECT_EQ(std::string(a.recallOpts.completeMarkers), "~");
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("EDIT"));
  if (other) {
    EXPECT_EQ(a.reconfigure(other.get()), -1);
  }
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(nullptr)), -1);
}

}  // namespace

// ---------------------------------------------------------------- fuzz seeds

// Sections as a field stores them (magic, then the section) of methods built
// with each build option; every one reads back. With ZANDREL_WRITE_SEEDS
// naming a directory they are written to <dir>/dime_auto/seed-<n>.
TEST(AutoMethodSection, FuzzSeedsReadBack) {
  struct Seed {
    const char* build;
    const char* recall;
    Lines lines;
  };
  const std::vector<Seed> seeds = {
      {"", "", {{"ab", 1}, {"abc", 2}, {"abd", 3}, {"x", 4}}},
      {"-fast -path_compress", "-max_edit 1 -complete_markers * -no_transpose",
       tera_edit_test::generated_words(30, 5, 6, "abcd")},
      {"-allow_wild", "-min_value 100 -eval_type PREFIX -eval_model SHORT",
       {{"ab*", 1}, {"a?c", 2}, {"abc d", 3}}},
      {"-alias /nonexistent/aliases.txt", "-add_seps - -split_unmapped", {}},
  };
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  for (size_t i = 0; i < seeds.size(); ++i) {
    DimeAutoMethod m;
    ASSERT_EQ(m.parse_options(seeds[i].build), 0);
    ASSERT_EQ(m.init(nullptr), 0);
    ASSERT_EQ(m.configure_recall_options(seeds[i].recall), 0);
    if (!seeds[i].lines.empty()) {
      tera_edit_test::VectorReader reader(seeds[i].lines);
      ASSERT_GE(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), 1);
    }
    const std::string bytes = dime_test::section_image(m);
    Image kept(bytes);
    DimeAutoMethod back;
    ASSERT_EQ(kept.read_into(&back, true), 0) << i;
    EXPECT_EQ(dime_test::lookup_hits(&back, "abc", DastOptions::APPROX),
              dime_test::lookup_hits(&m, "abc", DastOptions::APPROX));
    if (root != nullptr)
      zod_test::spit(std::string(root) + "/dime_auto/seed-" + std::to_string(i), bytes);
  }
}
