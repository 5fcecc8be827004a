// The geometric detector: written coordinates and place names as table tests
// ("13,52|Berlin|Berlin"), the coordinate normaliser, the locations file
// (entry order, lines without TAB or with a coordinate without ',' skipped
// with a warning), the translation reader, the saved section "GEODE" (save,
// read, save in every read mode; damaged sections), reconfiguration and the
// registry. Also replays fuzz/corpus/dime_geo_detector and, with
// ZANDREL_WRITE_SEEDS naming the corpus root, writes its seeds.
#include "kernel/dime/dime_geo_detector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace {

// One hypothesis: the query text it covers, its quality, record id and text.
struct Hypo {
  std::string span;
  int quality;
  Large id;
  std::string text;
  bool operator<(const Hypo& o) const {
    return std::tie(span, text, quality, id) < std::tie(o.span, o.text, o.quality, o.id);
  }
  bool operator==(const Hypo& o) const {
    return std::tie(span, quality, id, text) == std::tie(o.span, o.quality, o.id, o.text);
  }
};

std::ostream& operator<<(std::ostream& os, const Hypo& h) {
  return os << "'" << h.span << "' q" << h.quality << " id" << h.id << " '" << h.text << "'";
}

std::vector<Hypo> hypos(TeraScanGraph* g, const std::string& query) {
  std::vector<Hypo> out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const int from = g->get_node(i)->get_char_position();
      const int to = g->get_node(e->get_target())->get_char_position();
      std::string span = query.substr((size_t)from, (size_t)(to - from));
      // A place-name edge ends where the next word starts.
      while (!span.empty() && span.back() == ' ') span.pop_back();
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          out.push_back({span, grp->candValue, n > 0 ? ids[0] : (Large)-1, TeraCand::shown(c->repString)});
        }
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Hypo> detect(DimeGeoDetector& d, const std::string& query) {
  TeraScanGraph* g = d.lookup(query.c_str(), DastOptions::DETECT, ZodReporter::null());
  EXPECT_NE(g, nullptr) << query;
  if (g == nullptr) return {};
  std::vector<Hypo> out = hypos(g, query);
  g->unref();
  return out;
}

// A detector built from the locations text (none for null).
std::unique_ptr<DimeGeoDetector> built(zod_test::TempDir& dir, const char* locations,
                                       ZodReporter* rep = ZodReporter::null()) {
  std::string path;
  if (locations != nullptr) {
    path = dir.next_file(".loc");
    zod_test::spit(path, locations);
  }
  auto d = std::make_unique<DimeGeoDetector>(nullptr, locations != nullptr ? path.c_str() : nullptr);
  EXPECT_EQ(d->make(nullptr, 0, rep, nullptr), 0);
  return d;
}

const char kPlaces[] =
    "Berlin|BERLIN\t13,52\n"
    "\n"
    "Paris\t+2,+48|2,49\n"
    "Hamburg\t10,53,7\n"
    "New York\t-74,40\n";

std::string section(const DimeGeoDetector& d) { return zod_test::image_of([&](ZodFile* f) { d.save(f); }); }

std::string with_magic(const DimeGeoDetector& d) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(d.magic());
    d.save(f);
  });
}

}  // namespace

// ---------------------------------------------------------------- written coordinates

TEST(GeoDetector, WrittenCoordinates) {
  zod_test::TempDir dir;
  auto d = built(dir, nullptr);
  struct {
    const char* query;
    std::vector<Hypo> want;
  } const cases[] = {
      {"meet at 12,34 today", {{"12,34", 255, 0, "12,34|12,34"}}},
      {"-5,+7", {{"-5,+7", 255, 0, "-5,+7|-5,+7"}}},
      {"12, 34", {}},
      {"no numbers here", {}},
      {"", {}},
      {"1,2 and 3,4", {{"1,2", 255, 0, "1,2|1,2"}, {"3,4", 255, 0, "3,4|3,4"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(*d, c.query), c.want) << c.query;
  EXPECT_EQ(d->lookup(nullptr, DastOptions::DETECT, nullptr), nullptr);
}

// ---------------------------------------------------------------- place names

TEST(GeoDetector, PlaceNames) {
  zod_test::TempDir dir;
  auto d = built(dir, kPlaces);
  struct {
    const char* query;
    std::vector<Hypo> want;
  } const cases[] = {
      {"meet in Berlin", {{"Berlin", 255, 0, "13,52|Berlin|Berlin"}}},
      {"Berlin", {{"Berlin", 255, 0, "13,52|Berlin|Berlin"}}},
      {"BERLIN", {{"BERLIN", 255, 0, "13,52|BERLIN|BERLIN"}}},
      // The first target of a name; '+' signs dropped.
      {"Paris", {{"Paris", 255, 0, "2,48|Paris|Paris"}}},
      // A third part of a target is cut.
      {"Hamburg", {{"Hamburg", 255, 0, "10,53|Hamburg|Hamburg"}}},
      {"to New York", {{"New York", 255, 0, "-74,40|New York|New York"}}},
      {"Berlin 3,4",
       {{"3,4", 255, 0, "3,4|3,4"}, {"Berlin", 255, 0, "13,52|Berlin|Berlin"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(*d, c.query), c.want) << c.query;
}

// Place names are found within two edits; the text keeps the name of the
// entry and the query's spelling.
TEST(GeoDetector, MisspelledPlaceNames) {
  zod_test::TempDir dir;
  auto d = built(dir, kPlaces);
  for (const char* q : {"Berlni", "Berln", "Berlinn"}) {
    const std::vector<Hypo> got = detect(*d, q);
    ASSERT_EQ(got.size(), 1u) << q;
    EXPECT_EQ(got[0].text, std::string("13,52|Berlin|") + q) << q;
    EXPECT_EQ(got[0].id, 0u);
    EXPECT_LT(got[0].quality, 255) << q;
    EXPECT_GE(got[0].quality, 210) << q;
  }
  EXPECT_TRUE(detect(*d, "Xyzzyq").empty());
}

TEST(GeoDetector, LocationsEntriesInLineOrder) {
  zod_test::TempDir dir;
  auto d = built(dir, "A|B\t1,2|3,4\nC\t5,6\n");
  ASSERT_EQ(d->translSources.numEntry, 6u);
  ASSERT_EQ(d->translStrings.numEntry, 6u);
  const char* const sources[] = {"", "A", "A", "B", "B", "C"};
  const char* const targets[] = {"", "1,2", "3,4", "1,2", "3,4", "5,6"};
  ZodAttach at;
  for (Large i = 0; i < 6; ++i) {
    EXPECT_STREQ(d->translSources.get_line(i, &at), sources[i]) << i;
    EXPECT_STREQ(d->translStrings.get_line(i, &at), targets[i]) << i;
  }
  // The translation reader lists the sources from entry 1 with their numbers.
  TranslationReader reader(&d->translSources, &d->translStrings);
  EXPECT_EQ(reader.get_estimate(), 6);
  for (int pass = 0; pass < 2; ++pass) {
    const char* s = nullptr;
    Large info = 0;
    VInt line = 0;
    for (Large i = 1; i < 6; ++i) {
      ASSERT_EQ(reader.get_line(&s, &info, &line), 1);
      EXPECT_STREQ(s, sources[i]);
      EXPECT_EQ(info, i);
    }
    EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
    EXPECT_EQ(reader.rewind(), 0);
  }
}

// A line without TAB, or with a target without ',', would have no second
// part: it is skipped with a warning naming it, and the lines after it
// number on.
TEST(GeoDetector, MalformedLocationLinesSkipped) {
  zod_test::TempDir dir;
  zod_test::CollectReporter rep;
  auto d = built(dir, "Rome 12,41\nOslo\t10|11,59\nBerlin\t13,52\nLima\t\n", &rep);
  EXPECT_TRUE(rep.has("Rome 12,41")) << rep.joined();
  EXPECT_TRUE(rep.has("Oslo")) << rep.joined();
  EXPECT_TRUE(rep.has("Lima")) << rep.joined();
  EXPECT_TRUE(rep.has("skipped")) << rep.joined();
  ASSERT_EQ(d->translSources.numEntry, 2u);
  EXPECT_EQ(detect(*d, "Berlin"), (std::vector<Hypo>{{"Berlin", 255, 0, "13,52|Berlin|Berlin"}}));
  EXPECT_TRUE(detect(*d, "Oslo").empty());
  EXPECT_TRUE(detect(*d, "Lima").empty());
  // A file of nothing usable builds a detector of written coordinates.
  auto empty = built(dir, "Rome\nOslo 1,2\n");
  EXPECT_EQ(detect(*empty, "Rome 1,2"), (std::vector<Hypo>{{"1,2", 255, 0, "1,2|1,2"}}));
}

TEST(GeoDetector, MissingLocationsFileIsNoFailure) {
  zod_test::TempDir dir;
  DimeGeoDetector d(nullptr, dir.file("absent.loc").c_str());
  EXPECT_EQ(d.make(nullptr, 0, ZodReporter::null(), nullptr), 0);
  EXPECT_EQ(detect(d, "Berlin 1,2"), (std::vector<Hypo>{{"1,2", 255, 0, "1,2|1,2"}}));
}

TEST(GeoDetector, ResolveTranslation) {
  zod_test::TempDir dir;
  auto d = built(dir, "Berlin\t13,52\nNowhere\t7,\n");
  ZodAttach at;
  EXPECT_STREQ(d->resolve_translation("x", "Berlin", 1, &at), "13,52|Berlin|Berlin");
  EXPECT_STREQ(d->resolve_translation("x", "Nowhere", 2, &at), "7,|Nowhere|Nowhere");
  // Entry 0 and entries beyond the table have no coordinate.
  EXPECT_STREQ(d->resolve_translation("kept", "q", 0, &at), "kept");
  EXPECT_STREQ(d->resolve_translation("kept", "q", 99, &at), "kept");
}

// ---------------------------------------------------------------- normaliser

TEST(GeoNormalize, Examples) {
  GeoNormalize n;
  ZodAttach at;
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"+13,+52", "13,52"}, {"13,52,7", "13,52"}, {"13,52", "13,52"}, {"-1,+2", "-1,2"},
      {"++1,2", "+1,2"},    {"13", ""},           {"", ""},           {",5", ",5"},
      {"7,", "7,"},
  };
  for (const auto& c : cases) EXPECT_STREQ(n.code(c.in, &at), c.out) << c.in;
  EXPECT_EQ(n.code(nullptr, &at), nullptr);
  EXPECT_EQ(n.code("1,2", nullptr), nullptr);
  // Never made from a description; a saved one comes back.
  EXPECT_EQ(n.make("GDNRM", nullptr), nullptr);
  std::unique_ptr<TeraTransform> fresh(n.make(nullptr, nullptr));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->magic(), magic_number("GDNRM"));
  const std::string image = zod_test::image_of([&](ZodFile* f) { n.magic_save(f); });
  EXPECT_EQ(image.size(), 4u);
  zod_test::Loaded in(zod_test::BUFFER, "", image);
  std::unique_ptr<TeraTransform> back(TeraTransform::magic_read(&in.file));
  ASSERT_NE(back, nullptr);
  EXPECT_NE(dynamic_cast<GeoNormalize*>(back.get()), nullptr);
  std::unique_ptr<TeraTransform> copied(n.copy());
  EXPECT_STREQ(copied->code("+1,+2", &at), "1,2");
}

// ---------------------------------------------------------------- saved section

TEST(GeoDetectorSection, HeadAndRoundTripInEveryReadMode) {
  zod_test::TempDir dir;
  auto d = built(dir, kPlaces);
  const std::string bytes = section(*d);
  int head[4];
  memcpy(head, bytes.data(), sizeof head);
  EXPECT_EQ(head[0], 0);
  EXPECT_EQ(head[1], 210);
  EXPECT_EQ(head[2], 255);
  EXPECT_EQ(head[3], 5);
  int name_len = 0;
  memcpy(&name_len, bytes.data() + 16, 4);
  EXPECT_EQ(name_len, (int)strlen(d->locationsFile) + 1);
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.file("geode"), bytes);
    ASSERT_TRUE(in.ok);
    DimeGeoDetector back(nullptr, nullptr);
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_TRUE(section(back) == bytes);
    EXPECT_STREQ(back.locationsFile, d->locationsFile);
    // Tables and automaton stay in a mapped image.
    EXPECT_EQ(back.translSources.fileMapped != 0, mode != zod_test::STREAM);
    EXPECT_EQ(back.translStrings.fileMapped != 0, mode != zod_test::STREAM);
    EXPECT_EQ(back.stringScanner.isMapped != 0, mode != zod_test::STREAM);
    for (const char* q : {"meet in Berlin at 1,2", "Berlni", "Paris -5,+7", "New York"})
      EXPECT_EQ(detect(back, q), detect(*d, q)) << q;
  }
  // Through the registry, as a base reads its detectors.
  for (const std::string& image : {with_magic(*d), with_magic(*built(dir, nullptr))}) {
    zod_test::Loaded in(zod_test::BUFFER, "", image);
    std::unique_ptr<DastDetectorInterface> back(MagicConstructor<DastDetectorInterface>::produce(in.file.get_int()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_TRUE(with_magic(*static_cast<DimeGeoDetector*>(back.get())) == image);
  }
}

TEST(GeoDetectorSection, DamagedSectionsFail) {
  zod_test::TempDir dir;
  auto d = built(dir, "Berlin\t13,52\n");
  const std::string bytes = section(*d);
  zod_test::ScopedCollect quiet;
  for (size_t cut = 0; cut < bytes.size(); cut += (cut < 64 ? 1 : 7)) {
    zod_test::Loaded in(zod_test::BUFFER, "", bytes.substr(0, cut));
    DimeGeoDetector back(nullptr, nullptr);
    EXPECT_EQ(back.read(&in.file), -1) << cut;
    // A refused section leaves a clean detector that still answers.
    EXPECT_EQ(back.translSources.numEntry, 0u);
    TeraScanGraph* g = back.lookup("Berlin 1,2", DastOptions::DETECT, nullptr);
    ASSERT_NE(g, nullptr);
    g->unref();
  }
  const struct {
    size_t at;
    int value;
  } damages[] = {{0, 1}, {4, 300}, {8, -1}, {12, -5}, {16, 1 << 30}, {16, -3}};
  for (const auto& dmg : damages) {
    std::string bad = bytes;
    memcpy(&bad[dmg.at], &dmg.value, 4);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    DimeGeoDetector back(nullptr, nullptr);
    EXPECT_EQ(back.read(&in.file), -1) << dmg.at << " " << dmg.value;
  }
}

// ---------------------------------------------------------------- configuration

TEST(GeoDetector, ReconfigureAndRegistry) {
  EXPECT_EQ(DimeGeoDetector_init(), 1);
  DimeGeoDetector a(nullptr, nullptr);
  DimeGeoDetector b(nullptr, nullptr);
  b.minValue = 220;
  b.maxDist = 40;
  b.numCands = 9;
  ASSERT_EQ(a.reconfigure(&b), 0);
  EXPECT_EQ(a.minValue, 220);
  EXPECT_EQ(a.maxDist, 40);
  EXPECT_EQ(a.numCands, 9);
  DimeRegexDetector other;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(a.reconfigure(&other), -1);
  EXPECT_EQ(a.minValue, 220);
  EXPECT_FALSE(a.is_parallelizable());
  EXPECT_STREQ(a.get_name(), "GEOMETRIC");
  EXPECT_NE(a.get_map(), nullptr);
  EXPECT_EQ(a.add_instant_item(12, "1,2", nullptr), 12);
  std::unique_ptr<DastDetectorInterface> made(MagicConstructor<DastDetectorInterface>::produce(magic_number("GEODE")));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<DimeGeoDetector*>(made.get()), nullptr);
  EXPECT_STREQ(made->get_name(), "GEOMETRIC");
  // Before make the pattern is not compiled: nothing is found, nothing fails.
  TeraScanGraph* g = made->lookup("1,2", DastOptions::DETECT, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(hypos(g, "1,2").empty());
  g->unref();
}

// ---------------------------------------------------------------- fuzz seeds

TEST(GeoDetectorSeeds, SeedsReadBack) {
  zod_test::TempDir dir;
  std::vector<std::string> seeds;
  for (const char* locations : {static_cast<const char*>(nullptr), kPlaces, "A|B|C\t1,2|+3,+4\n"}) {
    auto d = built(dir, locations);
    // A fixed name keeps the seeds the same from run to run.
    if (locations != nullptr) d->locationsFile = d->memAt.attach("places.loc");
    seeds.push_back(with_magic(*d));
  }
  for (const std::string& s : seeds) {
    zod_test::Loaded in(zod_test::BUFFER, "", s);
    std::unique_ptr<DastDetectorInterface> back(MagicConstructor<DastDetectorInterface>::produce(in.file.get_int()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  const std::string target = std::string(root) + "/dime_geo_detector";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
  // Locations files, offered to the target's build reader.
  zod_test::spit(target + "/locations-0", std::string("L") + kPlaces);
  zod_test::spit(target + "/locations-1", "LRome 12,41\nOslo\t10|11,59\nBerlin\t13,52\n");
}
