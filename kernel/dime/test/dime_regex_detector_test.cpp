// The regular-expression detector: worked examples as table tests, the
// warnings of refused expressions, the search loops on matches that do not
// advance, PCRE's limits on a 100,000-byte query, matches against a plain
// reference (std::regex), the saved section "REGXD" byte for byte in every
// load mode, damaged sections, the registry, word preparation and lookups
// from several threads. Also replays fuzz/corpus/dime_regex_detector and, with
// ZANDREL_WRITE_SEEDS naming the corpus root, writes its seeds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_detector.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using zod_test::CollectReporter;

// One candidate of a lookup graph: span, quality, id and string.
struct Hit {
  int from;  // byte positions of the edge's nodes
  int to;
  int quality;
  Large id;
  std::string text;
  bool operator==(const Hit& o) const {
    return std::tie(from, to, quality, id, text) == std::tie(o.from, o.to, o.quality, o.id, o.text);
  }
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << "[" << h.from << "," << h.to << ") q" << h.quality << " id" << h.id << " '" << h.text
            << "'";
}

struct GraphView {
  std::vector<int> positions;  // of the nodes
  std::vector<Hit> hits;       // edges in node order, candidates by id
  int edges = 0;
};

GraphView view(TeraScanGraph* g) {
  GraphView v;
  for (int i = 0; i < g->get_num_nodes(); ++i) v.positions.push_back(g->get_node(i)->get_char_position());
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      ++v.edges;
      std::vector<Hit> on_edge;
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          on_edge.push_back({v.positions[(size_t)i], v.positions[(size_t)e->get_target()],
                             grp->candValue, c->infoValue, c->repString});
      std::sort(on_edge.begin(), on_edge.end(), [](const Hit& a, const Hit& b) { return a.id < b.id; });
      v.hits.insert(v.hits.end(), on_edge.begin(), on_edge.end());
    }
  return v;
}

GraphView look(DimeRegexDetector& d, const std::string& query) {
  TeraScanGraph* g = d.lookup(query.c_str(), DastOptions::DETECT, nullptr);
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return {};
  EXPECT_TRUE(g->has_char_positions());
  EXPECT_STREQ(g->get_orig_query(), query.c_str());
  GraphView v = view(g);
  g->unref();
  return v;
}

std::unique_ptr<DimeRegexDetector> made(const std::vector<const char*>& patterns,
                                        const std::vector<int>& penalties,
                                        const std::vector<const char*>& trafos = {}) {
  auto d = std::make_unique<DimeRegexDetector>((int)patterns.size(), patterns.data(), penalties.data(),
                                               trafos.empty() ? nullptr : trafos.data());
  EXPECT_EQ(d->make(nullptr, 0, nullptr, nullptr), 0);
  return d;
}

// ---------------------------------------------------------------- worked examples

struct Example {
  const char* name;
  std::vector<const char*> patterns;
  std::vector<int> penalties;
  const char* query;
  std::vector<int> positions;
  int edges;
  std::vector<Hit> hits;
};

TEST(DimeRegexDetector, WorkedExamples) {
  const std::vector<Example> examples = {
      {"group on the first digits", {"(\\d+)-\\d+"}, {0}, "ab12-34cd", {0, 2, 4, 9}, 1,
       {{2, 4, 255, 0, "12|12"}}},
      {"two expressions on one span", {"\\d+", "[0-9]+"}, {0, 10}, "x 123 y", {0, 2, 5, 7}, 1,
       {{2, 5, 255, 0, "123|123"}, {2, 5, 245, 1, "123|123"}}},
      {"penalty 0", {"abc"}, {0}, "zabcz", {0, 1, 4, 5}, 1, {{1, 4, 255, 0, "abc|abc"}}},
      {"penalty 200 leaves an empty edge", {"abc"}, {200}, "zabcz", {0, 1, 4, 5}, 1, {}},
      {"penalty 127 still passes", {"abc"}, {127}, "abc", {0, 3}, 1, {{0, 3, 128, 0, "abc|abc"}}},
      {"no match", {"\\d+"}, {0}, "no digits", {0, 9}, 0, {}},
      {"matches left to right", {"\\d+"}, {5}, "1 22 333", {0, 1, 2, 4, 5, 8}, 3,
       {{0, 1, 250, 0, "1|1"}, {2, 4, 250, 0, "22|22"}, {5, 8, 250, 0, "333|333"}}},
      {"case-sensitive, bytes", {"ab"}, {0}, "AB ab", {0, 3, 5}, 1, {{3, 5, 255, 0, "ab|ab"}}},
      {"empty query", {"a"}, {0}, "", {0}, 0, {}},
  };
  for (const Example& ex : examples) {
    SCOPED_TRACE(ex.name);
    auto d = made(ex.patterns, ex.penalties);
    GraphView v = look(*d, ex.query);
    EXPECT_EQ(v.positions, ex.positions);
    EXPECT_EQ(v.edges, ex.edges);
    EXPECT_EQ(v.hits, ex.hits);
  }
}

TEST(DimeRegexDetector, TransformationCodesTheMatch) {
  auto d = made({"[a-z]+"}, {0}, {"USE_PREFIX_3"});
  ASSERT_NE(d->regexpStructs[0]->trafoObj, nullptr);
  ZodAttach at;
  std::string coded = d->regexpStructs[0]->trafoObj->code("street", &at);
  GraphView v = look(*d, "12 street");
  ASSERT_EQ(v.hits.size(), 1u);
  EXPECT_EQ(v.hits[0].text, coded + "|street");
}

struct DetectCase {
  const char* regex;
  const char* input;
  const char* expected;  // null: none
};

TEST(DimeRegexDetector, DetectStringTable) {
  const DetectCase cases[] = {
      {"\\d+", "a1b22c333d", "1|22|333"},
      {"\\d+", "no digits here", nullptr},
      {"(\\d+)x", "12x 3y 45x", "12|45"},
      {"\\d+", "", nullptr},
      // Empty matches are found (no PCRE_NOTEMPTY here) and step on by one.
      {"\\d*", "a1", "|1"},
      {"(", "abc", nullptr},
      {"(a)(b)", "ab", nullptr},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.regex);
    ZodAttach at;
    zod_test::ScopedCollect quiet;
    char* got = DimeRegexDetector::detect_string(c.regex, c.input, &at);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.expected);
    }
  }
}

// ---------------------------------------------------------------- refused expressions

TEST(DimeRegexDetector, TwoGroupsRefusedAtBuildWithTheWarning) {
  const char* patterns[] = {"\\d+", "(\\d+)-(\\d+)"};
  int penalties[] = {0, 0};
  DimeRegexDetector d(2, patterns, penalties, nullptr);
  zod_test::ScopedCollect quiet;
  CollectReporter rep;
  EXPECT_EQ(d.make(nullptr, 0, &rep, nullptr), -1);
  ASSERT_FALSE(rep.texts.empty());
  EXPECT_EQ(rep.texts[0],
            "Expected at most one capturing group in regular expression '(\\d+)-(\\d+)' but found 2");
}

TEST(DimeRegexDetector, UnparsableExpressionWarns) {
  CollectReporter rep;
  EXPECT_EQ(DimeRegexDetector::compile_regex("ab(c", 0, &rep), nullptr);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0], "Could not parse regular expression 'ab(c': 'missing )' at character 4");
  EXPECT_EQ(DimeRegexDetector::compile_regex(nullptr, 0, &rep), nullptr);
  EXPECT_EQ(rep.texts.size(), 1u);
}

TEST(DimeRegexDetector, UnknownTransformationFailsTheBuild) {
  zod_test::ScopedCollect quiet;
  const char* patterns[] = {"a"};
  int penalties[] = {0};
  const char* trafos[] = {"NO_SUCH_TRANSFORMATION_X"};
  DimeRegexDetector d(1, patterns, penalties, trafos);
  EXPECT_EQ(d.make(nullptr, 0, nullptr, nullptr), -1);
}

TEST(DimeRegexDetector, UncompiledEntryFindsNothing) {
  const char* patterns[] = {"a"};
  int penalties[] = {0};
  DimeRegexDetector d(1, patterns, penalties, nullptr);
  GraphView v = look(d, "aaa");  // no make: nothing compiled
  EXPECT_EQ(v.positions, (std::vector<int>{0, 3}));
  EXPECT_EQ(v.edges, 0);
}

// ---------------------------------------------------------------- loops that must end

TEST(DimeRegexDetector, GroupEndingAtTheStartStepsOn) {
  // The group lies before the search's start: continuing from its end would
  // find the same match again without end.
  auto d = made({"(?<=(a))b", "(x*)y"}, {0, 0});
  GraphView v = look(*d, "ab yy");
  EXPECT_EQ(v.hits, (std::vector<Hit>{{0, 1, 255, 0, "a|a"}}));
  ZodAttach at;
  EXPECT_STREQ(DimeRegexDetector::detect_string("(?<=(a))b", "abab", &at), "a|a");
  EXPECT_STREQ(DimeRegexDetector::detect_string("(?=(\\d))", "1a2", &at), "1|2");
}

// The 100,000-byte queries end cleanly, within seconds, on patterns that
// backtrack exponentially, recurse per character or scan quadratically.
TEST(DimeRegexDetector, LongQueryEndsUnderTheLimits) {
  const std::string as(100000, 'a');
  const std::string digits(100000, '7');
  struct Case {
    const char* regex;
    const std::string* query;
  };
  const Case cases[] = {{"(a+)+b", &as}, {"(?:a|b)*c", &as}, {"(a|b)*c", &as}, {"\\d+-\\d+", &digits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regex);
    auto start = std::chrono::steady_clock::now();
    auto d = made({c.regex}, {0});
    GraphView v = look(*d, *c.query);
    EXPECT_EQ(v.edges, 0);
    EXPECT_EQ(v.positions, (std::vector<int>{0, 100000}));
    ZodAttach at;
    EXPECT_EQ(DimeRegexDetector::detect_string(c.regex, c.query->c_str(), &at), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Each start position in the run of digits backtracks over the whole run:
  // the steps of all searches together are bounded, not those of each one.
  const std::string house_numbers = std::string(100000, '1') + "a1";
  auto premise = made({R"(\d+\s?(?:(?:\p{L}\s?(?:-\s?\p{L})?)|(?:-\s?\d+))?(?=[^0-9\p{L}]|$))"}, {0});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(look(*premise, house_numbers).edges, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // A pattern that matches everywhere still finds every match.
  std::string spaced;
  for (int i = 0; i < 50000; ++i) spaced += (i % 2 ? "b " : "a ");
  auto d = made({"a"}, {0});
  GraphView v = look(*d, spaced);
  EXPECT_EQ(v.edges, 25000);
}

// ---------------------------------------------------------------- reference

// The matches std::regex finds, leftmost first, each search starting at the
// end of the last match (of its group when it has one).
std::vector<std::pair<int, int>> reference(const std::string& pattern, const std::string& query) {
  std::regex re(pattern);
  std::vector<std::pair<int, int>> out;
  size_t start = 0;
  while (start < query.size()) {
    std::smatch m;
    if (!std::regex_search(query.cbegin() + (long)start, query.cend(), m, re)) break;
    size_t g = m.size() > 1 && m[1].matched ? 1 : 0;
    int from = (int)(start + (size_t)m.position(g));
    int to = from + (int)m.length(g);
    if (to > from) out.emplace_back(from, to);
    start = (size_t)to > start ? (size_t)to : start + 1;
  }
  return out;
}

TEST(DimeRegexDetector, MatchesAgreeWithPlainReference) {
  const char* patterns[] = {"[ab]+c", "(\\d+)x", "a[0-9]*b", "c+", "(b)a"};
  std::mt19937 rng(41);
  const std::string alphabet = "abcx01 ";
  for (int round = 0; round < 300; ++round) {
    std::string q;
    int len = (int)(rng() % 30);
    for (int i = 0; i < len; ++i) q += alphabet[rng() % alphabet.size()];
    for (int p = 0; p < 5; ++p) {
      SCOPED_TRACE(std::string(patterns[p]) + " on '" + q + "'");
      auto d = made({patterns[p]}, {0});
      std::vector<std::pair<int, int>> got;
      for (const Hit& h : look(*d, q).hits) got.emplace_back(h.from, h.to);
      EXPECT_EQ(got, reference(patterns[p], q));
    }
  }
}

// ---------------------------------------------------------------- saved form

std::unique_ptr<DimeRegexDetector> sample_detector() {
  return made({"(\\d+)-\\d+", "[a-z]+", "x"}, {0, 30, 200}, {nullptr, "USE_PREFIX_3", ""});
}

std::string image(const DimeRegexDetector& d) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(d.save(f), 0); });
}

TEST(DimeRegexDetector, SavedFormByteForByteInEveryLoadMode) {
  zod_test::TempDir dir;
  std::vector<std::unique_ptr<DimeRegexDetector>> detectors;
  detectors.push_back(sample_detector());
  detectors.push_back(made({}, {}));
  for (const auto& d : detectors) {
    const std::string path = dir.path() + "/regxd";
    const std::string bytes = zod_test::save_image(path, [&](ZodFile* f) { EXPECT_EQ(d->save(f), 0); });
    // detectorOptions, numRegex, compileOptions lead the section.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(*(const int*)(bytes.data() + 4), d->numRegex);
    for (zod_test::Mode mode : zod_test::kModes) {
      SCOPED_TRACE(zod_test::mode_name(mode));
      zod_test::Loaded in(mode, path, bytes);
      ASSERT_TRUE(in.ok);
      DimeRegexDetector back;
      ASSERT_EQ(back.read(&in.file), 0);
      EXPECT_TRUE(in.file.is_fully_read());
      for (int i = 0; i < back.numRegex; ++i) {
        // Texts are copies: a mapping may go before the detector.
        if (mode == zod_test::MAPPED) {
          EXPECT_FALSE(in.inside(back.regexpStructs[i]->regexString));
        }
        EXPECT_NE(back.regexpStructs[i]->regEx, nullptr);
      }
      EXPECT_EQ(image(back), bytes);
      for (const char* q : {"ab12-34cd x", "street 1-2", ""}) {
        GraphView a = look(*d, q);
        GraphView b = look(back, q);
        EXPECT_EQ(a.positions, b.positions);
        EXPECT_EQ(a.hits, b.hits);
      }
    }
  }
}

TEST(DimeRegexDetector, DamagedSectionsAreRefused) {
  zod_test::ScopedCollect quiet;
  const std::string good = image(*sample_detector());
  auto refused = [](const std::string& bytes) {
    std::vector<Mask> buf(bytes.size() / 8 + 1);
    memcpy(buf.data(), bytes.data(), bytes.size());
    ZodFile f;
    EXPECT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
    DimeRegexDetector d;
    bool no = d.read(&f) < 0;
    EXPECT_EQ(d.numRegex, no ? 0 : d.numRegex);
    return no;
  };
  EXPECT_FALSE(refused(good));
  for (size_t cut = 0; cut < good.size(); cut += 4) EXPECT_TRUE(refused(good.substr(0, cut))) << cut;
  std::string big_count = good;
  *(int*)(big_count.data() + 4) = 1 << 30;
  EXPECT_TRUE(refused(big_count));
  std::string negative = good;
  *(int*)(negative.data() + 4) = -1;
  EXPECT_TRUE(refused(negative));
  // An expression that no longer compiles: "(\d+)-\d+" becomes "(\d+(-\d+".
  std::string broken = good;
  size_t at = broken.find("(\\d+)-");
  ASSERT_NE(at, std::string::npos);
  broken[at + 4] = '(';
  EXPECT_TRUE(refused(broken));
  // A candidate id that is not the entry's position.
  auto d = made({"a"}, {0});
  std::string ids = image(*d);
  *(int*)(ids.data() + ids.size() - 8) = 5;  // hitInfo, before the transformation flag
  EXPECT_TRUE(refused(ids));
}

// ---------------------------------------------------------------- registry, words, threads

TEST(DimeRegexDetector, RegisteredUnderItsMagicAndName) {
  EXPECT_EQ(DimeRegexDetector_init(), 1);
  std::unique_ptr<DastDetectorInterface> d(
      MagicConstructor<DastDetectorInterface>::produce(magic_number("REGXD")));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->get_name(), "REGEXP");
  EXPECT_TRUE(d->is_parallelizable());
  EXPECT_EQ(d->get_map(), nullptr);
  EXPECT_EQ(d->reconfigure(static_cast<DastDetectorInterface*>(nullptr)), 0);
  EXPECT_EQ(d->add_instant_item(17, "x", nullptr), 17u);
  std::unique_ptr<DastDetectorInterface> by_name(MagicConstructor<DastDetectorInterface>::create("regexp"));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->magic(), magic_number("REGXD"));
}

TEST(DimeRegexDetector, InitAndClean) {
  DimeRegexDetector d;
  const char* patterns[] = {"\\d+", "b"};
  int penalties[] = {0, 9};
  EXPECT_EQ(d.init(2, patterns, penalties, nullptr), 0);
  EXPECT_EQ(d.numRegex, 2);
  EXPECT_EQ(d.regexpStructs[1]->hitInfo, 1u);
  EXPECT_EQ(d.regexpStructs[1]->detectPenalty, 9);
  EXPECT_EQ(d.regexpStructs[0]->trafoString, nullptr);
  EXPECT_EQ(d.make(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(look(d, "b1").hits.size(), 2u);
  EXPECT_EQ(d.clean(), 0);
  EXPECT_EQ(d.numRegex, 0);
  zod_test::ScopedCollect quiet;
  const char* with_null[] = {"a", nullptr};
  EXPECT_EQ(d.init(2, with_null, penalties, nullptr), -1);
  EXPECT_EQ(d.init(-1, patterns, penalties, nullptr), -1);
  EXPECT_EQ(d.lookup(nullptr, DastOptions::DETECT, nullptr), nullptr);
}

TEST(DimeRegexDetector, PrepareDetectSplitsAtBlanks) {
  char query[] = "ab  cd e";
  TeraScanGraph g(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr, 128, 10,
                  255, -1);
  ZodAttach at;
  int n = 0;
  int* word_of = DimeRegexDetector::prepare_detect(&g, &n, query, 8, &at);
  ASSERT_NE(word_of, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(word_of, word_of + 9), (std::vector<int>{0, 0, 1, 1, 1, 1, 2, 2, 3}));
  EXPECT_STREQ(query, "ab");
  EXPECT_STREQ(query + 4, "cd");
  EXPECT_STREQ(query + 7, "e");
  ASSERT_EQ(g.get_num_nodes(), 4);
  std::vector<std::string> words;
  for (int k = 0; k < 3; ++k) {
    TeraScanGraph::Edge* e = g.get_node(k)->get_first_edge();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_target(), k + 1);
    words.push_back(e->get_query());
  }
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd", "e"}));
  // Without option bit 1 the nodes stay without edges.
  char other[] = "x y";
  TeraScanGraph plain(0, nullptr, 128, 10, 255, -1);
  ASSERT_NE(DimeRegexDetector::prepare_detect(&plain, &n, other, 3, &at), nullptr);
  EXPECT_EQ(plain.get_num_nodes(), 3);
  EXPECT_EQ(plain.get_node(0)->get_first_edge(), nullptr);
}

TEST(DimeRegexDetector, EightThreadsAnswerAsOne) {
  auto d = sample_detector();
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back("road " + std::to_string(i) + "-" + std::to_string(i * 7) + " x");
  std::vector<std::vector<Hit>> expected;
  for (const std::string& q : queries) expected.push_back(look(*d, q).hits);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < queries.size(); ++i) {
          TeraScanGraph* g = d->lookup(queries[i].c_str(), DastOptions::DETECT, nullptr);
          if (view(g).hits != expected[i]) ++mismatches[(size_t)t];
          g->unref();
        }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(DimeRegexDetector, PenaltiesFromAnyIntGiveQualitiesInRange) {
  auto d = made({"a", "b", "c"}, {INT_MIN, -5, INT_MAX});
  GraphView v = look(*d, "abc");
  EXPECT_EQ(v.edges, 3);
  EXPECT_EQ(v.hits, (std::vector<Hit>{{0, 1, 255, 0, "a|a"}, {1, 2, 255, 1, "b|b"}}));
}

TEST(DimeRegexDetector, MatchEndingBeforeItsStart) {
  // \K in a look-ahead moves the start past the end: no span, no text.
  auto d = made({"(?=ab\\K)"}, {0});
  GraphView v = look(*d, "xabab");
  EXPECT_EQ(v.edges, 0);
  ZodAttach at;
  char* got = DimeRegexDetector::detect_string("(?=ab\\K)", "xabab", &at);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "|");
}

// The detector as the internal pattern detector of a base's detector: made,
// looked up and saved inside the section "DTCT1", re-created from its magic.
TEST(DimeRegexDetector, ServesAsPatternDetectorOfABase) {
  zod_test::TempDir dir;
  DastDetector det("numbers", 2, 0, nullptr, DastDetector::NO_FIELD_DATA);
  const char* names[] = {"house", "zip"};
  int ids[] = {0, 1};
  ASSERT_EQ(det.assign_pattern(names, ids, 2), 0);
  const char* patterns[] = {"\\d+[a-z]?", "\\d{5}"};
  int penalties[] = {0, 0};
  det.configure_pattern(new DimeRegexDetector(2, patterns, penalties, nullptr));
  ASSERT_GE(det.make(dir.file("stem").c_str(), nullptr, dir.path().c_str()), 0);
  TeraScanGraph* g = det.lookup("Main 12a 10115", DastOptions::DETECT, nullptr);
  ASSERT_NE(g, nullptr);
  GraphView before = view(g);
  g->unref();
  EXPECT_EQ(before.hits, (std::vector<Hit>{{5, 8, 255, 0, "12a|12a"},
                                           {9, 14, 255, 0, "10115|10115"},
                                           {9, 14, 255, 1, "10115|10115"}}));
  std::vector<char> buf((size_t)det.size() + 8);
  VInt n = det.collect(buf.data(), buf.size());
  ASSERT_GT(n, 0);
  DastDetector back;
  ASSERT_EQ(back.read_with_magic(buf.data(), n), 0);
  ASSERT_NE(dynamic_cast<DimeRegexDetector*>(back.get_interface()), nullptr);
  g = back.lookup("Main 12a 10115", DastOptions::DETECT, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(view(g).hits, before.hits);
  g->unref();
}

// ---------------------------------------------------------------- fuzz seeds

TEST(DimeRegexDetector, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  const int magic = magic_number("REGXD");
  auto with_magic = [&](const DimeRegexDetector& d) {
    return zod_test::image_of([&](ZodFile* f) {
      f->put_int(magic);
      d.save(f);
    });
  };
  seeds.push_back(with_magic(*sample_detector()));
  seeds.push_back(with_magic(*made({}, {})));
  seeds.push_back(with_magic(*made({"(\\d+)x", "(?<=(a))b", "[0-9]+[a-z]?"}, {5, 0, 100})));
  for (const std::string& s : seeds) {
    std::vector<Mask> buf(s.size() / 8 + 1);
    memcpy(buf.data(), s.data(), s.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)s.size()), 0);
    std::unique_ptr<DastDetectorInterface> back(MagicConstructor<DastDetectorInterface>::produce(in.get_int()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->read(&in), 0);
    EXPECT_TRUE(in.is_fully_read());
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_regex_detector";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
