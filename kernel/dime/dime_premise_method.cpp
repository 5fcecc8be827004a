#include "kernel/dime/dime_premise_method.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_premise_method";

// Digits, an optional blank, then a letter (or a letter range) or a dash
// and digits, followed by neither digit nor letter.
const char kPattern0[] = R"(\d+\s?(?:(?:\p{L}\s?(?:-\s?\p{L})?)|(?:-\s?\d+))?(?=[^0-9\p{L}]|$))";
// Digits, then letters (or a letter range) or a dash and digits, blanks
// allowed around the dash.
const char kPattern1[] = R"(\d+(?:(?:\s?\p{L}+(?:\s?-\s?\p{L}+)?)|(?:\s?-\s?\d+))?)";

DastBaseMethod* construct_method() { return new DimePremiseMethod; }

MagicConstructor<DastBaseMethod> premise_method_constructor(construct_method);

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// A decimal number as strtol reads it at `text`; false (nothing read) when
// there is none. `*overflow` tells a number beyond int.
bool read_number(const char* text, int* value, char** end, bool* overflow) {
  errno = 0;
  long v = std::strtol(text, end, 10);
  if (*end == text) return false;
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
    *overflow = true;
    v = 0;
  }
  *value = (int)v;
  return true;
}

// Dots and blanks removed, ASCII letters upper-cased, in place.
void clean_premise(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0; ++in) {
    char c = *in;
    if (c == '.' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    *out++ = c;
  }
  *out = 0;
}

const char* rest_or_null(const char* text) { return *text != 0 ? text : nullptr; }

int parity_of(int number) {
  if (number <= 0) return 0;
  return (number & 1) ? 1 : 2;
}

int clamp_quality(int64_t quality) { return quality < 0 ? 0 : quality > 255 ? 255 : int(quality); }

// The letter part after the number: a letter, a letter range or text.
void parse_letters(DimePremiseValue* v, char* rest) {
  if (!is_letter(rest[0])) {
    v->extString = rest_or_null(rest);
    return;
  }
  v->secFrom = rest[0];
  const char next = rest[1];
  if (next == 0) return;
  if ((next == '*' || next == '-') && is_letter(rest[2])) {
    v->secTo = rest[2];
    v->extString = rest_or_null(rest + 3);
    return;
  }
  v->secFrom = 0;
  v->extString = rest;
}

}  // namespace

int DimePremiseMethod_init() { return 1; }

// ---------------------------------------------------------------- LCS

TeraLCS::TeraLCS(const char* text) {
  const size_t len = text ? std::strlen(text) : 0;
  textLen = len > (size_t)INT_MAX ? INT_MAX : (int)len;
  numWords = ((size_t)textLen + 63) / 64;
  masks.assign(256 * numWords, 0);
  for (size_t i = 0; i < (size_t)textLen; ++i) {
    const unsigned char b = (unsigned char)text[i];
    masks[b * numWords + i / 64] |= uint64_t{1} << (i % 64);
  }
}

// Bit-parallel: V starts all ones; for each byte x, U = V & M[x] and
// V = (V + U) | (V - U) over the whole multi-word vector (carry and borrow
// run from the low word up). The zero bits of V count the common
// subsequence.
int TeraLCS::lcs(const char* other) const {
  if (other == nullptr || numWords == 0) return 0;
  std::vector<uint64_t> v(numWords, ~uint64_t{0});
  for (const unsigned char* p = (const unsigned char*)other; *p != 0; ++p) {
    const uint64_t* m = &masks[*p * numWords];
    uint64_t carry = 0;
    uint64_t borrow = 0;
    for (size_t w = 0; w < numWords; ++w) {
      const uint64_t vw = v[w];
      const uint64_t u = vw & m[w];
      const uint64_t sum1 = vw + u;
      const uint64_t sum = sum1 + carry;
      carry = (sum1 < vw) || (sum < sum1) ? 1 : 0;
      const uint64_t diff1 = vw - u;
      const uint64_t diff = diff1 - borrow;
      borrow = (vw < u) || (diff1 < borrow) ? 1 : 0;
      v[w] = sum | diff;
    }
  }
  int count = 0;
  for (size_t w = 0; w < numWords; ++w) {
    uint64_t zeros = ~v[w];
    if (w == numWords - 1 && textLen % 64 != 0) zeros &= (uint64_t{1} << (textLen % 64)) - 1;
    count += __builtin_popcountll(zeros);
  }
  return count;
}

// ---------------------------------------------------------------- values

void DimePremiseValue::parse(char* text) {
  char* rest = text;
  char* end = nullptr;
  if (read_number(text, &primFrom, &end, &overflow)) rest = end;
  primParity = parity_of(primFrom);
  clean_premise(rest);
  const char marker = rest[0];
  if (marker != '*' && marker != '!' && marker != '%' && marker != '-') {
    parse_letters(this, rest);
    return;
  }
  int to = 0;
  bool to_overflow = false;
  if (!read_number(rest + 1, &to, &end, &to_overflow) || to_overflow || to <= 0) {
    // No range end: the marker and what follows are an extension.
    if (to_overflow) overflow = true;
    extString = rest;
    return;
  }
  isRange = true;
  primTo = to;
  if (marker == '*') primParity = 3;
  if (marker == '!') primParity = 2;
  if (marker == '%') primParity = 1;
  extString = rest_or_null(end);
}

// ---------------------------------------------------------------- query

DimePremiseQuery::DimePremiseQuery(const char* query, const DimePremiseRecallOptions* options)
    : opt(options) {
  if (query == nullptr) return;
  queryString = memAt.attach(query);
  if (opt->use_lcs()) lcsCmp = new TeraLCS(queryString);
  value.parse(memAt.attach(query));
}

DimePremiseQuery::~DimePremiseQuery() { delete lcsCmp; }

int DimePremiseQuery::compare_extension(const DimePremiseValue& r) const {
  const char* q = value.extString;
  if (q == nullptr && r.extString == nullptr) return 0;
  if (q == nullptr || r.extString == nullptr) return opt->get_missing_extension();
  const int diff = strdiff1(q, r.extString);
  if (diff == 0) return 0;
  if (diff == 1) return opt->get_incorrect_extension() / 2;
  return opt->get_incorrect_extension();
}

int DimePremiseQuery::compare_secondary(const DimePremiseValue& r) const {
  const DimePremiseValue& q = value;
  const int missing = opt->get_missing_extension();
  const int incorrect = opt->get_incorrect_extension();
  if (q.secFrom == 0) {
    if (r.secFrom == 0) return compare_extension(r);
    return q.extString != nullptr ? incorrect : missing;
  }
  if (q.secTo == 0) {
    if (r.secFrom != 0 && r.secTo != 0)
      return q.secFrom >= r.secFrom && q.secFrom <= r.secTo ? 0 : incorrect;
    if (r.secFrom == q.secFrom) return compare_extension(r) / 2;
    return r.secFrom != 0 || q.extString != nullptr ? incorrect : missing;
  }
  if (r.secFrom == 0) return q.extString != nullptr ? incorrect : missing;
  if (r.secTo == 0)
    return r.secFrom >= q.secFrom && r.secFrom <= q.secTo ? opt->get_boundary_fault() : incorrect;
  if (q.secTo < r.secFrom || q.secFrom > r.secTo) return incorrect;
  if (q.secFrom >= r.secFrom && q.secTo <= r.secTo) return 0;
  return opt->get_boundary_fault();
}

int64_t DimePremiseQuery::compare_primary(const DimePremiseValue& r) const {
  const DimePremiseValue& q = value;
  if (q.primFrom == 0) return r.primFrom != 0 ? 255 : 2 * int64_t(compare_secondary(r));
  const bool shared = (q.primParity & r.primParity) != 0;
  const int64_t parity = shared ? 0 : opt->get_parity_fault();
  if (!q.isRange) {
    if (!r.isRange) return q.primFrom != r.primFrom ? 255 : compare_secondary(r);
    if (q.primFrom < r.primFrom || q.primFrom > r.primTo) return 255;
    const bool has_extension = q.secFrom != 0 || q.extString != nullptr;
    const int64_t extension =
        opt->penalize_extension_in_range() && has_extension ? opt->get_missing_extension() : 0;
    return parity + extension;
  }
  if (!r.isRange)
    return r.primFrom < q.primFrom || r.primFrom > q.primTo ? 255 : opt->get_boundary_fault();
  if (q.primTo < r.primFrom || q.primFrom > r.primTo) return 255;
  if (q.primFrom >= r.primFrom && q.primTo <= r.primTo) return parity;
  return opt->get_boundary_fault() + parity;
}

int DimePremiseQuery::compare(const char* ref) {
  if (ref == nullptr || queryString == nullptr) return 0;
  // The reference is taken apart in memory of this call: threads share a query.
  ZodAttach local;
  DimePremiseValue r;
  r.parse(local.attach(ref));
  if (value.overflow || r.overflow) return 0;
  int quality = clamp_quality(255 - compare_primary(r));
  // Halved penalties would leave an exact query a partial score.
  if (opt == DimePremiseMethod::exact_options() && quality < 255) return 0;
  if (quality < 255 && lcsCmp != nullptr) {
    const size_t ref_len = std::strlen(ref);
    const int rlen = ref_len > (size_t)INT_MAX ? INT_MAX : (int)ref_len;
    const int lcs_quality =
        TeraEval::get_model_func(TeraEval::MEAN, 0)(lcsCmp->length(), lcsCmp->lcs(ref), rlen);
    if (lcs_quality > quality) quality = lcs_quality;
  }
  return clamp_quality(quality);
}

const char* DimePremiseQuery::display(const char* ref, ZodAttach* at) {
  if (ref == nullptr || queryString == nullptr || at == nullptr || value.isRange) return ref;
  if (std::strpbrk(ref, "!%*-") == nullptr) return ref;
  if (compare(ref) < opt->get_min_display()) return ref;
  return at->attach(queryString);
}

// ---------------------------------------------------------------- method

DimePremiseMethod::DimePremiseMethod() : regexpStrings{kPattern0, kPattern1} { init(); }

DimePremiseMethod::~DimePremiseMethod() = default;

const DimePremiseRecallOptions* DimePremiseMethod::exact_options() {
  static const DimePremiseRecallOptions* const exact = [] {
    auto* o = new DimePremiseRecallOptions;
    o->missingExtension = 255;
    o->incorrectExtension = 255;
    o->boundaryFault = 255;
    o->parityFault = 255;
    o->minDisplay = 255;
    o->penalizeExtensionInRange = true;
    o->useLcs = false;
    return o;
  }();
  return exact;
}

int DimePremiseMethod::init() {
  static const int kPenalties[NUM_PATTERNS] = {0, 0};
  if (patternDetector.init(numRegexp, regexpStrings, kPenalties, nullptr) < 0)
    return dime_fail(kFile, __LINE__, "patternDetector.init(numRegexp, regexpStrings, penalties, nullptr)");
  return 0;
}

int DimePremiseMethod::configure_build_options(const char* config_string, TeraMap*) {
  if (config_string != nullptr && config_string[0] != 0) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Unknown build option(s) for premise method: '%s'", config_string);
    return -1;
  }
  if (init() < 0) return dime_fail(kFile, __LINE__, "init()");
  return 0;
}

int DimePremiseMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimePremiseMethod::reconfigure(DastBaseMethod* method) {
  const auto* config_method = dynamic_cast<const DimePremiseMethod*>(method);
  if (config_method == nullptr)
    return dime_fail(kFile, __LINE__,
                     "config_method = dynamic_cast<const DimePremiseMethod*> (method)");
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return dime_fail(kFile, __LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  return 0;
}

int DimePremiseMethod::make(TeraReader* reader, int field_type, ZodReporter* rep,
                            const char* filename) {
  if (patternDetector.make(reader, field_type, rep, filename) < 0)
    return dime_fail(kFile, __LINE__, "patternDetector.make(reader, field_type, rep, filename)");
  return CANNOT_STORE_STRINGS;
}

int DimePremiseMethod::magic() const { return magic_number("PREM1"); }

VInt DimePremiseMethod::save(ZodFile* file) const {
  try {
    file->put_magic("PREM1");
    file->put_int(premiseFeatures);
    if (patternDetector.save(file) < 0) return dime_fail(kFile, __LINE__, "patternDetector.save(file)");
    file->mem_point("Recall options");
    if (recallOpts.save(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.save(file)");
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimePremiseMethod::read(ZodFile* file) {
  try {
    int version = file->get_magic("PREM1");
    if (version != 0) return dime_fail(kFile, __LINE__, "file->get_magic(\"PREM1\")", version);
    int features = file->get_int();
    if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
    if (patternDetector.read(file) < 0) return dime_fail(kFile, __LINE__, "patternDetector.read(file)");
    if (recallOpts.read(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.read(file)");
    premiseFeatures = features;
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "file->read(...)");
  }
  return 0;
}

// ---------------------------------------------------------------- recall

TeraScanGraph* DimePremiseMethod::lookup(const char* query, DastOptions::Call mode,
                                         ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  if (mode != DastOptions::FS_DETECT && mode != DastOptions::FS_COMPLETE) return nullptr;
  TeraScanGraph* graph = patternDetector.lookup(query, mode, rep);
  if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = patternDetector.lookup(query, mode, rep)");
  // The hits are texts, not records: the field scores them through `eval`.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) c->make_secondary();
    }
  return graph;
}

TeraQuery* DimePremiseMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  const DimePremiseRecallOptions* options =
      mode == DastOptions::EXACT ? exact_options() : &recallOpts;
  return new DimePremiseQuery(query, options);
}
