// The FULLTEXT field method: build options reaching the index, registration,
// the call modes reaching the index's entries with the limits of the recall
// options, exact-word queries against a plain inverted index, the saved
// section byte for byte through copied and mapped reads, damaged sections,
// and recall from several threads.
#include "kernel/dime/dime_fulltext_method.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_fulltext_docs.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

using dime_test::Hits;

namespace {

std::set<Large> ids_of(const Hits& h) {
  std::set<Large> ids;
  for (const auto& [id, q] : h) ids.insert(id);
  return ids;
}

std::string section(const DimeFulltextMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(m.save(f), 0); });
}

// "same" or where two images part, short enough to read in a failure.
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "same";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(i);
}

// Documents of dictionary words in a directory of their own, and a method
// built over them.
class FulltextMethodTest : public testing::Test {
protected:
  void SetUp() override {
    dict = dime_ft_test::dictionary_words();
    if (dict.size() < 1000) GTEST_SKIP() << "no dictionary at " << dime_ft_test::dictionary_path();
    docs = dir.file("docs");
    mkdir(docs.c_str(), 0755);
  }

  dime_ft_test::Corpus write(size_t n, unsigned seed, size_t pool = 1500) {
    return dime_ft_test::write_documents(dict, docs, n, 20, 60, pool, seed);
  }

  std::unique_ptr<DimeFulltextMethod> build(const dime_ft_test::Corpus& c,
                                            const std::string& build_opts = "",
                                            const char* recall_opts = "") {
    auto m = std::make_unique<DimeFulltextMethod>();
    std::string opts = "-file_loc " + c.dir + " " + build_opts;
    EXPECT_EQ(m->configure_build_options(opts.c_str(), nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
    dime_test::VectorReader reader(c.lines());
    EXPECT_EQ(m->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), (int)c.names.size());
    return m;
  }

  // Words held by at least one and at most `most` documents.
  static std::vector<std::string> sample_words(const dime_ft_test::Corpus& c, size_t count,
                                               size_t most) {
    std::vector<std::string> out;
    for (const auto& [w, ids] : c.inverted())
      if (ids.size() <= most && out.size() < count) out.push_back(w);
    return out;
  }

  zod_test::TempDir dir;
  std::vector<std::string> dict;
  std::string docs;
};

// ---------------------------------------------------------------- options

TEST(FulltextMethodOptions, BuildOptionsReachTheIndex) {
  DimeFulltextMethod m;
  ASSERT_EQ(m.configure_build_options("-store_text -enable_suffix -skip 40 -alias_file al.txt "
                                      "-file_loc /srv/docs -add_sep - -add_len 3 -max_stored 5 "
                                      "-exact_result 2 -ignore pdf,doc",
                                      nullptr),
            0);
  EXPECT_EQ(m.makeOpts, DimeFulltext::STORE_TEXT | DimeFulltext::ENABLE_SUFFIX);
  EXPECT_STREQ(m.aliasFile, "al.txt");
  EXPECT_EQ(m.fulltextStruct.skipThreshold, 40);
  EXPECT_STREQ(m.fulltextStruct.fileLoc, "/srv/docs");
  EXPECT_STREQ(m.fulltextStruct.addSep, "-");
  EXPECT_EQ(m.fulltextStruct.addLen, 3);
  EXPECT_EQ(m.fulltextStruct.maxPlainText, 5);
  EXPECT_EQ(m.fulltextStruct.exactResult, 2);
  EXPECT_STREQ(m.fulltextStruct.ignoreExt, "pdf,doc");
}

TEST(FulltextMethodOptions, DefaultsOfTheBuildParser) {
  DimeFulltextMethod m;
  ASSERT_EQ(m.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.makeOpts, 0);
  EXPECT_EQ(m.aliasFile, nullptr);
  EXPECT_EQ(m.fulltextStruct.skipThreshold, 30);
  EXPECT_STREQ(m.fulltextStruct.fileLoc, ".");
  EXPECT_EQ(m.fulltextStruct.addLen, 2);
  EXPECT_EQ(m.fulltextStruct.maxPlainText, -1);
  EXPECT_EQ(m.fulltextStruct.exactResult, DimeFulltext::TEXT_WITHOUT_NEWLINES);
  const std::string defaults = get_build_options_defaults("FULLTEXT");
  for (const char* want : {"-skip 30", "-max_stored -1", "-add_len 2", "-exact_result 1"})
    EXPECT_NE(defaults.find(want), std::string::npos) << want << " in " << defaults;
}

TEST(FulltextMethodOptions, RefusedOptionStringsFail) {
  DimeFulltextMethod m;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.configure_build_options("-no_such_option 1", nullptr), -1);
  EXPECT_EQ(m.configure_recall_options("-eval_model NOMODEL"), -1);
  EXPECT_EQ(m.configure_recall_options("-eval_mode NOMODE"), -1);
  EXPECT_EQ(m.configure_recall_options("-sequence_bonus 9"), 0);
  EXPECT_EQ(m.recallOpts.sequenceBonus, 9);
}

TEST(FulltextMethodOptions, RegisteredUnderItsMagicAndName) {
  EXPECT_EQ(DimeFulltextMethod_init(), 1);
  DimeFulltextMethod m;
  EXPECT_EQ(m.magic(), magic_number("FULL2"));
  EXPECT_STREQ(m.get_name(), "FULLTEXT");
  std::unique_ptr<DastBaseMethod> by_magic(
      MagicConstructor<DastBaseMethod>::produce(magic_number("FULL2")));
  EXPECT_NE(dynamic_cast<DimeFulltextMethod*>(by_magic.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("FULLTEXT"));
  EXPECT_NE(dynamic_cast<DimeFulltextMethod*>(by_name.get()), nullptr);
  EXPECT_EQ(dast_build_options_parser("FULLTEXT", nullptr), DimeFulltextMethod::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("FULLTEXT", nullptr),
            DimeFulltextRecallOptions::get_parser());
}

TEST(FulltextMethodOptions, ReconfigureTakesFeaturesOptionsAndIndexSettings) {
  DimeFulltextMethod a, b;
  ASSERT_EQ(b.configure_build_options("-exact_result 3", nullptr), 0);
  ASSERT_EQ(b.configure_recall_options("-max_prox 4 -prefix <em>"), 0);
  b.fulltextFeatures = 5;
  ASSERT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(&b)), 0);
  EXPECT_EQ(a.fulltextFeatures, 5);
  EXPECT_EQ(a.recallOpts.maxProximity, 4);
  EXPECT_STREQ(a.recallOpts.prefixMarker, "<em>");
  EXPECT_EQ(a.fulltextStruct.exactResult, 3);
  zod_test::ScopedCollect quiet;
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("AUTO"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(a.reconfigure(other.get()), -1);
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(nullptr)), -1);
}

TEST(FulltextMethodOptions, NoReevaluationQueryNoSort) {
  DimeFulltextMethod m;
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
    EXPECT_EQ(m.eval((DastOptions::Call)mode, "abc", ZodReporter::null()), nullptr) << mode;
  EXPECT_EQ(m.can_sort(), 0);
}

// ---------------------------------------------------------------- build and recall

TEST_F(FulltextMethodTest, MakeCountsDocumentsAndShowsIdentifiers) {
  auto c = write(40, 3);
  auto m = build(c);
  ZodAttach at;
  for (size_t i = 0; i < c.names.size(); i += 7) {
    const char* shown = m->show((Large)(i + 1), &at);
    ASSERT_NE(shown, nullptr) << i;
    EXPECT_EQ(std::string(shown), c.names[i]);
  }
  EXPECT_NE(m->get_map(), nullptr);
}

TEST_F(FulltextMethodTest, EmptyQueryAndModesWithoutRecallGiveNull) {
  auto c = write(10, 5);
  auto m = build(c);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m->lookup("", DastOptions::APPROX, ZodReporter::null()), nullptr);
  EXPECT_NE(quiet.collect.joined().find("result = scan(mode, query)"), std::string::npos)
      << quiet.collect.joined();
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, ZodReporter::null()), nullptr);
  const std::string word = c.words[0][0];
  for (DastOptions::Call mode :
       {DastOptions::EMPTY, DastOptions::ARRAYOP, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE})
    EXPECT_EQ(m->lookup(word.c_str(), mode, ZodReporter::null()), nullptr) << mode;
}

TEST_F(FulltextMethodTest, ExactWordQueriesMatchAPlainInvertedIndex) {
  auto c = write(80, 7);
  auto m = build(c, "", "-min_value 1");
  const auto index = c.inverted();
  const std::vector<std::string> words = sample_words(c, 25, 10);
  ASSERT_GE(words.size(), 10u);
  for (const std::string& w : words) {
    Hits h = dime_test::lookup_hits(m.get(), "=" + w, DastOptions::APPROX);
    EXPECT_EQ(ids_of(h), index.at(w)) << w;
  }
  // Two must words: the documents holding both.
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    std::set<Large> both;
    for (Large id : index.at(words[i]))
      if (index.at(words[i + 1]).count(id)) both.insert(id);
    Hits h = dime_test::lookup_hits(m.get(), "+=" + words[i] + " +=" + words[i + 1],
                                    DastOptions::APPROX);
    EXPECT_EQ(ids_of(h), both) << words[i] << " " << words[i + 1];
  }
}

// Each call mode reaches its entry of the index with the limits of the recall
// options for that mode: the method's hits equal the entry's called directly.
TEST_F(FulltextMethodTest, ModesReachTheirIndexEntries) {
  auto c = write(60, 11);
  auto m = build(c, "", "-min_value 120 -num_cands 300");
  dime_test::SavedRow row(3);
  ASSERT_EQ(set_edit_detect_min(3, 200), 0);
  const std::string word = sample_words(c, 1, 5).at(0);
  std::string typo = word;
  typo[1] = typo[1] == 'x' ? 'y' : 'x';
  const DimeFulltext& ft = m->fulltextStruct;
  const DimeFulltextRecallOptions* o = &m->recallOpts;
  struct Case {
    DastOptions::Call mode;
    std::string query;
    int minValue;
    std::function<int(TeraResult*)> entry;
  } cases[] = {
      {DastOptions::EXACT, c.names[4], 120, [&](TeraResult* r) { return ft.recall_id_string(r); }},
      {DastOptions::APPROX, typo, 120,
       [&](TeraResult* r) { return ft.recall(r, DastOptions::APPROX, o); }},
      {DastOptions::COMPLETE, word.substr(0, 3), 120,
       [&](TeraResult* r) { return ft.recall(r, DastOptions::COMPLETE, o); }},
      {DastOptions::DETECT, word + " zzzq", 120,
       [&](TeraResult* r) { return ft.scan_single(r, DastOptions::DETECT, o); }},
      {DastOptions::DETECT3, typo, 200,
       [&](TeraResult* r) { return ft.recall_single(r, DastOptions::DETECT3, o); }},
      {DastOptions::DETECT5, word, 120,
       [&](TeraResult* r) { return ft.recall_single(r, DastOptions::DETECT5, o); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(DastOptions::get_call_string(k.mode));
    std::unique_ptr<TeraResult> r(m->scan(k.mode, k.query.c_str()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_min_value(), k.minValue);
    EXPECT_EQ(r->get_num_cands(), 300);
    auto direct =
        new TeraResult(k.query.c_str(), k.minValue, 300, o->get_max_dist(k.mode), nullptr);
    ASSERT_EQ(k.entry(direct), 0);
    TeraScanGraph direct_graph(direct, k.query.c_str(), -1);
    Hits want = dime_test::hits_of(&direct_graph);
    EXPECT_EQ(dime_test::lookup_hits(m.get(), k.query, k.mode), want) << k.query;
  }
  // The identifier finds its record.
  EXPECT_TRUE(dime_test::lookup_hits(m.get(), c.names[4], DastOptions::EXACT).count(5));
}

TEST_F(FulltextMethodTest, MissingAliasFileFailsTheBuild) {
  auto c = write(5, 13);
  DimeFulltextMethod m;
  std::string opts = "-file_loc " + c.dir + " -alias_file " + dir.file("no_such_aliases");
  ASSERT_EQ(m.configure_build_options(opts.c_str(), nullptr), 0);
  dime_test::VectorReader reader(c.lines());
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), -1);
}

// ---------------------------------------------------------------- saved form

TEST_F(FulltextMethodTest, SaveReadSaveGivesTheSameBytesInEveryMode) {
  auto c = write(50, 17);
  auto m = build(c, "-store_text", "-min_value 100 -sequence_bonus 7 -prefix [ -postfix ]");
  m->fulltextFeatures = 6;
  const std::string bytes = section(*m);
  ASSERT_FALSE(bytes.empty());
  const std::vector<std::string> words = sample_words(c, 4, 8);
  std::vector<std::pair<std::string, DastOptions::Call>> queries = {
      {c.names[3], DastOptions::EXACT}, {words.at(0), DastOptions::DETECT}};
  for (const std::string& w : words) queries.emplace_back(w, DastOptions::APPROX);
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded loaded(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(loaded.ok);
    DimeFulltextMethod back;
    EXPECT_EQ(back.read(&loaded.file), (VInt)c.names.size() + 1);
    EXPECT_TRUE(loaded.file.is_fully_read());
    EXPECT_EQ(first_difference(section(back), bytes), "same");
    EXPECT_EQ(back.fulltextFeatures, 6);
    EXPECT_EQ(back.makeOpts, DimeFulltext::STORE_TEXT);
    EXPECT_EQ(back.recallOpts.sequenceBonus, 7);
    EXPECT_STREQ(back.recallOpts.prefixMarker, "[");
    for (const auto& [q, call] : queries)
      EXPECT_EQ(dime_test::lookup_hits(&back, q, call), dime_test::lookup_hits(m.get(), q, call))
          << q;
  }
}

TEST_F(FulltextMethodTest, ThroughTheFieldsConstructorList) {
  auto c = write(20, 19);
  auto m = build(c, "", "-teaser_length 99");
  const std::string image = dime_test::section_image(*m);
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
  ASSERT_NE(dynamic_cast<DimeFulltextMethod*>(back.get()), nullptr);
  EXPECT_EQ(back->read(&in), (VInt)c.names.size() + 1);
  EXPECT_EQ(first_difference(dime_test::section_image(*back), image), "same");
}

// Every cut of the section and flipped bytes in its tail give an error or a
// method, never a crash (ASan watches); a refused read keeps the options.
TEST_F(FulltextMethodTest, DamagedSectionsAreRefusedOrRead) {
  auto c = write(12, 23);
  auto m = build(c);
  const std::string bytes = section(*m);
  zod_test::CollectReporter quiet;
  zod_test::ScopedDefault scope(&quiet);
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 16) {
    std::vector<Mask> buf(cut / 8 + 1);
    memcpy(buf.data(), bytes.data(), cut);
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)cut), 0);
    DimeFulltextMethod back;
    ASSERT_EQ(back.configure_recall_options("-max_prox 3"), 0);
    EXPECT_LT(dime_test::guarded_read(&back, &in), 0) << "cut " << cut;
    EXPECT_EQ(back.recallOpts.maxProximity, 3) << "cut " << cut;
  }
  for (size_t pos = bytes.size() > 96 ? bytes.size() - 96 : 0; pos < bytes.size(); ++pos) {
    std::string bad = bytes;
    bad[pos] = (char)(bad[pos] ^ 0x5A);
    std::vector<Mask> buf(bad.size() / 8 + 1);
    memcpy(buf.data(), bad.data(), bad.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bad.size()), 0);
    DimeFulltextMethod back;
    if (dime_test::guarded_read(&back, &in) >= 0) {
      TeraScanGraph* g =
          back.lookup(c.words[0][0].c_str(), DastOptions::APPROX, ZodReporter::null());
      if (g) g->unref();
    }
  }
}

// Seeds of fuzz/dime_fulltext_method: small sections of the layouts the
// method writes (with ZANDREL_WRITE_SEEDS naming the corpus root they are
// written there).
TEST_F(FulltextMethodTest, FuzzSeedsReadBack) {
  struct SeedCase {
    const char* build;
    const char* recall;
  } cases[] = {{"", ""},
               {"-store_text", "-norm_tf -prefix [ -postfix ] -eval_model LONG"},
               {"-enable_suffix -add_sep -", "-no_transpose -min_value 150"},
               {"-store_text -enable_suffix", "-teaser_length 40"}};
  std::vector<std::string> seeds;
  unsigned seed = 50;
  for (const SeedCase& k : cases) {
    auto c = dime_ft_test::write_documents(dict, docs, 6, 3, 9, 40, seed++);
    auto m = build(c, k.build, k.recall);
    if (seed == 52) m->aliasFile = "aliases.txt";
    seeds.push_back(dime_test::section_image(*m));
  }
  for (const std::string& image : seeds) {
    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
    std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->read(&in), 7);
    EXPECT_EQ(first_difference(dime_test::section_image(*back), image), "same");
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_fulltext_method";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

// ---------------------------------------------------------------- threads

TEST_F(FulltextMethodTest, EightThreadsAnswerAsOne) {
  auto c = write(120, 29);
  auto m = build(c, "", "-min_value 120");
  ASSERT_TRUE(m->is_parallelizable());
  std::vector<std::string> queries;
  const std::vector<std::string> words = sample_words(c, 12, 20);
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    queries.push_back(words[i]);
    queries.push_back("+" + words[i] + " " + words[i + 1]);
    std::string typo = words[i];
    typo[1] = typo[1] == 'q' ? 'r' : 'q';
    queries.push_back(typo);
  }
  queries.push_back(c.names[7]);
  std::vector<int> bad = dime_test::threaded_mismatches(
      m.get(), queries,
      {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT,
       DastOptions::DETECT2},
      8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[(size_t)t], 0) << "thread " << t;
}

}  // namespace
