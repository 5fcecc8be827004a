#include "kernel/dime/dime_vote_recall_options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_vote_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

// Calls fn(word, length) for every blank-separated word; false as soon as fn
// refuses one.
template <class Fn>
bool for_each_word(const char* text, Fn fn) {
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (!fn(std::string(start, (size_t)(p - start)))) return false;
  }
  return true;
}

bool is_empty_text(const char* text) { return text == nullptr || text[0] == 0; }

template <class T>
T list_entry(const std::vector<T>& list, int i, T def) {
  return i >= 0 && i < (int)list.size() ? list[(size_t)i] : def;
}

template <class T>
void put_list(ZodFile* file, const std::vector<T>& list) {
  file->put_arr((VInt)list.size(), list.data());
}

// A list of `num` ints at the next multiple of 8 that must fit the bytes left.
bool get_list(ZodFile* file, int num, std::vector<int>* out) {
  const Huge bytes = (Huge)num * sizeof(int);
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  const Huge size = file->get_size();
  if (num < 0 || pos > size || size - pos < bytes) return false;
  out->assign((size_t)num, 0);
  // An empty list still moves to its alignment, as its writer did.
  int none = 0;
  return file->copy(bytes, num > 0 ? out->data() : &none, 8) == bytes;
}

}  // namespace

int DimeVoteRecallOptions_init() { return 1; }

DastOptions::Call DimeVoteRecallOptions::get_sub_mode(int i) const {
  return list_entry(subModes, i, DastOptions::APPROX);
}
int DimeVoteRecallOptions::get_weight(int i) const { return list_entry(weights, i, 1); }
int DimeVoteRecallOptions::get_bias(int i) const { return list_entry(biases, i, 0); }
int DimeVoteRecallOptions::get_penalty(int i) const { return list_entry(penalties, i, 0); }

int DimeVoteRecallOptions::string_to_ints(const char* text, std::vector<int>* out) {
  if (is_empty_text(text)) return 0;
  std::vector<int> got;
  const bool ok = for_each_word(text, [&](const std::string& word) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != 0 || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    got.push_back((int)v);
    return true;
  });
  if (!ok) return -1;
  if (got.empty()) return 0;
  *out = std::move(got);
  return (int)out->size();
}

int DimeVoteRecallOptions::string_to_modes(const char* text, std::vector<DastOptions::Call>* out) {
  if (is_empty_text(text)) return 0;
  std::vector<DastOptions::Call> got;
  const bool ok = for_each_word(text, [&](const std::string& word) {
    const int mode = DastOptions::get_call_mode(word.c_str());
    // -1 is also the answer for words no mode has: only the names of NOOP mean it.
    if (mode < 0 && strcasecmp(word.c_str(), "noop") != 0 && strcasecmp(word.c_str(), "none") != 0) return false;
    got.push_back((DastOptions::Call)mode);
    return true;
  });
  if (!ok) return -1;
  if (got.empty()) return 0;
  *out = std::move(got);
  return (int)out->size();
}

int DimeVoteRecallOptions::set_submodes(const char* text) {
  if (text == nullptr) return 0;
  return string_to_modes(text, &subModes) < 0
             ? fail(__LINE__, "numSubmodes = string_to_modes(submode_list, &subModes, this)")
             : 0;
}

int DimeVoteRecallOptions::set_weights(const char* text) {
  if (text == nullptr) return 0;
  return string_to_ints(text, &weights) < 0
             ? fail(__LINE__, "numWeights = string_to_ints (weight_list, &weights, this)")
             : 0;
}

int DimeVoteRecallOptions::set_biases(const char* text) {
  if (text == nullptr) return 0;
  return string_to_ints(text, &biases) < 0 ? fail(__LINE__, "numBiases = string_to_ints (bias_list, &biases, this)")
                                           : 0;
}

int DimeVoteRecallOptions::set_penalties(const char* text) {
  if (text == nullptr) return 0;
  return string_to_ints(text, &penalties) < 0
             ? fail(__LINE__, "numPenalties = string_to_ints (penalty_list, &penalties, this)")
             : 0;
}

ZodOptionsParser* DimeVoteRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_int_option("stop_threshold", 0,
                      "Threshold to stop recalls on children if one candidate is over this quality");
    p->add_string_option("combination", "MAXIMUM", "Choose the combination MAXIMUM or MEAN(legacy)");
    p->add_flag_option("use_weights", "true for using the weights for a weighted MEAN");
    p->add_string_option("submode_list", nullptr, "Recall modes for use on sub-methods");
    p->add_string_option("weight_list", nullptr, "Weights of sub-methods");
    p->add_string_option("bias_list", nullptr, "Biases for candidates of sub-methods");
    p->add_string_option("penalty_list", nullptr, "Penalties for candidates of sub-methods");
    return p;
  }();
  return parser;
}

int DimeVoteRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  DimeVoteRecallOptions in = *this;
  in.stopThreshold = parser->get_int_value("stop_threshold");
  in.useWeights = parser->get_bool_value("use_weights");
  const char* combination = parser->get_string_value("combination");
  if (combination != nullptr && strcmp(combination, "MEAN") == 0) {
    in.useWeights = true;
  } else if (combination != nullptr && strcmp(combination, "MAXIMUM") != 0) {
    ZodReporter::ev_wprintf(rep, "Unknown combination '%s': expected MAXIMUM or MEAN\n", combination);
    return fail(__LINE__, "combination is MAXIMUM or MEAN");
  }
  if (in.set_submodes(parser->get_string_value("submode_list")) < 0 ||
      in.set_weights(parser->get_string_value("weight_list")) < 0 ||
      in.set_biases(parser->get_string_value("bias_list")) < 0 ||
      in.set_penalties(parser->get_string_value("penalty_list")) < 0) {
    ZodReporter::ev_wprintf(rep,
                            "Refused list: submode_list takes call modes (exact, complete, approx, noop, ...), "
                            "weight_list, bias_list and penalty_list take whole numbers\n");
    return -1;
  }
  *this = std::move(in);
  return 0;
}

int DimeVoteRecallOptions::configure(const DimeVoteRecallOptions* other) {
  if (other == nullptr) return fail(__LINE__, "other");
  *this = *other;
  return 0;
}

int DimeVoteRecallOptions::save(ZodFile* file) const {
  file->put_magic("VSROP");
  file->put_bool(useWeights);
  file->put_int(stopThreshold);
  file->put_int(num_submodes());
  file->put_int(num_weights());
  file->put_int(num_biases());
  file->put_int(num_penalties());
  put_list(file, subModes);
  put_list(file, weights);
  put_list(file, biases);
  put_list(file, penalties);
  return 0;
}

int DimeVoteRecallOptions::read(ZodFile* file) {
  try {
    const int version = file->get_magic("VSROP");
    if (version != 0) return fail(__LINE__, "version = file->get_magic(\"VSROP\")", version);
    DimeVoteRecallOptions in;
    in.useWeights = file->get_bool();
    in.stopThreshold = file->get_int();
    const int num_submodes = file->get_int();
    const int num_weights = file->get_int();
    const int num_biases = file->get_int();
    const int num_penalties = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "numPenalties = file->get_int()");
    std::vector<int> modes;
    if (!get_list(file, num_submodes, &modes) || !get_list(file, num_weights, &in.weights) ||
        !get_list(file, num_biases, &in.biases) || !get_list(file, num_penalties, &in.penalties))
      return fail(__LINE__, "file->get_arr(num, &list)");
    for (int mode : modes) {
      if (mode < DastOptions::NOOP || mode >= DastOptions::NUM_CALLS) return fail(__LINE__, "subModes in range", mode);
      in.subModes.push_back((DastOptions::Call)mode);
    }
    *this = std::move(in);
  } catch (const ZodException&) {
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any strategy exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("VOTE", DimeVoteRecallOptions::get_parser()) != nullptr;

}  // namespace
