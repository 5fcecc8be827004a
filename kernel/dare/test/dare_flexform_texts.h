// Generated persons for the flexform tests and the free-text benchmark:
// the person fields (first name with aliases, last name, street, city),
// the start of a session over them, and free texts that show one value of
// each field of a person in shuffled order, a typo in about every third
// longer word and, in a third of the texts, one field (first name, street
// or city) dropped.
//
// Ownership: the texts are plain values; the base outlives the calls.
// Threads: one caller at a time.
#ifndef DARE_FLEXFORM_TEXTS_H
#define DARE_FLEXFORM_TEXTS_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/test/dare_person_eval.h"

namespace dare_test {

// Base fields, also the first session fields; S_FREE is the free-text field.
enum { F_FIRST = 0, F_LAST = 1, F_STREET = 2, F_CITY = 3, kNumFields = 4, S_FREE = 4 };

inline const std::vector<PersonFieldSpec> kFlexFields = {
    {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "WORDS", "", "-min_value 120"},
    {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120"},
};

// The start of a session over the person fields, up to its flexform
// combination: the four fields on their base fields, FREE on FIRST with
// free search also on LAST, STREET and CITY, and "fixed", a fixed form over
// the four fields with the limits `limits`. The caller adds its "flex"
// combination and closes the combinations.
inline std::string flex_session_head(const std::string& limits) {
  std::string out = "FIELDS\t{\n";
  for (const PersonFieldSpec& f : kFlexFields)
    out += std::string("\t") + f.name + "\t{\n\t\tBUILD_FIELD\t" + f.name + "\n\t}\n";
  out +=
      "\tFREE\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n\t\t\tLAST\t{\n\t\t\t}\n"
      "\t\t\tSTREET\t{\n\t\t\t}\n\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n\t}\n";
  out +=
      "}\nCOMBINATIONS\t{\n\tfixed\t{\n\t\tFIXED_CONFIG\t{\n"
      "\t\t\tLOGIC\t(FIRST&LAST&STREET&CITY)\n\t\t}\n" +
      limits + "\t}\n";
  return out;
}

// One free text: the record it was made from, the text, and by field the
// value it was made from and that value as the text shows it, typos
// included ("" for a dropped field).
struct FlexText {
  Large source = 0;
  std::string text;
  std::vector<std::string> value;
  std::vector<std::string> split;

  bool shows(int f) const { return !value[(size_t)f].empty(); }
};

// The first value of record `r` in field `f`, "" for none.
inline std::string first_value(const PersonEvalBase& b, Large r, int f) {
  return b.values[(size_t)f].count(r) > 0 ? b.values[(size_t)f].value(r, 0) : "";
}

// A value with a typo in about every third word of five or more letters.
inline std::string with_some_typos(const std::string& value, Rng& rng) {
  std::string out, word;
  auto flush = [&] {
    if (word.size() >= 5 && rng.below(3) == 0) word = with_typos(word, 1, rng);
    out += word;
    word.clear();
  };
  for (char c : value) {
    if (c == ' ') {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

// A record with a value in every field and a last name of four or more
// letters (the text must be able to name its person); 0 when many draws
// find none (a tiny base).
inline Large pick_text_record(const PersonEvalBase& b, Rng& rng) {
  if (b.num_records() < 2) return 0;
  for (int tries = 0; tries < 100000; ++tries) {
    const Large r = 1 + rng.below((uint32_t)(b.num_records() - 1));
    bool ok = first_value(b, r, F_LAST).size() >= 4;
    for (int f = 0; f < kNumFields && ok; ++f) ok = b.values[(size_t)f].count(r) > 0;
    if (ok) return r;
  }
  return 0;
}

// `count` texts of the seed 2026 into `texts`; false when no record can
// give a text.
inline bool make_flex_texts(const PersonEvalBase& b, int count, std::vector<FlexText>* texts) {
  Rng rng(2026);
  for (int k = 0; k < count; ++k) {
    FlexText t;
    t.source = pick_text_record(b, rng);
    if (t.source == 0) return false;
    t.value.assign(kNumFields, "");
    t.split.assign(kNumFields, "");
    // The last name stays: a text without it names a crowd, not a person.
    int dropped = -1;
    if (rng.below(3) == 0) {
      static const int droppable[] = {F_FIRST, F_STREET, F_CITY};
      dropped = droppable[rng.below(3)];
    }
    std::vector<int> order;
    for (int f = 0; f < kNumFields; ++f) {
      if (f == dropped) continue;
      const FieldValues& v = b.values[(size_t)f];
      // A first name with aliases shows one of them.
      t.value[(size_t)f] = v.value(t.source, (int)rng.below((uint32_t)v.count(t.source)));
      t.split[(size_t)f] = with_some_typos(t.value[(size_t)f], rng);
      order.push_back(f);
    }
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below((uint32_t)i)]);
    for (int f : order) t.text += (t.text.empty() ? "" : " ") + t.split[(size_t)f];
    texts->push_back(std::move(t));
  }
  return true;
}

}  // namespace dare_test

#endif
