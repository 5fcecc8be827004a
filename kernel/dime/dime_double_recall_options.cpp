#include "kernel/dime/dime_double_recall_options.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_double_recall_options";

const char* const kModeNames[DimeDoubleRecallOptions::NUM_EVAL_MODES] = {"LINEAR", "DIFF_OF_LOGS",
                                                                         "SQRT_OF_DIFF"};

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

constexpr uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int kMaxFastPlaces = 9;
constexpr int kMaxFastWidth = 48;

// What "%0*.*f" prints for the values a recall prints by the thousand,
// without the C library's general conversion: the double's exact binary
// value times 10^places, rounded half to even as printf rounds. False where
// printf must do it (not finite, too many places, too wide, or a scaled
// value beyond 64 bits). `out` holds kMaxFastWidth + 32 bytes.
bool print_fixed(double value, int width, int places, char* out) {
  if (!std::isfinite(value) || places < 0 || places > kMaxFastPlaces || width > kMaxFastWidth ||
      std::fabs(value) >= 1e17 / (double)kPow10[places])
    return false;
  int exp = 0;
  const double frac = std::frexp(std::fabs(value), &exp);
  // |value| = m * 2^-k with an integer m below 2^53; m * 10^places is exact in 128 bits.
  const uint64_t m = (uint64_t)std::ldexp(frac, 53);
  const int k = 53 - exp;
  const unsigned __int128 n = (unsigned __int128)m * kPow10[places];
  unsigned __int128 q = 0;
  if (k <= 0) {
    q = n << -k;
  } else if (k < 128) {
    q = n >> k;
    const unsigned __int128 rest = n - (q << k);
    const unsigned __int128 half = (unsigned __int128)1 << (k - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }  // else n / 2^k lies below one half: 0
  const uint64_t scaled = (uint64_t)q;
  char digits[32];
  char reversed[24];
  int num = 0;
  for (uint64_t whole = scaled / kPow10[places]; num == 0 || whole > 0; whole /= 10)
    reversed[num++] = (char)('0' + whole % 10);
  int len = 0;
  while (num > 0) digits[len++] = reversed[--num];
  if (places > 0) {
    digits[len++] = '.';
    uint64_t fraction = scaled % kPow10[places];
    for (int i = places - 1; i >= 0; --i, fraction /= 10) digits[len + i] = (char)('0' + fraction % 10);
    len += places;
  }
  char* at = out;
  if (std::signbit(value)) *at++ = '-';
  for (int pad = width - len - (int)(at - out); pad > 0; --pad) *at++ = '0';
  memcpy(at, digits, (size_t)len);
  at[len] = 0;
  return true;
}

}  // namespace

int DimeDoubleRecallOptions::eval_mode_by_name(const char* name) {
  // No name at all is the default model.
  if (name == nullptr || name[0] == 0) return LINEAR;
  for (int m = 0; m < NUM_EVAL_MODES; ++m)
    if (strcmp(name, kModeNames[m]) == 0) return m;
  return -1;
}

ZodOptionsParser* DimeDoubleRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeDoubleRecallOptions defaults;
    auto* p = new ZodOptionsParser();
    p->add_int_option("factor", (int)(defaults.scaleFactor * 100.0), "Scaling factor before further processing");
    p->add_int_option("min_int_place", defaults.minIntPlaces,
                      "Minimum number of digits to be printed before decimal point");
    p->add_int_option("num_dec_place", defaults.numDecPlaces, "Digits to be printed after decimal point");
    p->add_string_option("function", kModeNames[defaults.evalMode],
                         "evaluation mode being LINEAR, DIFF_OF_LOGS, or SQRT_OF_DIFF");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

bool DimeDoubleRecallOptions::usable() const {
  // The printed field (digits, point) must fit the text; a negative count
  // has no field at all.
  return evalMode >= 0 && evalMode < NUM_EVAL_MODES && minIntPlaces >= 0 && numDecPlaces >= 0 &&
         (long)minIntPlaces + numDecPlaces + 1 <= MAX_TEXT && std::isfinite(scaleFactor) &&
         scaleFactor >= 0.0;
}

int DimeDoubleRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(string, rep)");
  DimeDoubleRecallOptions in;
  const char* name = parser->get_string_value("function");
  const int mode = eval_mode_by_name(name);
  if (mode < 0) {
    ZodReporter::ev_wprintf(rep, "Unknown evaluation mode '%s': expected LINEAR, DIFF_OF_LOGS or SQRT_OF_DIFF\n",
                            name);
    return fail(__LINE__, "function names LINEAR, DIFF_OF_LOGS or SQRT_OF_DIFF");
  }
  in.evalMode = (EvalMode)mode;
  const int factor = parser->get_int_value("factor");
  in.scaleFactor = factor / 100.0;
  in.minIntPlaces = parser->get_int_value("min_int_place");
  in.numDecPlaces = parser->get_int_value("num_dec_place");
  in.primaryOptions.assign(parser);
  if (factor < 0 || !in.usable()) {
    ZodReporter::ev_wprintf(rep,
                            "Refused: factor %d, min_int_place %d, num_dec_place %d (factor at least 0, "
                            "digits at least 0 and together below %d)\n",
                            factor, in.minIntPlaces, in.numDecPlaces, MAX_TEXT);
    return fail(__LINE__, "factor, min_int_place and num_dec_place in range");
  }
  *this = in;
  return 0;
}

int DimeDoubleRecallOptions::configure(const DimeDoubleRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeDoubleRecallOptions::save(ZodFile* file) const {
  file->put_magic("DOROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_int((int)evalMode);
  file->put_int(minIntPlaces);
  file->put_int(numDecPlaces);
  file->put_double(scaleFactor);
  return 0;
}

int DimeDoubleRecallOptions::read(ZodFile* file) {
  const int version = file->get_magic("DOROP");
  if (version != 0) return fail(__LINE__, "version = file->get_magic(\"DOROP\")", version);
  DimeDoubleRecallOptions in;
  if (in.primaryOptions.read(file) < 0) return fail(__LINE__, "primaryOptions.read(file)");
  const int mode = file->get_int();
  in.minIntPlaces = file->get_int();
  in.numDecPlaces = file->get_int();
  in.scaleFactor = file->get_double();
  if (file->has_failed()) return fail(__LINE__, "file->get_double()");
  if (mode < 0 || mode >= NUM_EVAL_MODES) return fail(__LINE__, "evalMode in range", mode);
  in.evalMode = (EvalMode)mode;
  if (!in.usable()) return fail(__LINE__, "minIntPlaces, numDecPlaces and scaleFactor in range");
  *this = in;
  return 0;
}

char* DimeDoubleRecallOptions::print(double value, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const int width = minIntPlaces + numDecPlaces + 1;
  char fast[kMaxFastWidth + 32];
  if (print_fixed(value, width, numDecPlaces, fast)) return at->attach(fast);
  char text[MAX_TEXT + 1];
  // snprintf cuts a longer text at MAX_TEXT characters.
  const int n = snprintf(text, sizeof text, "%0*.*f", width, numDecPlaces, value);
  if (n < 0) return nullptr;
  return at->attach(text);
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("DOUBLE", DimeDoubleRecallOptions::get_parser()) != nullptr;

}  // namespace
