// Recall of a free-text search against the fixed-form search of the same
// values typed into their own fields, on generated persons: a short word
// with a typo must not cost its record the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/test/dare_flexform_texts.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::kFlexFields;
using dare_test::kNumFields;
using dare_test::S_FREE;
using Text = dare_test::FlexText;

std::string output_block(const char* name, const char* relevance) {
  if (relevance == nullptr) return std::string("\t\t\t\t") + name + "\t{}\n";
  return std::string("\t\t\t\t") + name + "\t{\n\t\t\t\t\tRELEVANCE\t" + relevance +
         "\n\t\t\t\t}\n";
}

std::string session_text(const char* relevance = nullptr) {
  const std::string limits = "\t\tMIN_CONF\t100\n\t\tNUM_ALTS\t10\n\t\tMAX_DIST\t255\n";
  std::string out = dare_test::flex_session_head(limits);
  out +=
      "\tflex\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\tFREE\t{}\n\t\t\t}\n"
      "\t\t\tFF_FIELDS\t{\n" + output_block("FIRST", relevance) + output_block("LAST", relevance) +
      output_block("STREET", relevance) + output_block("CITY", relevance) + "\t\t\t}\n\t\t}\n" +
      limits + "\t}\n}\n";
  return out;
}

std::unique_ptr<DastSession> make_session(const PersonEvalBase& b, const char* combination,
                                         const char* relevance = nullptr) {
  std::unique_ptr<DastSession> s(new DastSession(b.base, false));
  if (s->config_session(session_text(relevance).c_str(), ZodReporter::null()) != 0) return nullptr;
  if (s->switch_active_combination(combination) < 0) return nullptr;
  return s;
}

struct Answer {
  Large record = 0;
  int quality = -1;
};

Answer best(DastSession* s, const DareMultiQuery& m) {
  std::unique_ptr<DastResult> res(s->search(&m, 0));
  Answer a;
  if (res == nullptr || res->get_num_suggs() == 0) return a;
  a.record = res->get_sugg(0)->get_record_id();
  a.quality = res->get_sugg(0)->get_quality();
  return a;
}

Answer flex_search(DastSession* s, const std::string& text) {
  DareMultiQuery m(s->get_num_fields());
  m.set_query(S_FREE, text.c_str());
  m.set_mode(S_FREE, DastOptions::FS_DETECT);
  return best(s, m);
}

// Whether record `r` holds the text's value in field `f`.
bool holds(const PersonEvalBase& b, const Text& t, Large r, int f) {
  const dare_test::FieldValues& v = b.values[(size_t)f];
  for (int i = 0; r != 0 && i < v.count(r); ++i)
    if (v.value(r, i) == t.value[(size_t)f]) return true;
  return false;
}

// The fields the text shows that record `r` does not hold.
int fields_missed(const PersonEvalBase& b, const Text& t, Large r) {
  int missed = 0;
  for (int f = 0; f < kNumFields; ++f) missed += !t.value[(size_t)f].empty() && !holds(b, t, r, f);
  return missed;
}

constexpr size_t kRecords = 20000;
constexpr int kTexts = 400;

class FlexformRecall : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ZodTracer::set("DISABLE_WORDS_SECONDARY_WARNING", 1);
    base_ = new PersonEvalBase(kRecords, 42, kFlexFields);
    if (!base_->ok) return;
    // Persons with a value in every field and a last name of four or more
    // letters; no texts (a failed set-up) when the base has none.
    texts_ = new std::vector<Text>;
    if (!dare_test::make_flex_texts(*base_, kTexts, texts_)) {
      delete texts_;
      texts_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete texts_;
    texts_ = nullptr;
    delete base_;
    base_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(base_->ok) << base_->error;
    ASSERT_NE(texts_, nullptr);
  }

  // The best answer per text of the flexform with outputs of `relevance`
  // (null: the default, optional).
  static std::vector<Answer> flex_answers(const char* relevance) {
    std::unique_ptr<DastSession> s = make_session(*base_, "flex", relevance);
    std::vector<Answer> out;
    if (s == nullptr) return out;
    for (const Text& t : *texts_) out.push_back(flex_search(s.get(), t.text));
    return out;
  }

  // The best answer per text of the fixed form over the values typed into
  // their own fields.
  static std::vector<Answer> fixed_answers() {
    std::unique_ptr<DastSession> s = make_session(*base_, "fixed");
    std::vector<Answer> out;
    if (s == nullptr) return out;
    for (const Text& t : *texts_) {
      DareMultiQuery m(s->get_num_fields());
      for (int f = 0; f < kNumFields; ++f) {
        if (t.value[(size_t)f].empty()) continue;
        m.set_query(f, t.split[(size_t)f].c_str());
        m.set_mode(f, DastOptions::APPROX);
      }
      out.push_back(best(s.get(), m));
    }
    return out;
  }

  static PersonEvalBase* base_;
  static std::vector<Text>* texts_;
};

PersonEvalBase* FlexformRecall::base_ = nullptr;
std::vector<Text>* FlexformRecall::texts_ = nullptr;

// With optional outputs a record's other value in a field costs it nothing,
// while a typo'd short word matched at quality 208 costs more under the
// mean model than leaving it unmatched (extra weight 5 per character): every
// miss is a record that holds the text's values in all fields but one. With
// absolute outputs every shown field is charged and the same texts find
// their persons.
TEST_F(FlexformRecall, OptionalOutputsTradeATypoedShortWordForAnotherValue) {
  const std::vector<Answer> optional = flex_answers(nullptr);
  const std::vector<Answer> absolute = flex_answers("ABSOLUTE");
  ASSERT_EQ(optional.size(), texts_->size());
  ASSERT_EQ(absolute.size(), texts_->size());
  int optionalMisses = 0, mended = 0;
  for (size_t k = 0; k < texts_->size(); ++k) {
    const Text& t = (*texts_)[k];
    if (fields_missed(*base_, t, optional[k].record) == 0) continue;
    ++optionalMisses;
    EXPECT_EQ(fields_missed(*base_, t, optional[k].record), 1) << t.text;
    mended += fields_missed(*base_, t, absolute[k].record) == 0;
  }
  EXPECT_GT(optionalMisses, 0);
  EXPECT_GE(mended, optionalMisses - 1);
}

// With absolute outputs the free text finds as many persons as the
// fixed form over the values typed into their own fields.
TEST_F(FlexformRecall, AbsoluteOutputsFindWhatTheFixedFormFinds) {
  const std::vector<Answer> absolute = flex_answers("ABSOLUTE");
  const std::vector<Answer> fixed = fixed_answers();
  ASSERT_EQ(absolute.size(), texts_->size());
  ASSERT_EQ(fixed.size(), texts_->size());
  int flexMisses = 0, fixedMisses = 0;
  for (size_t k = 0; k < texts_->size(); ++k) {
    flexMisses += fields_missed(*base_, (*texts_)[k], absolute[k].record) != 0;
    fixedMisses += fields_missed(*base_, (*texts_)[k], fixed[k].record) != 0;
  }
  EXPECT_LE(flexMisses, fixedMisses + 1) << "fixed form misses " << fixedMisses;
}

}  // namespace
