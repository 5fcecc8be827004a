// Detection through a base's detectors: resolved graphs checked against a
// plain reference that compares every query word with every value of every
// detector field, extra entries and their penalties, values too frequent to
// list, pattern detectors, re-evaluation, initials and the single-field entries.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_detector_resolve.h"
#include "kernel/dast/test/dast_detector_fixture.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"

namespace {

using namespace dast_detector_test;

class QuietDefault : public ZodReporter {
public:
  std::vector<std::string> text;
  QuietDefault() : previous(ZodReporter::use_default()) { set_as_default(); }
  ~QuietDefault() override { previous->set_as_default(); }
  int event_func(const char* t, const char*) override {
    text.push_back(t);
    return 0;
  }
  int report_func(const char* t) override {
    text.push_back(t);
    return 0;
  }

private:
  ZodReporter* previous;
};

const std::vector<std::string> kNames = {"last", "first", "city", "note"};
const std::vector<std::vector<std::string>> kValues = {
    {"smith", "jones", "brown", "miller", "baker", "mills", "smitty"},
    {"anna", "bob", "carl", "smith", "mila", "anne", "smyth"},
    {"berlin", "bonn", "kiel", "ulm", "baker", "bern"},
    {"alpha", "beta"},
};

// A base over kValues in `dir` with the strings files its detectors read.
DastBase* base_in(const zod_test::TempDir& dir) {
  for (size_t f = 0; f < kNames.size(); ++f)
    zod_test::spit(dir.file(kNames[f] + ".tera"), strings_file(kValues[f]));
  return word_base(dir.path(), kNames, kValues);
}

TestDetector* add_detector(DastBase* b, const char* name, std::vector<const char*> fields,
                           Mask reeval, const char* extra = nullptr,
                           std::vector<int> initials = {}) {
  initials.resize(fields.size());
  int i = b->get_num_detectors();
  EXPECT_EQ(b->assign_detector(name, DastBase::INDEX, extra, (int)fields.size(), fields.data(),
                               reeval, nullptr, nullptr, 0, initials.data()),
            0);
  TestDetector* impl = new TestDetector();
  b->configure_detector(i, impl);
  EXPECT_GE(b->make_detector(i, nullptr), 0);
  return impl;
}

// (from position, to position, field, id, quality, string)
typedef std::tuple<int, int, int, Large, int, std::string> Hit;

std::multiset<Hit> hits_of(const TeraScanGraph* g, bool with_strings) {
  std::multiset<Hit> out;
  for (int b = 0; b < g->get_num_nodes(); ++b) {
    for (const TeraScanEdge* e = g->get_node(b)->get_first_edge(); e; e = e->get_next()) {
      EXPECT_EQ(e->get_state(), 0);
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      int from = g->get_node(b)->get_char_position();
      int to = g->get_node(e->get_target())->get_char_position();
      for (TeraCandGroup* grp = r->get_first_group(); grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          const Large* ids = nullptr;
          int n = c->get(&ids);
          for (int i = 0; i < n && ids; ++i)
            out.emplace(from, to, e->get_origin(), ids[i], grp->candValue,
                        with_strings ? TeraCand::shown(c->get_string()) : "");
        }
    }
  }
  return out;
}

std::string typo(std::mt19937& rng, const std::string& w) {
  std::string s = w;
  int edits = (int)(rng() % 4);  // 3 edits: beyond the detector's reach
  for (int k = 0; k < edits && !s.empty(); ++k) {
    size_t p = rng() % s.size();
    switch (rng() % 3) {
      case 0: s[p] = (char)('a' + rng() % 26); break;
      case 1: s.erase(p, 1); break;
      default: s.insert(p, 1, (char)('a' + rng() % 26)); break;
    }
  }
  return s.empty() ? "x" : s;
}

// Every query word against every value of every searched detector field.
std::multiset<Hit> reference(const std::string& query, const std::vector<int>& fields,
                             Mask search, Mask reeval) {
  std::multiset<Hit> out;
  std::vector<Word> words = split_words(query);
  for (size_t i = 0; i < words.size(); ++i) {
    int from = words[i].from;
    int to = i + 1 < words.size() ? words[i + 1].from : (int)query.size();
    for (int f : fields) {
      if (!((search >> f) & 1)) continue;
      for (size_t v = 0; v < kValues[f].size(); ++v) {
        int dq = detector_quality(words[i].text, kValues[f][v]);
        if (dq < 0) continue;
        bool re = (reeval >> f) & 1;
        std::string s = re ? kValues[f][v] + "|" + words[i].text : kValues[f][v];
        out.emplace(from, to, f, (Large)v + 1, re ? field_quality(words[i].text, kValues[f][v]) : dq,
                    s);
      }
    }
  }
  return out;
}

TEST(DetectorResolution, EveryWordAgainstEveryFieldValue) {
  std::mt19937 rng(22);
  for (Mask reeval : {(Mask)0, (Mask)2}) {
    zod_test::TempDir dir;
    DastBase* b = base_in(dir);
    add_detector(b, "people", {"last", "first"}, reeval);
    add_detector(b, "places", {"city"}, 0);
    std::vector<std::string> pool;
    for (const auto& vs : kValues)
      for (const std::string& v : vs) pool.push_back(v);
    for (int round = 0; round < 150; ++round) {
      std::string query;
      int n = 1 + (int)(rng() % 4);
      for (int w = 0; w < n; ++w) {
        if (w) query += ' ';
        query += rng() % 5 == 0 ? "qqqq" : typo(rng, pool[rng() % pool.size()]);
      }
      Mask search = 1 + rng() % 15;
      Mask initials = 0;
      TeraScanGraph* g = b->detector_detect(query.c_str(), search, DastOptions::FS_DETECT,
                                            &initials, nullptr);
      if (!(search & 7)) {
        EXPECT_EQ(g, nullptr) << query;
        continue;
      }
      ASSERT_NE(g, nullptr) << query;
      EXPECT_EQ(hits_of(g, true), reference(query, {0, 1, 2}, search, reeval))
          << query << " search " << search << " reeval " << reeval;
      g->unref();
    }
    b->destroy();
  }
}

TEST(DetectorResolution, ExtraEntriesLoseTheirPenalty) {
  struct Case {
    const char* line;
    int quality;  // of the always-hits candidate; 0: none
  } cases[] = {
      {"city\t20\tberlinx\n", 220},  // found at 240 (one edit)
      {"city\t240\tberlinx\n", 0},
      {"city\t250\tberlinx\n", 0},
      {"city\t0\tberlin\n", 255},
  };
  TeraCand* probe = TeraCand::create_always_hits_cand("");
  for (const Case& c : cases) {
    zod_test::TempDir dir;
    zod_test::spit(dir.file("extra"), c.line);
    DastBase* b = base_in(dir);
    add_detector(b, "places", {"city"}, 0, "extra");
    TeraScanGraph* g = b->detector_detect("berlin", 4, DastOptions::FS_DETECT, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    int found = 0;
    for (const TeraScanEdge* e = g->get_node(0)->get_first_edge(); e; e = e->get_next()) {
      EXPECT_EQ(e->get_origin(), 2);
      for (TeraCandGroup* grp = e->get_result()->get_first_group(); grp; grp = grp->nextGroup)
        for (TeraCand* cand = grp->candList; cand; cand = cand->nextCand)
          if (cand->infoArray == probe->infoArray && cand->entryNumber == probe->entryNumber)
            found = grp->candValue;
    }
    EXPECT_EQ(found, c.quality) << c.line;
    g->unref();
    b->destroy();
  }
  delete probe;
}

// A value too frequent to list is looked up again in every hit field; the
// detector's shortfall from 255 is taken off every quality, never below 0
// (a weak field hit must not wrap into a strong one).
TEST(DetectorResolution, FrequentValuesAreLookedUpInEveryField) {
  struct Case {
    int detector_quality;
    int step;  // the field method's loss per edit
  } cases[] = {{250, 10}, {130, 70}};
  for (const Case& c : cases) {
    zod_test::TempDir dir;
    DastBase* b = base_in(dir);
    TestDetector* impl = add_detector(b, "people", {"last", "first"}, 0);
    impl->frequent = {"smith"};
    impl->frequentQuality = c.detector_quality;
    for (int f : {0, 1}) static_cast<WordMethod*>(b->get_method(f))->step = c.step;
    TeraScanGraph* g = b->detector_detect("smith", 3, DastOptions::FS_DETECT, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    std::multiset<Hit> want;
    for (int f : {0, 1})
      for (size_t v = 0; v < kValues[f].size(); ++v) {
        int d = edit_distance("smith", kValues[f][v]);
        if (d > 2) continue;
        int q = std::max(0, 255 - c.step * d - (255 - c.detector_quality));
        want.emplace(0, 5, f, (Large)v + 1, q, kValues[f][v] + "|smith");
      }
    std::multiset<Hit> got = hits_of(g, true);
    EXPECT_EQ(got, want) << c.detector_quality;
    for (const Hit& h : got) EXPECT_LE(std::get<4>(h), c.detector_quality);
    g->unref();
    b->destroy();
  }
}

TEST(DetectorResolution, QualityDifferenceNeverWraps) {
  EXPECT_EQ(DetectorResolve::lower_quality(230, 5), 225);
  EXPECT_EQ(DetectorResolve::lower_quality(235, 245), 0);
  EXPECT_EQ(DetectorResolve::lower_quality(0, 255), 0);
  EXPECT_EQ(DetectorResolve::lower_quality(255, 0), 255);
}

// A pattern detector's hits name detector fields; the entry's own text is
// looked up in the field and every group kept.
TEST(DetectorResolution, PatternHitsAreLookedUpInTheirField) {
  zod_test::TempDir dir;
  DastBase* b = base_in(dir);
  const char* fields[] = {"street", "last"};
  ASSERT_EQ(b->assign_detector("pat", DastBase::REGEXP, nullptr, 2, fields, 0, nullptr, nullptr, 0,
                               nullptr),
            0);
  TestDetector* impl = new TestDetector();
  impl->entries = {{"mill", 1}, {"brwn", 0}};
  impl->maxDistance = 0;
  b->get_detector(0)->configure_pattern(impl);
  TeraScanGraph* g = b->detector_detect("mill brwn", 1, DastOptions::FS_DETECT, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  std::multiset<Hit> want;
  for (size_t v = 0; v < kValues[0].size(); ++v) {
    int d = edit_distance("mill", kValues[0][v]);
    if (d <= 2) want.emplace(0, 5, 0, (Large)v + 1, 255 - 10 * d, kValues[0][v] + "|mill");
  }
  EXPECT_EQ(hits_of(g, true), want);  // "brwn" names a field the base lacks
  g->unref();
  b->destroy();
}

TEST(DetectorResolution, InitialsOfEveryApplicableDetectorAccumulate) {
  zod_test::TempDir dir;
  DastBase* b = base_in(dir);
  add_detector(b, "people", {"last", "first"}, 0, nullptr, {0, 1});
  add_detector(b, "places", {"city"}, 0, nullptr, {1});
  Mask initials = (Mask)1 << 30;
  TeraScanGraph* g = b->detector_detect("anna kiel", 7, DastOptions::FS_DETECT, &initials, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(initials, ((Mask)1 << 30) | 2 | 4);
  g->unref();
  initials = 0;
  g = b->detector_detect("anna kiel", 1, DastOptions::FS_DETECT, &initials, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(initials, 0u);  // only fields searched for count
  g->unref();
  EXPECT_EQ(b->detector_detect("anna", 8, DastOptions::FS_DETECT, &initials, nullptr), nullptr);
  b->destroy();
}

TEST(DetectorResolution, IndexesAndMissingGraphsAnswerNull) {
  zod_test::TempDir dir;
  DastBase* b = base_in(dir);
  add_detector(b, "people", {"last", "first"}, 0);
  QuietDefault quiet;
  Mask initials = 0;
  for (int d : {-1, 1, 64})
    EXPECT_EQ(b->detector_resolve(d, "x", 3, DastOptions::FS_DETECT, &initials, nullptr), nullptr);
  // A detector without graph ends the whole detection.
  EXPECT_EQ(b->detector_detect(nullptr, 3, DastOptions::FS_DETECT, &initials, nullptr), nullptr);
  for (int f : {-1, 4, 64}) {
    EXPECT_EQ(b->field_detect(f, "x", DastOptions::FS_DETECT, nullptr), nullptr);
    EXPECT_EQ(b->single_detect(f, "x", DastOptions::FS_DETECT, nullptr), nullptr);
  }
  // A field a detector covers is detected through the detector only.
  EXPECT_EQ(b->field_detect(0, "smith", DastOptions::FS_DETECT, nullptr), nullptr);
  TeraScanGraph* g = b->field_detect(3, "alpha", DastOptions::FS_DETECT, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(hits_of(g, false).size(), 1u);
  g->unref();
  b->destroy();
}

TEST(DetectorResolution, ReevaluatedFieldsScoreWithTheirOwnQuery) {
  zod_test::TempDir dir;
  DastBase* b = base_in(dir);
  add_detector(b, "people", {"last", "first"}, 2);
  TeraScanGraph* g = b->detector_detect("anne smith", 3, DastOptions::FS_COMPLETE, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  std::multiset<Hit> got = hits_of(g, true);
  EXPECT_EQ(got, reference("anne smith", {0, 1}, 3, 2));
  // The detector found "anna" at 240; the field's own measure gives 215.
  EXPECT_EQ(got.count(Hit(0, 5, 1, 1, 215, "anna|anne")), 1u);
  g->unref();
  b->destroy();
}

}  // namespace
