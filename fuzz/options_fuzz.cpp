// Fuzz target: option strings. The first byte is the default of a character
// option, the rest (to its first NUL) an option string parsed by a parser
// with one option of every kind and by the bare tokenizer. Parsing must be
// repeatable (every parse starts from the defaults), the tokenizer must
// move forward, and the defaults string must read back as the defaults.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

void add_options(ZodOptionsParser* p, char char_def) {
  p->add_flag_option("v", "a flag");
  p->add_int_option("n", 7, "an integer");
  p->add_float_option("f", 0.5f, "a float");
  p->add_double_option("d", -2.25, "a double");
  p->add_char_option("c", char_def, "a character");
  p->add_string_option("s", "word", "a string");
  p->add_string_option("Mixed", nullptr, "a string without default");
}

struct Values {
  bool v;
  int n;
  float f;
  double d;
  char c;
  std::string s;
  std::string mixed;
  bool operator==(const Values& o) const {
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return v == o.v && n == o.n && same(f, o.f) && same(d, o.d) && c == o.c && s == o.s &&
           mixed == o.mixed;
  }
};

Values values_of(const ZodOptionsParser& p) {
  const char* s = p.get_string_value("s");
  const char* mixed = p.get_string_value("mixed");
  return {p.get_bool_value("v"),  p.get_int_value("n"),  p.get_float_value("f"),
          p.get_double_value("d"), p.get_char_value("c"), s ? s : "<null>",
          mixed ? mixed : "<null>"};
}

void tokenize(const char* text) {
  ZodStringParser sp(text);
  size_t limit = strlen(text) + 2;  // every item takes at least one byte
  for (size_t items = 0;; ++items) {
    zod_fuzz::check(items <= limit, "the tokenizer does not move forward");
    char* option = nullptr;
    int len = sp.get_option(&option);
    if (len <= 0) break;
    zod_fuzz::check((int)strlen(option) == len, "option length");
    char* value = nullptr;
    len = sp.get_value(&value);
    if (len < 0) break;
    zod_fuzz::check((int)strlen(value) <= len + 1 && value != nullptr, "value length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  char char_def = (char)data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(strlen(text.c_str()));

  ZodOptionsParser parser;
  add_options(&parser, char_def);
  zod_fuzz::check(parser.parse("", nullptr) == 0, "the empty string does not parse");
  Values defaults = values_of(parser);
  int rc = parser.parse(text.c_str(), nullptr);
  Values first = values_of(parser);
  zod_fuzz::check(parser.parse(text.c_str(), nullptr) == rc, "a second parse answers differently");
  zod_fuzz::check(values_of(parser) == first, "a second parse gives other values");
  if (rc == 0 && text.find_first_not_of(' ') == std::string::npos) {
    zod_fuzz::check(first == defaults, "an empty string changed a value");
  }

  const char* def_string = parser.get_defaults_string();
  zod_fuzz::check(def_string != nullptr, "no defaults string");
  zod_fuzz::check(parser.parse(def_string, nullptr) == 0, "the defaults string does not parse");
  Values back = values_of(parser);
  zod_fuzz::check(back.c == char_def && back.n == 7 && back.f == 0.5f && back.d == -2.25 &&
                      back.s == "word" && !back.v,
                  "the defaults string does not read back as the defaults");

  tokenize(text.c_str());
  ZodAttach at;
  const char** lines = nullptr;
  zod_fuzz::check(parser.get_help_strings(&lines, &at) == parser.get_num_opts(), "help lines");
  return 0;
}
