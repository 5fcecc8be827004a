// The DATE method's structure: build of the date index against a plain
// map of the field's dates, build and recall options, the saved section
// byte for byte in every reading mode (and damaged), the registration, the
// item getters, and the readers from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_date.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using D = DimeDateMethod;
using Lines = tera_edit_test::Lines;

const Lines kLines = {
    {"3.5.2020", 1},  {"2020-05-03", 2}, {"4.5.2020", 3},  {"", 4},          {"garbage", 5},
    {"2020", 6},      {"5.2020", 7},     {"29.2.2020", 8}, {"1.3.2021", 9},  {"31.12.1999", 10},
    {"01.01.30", 11}, {"7.2020", 12},    {"1999", 13},     {"4.5.2020", 14}, {"15.8.2019", 15},
};

std::unique_ptr<D> build(const Lines& lines, const char* build_opts, const char* recall_opts = "",
                         int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<D>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// The plain model: every line's date value with its records.
std::map<int, std::set<Large>> model(const Lines& lines, D::DateFormat f) {
  std::map<int, std::set<Large>> dates;
  for (const auto& [text, id] : lines) {
    int v = D::scan_time(text.c_str(), f, nullptr, nullptr);
    if (v > 0) dates[v].insert(id);
  }
  return dates;
}

// As a field saves it: the method's magic, then the section.
std::string dime_test_section(const D& m) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(m.magic());
    EXPECT_GE(m.save(f), 0);
  });
}

std::string section(const D& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_GE(m.save(f), 0); });
}

class DateMethodTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(DateMethodTest, BuildKeepsDistinctSortedDatesWithTheirRecords) {
  auto m = build(kLines, "-mode OFFICIAL_EUR");
  EXPECT_EQ(m->dateFormat, D::OFFICIAL_EUR);
  const auto want = model(kLines, D::OFFICIAL_EUR);
  ASSERT_EQ(m->numEntry, (int)want.size());
  int i = 0;
  for (const auto& [value, ids] : want) {
    ASSERT_EQ(m->valueArray[i], value) << i;
    const Large* got = nullptr;
    Large n = m->infoHandle->get_array((Large)i, &got);
    EXPECT_EQ(std::set<Large>(got, got + n), ids) << i;
    ++i;
  }
  // Precision bits sort every day before every month and every year date.
  for (int k = 1; k < m->numEntry; ++k) EXPECT_LT(m->valueArray[k - 1], m->valueArray[k]);
  EXPECT_EQ(m->valueArray[m->numEntry - 1] & D::DATE_NO_MONTH, D::DATE_NO_MONTH);
  // Two forms of one date share an entry.
  EXPECT_EQ(m->get_date(1), m->get_date(2));
  EXPECT_EQ(m->get_num_items(), m->numEntry);
}

TEST_F(DateMethodTest, ItemGetters) {
  auto m = build(kLines, "-mode OFFICIAL_EUR");
  ZodAttach at;
  EXPECT_STREQ(m->show(2, &at), "3.5.2020");
  EXPECT_STREQ(m->show(7, &at), "5.2020");
  EXPECT_STREQ(m->show(6, &at), "2020");
  EXPECT_STREQ(m->show(11, &at), "1.1.1930");
  EXPECT_EQ(m->show(4, &at), nullptr);   // empty
  EXPECT_EQ(m->show(5, &at), nullptr);   // no date
  EXPECT_EQ(m->show(99, &at), nullptr);  // no such record
  EXPECT_EQ(m->get_date(4), -1);
  Large* items = nullptr;
  ASSERT_EQ(m->get_items(3, &items, &at), 1);
  EXPECT_EQ(items[0], m->get_items(14, &items, &at) == 1 ? items[0] : 999u);
  EXPECT_STREQ(m->get_item(items[0], &at), "4.5.2020");
  EXPECT_EQ(m->get_items(5, &items, &at), 0);
  EXPECT_STREQ(m->get_item((Large)-1, &at), "");
  EXPECT_STREQ(m->get_item((Large)m->numEntry, &at), "");
  EXPECT_EQ(m->can_sort(), 1);
  m->instEnabled = true;  // sorting stops with instant records
  EXPECT_EQ(m->can_sort(), 0);
  m->instEnabled = false;
  // Without the record-to-entry mapping records have no date to give.
  auto plain = build(kLines, "-mode OFFICIAL_EUR", "", 0);
  EXPECT_EQ(plain->get_date(1), -2);
  EXPECT_EQ(plain->show(1, &at), nullptr);
  EXPECT_EQ(plain->get_items(1, &items, &at), 0);
  D empty;
  EXPECT_EQ(empty.get_date(1), -2);
  EXPECT_EQ(empty.can_sort(), 0);
}

TEST_F(DateMethodTest, EmptyFieldBuildsAndSavesNoIndex) {
  auto m = build({{"", 1}, {"nothing", 2}, {"x", 3}}, "");
  EXPECT_EQ(m->numEntry, 0);
  EXPECT_EQ(m->infoHandle, nullptr);
  const std::string image = section(*m);
  // One id map fewer than a field with one date (the month index and the
  // automaton keep their own).
  const int idmap = magic_number("IDMAP");
  auto count = [&](const std::string& bytes) {
    const std::string word(reinterpret_cast<const char*>(&idmap), 4);
    int n = 0;
    for (size_t p = bytes.find(word); p != std::string::npos; p = bytes.find(word, p + 1)) ++n;
    return n;
  };
  auto one = build({{"", 1}, {"2020-1-1", 2}}, "");
  EXPECT_EQ(count(image) + 1, count(section(*one)));
  // Without string recall the (empty) automaton is saved all the same.
  auto bare = build({{"2020-1-1", 2}}, "-no_string_recall");
  const int autoc = magic_number("AUTOC");
  EXPECT_NE(section(*bare).find(std::string(reinterpret_cast<const char*>(&autoc), 4)),
            std::string::npos);
  zod_test::Loaded bare_in(zod_test::BUFFER, "", section(*bare));
  D bare_back;
  ASSERT_GE(bare_back.read(&bare_in.file), 0);
  EXPECT_EQ(bare_back.dateFeatures, D::NO_STRING_RECALL);
  zod_test::Loaded in(zod_test::BUFFER, "", image);
  D back;
  ASSERT_GE(back.read(&in.file), 0);
  EXPECT_EQ(back.numEntry, 0);
  EXPECT_EQ(section(back), image);
}

TEST_F(DateMethodTest, BuildOptions) {
  D m;
  EXPECT_EQ(m.configure_build_options("-mode LONG_US -no_string_recall", nullptr), 0);
  EXPECT_EQ(m.dateFormat, D::LONG_US);
  EXPECT_EQ(m.dateFeatures, D::NO_STRING_RECALL);
  // An unknown format is refused (the message names the choices), not
  // taken as SIMPLE.
  D other;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(other.configure_build_options("-mode mode", nullptr), -1);
  EXPECT_EQ(other.configure_build_options("-mode simple", nullptr), -1);
  EXPECT_EQ(other.configure_build_options("-nosuchoption 1", nullptr), -1);
  bool named = false;
  for (const std::string& t : quiet.collect.texts)
    named = named || t.find("OFFICIAL_DE") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(other.dateFormat, D::SIMPLE);
  EXPECT_EQ(other.configure_build_options("", nullptr), 0);
  EXPECT_EQ(other.dateFormat, D::SIMPLE);
  EXPECT_EQ(other.dateTrafo, nullptr);
  EXPECT_EQ(other.configure_build_options("-dates_file some/dates.txt", nullptr), 0);
  ASSERT_NE(other.dateTrafo, nullptr);
  EXPECT_STREQ(other.dateTrafo->trafoFile, "some/dates.txt");
  EXPECT_EQ(other.patternDetector.get_num_regex(), 4);
  // The month words stand in the two name patterns.
  EXPECT_NE(strstr(other.patternDetector.regexpStructs[2]->regexString, "JANUAR|JANUARY|JAN|"),
            nullptr);
  EXPECT_EQ(strstr(other.patternDetector.regexpStructs[3]->regexString, "%s"), nullptr);
}

// The four patterns find dates in free text; the month words stand in the
// two name patterns in any letter case.
TEST_F(DateMethodTest, DetectorPatternsFindDatesInText) {
  auto m = build(kLines, "-mode SHORT_EUR");
  const struct {
    const char* text;
    const char* found;
  } cases[] = {
      {"born 2020-05-03 at noon", "2020-05-03"},
      {"on 3.5.2020 or so", "3.5.2020"},
      {"since 1999 here", "1999"},
      {"on 3 Mai 2020 in Bonn", "3 Mai 2020"},
      {"on 3rd dezember 20 at", "3rd dezember 20"},
      {"by OCTOBER 12, 2021 ok", "OCTOBER 12, 2021"},
  };
  for (const auto& c : cases) {
    TeraScanGraph* g =
        m->patternDetector.lookup(c.text, DastOptions::FS_DETECT, ZodReporter::null());
    ASSERT_NE(g, nullptr);
    std::string all;
    for (int i = 0; i < g->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
        const TeraResult* r = e->get_result();
        for (TeraCandGroup* grp = r ? r->candGroups : nullptr; grp; grp = grp->nextGroup)
          for (TeraCand* cand = grp->candList; cand; cand = cand->nextCand)
            all += std::string(TeraCand::shown(cand->repString)) + "\n";
      }
    g->unref();
    EXPECT_NE(all.find(c.found), std::string::npos) << c.text << ": " << all;
  }
}

TEST_F(DateMethodTest, MissingDatesFileFailsTheBuild) {
  D m;
  ASSERT_EQ(m.configure_build_options("-dates_file /nonexistent/dates.txt", nullptr), 0);
  tera_edit_test::VectorReader reader(kLines);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), -1);
}

TEST_F(DateMethodTest, RecallOptions) {
  D m;
  ASSERT_EQ(m.configure_recall_options("-smth STRING_TIME -switched -min_value 150"), 0);
  EXPECT_EQ(m.recallOpts.searchMethod, DimeDateRecallOptions::STRING_TIME);
  EXPECT_TRUE(m.recallOpts.switchDayMonth);
  EXPECT_EQ(m.recallOpts.get_min_value(), 150);
  // Options not named return to their defaults.
  ASSERT_EQ(m.configure_recall_options("-switch_penalty 7 -scale_factor 0.25 -dist SQUARED "
                                       "-edit_distance 2 -max_dist 40 -num_cands 9"),
            0);
  const DimeDateRecallOptions& o = m.recallOpts;
  EXPECT_EQ(o.searchMethod, DimeDateRecallOptions::TIME);
  EXPECT_FALSE(o.switchDayMonth);
  EXPECT_EQ(o.get_switch_penalty(), 7);
  EXPECT_EQ(o.get_scale_factor(), 0.25f);
  EXPECT_EQ(o.get_dist_model(), DimeDateRecallOptions::SQUARED);
  EXPECT_EQ(o.get_edit_distance(), 2);
  EXPECT_EQ(o.get_min_value(), 190);
  EXPECT_EQ(o.get_max_dist(), 40);
  EXPECT_EQ(o.get_num_cands(), 9);
  ASSERT_EQ(m.configure_recall_options(""), 0);
  EXPECT_EQ(o.get_switch_penalty(), 20);
  EXPECT_EQ(o.get_scale_factor(), 1.0f);
  EXPECT_EQ(o.get_edit_distance(), 3);
  EXPECT_EQ(o.get_num_cands(), 2500);
  // Unknown names are refused with the choices, the options unchanged.
  ASSERT_EQ(m.configure_recall_options("-dist LOG"), 0);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.configure_recall_options("-dist CUBIC"), -1);
  EXPECT_EQ(m.configure_recall_options("-smth NUMBER"), -1);
  EXPECT_EQ(m.configure_recall_options("-nosuch"), -1);
  EXPECT_EQ(o.get_dist_model(), DimeDateRecallOptions::LOG);
  std::string all;
  for (const std::string& t : quiet.collect.texts) all += t;
  EXPECT_NE(all.find("LINEAR, LOG, SQUARED"), std::string::npos) << all;
  EXPECT_NE(all.find("TIME, STRING, STRING_TIME"), std::string::npos) << all;
  EXPECT_EQ(DimeDateRecallOptions::get_dist_model("CUBIC"), DimeDateRecallOptions::LINEAR);
  EXPECT_EQ(DimeDateRecallOptions::get_search_method(nullptr), DimeDateRecallOptions::TIME);
  EXPECT_EQ(DimeDateRecallOptions::get_search_method("STRING"), DimeDateRecallOptions::STRING);
  // Reconfigure copies the options of another DATE method only.
  D other;
  ASSERT_EQ(other.configure_recall_options("-scale_factor 3.5 -switched"), 0);
  EXPECT_EQ(m.reconfigure(static_cast<DastBaseMethod*>(&other)), 0);
  EXPECT_EQ(o.get_scale_factor(), 3.5f);
  EXPECT_TRUE(o.get_switched());
}

TEST_F(DateMethodTest, RecallOptionsBlockBitForBit) {
  DimeDateRecallOptions o;
  ASSERT_EQ(o.apply("-scale_factor 0.1 -switched -switch_penalty 33 -dist LOG -smth STRING "
                    "-edit_distance 1 -min_value 12 -max_dist 34 -num_cands 56",
                    nullptr),
            0);
  const std::string image = zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); });
  // "DAROP", three ints, the switch byte, then four ints and a float, aligned to 4.
  ASSERT_EQ(image.size(), 4u + 12u + 4u + 20u);
  const int darop = magic_number("DAROP");
  EXPECT_EQ(memcmp(image.data(), &darop, 4), 0);
  EXPECT_EQ(image[16], 1);
  float scale;
  memcpy(&scale, image.data() + 32, 4);
  EXPECT_EQ(scale, 0.1f);
  zod_test::Loaded in(zod_test::BUFFER, "", image);
  DimeDateRecallOptions back;
  ASSERT_EQ(back.read(&in.file), 0);
  EXPECT_EQ(memcmp(&back.scaleFactor, &o.scaleFactor, sizeof(float)), 0);
  EXPECT_EQ(back.get_switch_penalty(), 33);
  EXPECT_EQ(back.get_dist_model(), DimeDateRecallOptions::LOG);
  EXPECT_EQ(back.get_search_method(), DimeDateRecallOptions::STRING);
  EXPECT_EQ(back.get_num_cands(), 56);
  EXPECT_EQ(zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(back.save(f), 0); }), image);
  // Damaged blocks: another magic, a short block, values no recall can use.
  zod_test::ScopedCollect quiet;
  for (size_t cut = 0; cut < image.size(); ++cut) {
    zod_test::Loaded part(zod_test::BUFFER, "", image.substr(0, cut));
    DimeDateRecallOptions d;
    EXPECT_EQ(d.read(&part.file), -1) << cut;
  }
  for (size_t at : {0u, 16u, 24u, 28u}) {
    std::string bad = image;
    bad[at] = 9;
    zod_test::Loaded part(zod_test::BUFFER, "", bad);
    DimeDateRecallOptions d;
    EXPECT_EQ(d.read(&part.file), -1) << at;
    EXPECT_EQ(d.get_scale_factor(), 1.0f);
  }
}

// Save, read, save: identical bytes, in every reading mode, with every
// optional part; a mapped image keeps the values in the mapping.
TEST_F(DateMethodTest, SectionRoundTripInEveryMode) {
  zod_test::TempDir dir;
  const std::string dates = dir.file("dates.txt");
  {
    FILE* f = fopen(dates.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("heute|today\t<DAY>\ngestern\t<DAY-1>\n", f);
    fclose(f);
  }
  const std::string with_dates = "-mode LONG_EUR -dates_file " + dates;
  const std::vector<std::string> configs = {"-mode OFFICIAL_EUR", "-no_string_recall", with_dates};
  for (const std::string& config : configs) {
    auto m = build(kLines, config.c_str(), "-switched -scale_factor 0.3 -dist LOG");
    const std::string image =
        zod_test::save_image(dir.next_file(".img"), [&](ZodFile* f) { EXPECT_GE(m->save(f), 0); });
    for (zod_test::Mode mode : zod_test::kModes) {
      zod_test::Loaded in(mode, dir.next_file(".img"), image);
      ASSERT_TRUE(in.ok);
      D back;
      ASSERT_GE(back.read(&in.file), 0) << config << " " << zod_test::mode_name(mode);
      EXPECT_EQ(section(back), image) << config << " " << zod_test::mode_name(mode);
      EXPECT_EQ(back.numEntry, m->numEntry);
      EXPECT_EQ(back.fileMapped, mode == zod_test::STREAM ? 0 : 1);
      if (mode != zod_test::STREAM) {
        EXPECT_TRUE(in.inside(back.valueArray));
      }
      EXPECT_EQ(back.dateFormat, m->dateFormat);
      EXPECT_EQ(back.recallOpts.get_scale_factor(), 0.3f);
      EXPECT_EQ(back.dateTrafo != nullptr, m->dateTrafo != nullptr);
      ZodAttach at;
      for (const auto& line : kLines) {
        EXPECT_EQ(back.get_date(line.second), m->get_date(line.second));
        const char* a = back.show(line.second, &at);
        const char* b = m->show(line.second, &at);
        EXPECT_EQ(a == nullptr, b == nullptr);
        if (a && b) {
          EXPECT_STREQ(a, b);
        }
      }
      int d1[2], d2[2];
      EXPECT_EQ(back.approx_times("3 MAY 2020", d1, nullptr),
                m->approx_times("3 MAY 2020", d2, nullptr));
      EXPECT_EQ(d1[0], d2[0]);
      back.clean();  // nothing may point into the image once it is gone
    }
  }
}

TEST_F(DateMethodTest, DamagedSectionsAreRefused) {
  auto m = build(kLines, "-mode OFFICIAL_EUR");
  const std::string image = section(*m);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < image.size(); n += 1 + n / 50) {
    zod_test::Loaded in(zod_test::BUFFER, "", image.substr(0, n));
    D back;
    EXPECT_LT(back.read(&in.file), 0) << n;
    EXPECT_EQ(back.numEntry, 0);
  }
  const int date1 = magic_number("DATE1");
  ASSERT_EQ(memcmp(image.data(), &date1, 4), 0);
  auto refused = [&](size_t at, int value) {
    std::string bad = image;
    memcpy(bad.data() + at, &value, 4);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    D back;
    return back.read(&in.file) < 0;
  };
  EXPECT_TRUE(refused(0, magic_number("DATEM")));
  EXPECT_TRUE(refused(4, 6));   // features no option sets
  EXPECT_TRUE(refused(8, 17));  // a format beyond the table
  EXPECT_TRUE(refused(8, -1));
  // The value array, found by its bytes: out of order, or a count beyond the data.
  std::string values(reinterpret_cast<const char*>(m->valueArray), (size_t)m->numEntry * 4);
  const size_t pos = image.find(values);
  ASSERT_NE(pos, std::string::npos);
  EXPECT_TRUE(refused(pos, m->valueArray[1]));
  // numEntry lies after the map and the options: find it before the month index.
  const int editc = magic_number("EDITC");
  size_t edit_pos = image.find(std::string(reinterpret_cast<const char*>(&editc), 4));
  ASSERT_NE(edit_pos, std::string::npos);
  int num = 0;
  memcpy(&num, image.data() + edit_pos - 4, 4);
  ASSERT_EQ(num, m->numEntry);
  EXPECT_TRUE(refused(edit_pos - 4, 0x7FFFFFFF));
  EXPECT_TRUE(refused(edit_pos - 4, -5));
  EXPECT_TRUE(refused(edit_pos - 4, m->numEntry + 1));
}

TEST_F(DateMethodTest, Registration) {
  EXPECT_EQ(DimeDateMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(
      MagicConstructor<DastBaseMethod>::produce(magic_number("DATEM")));
  ASSERT_NE(dynamic_cast<D*>(by_magic.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("date"));
  ASSERT_NE(dynamic_cast<D*>(by_name.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> detector(
      MagicConstructor<DastDetectorInterface>::create("DATE"));
  ASSERT_NE(dynamic_cast<D*>(detector.get()), nullptr);
  EXPECT_EQ(dast_build_options_parser("date", nullptr), D::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("DATE", nullptr), DimeDateRecallOptions::get_parser());
  // The empty factory's defaults.
  D* m = dynamic_cast<D*>(by_name.get());
  EXPECT_STREQ(m->get_name(), "DATE");
  EXPECT_EQ(m->magic(), magic_number("DATEM"));
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_TRUE(m->is_extendable());
  EXPECT_EQ(m->dateFormat, D::SIMPLE);
  EXPECT_EQ(m->dateFeatures, 0);
  EXPECT_EQ(m->recallOpts.get_min_value(), 190);
  EXPECT_EQ(m->recallOpts.get_max_dist(), 255);
  EXPECT_EQ(m->recallOpts.get_num_cands(), 2500);
  EXPECT_EQ(m->recallOpts.get_switch_penalty(), 20);
  EXPECT_FALSE(m->recallOpts.get_switched());
  EXPECT_EQ(m->get_map(), &m->prepareMap);
  D other;
  EXPECT_EQ(other.reconfigure(static_cast<DastBaseMethod*>(m)), 0);
}

// The read-only operations of a built method from 8 threads give what one
// thread gives.
TEST_F(DateMethodTest, ReadersOnEightThreads) {
  auto m = build(kLines, "-mode OFFICIAL_EUR", "-switched");
  const std::vector<std::string> queries = {"3.5.2020",    "2020-5-4", "MAY 2020",
                                            "3 Juni 2020", "03042020", "15 8 2019",
                                            "2020",        "x",        "Dezember 1999"};
  auto run = [&](std::vector<std::string>* out) {
    ZodAttach at;
    for (int round = 0; round < 20; ++round)
      for (const std::string& q : queries) {
        int d[2] = {0, 0};
        int rc = m->approx_times(q.c_str(), d, nullptr);
        std::string line =
            std::to_string(rc) + " " + std::to_string(d[0]) + " " + std::to_string(d[1]);
        for (const auto& l : kLines) {
          const char* s = m->show(l.second, &at);
          line += s ? s : "-";
        }
        line += D::normalize(q.c_str(), m->dateFormat, &m->monthFinder, &at, nullptr);
        out->push_back(line);
      }
  };
  std::vector<std::string> one;
  run(&one);
  std::vector<std::vector<std::string>> many(8);
  std::vector<std::thread> threads;
  for (auto& v : many) threads.emplace_back(run, &v);
  for (auto& t : threads) t.join();
  for (const auto& v : many) EXPECT_EQ(v, one);
}

}  // namespace

namespace {

// The seeds of the fuzz targets: saved sections of several fields and
// configurations, and date texts with their format byte. Every section reads
// back; with ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dime_date/seed-<n> and <dir>/dime_date_text/seed-<n>.
TEST_F(DateMethodTest, FuzzSeedsReadBack) {
  zod_test::TempDir dir;
  const std::string dates = dir.file("dates.txt");
  zod_test::spit(dates,
                 "heute|today\t<DAY>\nfreitag|friday\t<FRI>\nthis year\t2020-01-01;2020-12-31\n");
  const std::string with_dates = "-mode SHORT_EUR -dates_file " + dates;
  const struct {
    std::string build;
    const char* recall;
    Lines lines;
  } seeds[] = {
      {"", "", {{"2020-5-3", 1}, {"2020-5", 2}, {"2020", 3}, {"x", 4}}},
      {"-mode OFFICIAL_EUR", "-switched -dist LOG", kLines},
      {"-no_string_recall", "-smth STRING_TIME", kLines},
      {with_dates, "-scale_factor 0.5", {{"3 MAY 2020", 1}, {"4 Juni 2021", 2}}},
      {"", "", {}},
  };
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  int n = 0;
  for (const auto& s : seeds) {
    auto m = build(s.lines, s.build.c_str(), s.recall, FIELD_IN_INDEX);
    const std::string bytes = dime_test_section(*m);
    zod_test::Loaded in(zod_test::BUFFER, "", bytes);
    ASSERT_EQ(in.file.get_int(), magic_number("DATEM"));
    D back;
    ASSERT_GE(back.read(&in.file), 0) << n;
    if (root != nullptr)
      zod_test::spit(std::string(root) + "/dime_date/seed-" + std::to_string(n), bytes);
    ++n;
  }
  const struct {
    D::DateFormat format;
    const char* text;
  } texts[] = {
      {D::SIMPLE, "2020-02-29"},
      {D::SHORT_EUR, "3 JUNE 2020"},
      {D::LONG_US, "May 3rd 2020"},
      {D::OFFICIAL_EUR, "03.04.2020"},
      {D::SIMPLE, "MAY 3 2020"},
      {D::SIMPLE, "<NEXT=12-25>"},
      {D::SIMPLE, "today\t<DAY-1>\nfriday|fri\t<FRI>;<DAY+7>\n"},
      {D::LONG_US, "May 3thththththththththththththththththth 2020"},
      {D::SIMPLE, "JANUAR"},
      {D::OFFICIAL_US, "5/2020"},
  };
  n = 0;
  for (const auto& t : texts) {
    if (root != nullptr)
      zod_test::spit(std::string(root) + "/dime_date_text/seed-" + std::to_string(n),
                     std::string(1, (char)t.format) + t.text);
    ++n;
  }
}

}  // namespace
