// Free search through a session: a free text typed into one session field
// is scanned over the field's evaluation fields and matched by the flexform
// engine against several base fields at once. End to end on a generated
// person base (typos, swapped and dropped words, a long text evaluated by
// regions, a control field, '|'-alternatives, undo and redo), and the
// scan's own steps on small bases: no detector for an empty text, the
// detection of an amortized-hits field, initials, the modes of the cached
// re-evaluation queries, and the cases in which no evaluation may start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_flexform_texts.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::first_value;
using dare_test::PersonEvalBase;
using dare_test::Rng;
using SF = DareSessionField;
using Call = DastOptions::Call;

enum { P_FIRST = 0, P_LAST = 1, P_STREET = 2, P_CITY = 3 };

PersonEvalBase& persons() {
  static PersonEvalBase b(1200, 31, dare_test::kFlexFields);
  return b;
}

// ---------------------------------------------------------------- session texts

std::string field(const std::string& name, const std::string& body) {
  return "\t" + name + "\t{\n" + body + "\t}\n";
}

const char* const kOutputs =
    "\t\t\tFF_FIELDS\t{\n\t\t\t\tFIRST\t{}\n\t\t\t\tLAST\t{}\n\t\t\t\tSTREET\t{}\n"
    "\t\t\t\tCITY\t{}\n\t\t\t}\n";

// The flexform block of a combination: the inputs (with their own lines),
// the outputs and further lines.
std::string flex_block(const std::string& inputs, const std::string& extra = "") {
  return "\t\tFLEX_CONFIG\t{\n" + extra + "\t\t\tFIELDS\t{\n" + inputs + "\t\t\t}\n" + kOutputs +
         "\t\t}\n";
}

// Fields FIRST, LAST, STREET, CITY on their base fields, the free-text field
// FREE (on FIRST, free search also on LAST, STREET and CITY) and the control
// field CTRL with a flexform over the four outputs. The first combination is
// a fixed form, "flex" a flexform over FREE, "region" the same with region
// detection.
std::string session_text(const std::string& free_input = "\t\t\t\tFREE\t{}\n",
                         const std::string& more_fields = "",
                         const std::string& flex_extra = "") {
  std::string out = "FIELDS\t{\n";
  for (const char* f : {"FIRST", "LAST", "STREET", "CITY"})
    out += field(f, std::string("\t\tBUILD_FIELD\t") + f + "\n");
  out += field("FREE",
               "\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n\t\t\tLAST\t{\n\t\t\t}\n"
               "\t\t\tSTREET\t{\n\t\t\t}\n\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n");
  out += field("CTRL", "\t\tFLEX_CONFIG\t{\n" + std::string(kOutputs) + "\t\t}\n");
  out += more_fields;
  out += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n"
         "\t\t\tLOGIC\t(FIRST&LAST&STREET&CITY)\n"
         "\t\t}\n\t\tMIN_CONF\t150\n\t\tNUM_ALTS\t50\n\t\tMAX_DIST\t255\n\t}\n";
  out += "\tflex\t{\n" + flex_block(free_input, flex_extra) +
         "\t\tMIN_CONF\t100\n\t\tNUM_ALTS\t20\n\t\tMAX_DIST\t255\n\t}\n";
  out += "\tregion\t{\n" + flex_block(free_input, "\t\t\tREGION_DETECT\t1\n" + flex_extra) +
         "\t\tMIN_CONF\t100\n\t\tNUM_ALTS\t20\n\t\tMAX_DIST\t255\n\t}\n}\n";
  return out;
}

enum { S_FIRST = 0, S_LAST = 1, S_STREET = 2, S_CITY = 3, S_FREE = 4, S_CTRL = 5, S_MORE = 6 };

std::unique_ptr<DastSession> make_session(DastBase* base, const std::string& text,
                                          const char* combination = "flex") {
  std::unique_ptr<DastSession> s(new DastSession(base, false));
  zod_test::CollectReporter rep;
  if (s->config_session(text.c_str(), &rep) != 0) {
    ADD_FAILURE() << rep.joined();
    return nullptr;
  }
  if (combination != nullptr && s->switch_active_combination(combination) < 0) {
    ADD_FAILURE() << "no combination " << combination;
    return nullptr;
  }
  return s;
}

// ---------------------------------------------------------------- results

// Record ids of a result, best group first, each once.
std::vector<Large> ranked(TeraResult* r) {
  std::vector<Large> out;
  if (r == nullptr) return out;
  r->high_first();
  std::set<Large> seen;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      for (int i = 0; i < n && ids != nullptr; ++i)
        if (seen.insert(ids[i] + c->shiftVal).second) out.push_back(ids[i] + c->shiftVal);
    }
  return out;
}

// The result of a control field's graph (its first edge).
TeraResult* graph_result(const DareSessionField* f) {
  TeraScanGraph* g = f->get_graph();
  if (g == nullptr || g->get_num_nodes() == 0 || g->get_node(0)->get_first_edge() == nullptr)
    return nullptr;
  return g->get_node(0)->get_first_edge()->get_result();
}

// Whether record `found` holds the same values as record `want` in every
// output field (generated persons repeat).
bool same_person(const PersonEvalBase& b, Large found, Large want) {
  for (int f = 0; f < b.num_fields(); ++f)
    if (b.joined(found, f) != b.joined(want, f)) return false;
  return true;
}

// Among the first `top` records a person equal to `want`.
bool finds(const PersonEvalBase& b, const std::vector<Large>& ranking, Large want, size_t top) {
  for (size_t i = 0; i < ranking.size() && i < top; ++i)
    if (same_person(b, ranking[i], want)) return true;
  return false;
}

// A record with a value in every field and no very short word.
Large pick_record(const PersonEvalBase& b, Rng& rng) {
  for (;;) {
    const Large r = 1 + rng.below((uint32_t)(b.num_records() - 1));
    bool ok = true;
    for (int f = 0; f < b.num_fields() && ok; ++f)
      ok = b.values[(size_t)f].count(r) > 0 && first_value(b, r, f).size() >= 4;
    if (ok) return r;
  }
}

// The free text of a record: its first value of every field in `order`.
std::string person_text(const PersonEvalBase& b, Large r, const std::vector<int>& order) {
  std::string out;
  for (int f : order) {
    if (!out.empty()) out += ' ';
    out += first_value(b, r, f);
  }
  return out;
}

// The free-text field takes the text (recorded as a command would) and the
// active combination is evaluated.
std::unique_ptr<TeraResult> free_search(DastSession* s, const std::string& text,
                                        Call mode = DastOptions::FS_DETECT) {
  s->tHistory.stamp(0);
  s->sync_field(s->get_field(S_FREE), text.c_str(), mode, true);
  return std::unique_ptr<TeraResult>(s->top_level_evaluation(nullptr, ZodReporter::null()));
}

class FlexformSessionTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(persons().ok) << persons().error; }
  zod_test::ScopedCollect quiet;
};

// ---------------------------------------------------------------- end to end

struct TextCase {
  const char* what;
  std::vector<int> order;  // fields of the text, in text order
  int typos;               // typos in the last name
};

TEST_F(FlexformSessionTest, FindsPersonsFromFreeTexts) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  const TextCase cases[] = {
      {"in field order", {P_FIRST, P_LAST, P_STREET, P_CITY}, 0},
      {"with a typo", {P_FIRST, P_LAST, P_STREET, P_CITY}, 1},
      {"swapped", {P_CITY, P_LAST, P_FIRST, P_STREET}, 0},
      {"street dropped", {P_LAST, P_FIRST, P_CITY}, 1},
  };
  Rng rng(5);
  for (const TextCase& c : cases) {
    int found = 0;
    const int tries = 8;
    for (int t = 0; t < tries; ++t) {
      const Large r = pick_record(b, rng);
      std::string text;
      for (int f : c.order) {
        std::string w = first_value(b, r, f);
        if (f == P_LAST && c.typos > 0) w[1] = w[1] == 'x' ? 'y' : 'x';
        text += (text.empty() ? "" : " ") + w;
      }
      auto result = free_search(s.get(), text);
      ASSERT_NE(result, nullptr) << c.what << ": " << text << quiet.collect.joined();
      found += finds(b, ranked(result.get()), r, 3);
    }
    EXPECT_GE(found, tries - 1) << c.what;
  }
  EXPECT_FALSE(s->get_field(S_FREE)->has_state(SF::NEED_REBUILD));
  EXPECT_TRUE(s->get_field(S_FREE)->needs_free_search());
}

// Sets the flexform collection and evaluation parts while it lives.
class ScopedParts {
public:
  ScopedParts(int collect, int eval)
      : collect_(DastParallelResource::get_flexform_collect_parts()),
        eval_(DastParallelResource::get_flexform_eval_parts()) {
    set(collect, eval);
  }
  ~ScopedParts() { set(collect_, eval_); }
  ScopedParts(const ScopedParts&) = delete;
  ScopedParts& operator=(const ScopedParts&) = delete;
  static void set(int collect, int eval) {
    DastParallelResource::set_flexform_collect_parts(collect);
    DastParallelResource::set_flexform_eval_parts(eval);
  }

private:
  int collect_, eval_;
};

// Every hit the free field's fields hold in their caches, base id by base id
// in each list's order.
std::string cached_hits(DastSession* s) {
  std::string out;
  const DareSessionField* f = s->get_field(S_FREE);
  for (int i = 0; i < f->get_num_dyn_fields(); ++i) {
    const DastFlexCache* c = f->get_dare_field(i)->get_flex_cache();
    if (c == nullptr) continue;
    out += "field " + std::to_string(i) + ":";
    for (Large b = 0; b < c->test_max_entry_idx(); ++b)
      for (const CacheEntry* e = c->get_list(b); e != nullptr; e = e->next)
        out += " " + std::to_string(b) + "/" + std::to_string(e->hitQuality) + "@" +
               std::to_string(e->hitPosition) + "+" + std::to_string(e->hitLength);
    out += "\n";
  }
  return out;
}

// Ranked answers with their qualities, one line each.
std::string answers_of(const TeraResult* result) {
  std::string out;
  for (const TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      out += std::to_string(g->candValue) + ":";
      for (int i = 0; i < n && ids != nullptr; ++i) out += " " + std::to_string(ids[i]);
      out += "\n";
    }
  return out;
}

// What a free search of `text` answers and leaves in the fields' caches on
// each of `parts` collection parts (one evaluation part, so that the caches
// also take what re-evaluation merges back), the first run's first.
std::vector<std::pair<std::string, std::string>> runs_on_parts(DastSession* s,
                                                                const std::string& text,
                                                                std::initializer_list<int> parts) {
  ScopedParts restored(1, 1);
  std::vector<std::pair<std::string, std::string>> runs;
  for (int p : parts) {
    ScopedParts::set(p, 1);
    s->sync_field(s->get_field(S_FREE), "", DastOptions::FS_DETECT, true);  // runs again
    auto result = free_search(s, text);
    if (result == nullptr) return {};
    runs.emplace_back(answers_of(result.get()), cached_hits(s));
  }
  return runs;
}

// A free text's edges resolve side by side on several parts: the fields'
// caches hold the hits one part leaves, list for list in the same order.
TEST_F(FlexformSessionTest, SeveralPartsCacheTheHitsOnePartCaches) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(21);
  size_t hits = 0;
  for (int t = 0; t < 6; ++t) {
    const Large r = pick_record(b, rng);
    std::string text = person_text(b, r, {P_FIRST, P_LAST, P_STREET, P_CITY});
    if (t % 2 == 1) text[1] = text[1] == 'x' ? 'y' : 'x';
    const auto runs = runs_on_parts(s.get(), text, {1, 4, 8});
    ASSERT_EQ(runs.size(), 3u) << text;
    hits += std::count(runs[0].second.begin(), runs[0].second.end(), '@');
    for (size_t k = 1; k < runs.size(); ++k)
      EXPECT_EQ(runs[k].second, runs[0].second) << text << " on run " << k;
  }
  EXPECT_GT(hits, 30u);
}

// What a search's parts made stays with the free field until its next
// detection frees it; a search on one part makes none, and a later search
// frees what an earlier one left.
TEST_F(FlexformSessionTest, PartsLeaveWhatTheyMadeToTheNextDetection) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  const DareSessionField* f = s->get_field(S_FREE);
  ScopedParts restored(1, 1);
  Rng rng(8);
  int left = 0;
  for (int p : {4, 8, 4, 8, 1}) {
    ScopedParts::set(p, 1);
    std::string text = person_text(b, pick_record(b, rng), {P_LAST, P_FIRST, P_CITY, P_STREET});
    text[1] = text[1] == 'e' ? 'a' : 'e';  // a typo widens the recall
    ASSERT_NE(free_search(s.get(), text), nullptr) << text;
    left += !f->retiredArrays.empty();
    if (p == 1) {
      EXPECT_TRUE(f->retiredArrays.empty());
    }
  }
  EXPECT_GT(left, 0);
}

// Texts whose fields match hundreds of values, on a larger base: their
// scans, resolutions and collection spread over several parts' threads,
// and several parts answer and cache as one part does.
TEST_F(FlexformSessionTest, ManyCandidatesAnswerAsOnOnePart) {
  static PersonEvalBase b(30000, 37, dare_test::kFlexFields);
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(5);
  size_t lines = 0;
  for (int t = 0; t < 6; ++t) {
    const Large r = pick_record(b, rng);
    std::string text = person_text(b, r, {P_LAST, P_FIRST, P_CITY, P_STREET});
    // A typo in the first word widens its recall.
    text[1] = text[1] == 'e' ? 'a' : 'e';
    const auto runs = runs_on_parts(s.get(), text, {1, 8});
    ASSERT_EQ(runs.size(), 2u) << text;
    lines += std::count(runs[0].first.begin(), runs[0].first.end(), '\n');
    EXPECT_EQ(runs[1].first, runs[0].first) << text;
    EXPECT_EQ(runs[1].second, runs[0].second) << text;
  }
  EXPECT_GT(lines, 6u);
}

// On several parts a changed text's former graph is freed beside the next
// detection: texts searched one after another, an empty one between them,
// answer as on one part, and a graph left waiting goes with its session
// (the sanitizer builds see what is freed twice or never).
TEST_F(FlexformSessionTest, TextAfterTextOnSeveralPartsAnswersAsOnOnePart) {
  PersonEvalBase& b = persons();
  auto one = make_session(b.base, session_text());
  auto four = make_session(b.base, session_text());
  ASSERT_NE(one, nullptr);
  ASSERT_NE(four, nullptr);
  ScopedParts restored(1, 1);
  Rng rng(41);
  std::vector<std::string> texts;
  for (int t = 0; t < 5; ++t) {
    std::string text = person_text(b, pick_record(b, rng), {P_LAST, P_FIRST, P_CITY});
    if (t % 2 == 1) text[1] = text[1] == 'e' ? 'a' : 'e';
    texts.push_back(text);
  }
  texts.insert(texts.begin() + 3, "");
  size_t lines = 0;
  for (const std::string& text : texts) {
    ScopedParts::set(1, 1);
    auto expected = free_search(one.get(), text);
    ScopedParts::set(4, 1);
    auto got = free_search(four.get(), text);
    ASSERT_EQ(got == nullptr, expected == nullptr) << text;
    if (expected == nullptr) continue;
    const std::string answers = answers_of(expected.get());
    lines += std::count(answers.begin(), answers.end(), '\n');
    EXPECT_EQ(answers_of(got.get()), answers) << text;
    EXPECT_EQ(cached_hits(four.get()), cached_hits(one.get())) << text;
  }
  EXPECT_GT(lines, 5u);
  four->sync_field(four->get_field(S_FREE), texts[0].c_str(), DastOptions::FS_DETECT, true);
  four.reset();
}

TEST_F(FlexformSessionTest, OneAndSeveralPartsAgree) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(8);
  const Large r = pick_record(b, rng);
  const std::string text = person_text(b, r, {P_FIRST, P_LAST, P_STREET, P_CITY});
  const int collect = DastParallelResource::get_flexform_collect_parts();
  const int eval = DastParallelResource::get_flexform_eval_parts();
  DastParallelResource::set_flexform_collect_parts(1);
  DastParallelResource::set_flexform_eval_parts(1);
  auto one = free_search(s.get(), text);
  DastParallelResource::set_flexform_collect_parts(4);
  DastParallelResource::set_flexform_eval_parts(4);
  s->sync_field(s->get_field(S_FREE), "", DastOptions::FS_DETECT, true);  // runs again
  auto four = free_search(s.get(), text);
  DastParallelResource::set_flexform_collect_parts(collect);
  DastParallelResource::set_flexform_eval_parts(eval);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(ranked(one.get()), ranked(four.get()));
  EXPECT_TRUE(finds(b, ranked(one.get()), r, 3));
}

TEST_F(FlexformSessionTest, LongTextIsEvaluatedByRegions) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text(), "region");
  ASSERT_NE(s, nullptr);
  // Several regions of at most 20 parts each.
  s->get_active_combination()->get_flex_config_object()->set_num_regions(4);
  Rng rng(13);
  // More than 64 query parts: the texts of fifteen persons one after another.
  std::vector<Large> people;
  std::string text;
  for (int i = 0; i < 15; ++i) {
    people.push_back(pick_record(b, rng));
    text += (text.empty() ? "" : " ") +
            person_text(b, people.back(), {P_FIRST, P_LAST, P_STREET, P_CITY});
  }
  auto result = free_search(s.get(), text);
  ASSERT_NE(result, nullptr);
  const std::vector<Large> got = ranked(result.get());
  int found = 0;
  for (Large r : people) found += finds(b, got, r, got.size());
  EXPECT_GE(found, 4);
}

TEST_F(FlexformSessionTest, ControlFieldInDetectMode) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(21);
  const Large r = pick_record(b, rng);
  s->tHistory.stamp(0);
  s->sync_field(s->get_field(S_FREE), person_text(b, r, {P_LAST, P_FIRST, P_CITY}).c_str(),
                DastOptions::FS_DETECT, true);
  s->sync_field(s->get_field(S_CTRL), "FREE", DastOptions::DETECT, false);
  ASSERT_EQ(s->process_query(s->get_field(S_CTRL), ZodReporter::null()), 0);
  TeraResult* res = graph_result(s->get_field(S_CTRL));
  ASSERT_NE(res, nullptr);
  EXPECT_TRUE(finds(b, ranked(res), r, 3));
  EXPECT_FALSE(s->get_field(S_CTRL)->has_state(SF::NEED_REBUILD));
}

TEST_F(FlexformSessionTest, AlternativesAreEvaluatedOneByOneAndMerged) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(34);
  const Large r1 = pick_record(b, rng), r2 = pick_record(b, rng);
  const std::string a = person_text(b, r1, {P_FIRST, P_LAST, P_CITY});
  const std::string c = person_text(b, r2, {P_LAST, P_FIRST, P_STREET});
  const std::string query = a + "|" + c;
  s->tHistory.stamp(0);
  s->get_field(S_FREE)->set_query(query.c_str(), &s->tHistory);
  EXPECT_EQ(s->evaluate_flexform_alternatives("CTRL", "FREE", "DETECT", ZodReporter::null()), 2);
  EXPECT_STREQ(s->get_field(S_FREE)->get_query(), query.c_str());
  EXPECT_STREQ(s->get_field(S_CTRL)->get_query(), "FREE");
  EXPECT_EQ(s->get_field(S_CTRL)->get_mode(), DastOptions::DETECT);
  ASSERT_NE(s->get_field(S_FREE)->get_graph(), nullptr);
  TeraResult* res = graph_result(s->get_field(S_CTRL));
  ASSERT_NE(res, nullptr);
  const std::vector<Large> got = ranked(res);
  EXPECT_TRUE(finds(b, got, r1, got.size()));
  EXPECT_TRUE(finds(b, got, r2, got.size()));

  // Without '|': one evaluation.
  s->get_field(S_FREE)->set_query(a.c_str(), &s->tHistory);
  EXPECT_EQ(s->evaluate_flexform_alternatives("CTRL", "FREE", "COMPLETE", ZodReporter::null()), 1);
  EXPECT_EQ(s->get_field(S_FREE)->get_mode(), DastOptions::FS_COMPLETE);
  ASSERT_NE(graph_result(s->get_field(S_CTRL)), nullptr);
  EXPECT_TRUE(finds(b, ranked(graph_result(s->get_field(S_CTRL))), r1, 5));
}

TEST_F(FlexformSessionTest, MoreThan256AlternativesAreRefusedNotCut) {
  auto s = make_session(persons().base, session_text());
  ASSERT_NE(s, nullptr);
  std::string query = "a";
  for (int i = 1; i < 257; ++i) query += "|a";
  s->get_field(S_FREE)->set_query(query.c_str(), &s->tHistory);
  zod_test::CollectReporter rep;
  EXPECT_EQ(s->evaluate_flexform_alternatives("CTRL", "FREE", "DETECT", &rep), -1);
  EXPECT_NE(rep.joined().find("257 alternatives"), std::string::npos) << rep.joined();
  // Nothing ran: the control field is untouched.
  EXPECT_EQ(s->get_field(S_CTRL)->get_query(), nullptr);
  EXPECT_EQ(s->get_field(S_CTRL)->get_graph(), nullptr);
}

TEST_F(FlexformSessionTest, UndoAndRedoGiveTheSameResultAgain) {
  PersonEvalBase& b = persons();
  auto s = make_session(b.base, session_text());
  ASSERT_NE(s, nullptr);
  Rng rng(55);
  const Large r1 = pick_record(b, rng), r2 = pick_record(b, rng);
  auto search = [&](const std::string& text) {
    DareMultiQuery m(s->get_num_fields());
    m.set_query(S_FREE, text.c_str());
    m.set_mode(S_FREE, DastOptions::FS_DETECT);
    return std::unique_ptr<DastResult>(s->search(&m, 0));
  };
  auto records = [](DastResult* r) {
    std::vector<Large> out;
    for (int i = 0; r != nullptr && i < r->get_num_suggs(); ++i)
      out.push_back(r->get_sugg(i)->recordIndex);
    return out;
  };
  auto first = search(person_text(b, r1, {P_FIRST, P_LAST, P_CITY}));
  ASSERT_NE(first, nullptr);
  ASSERT_GT(first->get_num_suggs(), 0);
  EXPECT_TRUE(same_person(b, first->get_sugg(0)->recordIndex, r1));
  auto second = search(person_text(b, r2, {P_LAST, P_STREET, P_FIRST}));
  ASSERT_NE(second, nullptr);
  ASSERT_GT(second->get_num_suggs(), 0);

  std::unique_ptr<DastResult> back(s->undo(1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(records(back.get()), records(first.get()));
  std::unique_ptr<DastResult> again(s->redo(1));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(records(again.get()), records(second.get()));
}

// ---------------------------------------------------------------- no evaluation

TEST_F(FlexformSessionTest, EmptyPreselectionGivesNoResultWithoutStartingTheEngine) {
  PersonEvalBase& b = persons();
  // The context of the flexform: LAST exactly a name no record holds.
  const std::string context =
      "\t\t\tCONTEXT\t{\n\t\t\t\tFIELD\tLAST\n\t\t\t\tDEF_MODE\t!\n\t\t\t\tDEF_STRING\t{zzqqzzqq}\n"
      "\t\t\t}\n";
  auto s = make_session(b.base, session_text("\t\t\t\tFREE\t{}\n", "", context));
  ASSERT_NE(s, nullptr);
  Rng rng(3);
  auto result = free_search(s.get(), person_text(b, pick_record(b, rng), {P_FIRST, P_LAST}));
  EXPECT_EQ(result, nullptr);
  // The input was never prepared for the engine.
  EXPECT_TRUE(s->get_field(S_FREE)->has_state(SF::NEED_REBUILD));
  EXPECT_EQ(s->get_field(S_FREE)->get_graph(), nullptr);
  EXPECT_STREQ(s->get_field(S_LAST)->get_query(), "zzqqzzqq");
}

TEST_F(FlexformSessionTest, OneRecordBaseGivesNoResult) {
  PersonEvalBase one(1, 9, dare_test::kFlexFields);
  ASSERT_TRUE(one.ok) << one.error;
  auto s = make_session(one.base, session_text());
  ASSERT_NE(s, nullptr);
  auto result = free_search(s.get(), person_text(one, 1, {P_FIRST, P_LAST}));
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(s->get_field(S_FREE)->get_graph(), nullptr);
}

TEST_F(FlexformSessionTest, EmptyInputTakesTheDefaultStringAndMode) {
  PersonEvalBase& b = persons();
  Rng rng(77);
  const Large r = pick_record(b, rng);
  const std::string text = person_text(b, r, {P_LAST, P_FIRST, P_CITY});
  auto s = make_session(b.base, session_text("\t\t\t\tFREE\t{\n\t\t\t\t\tDEF_MODE\t{+}\n"
                                             "\t\t\t\t\tDEF_STRING\t{" + text + "}\n\t\t\t\t}\n"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->get_field(S_FREE)->get_mode(), DastOptions::EMPTY);
  std::unique_ptr<TeraResult> result(s->top_level_evaluation(nullptr, ZodReporter::null()));
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(s->get_field(S_FREE)->get_query(), text.c_str());
  EXPECT_EQ(s->get_field(S_FREE)->get_mode(), DastOptions::FS_DETECT);
  EXPECT_TRUE(finds(b, ranked(result.get()), r, 3));
}

TEST_F(FlexformSessionTest, AmortizedHitsInputMustNotBeAnotherInputsFreeSearchField) {
  PersonEvalBase& b = persons();
  const std::string amortized = field("SINGLE", "\t\tBUILD_FIELD\tLAST\n\t\tDETECT_SINGLE\t1\n");
  auto s = make_session(b.base, session_text("\t\t\t\tFREE\t{}\n\t\t\t\tSINGLE\t{}\n", amortized));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->get_field(S_MORE)->is_detect_single());
  s->sync_field(s->get_field(S_MORE), "miller", DastOptions::FS_DETECT, true);
  s->sync_field(s->get_field(S_FREE), "anna miller", DastOptions::FS_DETECT, true);
  zod_test::CollectReporter rep;
  DastCombination* flex = s->get_combination("flex");
  ASSERT_NE(flex, nullptr);
  EXPECT_EQ(s->flexform(flex->get_flex_config(), nullptr, false, &rep), nullptr);
  EXPECT_NE(rep.joined().find("Amortized Hits Fields must not be a free search field on another "
                              "input field in the same FlexForm!"),
            std::string::npos)
      << rep.joined();
  EXPECT_NE(rep.joined().find("Index field 'LAST' is configured as amortized hits field on input "
                              "field 'SINGLE' and as free search field on input field 'FREE'"),
            std::string::npos)
      << rep.joined();
  // Nothing was evaluated: the amortized input never ran its query.
  EXPECT_EQ(s->get_field(S_MORE)->get_graph(), nullptr);
}

// ---------------------------------------------------------------- the scan's own steps

// A base that counts the detections asked of it.
class CountingBase : public DastBase {
public:
  TeraScanGraph* detector_detect(const char* query, Mask search_fields, DastOptions::Call mode,
                                 Mask* initial_fields, ZodReporter* rep) const override {
    ++detectorCalls;
    detectorMask = search_fields;
    return DastBase::detector_detect(query, search_fields, mode, initial_fields, rep);
  }
  TeraScanGraph* field_detect(int f, const char* query, DastOptions::Call mode,
                              ZodReporter* rep) const override {
    fieldCalls.push_back(f);
    return DastBase::field_detect(f, query, mode, rep);
  }
  TeraScanGraph* single_detect(int f, const char* query, DastOptions::Call mode,
                               ZodReporter* rep) const override {
    singleCalls.push_back(f);
    return DastBase::single_detect(f, query, mode, rep);
  }
  mutable int detectorCalls = 0;
  mutable Mask detectorMask = 0;
  mutable std::vector<int> fieldCalls;
  mutable std::vector<int> singleCalls;
};

// A counting copy of the person base, read from its image.
CountingBase* counting_copy(DastBase* base) {
  std::vector<char> image((size_t)base->size());
  if (base->collect(image.data(), (Huge)image.size()) != (VInt)image.size()) return nullptr;
  CountingBase* c = new CountingBase();
  if (c->read_with_magic(image.data(), image.size()) != 0) {
    c->destroy();
    return nullptr;
  }
  return c;
}

// A session field FREE on FIRST with free search on LAST and CITY.
std::unique_ptr<DareSessionField> free_field(DastBaseRecall* base) {
  auto f = std::make_unique<DareSessionField>("FREE", 0, P_FIRST, base->get_field(P_FIRST), -1);
  const char* names[] = {"LAST", "CITY"};
  EXPECT_EQ(f->init_free_search_fields(2, names, base), 2);
  EXPECT_EQ(f->prepare_fs_cache(), 0);
  return f;
}

TEST_F(FlexformSessionTest, EmptyQueryGivesAnEmptyGraphWithoutDetection) {
  CountingBase* base = counting_copy(persons().base);
  ASSERT_NE(base, nullptr);
  auto f = free_field(base);
  for (const char* q : {"", static_cast<const char*>(nullptr)}) {
    TeraScanGraph* g = f->fs_scan(base, q, DastOptions::FS_DETECT, ZodReporter::null());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->get_num_nodes(), 0);
    g->unref();
  }
  EXPECT_EQ(base->detectorCalls, 0);
  EXPECT_TRUE(base->fieldCalls.empty());
  EXPECT_TRUE(base->singleCalls.empty());
  // A text is detected on every evaluation field.
  Rng rng(2);
  const std::string text = person_text(persons(), pick_record(persons(), rng), {P_FIRST, P_LAST});
  TeraScanGraph* g = f->fs_scan(base, text.c_str(), DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_GT(g->get_num_nodes(), 1);
  EXPECT_STREQ(g->get_orig_query(), text.c_str());
  EXPECT_EQ(base->detectorCalls, 1);
  EXPECT_EQ(base->detectorMask, (Mask(1) << P_FIRST) | (Mask(1) << P_LAST) | (Mask(1) << P_CITY));
  EXPECT_EQ(base->fieldCalls, (std::vector<int>{P_FIRST, P_LAST, P_CITY}));
  EXPECT_TRUE(base->singleCalls.empty());
  g->unref();
  f.reset();
  base->destroy();
}

// A base whose detections report themselves and may fail; safe from
// several threads.
class TalkingBase : public DastBase {
public:
  TeraScanGraph* detector_detect(const char* query, Mask search_fields, DastOptions::Call mode,
                                 Mask* initial_fields, ZodReporter* rep) const override {
    ZodReporter::ev_wprintf(rep, "detectors");
    return DastBase::detector_detect(query, search_fields, mode, initial_fields, rep);
  }
  TeraScanGraph* field_detect(int f, const char* query, DastOptions::Call mode,
                              ZodReporter* rep) const override {
    ZodReporter::ev_wprintf(rep, "field %d", f);
    if (f == failing) throw std::runtime_error("field detection failed");
    return DastBase::field_detect(f, query, mode, rep);
  }
  int failing = -1;
};

// Every edge of a graph: start, end, base field and candidates.
std::vector<std::string> edge_list(TeraScanGraph* g) {
  std::vector<std::string> out;
  for (int p = 0; p < g->get_num_nodes(); ++p)
    for (TeraScanGraph::Edge* e = g->get_node(p)->get_first_edge(); e != nullptr; e = e->get_next())
      out.push_back(std::to_string(p) + "-" + std::to_string(e->get_target()) + "@" +
                    std::to_string(e->get_origin()) + ":" +
                    std::to_string(e->get_result() != nullptr ? e->get_result()->num_cands() : -1));
  return out;
}

// With parts, the fields are detected side by side: the same graph, the
// messages in the order of the calls made one after another, and a field's
// failure thrown on to the caller after the others ended.
TEST_F(FlexformSessionTest, FieldsDetectedSideBySideAsOneAfterAnother) {
  std::vector<char> image((size_t)persons().base->size());
  ASSERT_EQ(persons().base->collect(image.data(), (Huge)image.size()), (VInt)image.size());
  TalkingBase* base = new TalkingBase();
  ASSERT_EQ(base->read_with_magic(image.data(), image.size()), 0);
  auto f = free_field(base);
  Rng rng(4);
  const std::string text =
      person_text(persons(), pick_record(persons(), rng), {P_FIRST, P_LAST, P_CITY});
  struct Restore {
    int parts = DastParallelResource::get_flexform_collect_parts();
    ~Restore() { DastParallelResource::set_flexform_collect_parts(parts); }
  } restore;
  std::vector<std::string> edges[2], texts[2];
  for (int k = 0; k < 2; ++k) {
    DastParallelResource::set_flexform_collect_parts(k == 0 ? 1 : 4);
    zod_test::CollectReporter rep;
    TeraScanGraph* g = f->fs_scan(base, text.c_str(), DastOptions::FS_DETECT, &rep);
    ASSERT_NE(g, nullptr);
    edges[k] = edge_list(g);
    texts[k] = rep.texts;
    g->unref();
  }
  EXPECT_EQ(edges[1], edges[0]);
  EXPECT_GT(edges[0].size(), 2u);
  EXPECT_EQ(texts[1], texts[0]);
  ASSERT_GE(texts[0].size(), 4u);
  EXPECT_NE(texts[0][0].find("detectors"), std::string::npos);
  EXPECT_NE(texts[0].back().find("field " + std::to_string(P_CITY)), std::string::npos);
  // Run in another order (the detectors first, the fields from the last
  // one: as if they had taken longest), the scan joins the same graph and
  // passes the same messages on.
  ASSERT_GE(f->scanMicros.size(), 3u);
  for (size_t k = 0; k < f->scanMicros.size(); ++k) f->scanMicros[k] = 1.0 + (double)k;
  {
    zod_test::CollectReporter rep;
    TeraScanGraph* g = f->fs_scan(base, text.c_str(), DastOptions::FS_DETECT, &rep);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(edge_list(g), edges[0]);
    EXPECT_EQ(rep.texts, texts[0]);
    g->unref();
  }

  base->failing = P_LAST;
  for (int parts : {4, 1}) {
    DastParallelResource::set_flexform_collect_parts(parts);
    zod_test::CollectReporter rep;
    EXPECT_THROW(f->fs_scan(base, text.c_str(), DastOptions::FS_DETECT, &rep), std::runtime_error);
    // Side by side, the other fields still ran; one after another, the
    // failure ended the scan.
    EXPECT_EQ(rep.joined().find("field " + std::to_string(P_CITY)) != std::string::npos, parts > 1);
  }
  f.reset();
  base->destroy();
}

TEST_F(FlexformSessionTest, DetectSingleFieldIsSearchedOnItsOwnBaseFieldOnly) {
  CountingBase* base = counting_copy(persons().base);
  ASSERT_NE(base, nullptr);
  auto f = free_field(base);
  f->set_detect_single(true);
  Rng rng(4);
  const std::string text = person_text(persons(), pick_record(persons(), rng), {P_FIRST, P_CITY});
  TeraScanGraph* g = f->fs_scan(base, text.c_str(), DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(base->detectorMask, (Mask(1) << P_LAST) | (Mask(1) << P_CITY));
  EXPECT_EQ(base->singleCalls, (std::vector<int>{P_FIRST}));
  EXPECT_EQ(base->fieldCalls, (std::vector<int>{P_LAST, P_CITY}));
  // Edges found by a field's own detection carry that field as origin.
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
      EXPECT_TRUE(e->get_origin() == P_FIRST || e->get_origin() == P_LAST ||
                  e->get_origin() == P_CITY)
          << e->get_origin();
  g->unref();
  f.reset();
  base->destroy();
}

// A small base of given lines (TAB-separated columns), one EDIT field per
// column.
class LineBase {
public:
  LineBase(const std::vector<const char*>& names, const std::vector<std::string>& lines) {
    const std::string src = dir.file("lines.txt");
    {
      std::ofstream out(src);
      for (const std::string& l : lines) out << l << '\n';
    }
    base = new DastBase((int)names.size(), names.data(), nullptr, "unset", dir.path().c_str(),
                        "utf-8", 0, 0, "v1", 0, 0);
    for (const char* n : names) {
      if (base->assign(n, "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0) != 0)
        {
        fail(std::string("assign ") + n);
        return;
      }
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      if (m == nullptr || m->configure_build_options("-filter 0", nullptr) != 0 ||
          m->configure_recall_options("-min_value 120") != 0 || base->configure_field(n, m) < 0)
        {
        fail(std::string("configure ") + n);
        return;
      }
    }
    zod_test::CollectReporter rep;
    if (base->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &rep) != 0 ||
        base->make_all_access(&rep) != 0)
      {
        fail("build: " + rep.joined());
        return;
      }
    ok = true;
  }
  ~LineBase() {
    if (base != nullptr) base->destroy();
  }
  LineBase(const LineBase&) = delete;
  LineBase& operator=(const LineBase&) = delete;

  zod_test::TempDir dir;
  DastBase* base = nullptr;
  bool ok = false;
  std::string error;

private:
  void fail(const std::string& why) { error = why; }
};

// Sets a trace switch while it lives.
class ScopedTrace {
public:
  ScopedTrace(const char* name, int value) : name_(name) { ZodTracer::set(name, value); }
  ~ScopedTrace() { ZodTracer::set(name_, 0); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
  const char* name_;
};

// A graph over the words (joined by single blanks) with one edge per word,
// of origin `origin`, each holding one candidate.
TeraScanGraph* word_graph(const std::vector<std::string>& words, int origin, bool secondary,
                          int quality) {
  std::string text;
  std::vector<int> starts;
  for (const std::string& w : words) {
    if (!text.empty()) text += ' ';
    starts.push_back((int)text.size());
    text += w;
  }
  TeraScanGraph* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, nullptr, 0, 5000, 255, -1);
  g->origQuery = g->attach(text.c_str());
  g->init((int)words.size() + 1);
  for (size_t k = 0; k < words.size(); ++k) g->set_char_pos((int)k, starts[k]);
  g->set_char_pos((int)words.size(), (int)text.size());
  for (size_t k = 0; k < words.size(); ++k) {
    TeraScanGraph::Edge* e = g->create_edge((int)k, (int)k + 1, words[k].c_str(), origin, 0, 0);
    TeraCand* c = new TeraCand((Large)1, g->attach(words[k].c_str()));
    if (secondary) c->make_secondary();
    e->add_cand(quality, c);
  }
  return g;
}

struct InitialCase {
  int trace;     // INITIALS_QUALITY, 0 for unset
  int expected;  // quality of the initial candidates
};

TEST_F(FlexformSessionTest, InitialsEnterResultAndFlexCacheWithTheirQuality) {
  const std::vector<const char*> names = {"FIRST", "LAST"};
  LineBase lb(names, {"Anna\tHofgner", "A.\tHill", "A\tMiller", "Bert\tAnders"});
  ASSERT_TRUE(lb.ok) << lb.error;
  DastBaseFieldRecall* first = lb.base->get_field(0);
  const Large id_a = first->get_base_id("A", nullptr, ZodReporter::null());
  const Large id_dot = first->get_base_id("A.", nullptr, ZodReporter::null());
  ASSERT_GT(id_a, 0u);
  ASSERT_GT(id_dot, 0u);
  for (const InitialCase& c : {InitialCase{0, 250}, InitialCase{230, 230}}) {
    ScopedTrace trace("INITIALS_QUALITY", c.trace);
    DareSessionField f("FREE", 0, 1, lb.base->get_field(1), -1);
    const char* fs[] = {"FIRST"};
    ASSERT_EQ(f.init_free_search_fields(1, fs, lb.base), 1);
    ASSERT_EQ(f.prepare_fs_cache(), 0);
    TeraScanGraph* g = word_graph({" Anna ", "Hill"}, 1, false, 200);
    ASSERT_EQ(f.write_entry_side_initial(lb.base, g, 0, Mask(1) << 0, ZodReporter::null()), 0);
    TeraScanGraph::Edge* e = g->get_edge(0, 1, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->get_result(), nullptr);
    std::set<Large> ids;
    for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
      for (TeraCand* cand = gr->candList; cand; cand = cand->nextCand) {
        EXPECT_EQ((int)gr->candValue, c.expected);
        ids.insert(cand->get_resolved());
      }
    EXPECT_EQ(ids, (std::set<Large>{id_a, id_dot}));
    DastFlexCache* cache = f.get_dare_field_by_base(0)->get_flex_cache();
    ASSERT_NE(cache, nullptr);
    for (Large id : {id_a, id_dot}) {
      const CacheEntry* entry = cache->get_list(id);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ((int)entry->hitQuality, c.expected);
      EXPECT_EQ((int)entry->hitPosition, 0);
      EXPECT_EQ((int)entry->hitLength, 1);
    }
    // Fields without the initial bit get nothing.
    EXPECT_EQ(g->get_edge(0, 1, 1, 0, 0)->get_result()->num_cands(), 1);
    g->unref();
  }
}

TEST_F(FlexformSessionTest, InitialCandidatesBecomeRangeQueries) {
  const std::vector<const char*> names = {"FIRST", "LAST"};
  LineBase lb(names, {"Anna\tHofgner", "Anton\tHill", "Bert\tAnders", "Carla\tMiller"});
  ASSERT_TRUE(lb.ok) << lb.error;
  DastBaseFieldRecall* first = lb.base->get_field(0);
  DareSessionField f("FREE", 0, 0, first, -1);
  ASSERT_EQ(f.prepare_fs_cache(), 0);
  TeraScanGraph* g = word_graph({"B", "Hill"}, 0, false, 200);
  TeraCand* initial = new TeraCand((Large)1, "B|B");
  initial->make_initial();
  g->get_edge(1, 2, 0, 0, 0)->add_cand(240, initial);
  ASSERT_EQ(f.add_initials(lb.base, g, 0, ZodReporter::null()), 0);
  const RangeCache* range = f.get_primary()->get_flex_cache()->rangeList;
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->hitQual, 240);
  EXPECT_EQ(range->queryPos, 1);
  EXPECT_TRUE(range->holds(first->get_base_id("Bert", nullptr, ZodReporter::null())));
  EXPECT_FALSE(range->holds(first->get_base_id("Anna", nullptr, ZodReporter::null())));
  EXPECT_EQ(range->nextRange, nullptr);  // the plain candidate of the first edge is none
  g->unref();
}

TEST_F(FlexformSessionTest, CompletionQueriesOnlyOnTheLastEdge) {
  const std::vector<const char*> names = {"FIRST", "LAST"};
  LineBase lb(names, {"Anna\tHofgner", "Annabelle\tHill", "Bert\tAnders"});
  ASSERT_TRUE(lb.ok) << lb.error;
  DastBaseFieldRecall* first = lb.base->get_field(0);
  const Large annabelle = first->get_base_id("Annabelle", nullptr, ZodReporter::null());
  ASSERT_GT(annabelle, 0u);
  for (Call mode : {DastOptions::FS_COMPLETE, DastOptions::FS_DETECT}) {
    DareSessionField f("FREE", 0, 0, first, -1);
    ASSERT_EQ(f.prepare_fs_cache(), 0);
    TeraScanGraph* g = word_graph({"Anna", "Anna"}, 0, true, 220);
    // An edge without a marked candidate makes no query.
    g->create_edge(0, 2, "Anna Anna", 0, 0, 0)->add_cand(240, new TeraCand((Large)1, "x"));
    EXPECT_EQ(f.make_eval_queries(mode, g, ZodReporter::null()), 2);
    DastFlexCache* cache = f.get_primary()->get_flex_cache();
    int seen = 0;
    for (QueryCache* q = cache->queryList; q != nullptr; q = q->nextQuery, ++seen) {
      EXPECT_EQ(q->hitLen, 1);
      EXPECT_EQ(q->detectorPenalty, 255 - 220);
      EXPECT_STREQ(q->detectorQuery, "Anna");
      // A completion query takes the longer name for (nearly) a perfect match.
      const bool completes = q->queryObj->compare("Annabelle") >= 240;
      EXPECT_EQ(completes, mode == DastOptions::FS_COMPLETE && q->hitPos == 1) << q->hitPos;
    }
    EXPECT_EQ(seen, 2);
    g->unref();
  }
}

TEST_F(FlexformSessionTest, ResolutionNeedsAGraph) {
  auto f = free_field(persons().base);
  EXPECT_EQ(f->fs_resolve(), -1);
}

}  // namespace
