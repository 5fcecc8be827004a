// The person session of the search benchmarks (bench/session_bench.cpp and
// the Java search benchmark in bench/java_search): the base fields and their
// methods, the session configuration text and the query recipe, kept in one
// place so that both measure the same searches.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/test/dare_person_eval.h"

namespace session_persons {

constexpr int kNumBaseFields = 7;
// The base fields, then both names read against each other's base field.
constexpr int kNumSessionFields = 9;
// The lowest record quality the combination suggests.
constexpr int kMinConf = 150;

// Names and house numbers by the edit-distance method, street, postcode and
// city by the automaton method.
inline const std::vector<dare_test::PersonFieldSpec> kFields = {
    {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "", "-min_value 120"},
    {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "", "-min_value 120"},
    {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"HOUSE", 3, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "", "-min_value 120"},
    {"POSTCODE", 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"BIRTH", 6, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "", "-min_value 120"},
};

// Session fields 7 and 8 are first and last name read crosswise, so that a
// query with swapped names finds its record.
inline const char* const kSessionFields[kNumSessionFields] = {
    "first", "last", "street", "house", "postcode", "city", "birth", "first_x", "last_x"};
inline const char* const kLogic = "(((first&last)|(first_x&last_x))&street&house&postcode&city&birth)";
// Per base field; the crosswise names weigh as the names they stand for.
inline const std::vector<int> kWeights = {100, 100, 60, 40, 60, 60, 100};

// The base field a session field reads.
constexpr int base_field(int session_field) {
  return session_field < kNumBaseFields ? session_field : session_field - kNumBaseFields;
}

inline std::string session_text() {
  static const char* const builds[kNumSessionFields] = {"FIRST",    "LAST", "STREET", "HOUSE", "POSTCODE",
                                                        "CITY",     "BIRTH", "LAST",  "FIRST"};
  std::string t = "RUNTIME\t100000\nFIELDS\t{\n";
  for (int i = 0; i < kNumSessionFields; ++i)
    t += std::string("\t") + kSessionFields[i] + "\t{\n\t\tBUILD_FIELD\t" + builds[i] + "\n\t}\n";
  t += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t";
  t += kLogic;
  t += "\n\t\t\tFIELDS\t{\n";
  for (int i = 0; i < kNumSessionFields; ++i)
    t += std::string("\t\t\t\t") + kSessionFields[i] + "\t{\n\t\t\t\t\tWEIGHT\t" +
         std::to_string(kWeights[(size_t)base_field(i)]) + "\n\t\t\t\t}\n";
  t += "\t\t\t}";
  t += "\n\t\t}\n\t\tMIN_CONF\t" + std::to_string(kMinConf) + "\n\t\tNUM_ALTS\t20\n\t}\n}\n";
  return t;
}

// One search: the true record and a query per base field ("" for missing).
struct Query {
  Large record = 0;
  bool swapped = false;
  std::vector<std::string> fields;
};

inline std::string value_of(const dare_test::PersonEvalBase& b, Large r, int f) {
  const dare_test::FieldValues& v = b.values[(size_t)f];
  return v.count(r) ? v.value(r, 0) : "";
}

// A random record with one or two typos in every field; the names are always
// given, another field is missing now and then; in one query of eight first
// and last name are swapped.
inline Query make_query(const dare_test::PersonEvalBase& b, dare_test::Rng& rng) {
  Query q;
  q.record = 1 + rng.below((uint32_t)(b.num_records() - 1));
  for (int f = 0; f < kNumBaseFields; ++f) {
    std::string w = value_of(b, q.record, f);
    if (f >= 2 && rng.below(10) == 0) w.clear();
    if (!w.empty()) w = dare_test::with_typos(w, 1 + (int)rng.below(2), rng);
    q.fields.push_back(w);
  }
  if (rng.below(8) == 0) {
    std::swap(q.fields[0], q.fields[1]);
    q.swapped = true;
  }
  return q;
}

// The session query of base field values: every given field APPROX, the
// names also in the crosswise fields.
inline std::unique_ptr<DareMultiQuery> multi_query(const std::vector<std::string>& fields) {
  std::unique_ptr<DareMultiQuery> m(new DareMultiQuery(kNumSessionFields));
  for (int f = 0; f < kNumSessionFields; ++f) {
    const std::string& w = fields[(size_t)base_field(f)];
    if (w.empty()) continue;
    m->set_query(f, w.c_str());
    m->set_mode(f, DastOptions::APPROX);
  }
  return m;
}

}  // namespace session_persons
