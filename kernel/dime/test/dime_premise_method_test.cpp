// The PREMISE field method: the house-number comparison's worked numbers,
// the comparison against a plain reference of its penalty tables on
// generated house numbers, the bit-parallel LCS against a dynamic-programming
// reference (also beyond 64 bytes), numbers beyond int, long queries,
// detection in text, the saved section byte for byte through every way of
// reading, and a premise field of a real base.
#include "kernel/dime/dime_premise_method.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace {

std::unique_ptr<DimePremiseMethod> build(const char* recall_opts = "") {
  auto m = std::make_unique<DimePremiseMethod>();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  EXPECT_EQ(m->make(nullptr, 0, ZodReporter::null(), nullptr), DastBaseMethod::CANNOT_STORE_STRINGS);
  return m;
}

int score(DimePremiseMethod* m, DastOptions::Call mode, const char* query, const char* ref) {
  std::unique_ptr<TeraQuery> q(m->eval(mode, query, ZodReporter::null()));
  EXPECT_NE(q, nullptr);
  return q ? q->compare(ref) : -1;
}

// ---------------------------------------------------------------- worked numbers

struct ScoreRow {
  const char* options;
  DastOptions::Call mode;
  const char* query;
  const char* ref;
  int quality;
};

const ScoreRow kScoreRows[] = {
    {"", DastOptions::APPROX, "12", "10-20", 255},
    {"", DastOptions::APPROX, "12", "11-21", 225},
    {"", DastOptions::APPROX, "12a", "12 A", 255},
    {"", DastOptions::APPROX, "12", "12A", 235},
    {"", DastOptions::APPROX, "12A", "12B", 205},
    {"", DastOptions::APPROX, "12", "10*20", 255},
    {"", DastOptions::APPROX, "10-20", "15", 195},
    {"", DastOptions::APPROX, "12", "13", 0},
    {"", DastOptions::APPROX, "13", "11%21", 255},
    {"", DastOptions::APPROX, "13", "10!20", 225},
    {"", DastOptions::APPROX, "12", "11%21", 225},
    {"", DastOptions::APPROX, "12-14", "10-20", 255},
    {"", DastOptions::APPROX, "9-14", "10-20", 255 - 60 - 30},
    {"", DastOptions::APPROX, "9-14", "11-21", 195},
    {"", DastOptions::APPROX, "30-40", "10-20", 0},
    {"", DastOptions::APPROX, "12 a", "12 a-c", 255},
    {"", DastOptions::APPROX, "12 d", "12 a-c", 205},
    {"", DastOptions::APPROX, "12 a-c", "12 b", 195},
    {"", DastOptions::APPROX, "12 a-c", "12 d", 205},
    {"", DastOptions::APPROX, "12 b-c", "12 a-d", 255},
    {"", DastOptions::APPROX, "12 b-e", "12 a-d", 195},
    {"", DastOptions::APPROX, "12 e-f", "12 a-d", 205},
    {"", DastOptions::APPROX, "12 rear", "12 rear", 255},
    {"", DastOptions::APPROX, "12 rear", "12 reer", 255 - 25},
    {"", DastOptions::APPROX, "12 rear", "12 front", 205},
    {"", DastOptions::APPROX, "12 rear", "12", 235},
    {"", DastOptions::APPROX, "rear", "rear", 255},
    {"", DastOptions::APPROX, "rear", "12", 0},
    {"", DastOptions::APPROX, "rear", "front", 255 - 100},
    {"-extension_penalty", DastOptions::APPROX, "12a", "10-20", 235},
    {"-extension_penalty", DastOptions::APPROX, "12a", "11-21", 255 - 30 - 20},
    {"-parity_fault 5", DastOptions::APPROX, "12", "11-21", 250},
    // Penalties at the ends of int: a bonus only raises, a penalty only
    // lowers, however they add up.
    {"-boundary_fault -2147483648", DastOptions::APPROX, "10-20", "15", 255},
    {"-boundary_fault 2147483647 -parity_fault 2147483647", DastOptions::APPROX, "9-14", "10-20", 0},
    {"-incorrect_extension -2147483648", DastOptions::APPROX, "rear", "front", 255},
    {"-incorrect_extension 2147483647", DastOptions::APPROX, "rear", "front", 0},
    // EXACT: every penalty is 255.
    {"", DastOptions::EXACT, "12", "12", 255},
    {"", DastOptions::EXACT, "12", "11-21", 0},
    {"", DastOptions::EXACT, "12", "12A", 0},
    {"", DastOptions::EXACT, "12A", "12B", 0},
    {"", DastOptions::EXACT, "10-20", "15", 0},
    {"", DastOptions::EXACT, "12a", "10-20", 0},
    {"", DastOptions::EXACT, "12 rear", "12 front", 0},
    {"-use_lcs", DastOptions::EXACT, "12 rear", "12 front", 0},
    // Halved penalties (same letter, one character of the extension apart)
    // score nothing either.
    {"", DastOptions::EXACT, "12 rear", "12 reat", 0},
    {"", DastOptions::EXACT, "12A rear", "12A reat", 0},
};

TEST(PremiseMethod, WorkedNumbers) {
  for (const ScoreRow& r : kScoreRows) {
    SCOPED_TRACE(std::string(r.options) + " " + DastOptions::get_call_string(r.mode) + " " +
                 r.query + " vs " + r.ref);
    auto m = build(r.options);
    EXPECT_EQ(score(m.get(), r.mode, r.query, r.ref), r.quality);
  }
}

TEST(PremiseMethod, NullAndEmpty) {
  auto m = build();
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "12", nullptr));
  EXPECT_EQ(q->compare((const char*)nullptr), 0);
  std::unique_ptr<TeraQuery> none(m->eval(DastOptions::APPROX, nullptr, nullptr));
  EXPECT_EQ(none->compare("12"), 0);
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, "", ""), 255);
}

// A number beyond int matches nothing, whatever it would wrap to.
TEST(PremiseMethod, NumbersBeyondIntMatchNothing) {
  auto m = build("-use_lcs");
  const char* big[] = {"4294967308", "99999999999999999999", "2147483648", "12-4294967308",
                       "-2147483649"};
  for (const char* b : big) {
    SCOPED_TRACE(b);
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, b, b), 0);
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, b, "12"), 0);
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, "12", b), 0);
  }
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, "2147483647", "2147483647"), 255);
}

// ---------------------------------------------------------------- display

TEST(PremiseMethod, DisplayShowsTheQueryForARange) {
  auto m = build("-display_minqual 200");
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "12", nullptr));
  ZodAttach at;
  EXPECT_STREQ(q->display("10-20", &at), "12");
  // Below the minimum (225 would pass; 0 does not).
  EXPECT_STREQ(q->display("13-13", &at), "13-13");
  EXPECT_STREQ(q->display("12", &at), "12");
  std::unique_ptr<TeraQuery> range(m->eval(DastOptions::APPROX, "12-14", nullptr));
  EXPECT_STREQ(range->display("10-20", &at), "10-20");
  auto strict = build("-display_minqual 230");
  std::unique_ptr<TeraQuery> s(strict->eval(DastOptions::APPROX, "12", nullptr));
  EXPECT_STREQ(s->display("11-21", &at), "11-21");
  EXPECT_STREQ(s->display("10-20", &at), "12");
}

// ---------------------------------------------------------------- plain reference

struct Plain {
  bool bad = false;
  long long from = 0, to = 0;
  int parity = 0;
  char letter = 0, last = 0;
  bool range = false;
  bool has_ext = false;
  std::string ext;
};

Plain plain_parse(const std::string& s) {
  Plain p;
  const char* begin = s.c_str();
  char* end = nullptr;
  long long v = strtoll(begin, &end, 10);
  size_t at = 0;
  if (end != begin) {
    if (v > 2147483647LL || v < -2147483648LL) p.bad = true;
    p.from = v;
    at = (size_t)(end - begin);
  }
  if (p.from > 0) p.parity = p.from % 2 ? 1 : 2;
  std::string rest;
  for (char c : s.substr(at))
    if (c != '.' && c != ' ') rest += (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto set_ext = [&p](const std::string& e) {
    p.has_ext = !e.empty();
    p.ext = e;
  };
  if (!rest.empty() && std::string("*!%-").find(rest[0]) != std::string::npos) {
    const char* r = rest.c_str() + 1;
    char* e = nullptr;
    long long to = strtoll(r, &e, 10);
    if (e != r && (to > 2147483647LL || to < -2147483648LL)) p.bad = true;
    if (e == r || to <= 0 || p.bad) {
      set_ext(rest);
      return p;
    }
    p.range = true;
    p.to = to;
    if (rest[0] == '*') p.parity = 3;
    if (rest[0] == '!') p.parity = 2;
    if (rest[0] == '%') p.parity = 1;
    set_ext(std::string(e));
    return p;
  }
  if (!rest.empty() && upper(rest[0])) {
    if (rest.size() == 1) {
      p.letter = rest[0];
    } else if ((rest[1] == '-' || rest[1] == '*') && rest.size() >= 3 && upper(rest[2])) {
      p.letter = rest[0];
      p.last = rest[2];
      set_ext(rest.substr(3));
    } else {
      set_ext(rest);
    }
    return p;
  }
  set_ext(rest);
  return p;
}

struct Pen {
  int missing, incorrect, boundary, parity;
  bool in_range;
};

int plain_ext(const Plain& q, const Plain& r, const Pen& o) {
  if (!q.has_ext && !r.has_ext) return 0;
  if (q.has_ext != r.has_ext) return o.missing;
  if (q.ext == r.ext) return 0;
  // One edit at the first difference.
  size_t i = 0;
  while (i < q.ext.size() && i < r.ext.size() && q.ext[i] == r.ext[i]) ++i;
  const std::string a = q.ext.substr(i), b = r.ext.substr(i);
  const bool one = (!a.empty() && a.substr(1) == b) || (!b.empty() && b.substr(1) == a) ||
                   (!a.empty() && !b.empty() && a.substr(1) == b.substr(1));
  return one ? o.incorrect / 2 : o.incorrect;
}

int plain_sec(const Plain& q, const Plain& r, const Pen& o) {
  const bool q_range = q.last != 0, r_range = r.last != 0;
  if (q.letter == 0) return r.letter == 0 ? plain_ext(q, r, o) : (q.has_ext ? o.incorrect : o.missing);
  if (!q_range) {
    if (r_range) return (q.letter >= r.letter && q.letter <= r.last) ? 0 : o.incorrect;
    if (r.letter == q.letter) return plain_ext(q, r, o) / 2;
    return (r.letter != 0 || q.has_ext) ? o.incorrect : o.missing;
  }
  if (r.letter == 0) return q.has_ext ? o.incorrect : o.missing;
  if (!r_range) return (r.letter >= q.letter && r.letter <= q.last) ? o.boundary : o.incorrect;
  if (q.last < r.letter || r.last < q.letter) return o.incorrect;
  return (r.letter <= q.letter && q.last <= r.last) ? 0 : o.boundary;
}

int plain_quality(const std::string& qs, const std::string& rs, const Pen& o) {
  const Plain q = plain_parse(qs), r = plain_parse(rs);
  if (q.bad || r.bad) return 0;
  int pen;
  const int par = (q.parity & r.parity) ? 0 : o.parity;
  if (q.from == 0) {
    pen = r.from != 0 ? 255 : 2 * plain_sec(q, r, o);
  } else if (!q.range && !r.range) {
    pen = q.from == r.from ? plain_sec(q, r, o) : 255;
  } else if (!q.range) {
    const bool ext = o.in_range && (q.letter != 0 || q.has_ext);
    pen = (q.from < r.from || q.from > r.to) ? 255 : par + (ext ? o.missing : 0);
  } else if (!r.range) {
    pen = (r.from < q.from || r.from > q.to) ? 255 : o.boundary;
  } else if (q.to < r.from || r.to < q.from) {
    pen = 255;
  } else {
    pen = (r.from <= q.from && q.to <= r.to) ? par : o.boundary + par;
  }
  return std::clamp(255 - pen, 0, 255);
}

std::string random_premise(std::mt19937* rng) {
  auto pick = [rng](int n) { return (int)((*rng)() % (unsigned)n); };
  std::string s;
  if (pick(8) != 0) s += std::to_string(1 + pick(16));
  if (pick(3) == 0) s += ' ';
  switch (pick(6)) {
  case 0: s += "-" + std::to_string(1 + pick(20)); break;
  case 1: s += std::string(1, "*!%"[pick(3)]) + std::to_string(1 + pick(20)); break;
  case 2: s += std::string(1, "abcAB"[pick(5)]); break;
  case 3: s += std::string(1, "abc"[pick(3)]) + (pick(2) ? "-" : "*") + "bcd"[pick(3)]; break;
  default: break;
  }
  if (pick(3) == 0) {
    const char* ext[] = {" rear", "x", "xy", "/2", ".", " a", "-", "yx"};
    s += ext[pick(8)];
  }
  return s;
}

TEST(PremiseMethod, MatchesThePlainReference) {
  std::mt19937 rng(41);
  const char* options[] = {"", "-extension_penalty -missing_extension 7 -incorrect_extension 91",
                           "-boundary_fault 13 -parity_fault 101"};
  const Pen pens[] = {{20, 50, 60, 30, false}, {7, 91, 60, 30, true}, {20, 50, 13, 101, false}};
  std::vector<std::string> values;
  for (int i = 0; i < 160; ++i) values.push_back(random_premise(&rng));
  for (size_t k = 0; k < 3; ++k) {
    auto m = build(options[k]);
    for (const std::string& qs : values) {
      std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, qs.c_str(), nullptr));
      for (const std::string& rs : values)
        ASSERT_EQ(q->compare(rs.c_str()), plain_quality(qs, rs, pens[k]))
            << "'" << qs << "' vs '" << rs << "' options " << options[k];
    }
  }
}

// ---------------------------------------------------------------- LCS

int dp_lcs(const std::string& a, const std::string& b) {
  std::vector<int> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

TEST(PremiseLcs, MatchesDynamicProgrammingAtEveryLength) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const size_t la = rng() % 200, lb = rng() % 200;
    std::string a, b;
    for (size_t i = 0; i < la; ++i) a += "ab1 -\xc3"[rng() % 6];
    for (size_t i = 0; i < lb; ++i) b += "ab1 -\xc3"[rng() % 6];
    TeraLCS l(a.c_str());
    ASSERT_EQ(l.length(), (int)la);
    ASSERT_EQ(l.lcs(b.c_str()), dp_lcs(a, b)) << a << " / " << b;
  }
  // Lengths at the word boundaries.
  for (size_t n : {63u, 64u, 65u, 127u, 128u, 129u}) {
    std::string a(n, 'x');
    TeraLCS l(a.c_str());
    EXPECT_EQ(l.lcs(a.c_str()), (int)n);
    EXPECT_EQ(l.lcs((a + a).c_str()), (int)n);
    EXPECT_EQ(l.lcs("y"), 0);
  }
}

// A query of more than 64 bytes is scored by its true LCS.
TEST(PremiseLcs, LongQueriesScoreByTheTrueLcs) {
  auto m = build("-use_lcs");
  std::string q = "12 " + std::string(70, 'a') + "b";
  std::string r = "12 " + std::string(70, 'a') + "c";
  const int lcs = dp_lcs(q, r);
  ASSERT_EQ(lcs, 73);
  const int want =
      std::max(255 - 50 / 2, TeraEval::get_model_func(TeraEval::MEAN, 0)((int)q.size(), lcs, (int)r.size()));
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, q.c_str(), r.c_str()), want);
  // Different numbers: the LCS alone.
  std::string r2 = "13 " + std::string(70, 'a') + "b";
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, q.c_str(), r2.c_str()),
            TeraEval::get_model_func(TeraEval::MEAN, 0)((int)q.size(), dp_lcs(q, r2), (int)r2.size()));
}

// ---------------------------------------------------------------- detection

std::vector<std::pair<std::string, int>> detected(DimePremiseMethod* m, const std::string& text,
                                                  DastOptions::Call mode) {
  std::vector<std::pair<std::string, int>> out;
  TeraScanGraph* g = m->lookup(text.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          EXPECT_TRUE(c->is_secondary());
          out.emplace_back(TeraCand::shown(c->repString), grp->candValue);
        }
  g->unref();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PremiseMethod, DetectsHouseNumbersInText) {
  auto m = build();
  auto hits = detected(m.get(), "Hauptstr. 12a Berlin", DastOptions::FS_DETECT);
  ASSERT_FALSE(hits.empty());
  EXPECT_NE(std::find(hits.begin(), hits.end(), std::make_pair(std::string("12a|12a"), 255)), hits.end());
  hits = detected(m.get(), "Ring 10 - 20", DastOptions::FS_COMPLETE);
  EXPECT_NE(std::find(hits.begin(), hits.end(), std::make_pair(std::string("10 - 20|10 - 20"), 255)),
            hits.end());
  EXPECT_TRUE(detected(m.get(), "no numbers", DastOptions::FS_DETECT).empty());
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) continue;
    EXPECT_EQ(m->lookup("12", (DastOptions::Call)mode, nullptr), nullptr) << mode;
  }
  EXPECT_EQ(m->lookup(nullptr, DastOptions::FS_DETECT, nullptr), nullptr);
}

// Long queries end: detection under the regular-expression limits, and the
// comparison with LCS.
TEST(PremiseMethod, LongQueriesEndCleanly) {
  auto m = build("-use_lcs");
  for (size_t n : {100u, 100000u}) {
    SCOPED_TRACE(n);
    std::string digits(n, '1');
    std::string mixed;
    while (mixed.size() < n) mixed += "12 a-";
    mixed.resize(n);
    for (const std::string& q : {digits, mixed}) {
      TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::FS_DETECT, nullptr);
      ASSERT_NE(g, nullptr);
      g->unref();
      std::unique_ptr<TeraQuery> pq(m->eval(DastOptions::APPROX, q.c_str(), nullptr));
      const int quality = pq->compare("12 a");
      EXPECT_GE(quality, 0);
      EXPECT_LE(quality, 255);
    }
  }
}

// ---------------------------------------------------------------- configuration

TEST(PremiseMethod, Configuration) {
  DimePremiseMethod m;
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(m.configure_build_options("-foo", nullptr), -1);
  }
  EXPECT_EQ(m.configure_build_options(nullptr, nullptr), 0);
  EXPECT_STREQ(m.get_name(), "PREMISE");
  EXPECT_EQ(m.magic(), magic_number("PREM1"));
  EXPECT_EQ(m.get_map(), nullptr);
  EXPECT_TRUE(m.is_parallelizable());
  EXPECT_EQ(m.clean(), 0);
  EXPECT_EQ(m.can_sort(), 0);
  EXPECT_EQ(m.get_num_items(), -1);
  ZodAttach at;
  Large* ids = nullptr;
  EXPECT_EQ(m.get_items(1, &ids, &at), -1);
  EXPECT_EQ(m.get_item(1, &at), nullptr);
  EXPECT_EQ(m.show(1, &at), nullptr);
  EXPECT_EQ(DimePremiseMethod_init(), 1);
  // A new method has the defaults.
  EXPECT_EQ(m.recallOpts.missingExtension, 20);
  EXPECT_EQ(m.recallOpts.incorrectExtension, 50);
  EXPECT_EQ(m.recallOpts.boundaryFault, 60);
  EXPECT_EQ(m.recallOpts.parityFault, 30);
  EXPECT_EQ(m.recallOpts.minDisplay, 0);
  // Registered under its magic and its name.
  std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::create("PREMISE"));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<DimePremiseMethod*>(made.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic_number("PREM1")));
  EXPECT_NE(dynamic_cast<DimePremiseMethod*>(by_magic.get()), nullptr);
  // Options copied from another premise method; another kind is refused.
  auto other = build("-parity_fault 3 -use_lcs");
  EXPECT_EQ(m.reconfigure(other.get()), 0);
  EXPECT_EQ(m.recallOpts.parityFault, 3);
  EXPECT_TRUE(m.recallOpts.useLcs);
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(m.reconfigure((DastBaseMethod*)nullptr), -1);
  }
  // The exact set.
  const DimePremiseRecallOptions* e = DimePremiseMethod::exact_options();
  EXPECT_EQ(e->missingExtension + e->incorrectExtension + e->boundaryFault + e->parityFault, 4 * 255);
  EXPECT_EQ(e->minDisplay, 255);
  EXPECT_TRUE(e->penalizeExtensionInRange);
  EXPECT_FALSE(e->useLcs);
}

// Several threads share one query and one method.
TEST(PremiseMethod, ThreadsAnswerAsOne) {
  auto m = build("-use_lcs");
  std::mt19937 rng(3);
  std::vector<std::string> values;
  for (int i = 0; i < 60; ++i) values.push_back(random_premise(&rng));
  std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "12 a rear", nullptr));
  std::vector<int> want;
  for (const std::string& v : values) want.push_back(q->compare(v.c_str()));
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < values.size(); ++i)
          if (q->compare(values[i].c_str()) != want[i]) ++bad[(size_t)t];
        TeraScanGraph* g = m->lookup("Weg 12 a", DastOptions::FS_DETECT, nullptr);
        if (g == nullptr) ++bad[(size_t)t];
        else g->unref();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// ---------------------------------------------------------------- saved section

std::string section(const DimePremiseMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_GE(m.save(f), 0); });
}

TEST(PremiseMethodSection, SameBytesEveryWay) {
  auto m = build("-use_lcs -parity_fault 7 -display_minqual 99 -extension_penalty");
  m->premiseFeatures = 5;
  zod_test::TempDir dir;
  const std::string bytes =
      zod_test::save_image(dir.file("prem"), [&](ZodFile* f) { EXPECT_GE(m->save(f), 0); });
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(in.ok);
    DimePremiseMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_EQ(section(back), bytes);
    EXPECT_EQ(back.premiseFeatures, 5);
    EXPECT_EQ(back.recallOpts.parityFault, 7);
    EXPECT_EQ(back.recallOpts.minDisplay, 99);
    EXPECT_TRUE(back.recallOpts.useLcs);
    EXPECT_TRUE(back.recallOpts.penalizeExtensionInRange);
    EXPECT_EQ(detected(&back, "Weg 12 a", DastOptions::FS_DETECT),
              detected(m.get(), "Weg 12 a", DastOptions::FS_DETECT));
  }
}

// An image in an 8-byte aligned buffer kept to the end of the program.
VInt read_section(DimePremiseMethod* m, const std::string& bytes) {
  static std::deque<std::vector<uint64_t>> kept;
  kept.emplace_back(bytes.size() / 8 + 1, 0);
  memcpy(kept.back().data(), bytes.data(), bytes.size());
  ZodFile f;
  if (f.init_read(reinterpret_cast<const char*>(kept.back().data()), (VInt)bytes.size()) != 0) return -9;
  return dime_test::guarded_read(m, &f);
}

TEST(PremiseMethodSection, DamagedSectionsAreRefused) {
  auto m = build();
  const std::string bytes = section(*m);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < bytes.size(); ++n) {
    DimePremiseMethod back;
    EXPECT_LT(read_section(&back, bytes.substr(0, n)), 0) << n;
  }
  std::string other = bytes;
  other[0] ^= 1;
  DimePremiseMethod back;
  EXPECT_LT(read_section(&back, other), 0);
  ASSERT_EQ(read_section(&back, bytes), 0);
  EXPECT_EQ(section(back), bytes);
}

// ---------------------------------------------------------------- a premise field of a base

TEST(PremiseMethodBase, FieldDetectsHouseNumbers) {
  zod_test::TempDir dir;
  const std::string src = dir.file("addresses.txt");
  std::vector<std::string> rows;
  for (int i = 1; i <= 200; ++i)
    rows.push_back("Street " + std::to_string(i % 17) + "\t" + std::to_string(i % 40 + 1) +
                   (i % 3 ? "" : " a") + (i % 7 ? "" : "-" + std::to_string(i % 40 + 9)));
  ASSERT_TRUE(dast_test::write_lines_file(src, rows));
  const char* names[] = {"STREET", "HNR"};
  DastBase* b = new DastBase(2, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  const char* methods[] = {"EDIT", "PREMISE"};
  const char* recall[] = {"", "-display_minqual 200"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(b->assign(names[i], "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(methods[i]);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_build_options("", nullptr), 0);
    ASSERT_EQ(m->configure_recall_options(recall[i]), 0);
    ASSERT_EQ(b->configure_field(names[i], m), i);
  }
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
  ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
  std::vector<char> image((size_t)b->size());
  ASSERT_EQ(b->collect(image.data(), (Huge)image.size()), (VInt)image.size());
  b->destroy();

  DastBase* r = new DastBase();
  ASSERT_EQ(r->read_with_magic(image.data(), image.size()), 0);
  auto* pm = dynamic_cast<DimePremiseMethod*>(r->get_method(1));
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->recallOpts.minDisplay, 200);
  DastBaseField* f = r->get_base_field(1);
  TeraScanGraph* g = f->detect("Street 5 12a", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  std::vector<std::string> found;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          EXPECT_TRUE(c->is_secondary());
          found.push_back(TeraCand::shown(c->repString));
        }
  g->unref();
  EXPECT_NE(std::find(found.begin(), found.end(), "12a|12a"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "5|5"), found.end());
  // The field's re-evaluation goes through the method's query.
  std::unique_ptr<TeraQuery> q(f->eval("12", DastOptions::APPROX, 0, ZodReporter::null()));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->compare("10-20"), 255);
  EXPECT_EQ(q->compare("12 A"), 235);
  r->destroy();
}

}  // namespace

// Sections as a field stores them (magic, then the section) and query texts
// for the parser. With ZANDREL_WRITE_SEEDS naming a directory they are
// written to <dir>/dime_premise/seed-<n>, led by the byte that picks the
// reader (0 section, 1 query).
TEST(PremiseMethodSection, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  for (const char* opts : {"", "-use_lcs -parity_fault 1 -extension_penalty"}) {
    auto m = build(opts);
    seeds.push_back(std::string(1, '\0') + dime_test::section_image(*m));
    auto back = dime_test::reread(seeds.back().substr(1));
    ASSERT_NE(back, nullptr);
  }
  for (const char* q : {"12", "12a", "12 a-c rear", "10-20", "11%21", "10!20x", "4294967308", "rear"})
    seeds.push_back(std::string(1, '\1') + q);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  const std::string target = std::string(root) + "/dime_premise";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}
