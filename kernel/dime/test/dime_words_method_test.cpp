// The WORDS field method: build from a field's lines (spill file made
// exclusively and removed), exact recall against a plain map of the lines,
// typo and word-order recall, the saved section byte for byte through
// copied and mapped reads, recall from several threads, detection, build
// options, registration and the amortised quality.
#include "kernel/dime/dime_words_method.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

TeraMap* words_map() { return const_cast<TeraMap*>(TeraMap::get_nospace_map()); }

// Firm-like names of 1-4 words drawn from 400 generated words (so that no
// word is frequent enough to become a skip word); ids from 1.
Lines generated_names(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    int len = 5 + (int)(rng() % 4);
    for (int k = 0; k < len; ++k) w += (char)('a' + rng() % 26);
    pool.push_back(w);
  }
  Lines lines;
  for (int i = 0; i < n; ++i) {
    int words = 1 + (int)(rng() % 4);
    std::string s;
    for (int w = 0; w < words; ++w) {
      if (w) s += ' ';
      s += pool[rng() % pool.size()];
    }
    lines.emplace_back(s, (Large)(i + 1));
  }
  return lines;
}

// Builds over `lines` with the spill file beside `dir`'s strings file.
std::unique_ptr<DimeWordsMethod> build(const Lines& lines, zod_test::TempDir& dir,
                                       const char* build_opts = "",
                                       const char* recall_opts = "",
                                       int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeWordsMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, words_map()), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  dime_test::VectorReader reader(lines);
  std::string strings = dir.next_file(".str");
  EXPECT_EQ(m->make(&reader, field_type, ZodReporter::null(), strings.c_str()), 0);
  EXPECT_FALSE(std::ifstream(strings + ".chunk").good()) << "spill file left behind";
  return m;
}

std::set<Large> ids_of(const Hits& h) {
  std::set<Large> ids;
  for (const auto& [id, q] : h) ids.insert(id);
  return ids;
}

std::string section(const DimeWordsMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

TEST(WordsMethodBuild, ExactRecallMatchesAPlainMapOfTheLines) {
  zod_test::TempDir dir;
  Lines lines = generated_names(300, 7);
  auto m = build(lines, dir, "", "-min_value 250");
  std::map<std::string, std::set<Large>> by_text;
  for (const auto& [text, id] : lines) by_text[text].insert(id);
  for (const auto& [text, ids] : by_text) {
    Hits h = dime_test::lookup_hits(m.get(), text, DastOptions::EXACT);
    EXPECT_EQ(ids_of(h), ids) << text;
  }
  // The exact search ignores the minimum value.
  EXPECT_TRUE(ids_of(dime_test::lookup_hits(m.get(), "zzzz qqqq", DastOptions::EXACT)).empty());
}

TEST(WordsMethodBuild, TyposAndWordOrderAreRecalled) {
  zod_test::TempDir dir;
  Lines lines = {{"harbor marlow fisher", 1}, {"acme garden", 2}, {"quincy raven", 3},
                 {"sutton tucker lumber", 4}};
  auto m = build(lines, dir, "-skip 100", "-min_value 100");
  struct Case {
    const char* query;
    Large want;
  } cases[] = {{"harbr marlow fisher", 1}, {"garden acme", 2}, {"quincy", 3},
               {"sutton tucker lumbr", 4}, {"acme gardn", 2}};
  for (const Case& c : cases) {
    Hits h = dime_test::lookup_hits(m.get(), c.query, DastOptions::APPROX);
    ASSERT_TRUE(h.count(c.want)) << c.query;
    for (const auto& [id, q] : h) EXPECT_LE(q, h[c.want]) << c.query << " id " << id;
  }
}

TEST(WordsMethodBuild, ShowGivesTheStoredValue) {
  zod_test::TempDir dir;
  Lines lines = generated_names(50, 3);
  auto m = build(lines, dir);
  ZodAttach at;
  for (const auto& [text, id] : lines) {
    const char* s = m->show(id, &at);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(std::string(s), text);
  }
}

TEST(WordsMethodBuild, NeedsAFileName) {
  Lines lines = generated_names(10, 1);
  for (const char* name : {(const char*)nullptr, ""}) {
    DimeWordsMethod m;
    ASSERT_EQ(m.configure_build_options("", words_map()), 0);
    dime_test::VectorReader reader(lines);
    EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), name), -1);
  }
}

// The spill file is made exclusively: an existing file or link of its name
// fails the build and is neither followed nor overwritten.
TEST(WordsMethodBuild, SpillFileIsNeverFollowedOrOverwritten) {
  zod_test::TempDir dir;
  Lines lines = generated_names(40, 5);
  std::string strings = dir.file("field.str");
  std::string target = dir.file("target");
  { std::ofstream(target) << "keep"; }
  for (bool as_link : {true, false}) {
    std::string chunk = strings + ".chunk";
    if (as_link)
      ASSERT_EQ(symlink(target.c_str(), chunk.c_str()), 0);
    else
      std::ofstream(chunk) << "mine";
    DimeWordsMethod m;
    ASSERT_EQ(m.configure_build_options("", words_map()), 0);
    dime_test::VectorReader reader(lines);
    zod_test::CollectReporter quiet;
    zod_test::ScopedDefault scope(&quiet);
    EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), strings.c_str()), -1);
    std::string kept;
    std::ifstream(target) >> kept;
    EXPECT_EQ(kept, "keep");
    struct stat st;
    ASSERT_EQ(lstat(chunk.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), as_link);
    if (!as_link) {
      std::string mine;
      std::ifstream(chunk) >> mine;
      EXPECT_EQ(mine, "mine");
    }
    unlink(chunk.c_str());
  }
}

TEST(WordsMethodBuild, FromAWordListFile) {
  zod_test::TempDir dir;
  Lines lines = generated_names(60, 11);
  std::string list = dir.file("words.txt");
  {
    std::ofstream out(list);
    char id[16];
    for (const auto& [text, info] : lines) {
      snprintf(id, sizeof id, "%08x", (unsigned)info);
      out << id << '\t' << text << '\n';
    }
  }
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_build_options("", words_map()), 0);
  ASSERT_EQ(m.make(list.c_str(), FIELD_IN_INDEX, ZodReporter::null()), 0);
  Hits h = dime_test::lookup_hits(&m, lines[5].first, DastOptions::EXACT);
  EXPECT_TRUE(h.count(lines[5].second));
}

// ---------------------------------------------------------------- options

TEST(WordsMethodOptions, BuildOptionsReachTheMembers) {
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_build_options(
                "-unique -unbound_recall -single_hits -merge_entries -add_len 3 -sort 60 "
                "-skip 20 -filter 2 -refine 100 -add - -skip_file {}",
                words_map()),
            0);
  EXPECT_TRUE(m.doUnique);
  EXPECT_TRUE(m.unboundRecall);
  EXPECT_FALSE(m.useAuto);
  EXPECT_EQ(m.wordsFeatures, DimeWordsMethod::HAS_DIRECT_HIT | DimeWordsMethod::MERGE_ENTRIES);
  EXPECT_EQ(m.addLen, 3);
  EXPECT_EQ(m.sortPercent, 60);
  EXPECT_EQ(m.skipPercent, 20);
  EXPECT_EQ(m.editFilter, 2);
  EXPECT_EQ(m.refineEdit, 100);
  ASSERT_NE(m.addSep, nullptr);
  EXPECT_STREQ(m.addSep, "-");
  EXPECT_EQ(m.skipFile, nullptr);  // "{}" is no file
  EXPECT_EQ(m.build_bits(FIELD_IN_INDEX),
            TeraMulti::MAKE_INFO | TeraMulti::MULTIPLE | TeraMulti::OPTIMIZE_HITS |
                TeraMulti::UNIQUIFY | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE |
                TeraMulti::MERGE_ENTRIES);
  DimeWordsMethod plain;
  ASSERT_EQ(plain.configure_build_options("", words_map()), 0);
  EXPECT_EQ(plain.build_bits(0),
            TeraMulti::MAKE_INFO | TeraMulti::MULTIPLE | TeraMulti::OPTIMIZE_HITS);
  EXPECT_EQ(plain.sepChar, ' ');
  EXPECT_EQ(plain.refineEdit, 150);
  EXPECT_EQ(plain.editFilter, 3);
}

TEST(WordsMethodOptions, RefusedOptionStringsFail) {
  DimeWordsMethod m;
  zod_test::CollectReporter quiet;
    zod_test::ScopedDefault scope(&quiet);
  EXPECT_EQ(m.configure_build_options("-no_such_option", words_map()), -1);
  EXPECT_EQ(m.configure_recall_options("-no_such_option"), -1);
}

TEST(WordsMethodOptions, ReconfigureTakesRecallOptionsOfWordsOnly) {
  DimeWordsMethod a, b;
  ASSERT_EQ(a.configure_recall_options("-min_value 140 -single_maxedit 2 -no_teaser"), 0);
  EXPECT_EQ(b.reconfigure(static_cast<DastBaseMethod*>(&a)), 0);
  EXPECT_EQ(b.recallOpts.get_min_value(DastOptions::APPROX), 140);
  EXPECT_EQ(b.recallOpts.singleMaxEdit, 2);
  EXPECT_TRUE(b.recallOpts.noTeaser);
  DimeAutoMethod other;
  zod_test::CollectReporter quiet;
    zod_test::ScopedDefault scope(&quiet);
  EXPECT_EQ(b.reconfigure(static_cast<DastBaseMethod*>(&other)), -1);
}

TEST(WordsMethodOptions, RegisteredUnderItsMagic) {
  EXPECT_EQ(DimeWordsMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(
      MagicConstructor<DastBaseMethod>::produce(magic_number("WORDS")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "WORDS");
  EXPECT_NE(dynamic_cast<DimeWordsMethod*>(m.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> d(
      MagicConstructor<DastDetectorInterface>::produce(magic_number("WORDS")));
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(DimeWordsMethod::get_build_parser(), DimeWordsMethod::get_build_parser());
}

// ---------------------------------------------------------------- saved form

TEST(WordsMethodFile, SaveReadSaveGivesTheSameBytesInEveryMode) {
  zod_test::TempDir dir;
  Lines lines = generated_names(200, 21);
  auto m = build(lines, dir, "-single_hits -add - -skip 30",
                 "-min_value 120 -complete_markers * -model LONG");
  std::string bytes = section(*m);
  ASSERT_FALSE(bytes.empty());
  std::string typo = lines[20].first;
  typo[1] = typo[1] == 'x' ? 'y' : 'x';
  std::vector<std::string> queries = {lines[3].first, lines[10].first, typo};
  for (zod_test::Mode mode : zod_test::kModes) {
    zod_test::Loaded loaded(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(loaded.ok) << zod_test::mode_name(mode);
    DimeWordsMethod back;
    ASSERT_GE(back.read(&loaded.file), 0) << zod_test::mode_name(mode);
    EXPECT_EQ(section(back), bytes) << zod_test::mode_name(mode);
    EXPECT_EQ(back.wordsFeatures, DimeWordsMethod::HAS_DIRECT_HIT);
    EXPECT_STREQ(back.addSep, "-");
    EXPECT_EQ(back.skipPercent, 30);
    for (const std::string& q : queries)
      for (DastOptions::Call c : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE})
        EXPECT_EQ(dime_test::lookup_hits(&back, q, c), dime_test::lookup_hits(m.get(), q, c))
            << q << " " << zod_test::mode_name(mode);
  }
}

TEST(WordsMethodFile, ThroughTheFieldsConstructorList) {
  zod_test::TempDir dir;
  auto m = build(generated_names(80, 4), dir);
  std::string image = dime_test::section_image(*m);
  auto back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(dime_test::section_image(*back), image);
}

// Every cut of the section and flipped bytes past the index give an error
// or a method, never a crash (ASan watches).
TEST(WordsMethodFile, DamagedSectionsAreRefusedOrRead) {
  zod_test::TempDir dir;
  auto m = build(generated_names(30, 9), dir);
  std::string bytes = section(*m);
  zod_test::CollectReporter quiet;
    zod_test::ScopedDefault scope(&quiet);
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 16) {
    std::vector<Mask> buf(cut / 8 + 1);
    memcpy(buf.data(), bytes.data(), cut);
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)cut), 0);
    DimeWordsMethod back;
    EXPECT_LT(dime_test::guarded_read(&back, &in), 0) << "cut " << cut;
  }
  for (size_t pos = bytes.size() > 64 ? bytes.size() - 64 : 0; pos < bytes.size(); ++pos) {
    std::string bad = bytes;
    bad[pos] = (char)(bad[pos] ^ 0x5A);
    std::vector<Mask> buf(bad.size() / 8 + 1);
    memcpy(buf.data(), bad.data(), bad.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bad.size()), 0);
    DimeWordsMethod back;
    if (dime_test::guarded_read(&back, &in) >= 0) {
      TeraScanGraph* g = back.lookup("acme", DastOptions::APPROX, ZodReporter::null());
      if (g) g->unref();
    }
  }
}

// Seeds of fuzz/dime_words: sections of the layouts the method writes (with
// ZANDREL_WRITE_SEEDS naming the corpus root they are written there).
TEST(WordsMethodFile, FuzzSeedsReadBack) {
  zod_test::TempDir dir;
  struct SeedCase {
    const char* build;
    const char* recall;
    int type;
  } cases[] = {{"", "", FIELD_IN_INDEX},
               {"-single_hits -add - -add_len 2", "-no_teaser -complete_markers *", FIELD_IN_INDEX},
               {"-unique -skip 100", "-model LONG -eval_mode PREFIX", 0},
               {"-use_auto", "-reeval -decompose", FIELD_IN_INDEX}};
  std::vector<std::string> seeds;
  unsigned seed = 40;
  for (const SeedCase& c : cases) {
    Lines lines = generated_names(40, seed++);
    lines.emplace_back("ab abc de", 41);
    auto m = build(lines, dir, c.build, c.recall, c.type);
    seeds.push_back(dime_test::section_image(*m));
  }
  for (const std::string& image : seeds) {
    auto back = dime_test::reread(image);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dime_test::section_image(*back), image);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_words";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

// ---------------------------------------------------------------- recall

TEST(WordsMethodRecall, EightThreadsAnswerAsOne) {
  zod_test::TempDir dir;
  Lines lines = generated_names(400, 31);
  auto m = build(lines, dir, "", "-min_value 120");
  ASSERT_TRUE(m->is_parallelizable());
  std::vector<std::string> queries;
  for (size_t i = 0; i < lines.size(); i += 23) queries.push_back(lines[i].first);
  for (size_t i = 5; i < lines.size(); i += 37) {
    std::string typo = lines[i].first;
    typo[2] = typo[2] == 'q' ? 'r' : 'q';
    queries.push_back(typo);
  }
  std::vector<int> bad = dime_test::threaded_mismatches(
      m.get(), queries,
      {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT,
       DastOptions::FS_DETECT},
      8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[(size_t)t], 0) << "thread " << t;
}

// Each call mode reaches the index's recall with the options and model the
// recall options give: the method's hits equal those of the index called
// directly with the bits and model listed.
struct ModeCase {
  const char* recall;
  DastOptions::Call mode;
  int options;
  TeraEval::Model model;
};

TEST(WordsMethodRecall, ModesReachTheIndexWithTheirOptions) {
  zod_test::TempDir dir;
  Lines lines = generated_names(300, 13);
  const int T = TeraEval::TRANSPOSE;
  const ModeCase cases[] = {
      {"", DastOptions::APPROX, T, TeraEval::SHORT},
      {"-no_transpose -model LONG", DastOptions::APPROX, 0, TeraEval::LONG},
      {"-reeval -no_teaser", DastOptions::APPROX, T | TeraMulti::REEVALUATE | TeraMulti::NO_TEASER,
       TeraEval::SHORT},
      {"-reeval -model LONG", DastOptions::COMPLETE,
       T | TeraMulti::REEVALUATE | TeraMulti::COMPLETE, TeraEval::SHORT},
      {"-reeval -model QUERY", DastOptions::DETECT, T, TeraEval::LONG},
      {"-split_unmapped -decompose", DastOptions::APPROX,
       T | TeraEval::SPLIT_AT_UNMAPPED | TeraMulti::DECOMPOSE, TeraEval::SHORT},
  };
  int nonempty = 0;
  for (const ModeCase& c : cases) {
    std::string opts = std::string("-min_value 100 ") + c.recall;
    auto m = build(lines, dir, "", opts.c_str());
    const DimeWordsRecallOptions& o = m->recallOpts;
    for (size_t i = 3; i < lines.size(); i += 29) {
      std::string q = lines[i].first;
      q[0] = q[0] == 'k' ? 'j' : 'k';
      auto* res = new TeraResult(q.c_str(), o.get_min_value(c.mode), o.get_num_cands(c.mode),
                                 o.get_max_dist(c.mode), nullptr);
      ASSERT_EQ(m->multiStruct.recall(res, c.options, c.model, nullptr, o.singleMinQual,
                                      o.singleMaxEdit, o.origWeight, o.completeMarkers),
                0);
      TeraScanGraph* direct = new TeraScanGraph(res, q.c_str(), -1);
      Hits want = dime_test::hits_of(direct);
      direct->unref();
      Hits got = dime_test::lookup_hits(m.get(), q, c.mode);
      EXPECT_EQ(got, want) << q << " {" << c.recall << "} mode " << c.mode;
      nonempty += !got.empty();
    }
  }
  EXPECT_GT(nonempty, 20);
}

TEST(WordsMethodRecall, ModesWithoutRecallAnswerNull) {
  zod_test::TempDir dir;
  auto m = build(generated_names(20, 2), dir);
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->lookup("acme", DastOptions::EMPTY, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->lookup("acme", DastOptions::ARRAYOP, ZodReporter::null()), nullptr);
  EXPECT_EQ(m->eval(DastOptions::EMPTY, "acme", ZodReporter::null()), nullptr);
  for (DastOptions::Call c : {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX,
                              DastOptions::DETECT, DastOptions::DETECT3}) {
    TeraQuery* q = m->eval(c, "acme garden", ZodReporter::null());
    EXPECT_NE(q, nullptr) << c;
    delete q;
  }
}

TEST(WordsMethodRecall, DetectionFindsValuesInText) {
  zod_test::TempDir dir;
  Lines lines = {{"harbor marlow", 1}, {"acme garden", 2}, {"quincy raven", 3}};
  auto m = build(lines, dir, "-single_hits -skip 100", "-min_value 100");
  Hits h = dime_test::lookup_hits(m.get(), "call acme garden today", DastOptions::FS_DETECT);
  EXPECT_TRUE(h.count(2));
  TeraScanGraph* g = m->detect_single("raven", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(dime_test::hits_of(g).count(3));
  g->unref();
}

TEST(WordsMethodRecall, SingleWordDetectionNeedsDirectHitLists) {
  zod_test::TempDir dir;
  auto m = build(generated_names(20, 2), dir);
  zod_test::CollectReporter quiet;
    zod_test::ScopedDefault scope(&quiet);
  EXPECT_EQ(m->detect_single("acme", DastOptions::FS_DETECT, ZodReporter::null()), nullptr);
  EXPECT_TRUE(quiet.has("ERROR! Cannot detect single words without direct hit lists"));
}

// ---------------------------------------------------------------- amortised quality

int echo_match(int, int m, int) { return m; }

TEST(WordsAmortizedQuality, WorkedValues) {
  const int weights[] = {1, 2, 1};
  struct Case {
    int quals[3];
    int weight;
    int want;
  } cases[] = {
      {{255, 255, 255}, 1, 254},  // 1020 folds to 254
      {{128, 0, 0}, 1, 128},
      {{0, 128, 0}, 1, 254},      // 256 folds to 254
      {{0, 127, 0}, 1, 254},
      {{200, 0, 55}, 2, 127},     // 100 + 27, each term divided alone
      {{0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dime_words_amortized_quality(echo_match, weights, c.quals, 3, 4, c.weight), c.want)
        << c.quals[0] << " " << c.quals[1] << " " << c.quals[2];
  // Exactly 256 and 255 from the model.
  auto fixed256 = [](int, int, int) { return 256; };
  auto fixed255 = [](int, int, int) { return 255; };
  const int one[] = {200};
  EXPECT_EQ(dime_words_amortized_quality(fixed256, weights, one, 1, 1, 1), 254);
  EXPECT_EQ(dime_words_amortized_quality(fixed255, weights, one, 1, 1, 1), 255);
}

}  // namespace
