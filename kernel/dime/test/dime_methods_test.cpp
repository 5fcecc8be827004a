// The evaluation-only methods REGEXP and CATEGORY: the worked examples as
// tables, anchoring that keeps alternatives inside the anchors, the match
// limits, saved forms byte for byte, registration, comparison with plain
// matchers on simple patterns, and queries shared by eight threads.
#include <gtest/gtest.h>
#include <pcre.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_methods.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

namespace {

int score(DastBaseMethod* m, DastOptions::Call mode, const char* query, const char* s) {
  TeraQuery* q = m->eval(mode, query, ZodReporter::null());
  EXPECT_NE(q, nullptr);
  const int got = q->compare(s);
  q->unref();
  return got;
}

std::string ints_image(std::initializer_list<int> ints) {
  return zod_test::image_of([&](ZodFile* f) {
    for (int i : ints) f->put_int(i);
  });
}

// ---- plain matchers

// End positions of matches of `p` (literals, '.', "x*") starting at `t`.
void ends(const std::string& p, size_t pi, const std::string& t, size_t ti, std::set<size_t>* out) {
  if (pi == p.size()) {
    out->insert(ti);
    return;
  }
  const char c = p[pi];
  if (pi + 1 < p.size() && p[pi + 1] == '*') {
    ends(p, pi + 2, t, ti, out);
    for (size_t k = ti; k < t.size() && (c == '.' || t[k] == c); ++k) ends(p, pi + 2, t, k + 1, out);
    return;
  }
  if (ti < t.size() && (c == '.' || t[ti] == c)) ends(p, pi + 1, t, ti + 1, out);
}

bool plain_regex(const std::string& p, const std::string& t, DastOptions::Call mode) {
  for (size_t start = 0; start <= t.size(); ++start) {
    if (start > 0 && (mode == DastOptions::EXACT || mode == DastOptions::COMPLETE)) break;
    std::set<size_t> e;
    ends(p, 0, t, start, &e);
    if (mode == DastOptions::EXACT || mode == DastOptions::DETECT) {
      if (e.count(t.size())) return true;
    } else if (!e.empty()) {
      return true;
    }
  }
  return false;
}

bool same_char(char p, char c) { return p == '?' || p == c; }

bool plain_category(const std::vector<std::string>& pats, const std::string& s, DastOptions::Call mode) {
  if (s.empty()) return false;
  for (const std::string& p : pats) {
    const size_t n = std::min(p.size(), s.size());
    bool agree = true;
    for (size_t i = 0; i < n && agree; ++i) agree = same_char(p[i], s[i]);
    if (!agree) continue;
    const bool exact = p.size() == s.size();
    const bool extension = s.size() >= p.size();  // s begins with p
    const bool prefix = s.size() <= p.size();     // s is a beginning of p
    if ((mode == DastOptions::EXACT && exact) || (mode == DastOptions::COMPLETE && extension) ||
        (mode == DastOptions::DETECT && prefix) || (mode == DastOptions::APPROX && (prefix || extension)))
      return true;
  }
  return false;
}

// The trie notation of a list: each pattern from the root.
std::string trie_text(const std::vector<std::string>& pats) {
  std::string out;
  for (size_t i = 0; i < pats.size(); ++i) {
    if (i > 0) out += std::string(pats[i - 1].size(), '<');
    out += pats[i];
  }
  return out;
}

std::string random_word(std::mt19937& rng, const char* alphabet, int max_len) {
  std::string w;
  const int n = (int)(rng() % (unsigned)(max_len + 1));
  for (int i = 0; i < n; ++i) w += alphabet[rng() % strlen(alphabet)];
  return w;
}

}  // namespace

// ---------------------------------------------------------------- REGEXP

TEST(DimeRegexpMethod, WorkedExamples) {
  DimeRegexpMethod m;
  struct Row {
    DastOptions::Call mode;
    const char* query;
    const char* s;
    int expected;
  } rows[] = {
      {DastOptions::EXACT, "ab+c", "abbc", 255},    {DastOptions::EXACT, "ab+c", "xabbc", 0},
      {DastOptions::COMPLETE, "ab+c", "abcx", 255}, {DastOptions::DETECT, "ab+c", "xabc", 255},
      {DastOptions::DETECT, "ab+c", "abcx", 0},     {DastOptions::APPROX, "ab+c", "xabcx", 255},
      // Alternatives stay inside the anchors.
      {DastOptions::EXACT, "a|b", "xb", 0},         {DastOptions::EXACT, "a|b", "b", 255},
      {DastOptions::EXACT, "a|b", "ax", 0},         {DastOptions::COMPLETE, "a|b", "xb", 0},
      {DastOptions::COMPLETE, "a|b", "bx", 255},    {DastOptions::DETECT, "a|b", "ax", 0},
      {DastOptions::DETECT, "a|b", "xa", 255},      {DastOptions::APPROX, "a|b", "xbx", 255},
      // An escaped final '$' stays part of the expression.
      {DastOptions::EXACT, "a\\$", "a$", 255},
      // Case counts without ignore_case; a query that does not compile scores 0.
      {DastOptions::EXACT, "abc", "ABC", 0},        {DastOptions::APPROX, "a(b", "a(b", 0},
      {DastOptions::EXACT, "a)|(b", "b", 0},        {DastOptions::EXACT, "\\Qa.", "a.", 255},
  };
  for (const Row& r : rows) EXPECT_EQ(score(&m, r.mode, r.query, r.s), r.expected) << r.mode << " " << r.query << " " << r.s;
  ASSERT_EQ(m.configure_recall_options("-ignore_case"), 0);
  EXPECT_EQ(score(&m, DastOptions::EXACT, "abc", "ABC"), 255);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.configure_recall_options("-no_such_option"), -1);
  EXPECT_TRUE(m.recallOpts.ignoreCase);
}

TEST(DimeRegexpMethod, AnchorsInTheQueryGiveTheSameExpression) {
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    ZodAttach at;
    EXPECT_STREQ(DimeRegexpMethod::anchored_pattern("^ab+c$", (DastOptions::Call)mode, &at),
                 DimeRegexpMethod::anchored_pattern("ab+c", (DastOptions::Call)mode, &at))
        << mode;
  }
  ZodAttach at;
  EXPECT_STREQ(DimeRegexpMethod::anchored_pattern("^a|b$", DastOptions::EXACT, &at), "^(?:a|b\\E)$");
  EXPECT_STREQ(DimeRegexpMethod::anchored_pattern("a|b", DastOptions::APPROX, &at), "a|b");
}

TEST(DimeRegexpMethod, DisplayJoinsMatchAndGroups) {
  DimeRegexpMethod m;
  TeraQuery* q = m.eval(DastOptions::APPROX, "(a+)(b+)", ZodReporter::null());
  ZodAttach at;
  EXPECT_STREQ(q->display("xaabb", &at), "aabb&aa&bb");
  EXPECT_EQ(q->display("xyz", &at), nullptr);
  q->unref();
  q = m.eval(DastOptions::APPROX, "(a)|(b)", ZodReporter::null());
  EXPECT_STREQ(q->display("b", &at), "b&&b");  // a group that took no part is empty
  q->unref();
  // Without a compiled expression the string itself.
  q = m.eval(DastOptions::APPROX, "(", ZodReporter::null());
  const char* s = "text";
  EXPECT_EQ(q->display(s, &at), s);
  EXPECT_EQ(q->compare(s), 0);
  q->unref();
}

TEST(DimeRegexpMethod, BacktrackingStopsAtTheLimitAndScoresZero) {
  DimeRegexpMethod m;
  // DETECT anchors the end: "(?:(a+)+)$", which backtracks without end on a
  // run of a's followed by something else.
  TeraQuery* q = m.eval(DastOptions::DETECT, "(a+)+$", ZodReporter::null());
  auto* rq = dynamic_cast<RegexpQuery*>(q);
  ASSERT_NE(rq, nullptr);
  const std::string text = std::string(40, 'a') + "b";
  int ovector[RegexpQuery::VECTOR_SIZE];
  const int rc = rq->exec(text.c_str(), ovector, RegexpQuery::VECTOR_SIZE);
  EXPECT_TRUE(rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT) << rc;
  EXPECT_EQ(q->compare(text.c_str()), 0);
  ZodAttach at;
  EXPECT_THROW(q->display(text.c_str(), &at), ZodException);
  // A short text below the limits still matches.
  EXPECT_EQ(q->compare("xaaa"), 255);
  EXPECT_EQ(q->compare("aaab"), 0);
  q->unref();
}

TEST(DimeRegexpMethod, SavedFormByteForByte) {
  DimeRegexpMethod m;
  ASSERT_EQ(m.configure_build_options("anything", nullptr), 0);
  ASSERT_EQ(m.configure_recall_options("-ignore_case"), 0);
  const std::string image = dime_test::section_image(m);
  const std::string expected = ints_image({magic_number("REXM"), 0, PCRE_UTF8, magic_number("RXROP")}) + std::string(1, '\1');
  EXPECT_EQ(image, expected);
  auto back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(dime_test::section_image(*back), image);
  auto* r = dynamic_cast<DimeRegexpMethod*>(back.get());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->recallOpts.ignoreCase);
  EXPECT_EQ(r->pcreFlags, PCRE_UTF8);
  zod_test::ScopedCollect quiet;
  for (const std::string& bad :
       {ints_image({0, PCRE_UTF8, magic_number("DOROP")}) + std::string(1, '\1'),
        ints_image({0, PCRE_UTF8 | PCRE_EXTENDED, magic_number("RXROP")}) + std::string(1, '\0'),
        ints_image({4, 0, magic_number("RXROP")}) + std::string(1, '\0'),
        ints_image({0, 0, magic_number("RXROP")}) + std::string(1, '\7'), ints_image({0, 0, magic_number("RXROP")})}) {
    DimeRegexpMethod r2;
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    EXPECT_EQ(dime_test::guarded_read(&r2, &in), -1);
    EXPECT_FALSE(r2.recallOpts.ignoreCase);
  }
}

TEST(DimeRegexpMethod, InterfaceAnswersOfAnEvaluationOnlyMethod) {
  DimeRegexpMethod m;
  EXPECT_STREQ(m.get_name(), "REGEXP");
  EXPECT_EQ(m.lookup("a", DastOptions::APPROX, ZodReporter::null()), nullptr);
  dime_test::VectorReader reader({{"a", 1}});
  EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -2);
  EXPECT_TRUE(m.is_parallelizable());
  ZodAttach at;
  EXPECT_EQ(m.show(1, &at), nullptr);
  EXPECT_EQ(m.get_num_items(), -1);
  EXPECT_EQ(m.can_sort(), 0);
  DimeCategoryMethod c;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.reconfigure(&c), -1);
  DimeRegexpMethod src;
  ASSERT_EQ(src.configure_recall_options("-ignore_case"), 0);
  ASSERT_EQ(src.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.reconfigure(&src), 0);
  EXPECT_TRUE(m.recallOpts.ignoreCase);
  EXPECT_EQ(m.pcreFlags, PCRE_UTF8);
  EXPECT_NE(get_recall_options_defaults("regexp"), nullptr);
}

TEST(DimeRegexpMethod, AgreesWithAPlainMatcher) {
  std::mt19937 rng(17);
  DimeRegexpMethod m;
  int matched = 0;
  for (int round = 0; round < 300; ++round) {
    std::string p;
    const int n = 1 + (int)(rng() % 4);
    for (int i = 0; i < n; ++i) {
      p += "ab."[rng() % 3];
      if (rng() % 3 == 0) p += '*';
    }
    const DastOptions::Call mode =
        (DastOptions::Call)(const int[]){DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::APPROX}[rng() % 4];
    TeraQuery* q = m.eval(mode, p.c_str(), ZodReporter::null());
    for (int k = 0; k < 10; ++k) {
      const std::string t = random_word(rng, "abc", 6);
      const bool want = plain_regex(p, t, mode);
      EXPECT_EQ(q->compare(t.c_str()), want ? 255 : 0) << p << " " << t << " mode " << mode;
      matched += want;
    }
    q->unref();
  }
  EXPECT_GT(matched, 300);
}

TEST(DimeRegexpMethod, OneQueryFromEightThreads) {
  DimeRegexpMethod m;
  TeraQuery* q = m.eval(DastOptions::APPROX, "(ab|ba)+c", ZodReporter::null());
  std::vector<std::string> texts;
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) texts.push_back(random_word(rng, "abc", 12));
  std::vector<int> single;
  for (const std::string& t : texts) single.push_back(q->compare(t.c_str()));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (int rep = 0; rep < 20; ++rep)
        for (size_t i = 0; i < texts.size(); ++i) wrong[(size_t)t] += q->compare(texts[i].c_str()) != single[i];
      // Compiling and freeing on this thread goes through the library's allocator.
      TeraQuery* own = m.eval(DastOptions::EXACT, "a+", ZodReporter::null());
      wrong[(size_t)t] += own->compare("aaa") != 255;
      own->unref();
    });
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  q->unref();
}

// ---------------------------------------------------------------- CATEGORY

TEST(DimeCategoryMethod, WorkedExamples) {
  DimeCategoryMethod m;
  struct Row {
    DastOptions::Call mode;
    const char* query;
    const char* s;
    int expected;
  } rows[] = {
      {DastOptions::EXACT, "red<blue", "red", 255},      {DastOptions::EXACT, "red<blue", "reddish", 0},
      {DastOptions::COMPLETE, "red<blue", "reddish", 255}, {DastOptions::DETECT, "red<blue", "re", 255},
      {DastOptions::APPROX, "red<blue", "re", 255},      {DastOptions::APPROX, "red<blue", "reddish", 255},
      {DastOptions::DETECT0, "^Red", "RED", 255},        {DastOptions::DETECT0, "^Red", "xred", 255},
      {DastOptions::DETECT1, "^Red$", "a red", 255},     {DastOptions::DETECT0, "^Red", "blue", 0},
      {DastOptions::ARRAYOP, "red", "red", 0},           {DastOptions::DETECT2, "red", "red", 0},
      {DastOptions::FS_DETECT, "red", "red", 0},         {DastOptions::EXACT, "r?d", "rod", 255},
  };
  for (const Row& r : rows) EXPECT_EQ(score(&m, r.mode, r.query, r.s), r.expected) << r.mode << " " << r.query << " " << r.s;
}

TEST(DimeCategoryMethod, DisplayShowsTheMatchedBeginning) {
  DimeCategoryMethod m;
  ZodAttach at;
  TeraQuery* q = m.eval(DastOptions::COMPLETE, "red", ZodReporter::null());
  EXPECT_STREQ(q->display("reddish", &at), "red");
  EXPECT_STREQ(q->display("blue", &at), "");
  q->unref();
  q = m.eval(DastOptions::ARRAYOP, "red", ZodReporter::null());
  const char* s = "reddish";
  EXPECT_EQ(q->display(s, &at), s);
  q->unref();
}

TEST(DimeCategoryMethod, SavedFormAndConfiguration) {
  DimeCategoryMethod m;
  EXPECT_STREQ(m.get_name(), "CATEGORY");
  EXPECT_EQ(m.configure_build_options("-anything", nullptr), 0);
  EXPECT_EQ(m.configure_recall_options("-anything"), 0);
  DimeRegexpMethod other;
  EXPECT_EQ(m.reconfigure(&other), 0);
  const std::string image = dime_test::section_image(m);
  EXPECT_EQ(image, ints_image({magic_number("CATM"), 0}));
  auto back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(dynamic_cast<DimeCategoryMethod*>(back.get()), nullptr);
  EXPECT_EQ(dime_test::section_image(*back), image);
  zod_test::ScopedCollect quiet;
  for (const std::string& bad : {ints_image({3}), std::string("\0\0", 2)}) {
    DimeCategoryMethod c;
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    EXPECT_EQ(dime_test::guarded_read(&c, &in), -1);
  }
}

TEST(DimeCategoryMethod, AgreesWithAPlainMatcher) {
  std::mt19937 rng(29);
  DimeCategoryMethod m;
  int matched = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> pats;
    const int n = 1 + (int)(rng() % 3);
    for (int i = 0; i < n; ++i) {
      std::string p = random_word(rng, "ab?", 4);
      if (p.empty()) p = "a";
      pats.push_back(p);
    }
    const std::string text = trie_text(pats);
    for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::APPROX}) {
      TeraQuery* q = m.eval(mode, text.c_str(), ZodReporter::null());
      for (int k = 0; k < 8; ++k) {
        const std::string s = random_word(rng, "abc", 5);
        const bool want = plain_category(pats, s, mode);
        EXPECT_EQ(q->compare(s.c_str()), want ? 255 : 0) << text << " " << s << " mode " << mode;
        matched += want;
      }
      q->unref();
    }
  }
  EXPECT_GT(matched, 300);
}

// Seeds of the dime_methods fuzz target, written under
// ZANDREL_WRITE_SEEDS=<corpus root>: both saved sections and queries.
TEST(DimeRegexpMethod, FuzzSeedsReadBack) {
  DimeRegexpMethod r;
  ASSERT_EQ(r.configure_build_options("", nullptr), 0);
  ASSERT_EQ(r.configure_recall_options("-ignore_case"), 0);
  DimeCategoryMethod c;
  std::vector<std::string> seeds = {dime_test::section_image(r), dime_test::section_image(DimeRegexpMethod()),
                                    dime_test::section_image(c)};
  for (const std::string& image : {seeds[0], seeds[2]}) EXPECT_EQ(dime_test::section_image(*dime_test::reread(image)), image);
  for (const char* text : {"(a+)+$", "^a|b$", "red<blue", "^Red", "(a+)(b+)", "r?d<<bl?e", "\\Qa.", "a)|(b"})
    seeds.emplace_back(text);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr) return;
  const std::string dir = std::string(root) + "/dime_methods";
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    FILE* f = fopen((dir + "/seed_" + std::to_string(i)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    fclose(f);
  }
}
