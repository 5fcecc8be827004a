// The COLOR method: registration, build and recall options (refused
// colour spaces and values), the quality examples of the call modes,
// queries that are no colour, the dictionary, show and the item calls (also
// without a tree), reconfigure's own copy of the file name, the saved
// "COLOR" section and "COROP" byte for byte, save/read/save from every
// source, damaged sections refused, and recalls from eight threads.
#include "kernel/dime/dime_color_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_color_support.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

using dime_color_test::build;
using dime_color_test::hex;
using dime_test::Hits;
using dime_test::Lines;

std::string image(const DimeColorMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_GE(m.save(f), 0); });
}

Hits hits(DimeColorMethod* m, const std::string& q, DastOptions::Call mode) {
  return dime_test::lookup_hits(m, q, mode);
}

TEST(DimeColorMethodTest, Registration) {
  EXPECT_EQ(DimeColorMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic_number("COLOR")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "COLOR");
  EXPECT_EQ(m->magic(), magic_number("COLOR"));
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_TRUE(m->is_extendable());
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(dast_recall_options_parser("COLOR", nullptr), DimeColorRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("color", nullptr), DimeColorMethod::get_build_parser());
  // A new method: nothing configured.
  auto* c = dynamic_cast<DimeColorMethod*>(m.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->colorFeatures, 0);
  EXPECT_EQ(c->internalCS, 0);
  EXPECT_EQ(c->get_map(), nullptr);
}

TEST(DimeColorMethodTest, BuildOptions) {
  DimeColorMethod m;
  EXPECT_EQ(m.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.internalCS, 2);
  EXPECT_EQ(m.colorFeatures, DimeColorMethod::IS_PRIMARY);
  EXPECT_EQ(m.configure_build_options("-internal_cs 1", nullptr), 0);
  EXPECT_EQ(m.internalCS, 1);
  zod_test::ScopedCollect sc;
  // No notation converts into YUV: refused, like any other space.
  for (const char* bad : {"-internal_cs 4", "-internal_cs 3", "-internal_cs 0", "-nosuch", "-internal_cs x"}) {
    sc.collect.texts.clear();
    EXPECT_EQ(m.configure_build_options(bad, nullptr), -1) << bad;
    EXPECT_EQ(m.internalCS, 1) << bad;
    EXPECT_TRUE(sc.collect.has("internal_cs")) << bad;  // the choices are named
  }
  EXPECT_EQ(m.configure_build_options("-secondary -internal_cs 2", nullptr), 0);
  EXPECT_EQ(m.colorFeatures, 0);
  // A dictionary file that is not there.
  EXPECT_EQ(m.configure_build_options("-filename /nonexistent/colors", nullptr), -1);
  EXPECT_EQ(m.colorDict, nullptr);
  EXPECT_TRUE(sc.collect.has("Error building color dictionary"));
}

TEST(DimeColorMethodTest, RecallOptions) {
  DimeColorRecallOptions o;
  EXPECT_EQ(o.get_min_value(), 190);
  EXPECT_EQ(o.get_max_dist(), 65);
  EXPECT_EQ(o.get_num_cands(), 250);
  struct Row {
    DastOptions::Call mode;
    int half, hit;
  };
  const Row rows[] = {{DastOptions::EXACT, 1, 0},      {DastOptions::COMPLETE, 36, 12}, {DastOptions::DETECT, 48, 16},
                      {DastOptions::APPROX, 32, 10},   {DastOptions::EMPTY, 32, 10},    {DastOptions::FS_DETECT, 32, 10},
                      {DastOptions::DETECT0, 1, 0},    {DastOptions::DETECT1, 8, 0},    {DastOptions::DETECT2, 12, 0},
                      {DastOptions::DETECT3, 16, 0},   {DastOptions::DETECT4, 25, 0},   {DastOptions::DETECT5, 32, 0},
                      {DastOptions::DETECT6, 50, 0},   {DastOptions::DETECT7, 64, 0},   {DastOptions::DETECT8, 100, 0},
                      {DastOptions::DETECT9, 128, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(o.get_half_dist(r.mode), r.half) << r.mode;
    EXPECT_EQ(o.get_hit_circle(r.mode), r.hit) << r.mode;
  }
  ASSERT_EQ(o.apply("-half_approx 5 -hitcircle_approx 2 -half_complete 6 -hitcircle_complete 3 -half_detect 7 "
                    "-hitcircle_detect 4 -lum_weight 30 -min_value 100 -max_dist 20 -num_cands 9"),
            0);
  EXPECT_EQ(o.get_half_dist(DastOptions::APPROX), 5);
  EXPECT_EQ(o.get_hit_circle(DastOptions::COMPLETE), 3);
  EXPECT_EQ(o.get_half_dist(DastOptions::DETECT), 7);
  EXPECT_EQ(o.get_lum_weight(), 30);
  EXPECT_EQ(o.get_num_cands(), 9);
  zod_test::ScopedCollect sc;
  for (const char* bad : {"-nosuch 1", "-half_approx -1", "-lum_weight -5", "-hitcircle_detect x"}) {
    sc.collect.texts.clear();
    EXPECT_EQ(o.apply(bad), -1) << bad;
    EXPECT_EQ(o.get_half_dist(DastOptions::APPROX), 5) << bad;  // unchanged
  }
  EXPECT_TRUE(sc.collect.has("half_approx"));
  // Options not named take their defaults again.
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.get_half_dist(DastOptions::APPROX), 32);
  DimeColorRecallOptions copy;
  copy.halfDetect = 99;
  EXPECT_EQ(copy.configure(&o), 0);
  EXPECT_EQ(copy.halfDetect, 48);
  EXPECT_EQ(copy.configure(nullptr), -1);
}

TEST(DimeColorMethodTest, RecallOptionsByteForByte) {
  DimeColorRecallOptions o;
  ASSERT_EQ(o.apply("-lum_weight 1 -half_approx 2 -hitcircle_approx 3 -half_complete 4 -hitcircle_complete 5 "
                    "-half_detect 6 -hitcircle_detect 7 -min_value 8 -max_dist 9 -num_cands 10"),
            0);
  const std::string want = zod_test::image_of([](ZodFile* f) {
    f->put_magic("COROP");
    for (int v : {8, 9, 10, 1, 2, 3, 4, 5, 6, 7}) f->put_int(v);
  });
  const std::string got = zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); });
  EXPECT_EQ(got, want);
  ZodFile in;
  ASSERT_EQ(in.init_read(got.data(), (VInt)got.size()), 0);
  DimeColorRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(zod_test::image_of([&](ZodFile* f) { back.save(f); }), want);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < got.size(); ++n) {
    ZodFile cut;
    ASSERT_EQ(cut.init_read(got.data(), (VInt)n), 0);
    DimeColorRecallOptions r;
    EXPECT_EQ(dime_test::guarded_read(&r, &cut), -1) << n;
    EXPECT_EQ(r.get_half_dist(DastOptions::APPROX), 32);
  }
}

// The quality examples: APPROX (half 32, circle 10) at 0, 10 and 42; EXACT
// (half 1) at 0, 1 and 2; in RGB so that z differences are plain.
TEST(DimeColorMethodTest, QualityExamples) {
  const Lines lines = {{"#808080", 1}, {"#80808a", 2}, {"#8080aa", 3}, {"#808081", 4}, {"#808082", 5}};
  auto m = build(lines, "-internal_cs 1", "-min_value 0 -max_dist 255");
  EXPECT_EQ(dime_test::show(hits(m.get(), "#808080", DastOptions::APPROX)), "1:255 2:255 3:127 4:255 5:255 ");
  EXPECT_EQ(dime_test::show(hits(m.get(), "#808080", DastOptions::EXACT)), "1:255 4:93 5:4 ");  // quality 0 is no match
  // The default minimum keeps only the query colour itself in EXACT.
  auto d = build(lines, "-internal_cs 1");
  EXPECT_EQ(dime_test::show(hits(d.get(), "#808080", DastOptions::EXACT)), "1:255 ");
  // The query object scores stored texts alike.
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::EXACT, "#808080", nullptr));
  ASSERT_NE(dynamic_cast<ColorQuery*>(q.get()), nullptr);
  EXPECT_EQ(q->compare("#808081"), 93);
  EXPECT_EQ(q->compare("#808082"), 4);
  EXPECT_EQ(q->compare("#808080"), 255);
  EXPECT_EQ(q->compare(""), 0);
  EXPECT_EQ(q->compare((const char*)nullptr), 0);
  EXPECT_EQ(q->compare("no colour"), 0);
}

TEST(DimeColorMethodTest, QueryThatIsNoColour) {
  auto m = build({{"#808080", 1}});
  TeraScanGraph* g = m->lookup("not a colour", DastOptions::APPROX, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(dime_test::hits_of(g).empty());
  g->unref();
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "not a colour", nullptr));
  EXPECT_NE(dynamic_cast<FalseQuery*>(q.get()), nullptr);
  EXPECT_EQ(q->compare("#808080"), 0);
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, nullptr), nullptr);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m->lookup("#808080", (DastOptions::Call)40, nullptr), nullptr);
}

TEST(DimeColorMethodTest, SecondaryBuildsNothing) {
  DimeColorMethod m;
  ASSERT_EQ(m.configure_build_options("-secondary", nullptr), 0);
  tera_edit_test::VectorReader reader({{"#808080", 1}});
  EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -2);
  std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "#808080", nullptr));
  EXPECT_EQ(q->compare("#808080"), 255);
  // Saved data: features, colour space, options; no tree.
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(0);
    f->put_int(2);
    m.recallOpts.save(f);
  });
  EXPECT_EQ(image(m), want);
  // Item calls without a tree.
  zod_test::ScopedCollect quiet;
  Large* items = reinterpret_cast<Large*>(1);
  ZodAttach at;
  EXPECT_EQ(m.get_items(1, &items, &at), -1);
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(m.get_num_items(), -1);
  EXPECT_EQ(m.get_item(0, &at), nullptr);
  EXPECT_EQ(m.show(1, &at), nullptr);
  DimeColorMethod fresh;
  EXPECT_EQ(fresh.get_num_items(), -1);
  EXPECT_EQ(fresh.get_items(1, &items, &at), -1);
  EXPECT_EQ(fresh.get_item(0, &at), nullptr);
}

TEST(DimeColorMethodTest, ShowAndItems) {
  Lines lines;
  for (int i = 0; i < 70; ++i) lines.emplace_back(hex(i, 2 * i, 3 * i), 7);
  lines.emplace_back("#010203", 8);
  lines.emplace_back("#010203", 9);
  auto m = build(lines, "-internal_cs 1");
  ZodAttach at;
  const char* shown = m->show(7, &at);
  ASSERT_NE(shown, nullptr);
  const std::string text = shown;
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 63);  // the first 64 of 70
  EXPECT_EQ(text.substr(0, 16), "#000000;#010203;");
  EXPECT_STREQ(m->show(8, &at), "#010203");
  EXPECT_EQ(m->show(3, &at), nullptr);  // no colour
  EXPECT_EQ(m->show(1000, &at), nullptr);
  EXPECT_EQ(m->get_num_items(), 70);
  Large* items = nullptr;
  EXPECT_EQ(m->get_items(8, &items, &at), 1);
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(m->get_item(items[0], &at), "#010203");
  EXPECT_EQ(m->get_items(9, &items, &at), 1);
  EXPECT_EQ(m->get_items(7, &items, &at), 70);
  EXPECT_EQ(m->get_items(3, &items, &at), 0);
  EXPECT_EQ(m->get_item(70, &at), nullptr);
  EXPECT_EQ(m->get_item((Large)-1, &at), nullptr);
  // In the cone the colours print as (hue,sat,val).
  auto h = build({{"#00ffff", 1}});
  EXPECT_STREQ(h->show(1, &at), "(180,100,100)");
}

TEST(DimeColorMethodTest, Dictionary) {
  zod_test::TempDir dir;
  const std::string path =
      dime_color_test::dict_file(dir, "#ff0000\tred\n#00ff00\tgreen|lime\n^240,100,100\tcone\n\n#ffff00\tffffff\n");
  auto m = build({{"red", 1}, {"lime", 2}, {"#ff0000", 3}, {"ffffff", 4}, {"mauve", 5}},
                 "-internal_cs 1 -filename " + path, "-min_value 250");
  ASSERT_NE(m->colorDict, nullptr);
  EXPECT_EQ(m->colorFeatures, DimeColorMethod::IS_PRIMARY | DimeColorMethod::HAS_COLOR_DICT);
  EXPECT_EQ(dime_test::show(hits(m.get(), "red", DastOptions::EXACT)), "1:255 3:255 ");
  EXPECT_EQ(dime_test::show(hits(m.get(), "green", DastOptions::EXACT)), "2:255 ");
  // The name wins over the notation.
  EXPECT_EQ(dime_test::show(hits(m.get(), "#ffff00", DastOptions::EXACT)), "4:255 ");
  ZodAttach at;
  EXPECT_STREQ(m->show(4, &at), "#ffff00");
  // A bad notation stops the dictionary build.
  const std::string bad = dime_color_test::dict_file(dir, "#ff0000\tred\n#zz\tbroken\n");
  DimeColorMethod b;
  zod_test::ScopedCollect sc;
  EXPECT_EQ(b.configure_build_options(("-filename " + bad).c_str(), nullptr), -1);
  EXPECT_EQ(b.colorDict, nullptr);
  EXPECT_TRUE(sc.collect.has("Error building color dictionary"));
  EXPECT_TRUE(sc.collect.has("Error in line"));
}

// The file name is copied: the other method may go away.
TEST(DimeColorMethodTest, ReconfigureCopiesTheFileName) {
  zod_test::TempDir dir;
  const std::string path = dime_color_test::dict_file(dir, "#ff0000\tred\n");
  auto from = std::make_unique<DimeColorMethod>();
  ASSERT_EQ(from->configure_build_options(("-internal_cs 1 -filename " + path).c_str(), nullptr), 0);
  ASSERT_EQ(from->configure_recall_options("-half_approx 9"), 0);
  DimeColorMethod to;
  ASSERT_EQ(to.reconfigure(from.get()), 0);
  EXPECT_NE(to.colorFile, from->colorFile);
  std::vector<char> scribble(strlen(from->colorFile), 'x');
  memcpy(const_cast<char*>(from->colorFile), scribble.data(), scribble.size());
  from.reset();
  ASSERT_NE(to.colorFile, nullptr);
  EXPECT_EQ(std::string(to.colorFile), path);
  EXPECT_EQ(to.internalCS, 1);
  EXPECT_EQ(to.colorFeatures, DimeColorMethod::IS_PRIMARY | DimeColorMethod::HAS_COLOR_DICT);
  EXPECT_EQ(to.recallOpts.get_half_dist(DastOptions::APPROX), 9);
  EXPECT_EQ(to.init(nullptr), 0);
  EXPECT_NE(to.colorDict, nullptr);
  zod_test::ScopedCollect quiet;
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::produce(magic_number("MUUID")));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(to.reconfigure(other.get()), -1);
}

TEST(DimeColorMethodTest, SectionByteForByte) {
  zod_test::TempDir dir;
  const std::string path = dime_color_test::dict_file(dir, "#ff0000\tred\n#00ff00\tgreen\n");
  auto m = build({{"red", 1}, {"#123456", 2}}, "-filename " + path, "-lum_weight 40");
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(3);
    f->put_int(2);
    m->colTree.save(f);
    m->colorDict->save(f);
    m->recallOpts.save(f);
  });
  EXPECT_EQ(image(*m), want);
  // Through the constructor list, as a field reads it.
  const std::string section = dime_test::section_image(*m);  // the read method points into it
  auto back = dime_test::reread(section);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(image(*dynamic_cast<DimeColorMethod*>(back.get())), want);
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(back.get(), "red", DastOptions::EXACT)), "1:255 ");
}

TEST(DimeColorMethodTest, SaveReadSaveFromEverySource) {
  zod_test::TempDir dir;
  const std::string path = dime_color_test::dict_file(dir, "#ff0000\tred\n#00ff00\tgreen\n");
  Lines lines = dime_color_test::random_colors(1200, 21);
  lines.emplace_back("red", 5000);
  zod_test::ScopedCollect quiet;
  for (const std::string& opts : {std::string("-internal_cs 1"), "-filename " + path, std::string("-secondary")}) {
    auto m = build(lines, opts, "-min_value 150 -max_dist 100");
    const std::string bytes = zod_test::save_image(dir.file("saved"), [&](ZodFile* f) { m->save(f); });
    for (zod_test::Mode mode : zod_test::kModes) {
      SCOPED_TRACE(opts + " " + zod_test::mode_name(mode));
      zod_test::Loaded loaded(mode, dir.file(std::string("in_") + zod_test::mode_name(mode)), bytes);
      ASSERT_TRUE(loaded.ok);
      DimeColorMethod back;
      ASSERT_GE(back.read(&loaded.file), 0);
      EXPECT_TRUE(loaded.file.is_fully_read());
      EXPECT_EQ(image(back), bytes);
      if (back.colTree.infoHandle != nullptr) {
        EXPECT_EQ(back.colTree.infoHandle->fileMapped != 0, mode != zod_test::STREAM);
        EXPECT_EQ(back.colTree.histIndex->fileMapped != 0, mode != zod_test::STREAM);
      }
      for (const std::string& q : {std::string("#808080"), lines[10].first, lines[99].first, std::string("red")})
        for (DastOptions::Call mode2 : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT})
          EXPECT_EQ(hits(&back, q, mode2), hits(m.get(), q, mode2)) << q;
    }
  }
}

TEST(DimeColorMethodTest, DamagedSectionsRefused) {
  zod_test::TempDir dir;
  const std::string path = dime_color_test::dict_file(dir, "#ff0000\tred\n");
  auto m = build({{"red", 1}, {"#123456", 2}, {"#123457", 3}}, "-filename " + path);
  const std::string bytes = image(*m);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < bytes.size(); ++n) {
    ZodFile in;
    ASSERT_EQ(in.init_read(bytes.data(), (VInt)n), 0);
    DimeColorMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in), -1) << n;
  }
  for (int word : {0, 1}) {  // unknown features, an unknown colour space
    std::string bad = bytes;
    bad[(size_t)word * 4] = 9;
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    DimeColorMethod back;
    EXPECT_EQ(back.read(&in), -1) << word;
  }
}

TEST(DimeColorMethodTest, EightThreadsAsOne) {
  const Lines lines = dime_color_test::random_colors(3000, 17);
  zod_test::ScopedCollect quiet;
  auto m = build(lines, "", "-min_value 120 -max_dist 100 -num_cands 60");
  std::vector<std::string> queries;
  for (int i = 0; i < 24; ++i) queries.push_back(lines[(size_t)i * 97 % lines.size()].first);
  queries.push_back("#7f7f7f");
  const std::vector<int> bad = dime_test::threaded_mismatches(
      m.get(), queries, {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT4}, 8);
  for (int n : bad) EXPECT_EQ(n, 0);
  // Query objects from several threads.
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "#7f7f7f", nullptr));
  std::vector<int> single;
  for (const auto& [text, id] : lines) single.push_back(q->compare(text.c_str()));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (size_t i = 0; i < lines.size(); ++i) wrong[(size_t)t] += q->compare(lines[i].first.c_str()) != single[i];
    });
  for (auto& th : threads) th.join();
  for (int n : wrong) EXPECT_EQ(n, 0);
}

}  // namespace
