#include "kernel/dime/dime_methods.h"

#include <pcre.h>

#include <cstring>
#include <new>
#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_string_trie.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_methods";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

// PCRE calls these from C: an exhausted allocator answers null, never throws.
void* pcre_alloc_hook(size_t size) {
  try {
    return zod_alloc(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void pcre_free_hook(void* p) { zod_delete(p); }

// Every compiled expression of the library lives in the library's allocator.
// The callout hook stays the detector's (only its expressions have callouts).
[[maybe_unused]] const bool pcre_hooks_set = [] {
  pcre_malloc = pcre_alloc_hook;
  pcre_free = pcre_free_hook;
  pcre_stack_malloc = pcre_alloc_hook;
  pcre_stack_free = pcre_free_hook;
  return true;
}();

DastBaseMethod* construct_category() { return new DimeCategoryMethod; }
DastBaseMethod* construct_regexp() { return new DimeRegexpMethod; }

MagicConstructor<DastBaseMethod> category_method_constructor(construct_category);
MagicConstructor<DastBaseMethod> regexp_method_constructor(construct_regexp);

// The query without one leading '^' and, from what remains when it is not
// empty, one trailing '$' that no backslash escapes.
std::string strip_anchors(const char* query) {
  std::string p = query ? query : "";
  if (!p.empty() && p[0] == '^') p.erase(0, 1);
  if (!p.empty() && p.back() == '$') {
    size_t slashes = 0;
    for (size_t i = p.size() - 1; i > 0 && p[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 0) p.pop_back();
  }
  return p;
}

}  // namespace

int DimeRegexpMethod_init() { return 1; }
int DimeCategoryMethod_init() { return 1; }

// ---------------------------------------------------------------- recall options

ZodOptionsParser* DimeRegexpRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("ignore_case", "Ignore character case when matching");
    return p;
  }();
  return parser;
}

int DimeRegexpRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(string, rep)");
  ignoreCase = parser->get_bool_value("ignore_case");
  return 0;
}

int DimeRegexpRecallOptions::configure(const DimeRegexpRecallOptions* other) {
  if (other == nullptr) return -1;
  ignoreCase = other->ignoreCase;
  return 0;
}

int DimeRegexpRecallOptions::save(ZodFile* file) const {
  file->put_magic("RXROP");
  file->put_bool(ignoreCase);
  return 0;
}

int DimeRegexpRecallOptions::read(ZodFile* file) {
  const int version = file->get_magic("RXROP");
  if (version != 0) return fail(__LINE__, "file->get_magic(\"RXROP\")", version);
  // One byte: 0 or 1, nothing else was ever written.
  const char flag = file->get_char();
  if (file->has_failed() || (flag != 0 && flag != 1)) return fail(__LINE__, "ignoreCase = file->get_bool()");
  ignoreCase = flag != 0;
  return 0;
}

namespace {

[[maybe_unused]] const bool regexp_options_registered =
    dast_recall_options_parser("REGEXP", DimeRegexpRecallOptions::get_parser()) != nullptr;

}  // namespace

// ---------------------------------------------------------------- both methods

TeraScanGraph* DimeEvalOnlyMethod::lookup(const char*, DastOptions::Call, ZodReporter*) { return nullptr; }

int DimeEvalOnlyMethod::make(TeraReader*, int, ZodReporter*, const char*) { return -2; }

char* DimeEvalOnlyMethod::show(Large, ZodAttach*) const { return nullptr; }

int DimeEvalOnlyMethod::get_items(Large, Large**, ZodAttach*) { return -1; }

char* DimeEvalOnlyMethod::get_item(Large, ZodAttach*) { return nullptr; }

// ---------------------------------------------------------------- REGEXP

int DimeRegexpMethod::magic() const { return magic_number("REXM"); }

int DimeRegexpMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeRegexpMethod::configure_build_options(const char*, TeraMap*) {
  pcreFlags |= PCRE_UTF8;
  return 0;
}

int DimeRegexpMethod::reconfigure(DastBaseMethod* method) {
  const auto* rmethod = dynamic_cast<const DimeRegexpMethod*>(method);
  if (rmethod == nullptr) return fail(__LINE__, "rmethod = dynamic_cast<const DimeRegexpMethod*> (method)");
  if (recallOpts.configure(&(rmethod->recallOpts)) < 0)
    return fail(__LINE__, "recallOpts.configure(&(rmethod->recallOpts))");
  pcreFlags = rmethod->pcreFlags;
  regexFeatures = rmethod->regexFeatures;
  return 0;
}

VInt DimeRegexpMethod::save(ZodFile* file) const {
  try {
    file->put_int(regexFeatures);
    file->put_int(pcreFlags);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeRegexpMethod::read(ZodFile* file) {
  try {
    const int features = file->get_int();
    const int flags = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "pcreFlags = file->get_int()");
    // Compile options reach pcre_compile: only what this method sets.
    if (features != 0 || (flags & ~PCRE_UTF8) != 0) return fail(__LINE__, "regexFeatures and pcreFlags known");
    DimeRegexpRecallOptions opts;
    if (opts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
    regexFeatures = features;
    pcreFlags = flags;
    recallOpts = opts;
  } catch (const ZodException&) {
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

char* DimeRegexpMethod::anchored_pattern(const char* query, DastOptions::Call mode, ZodAttach* at) {
  const std::string p = strip_anchors(query);
  // "\E" ends a "\Q" quote the pattern may leave open; elsewhere PCRE ignores it.
  std::string out;
  switch (mode) {
  case DastOptions::EXACT:
    out = "^(?:" + p + "\\E)$";
    break;
  case DastOptions::COMPLETE:
    out = "^(?:" + p + "\\E)";
    break;
  case DastOptions::DETECT:
    out = "(?:" + p + "\\E)$";
    break;
  default:
    out = p;
    break;
  }
  return at->attach(out.c_str(), (long)out.size());
}

TeraQuery* DimeRegexpMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  const int options = pcreFlags | (recallOpts.ignoreCase ? PCRE_CASELESS : 0);
  // The bare expression must compile alone: a wrapped one could otherwise
  // escape its group (an unbalanced ')').
  const std::string bare = strip_anchors(query);
  RegexpQuery probe(bare.c_str(), options);
  if (probe.compExp == nullptr) return new RegexpQuery(nullptr, options);
  ZodAttach at;
  return new RegexpQuery(anchored_pattern(query, mode, &at), options);
}

// ---------------------------------------------------------------- CATEGORY

int DimeCategoryMethod::magic() const { return magic_number("CATM"); }

int DimeCategoryMethod::reconfigure(DastBaseMethod*) { return 0; }

int DimeCategoryMethod::configure_recall_options(const char*) { return 0; }

int DimeCategoryMethod::configure_build_options(const char*, TeraMap*) { return 0; }

VInt DimeCategoryMethod::save(ZodFile* file) const {
  try {
    file->put_int(categoryFeatures);
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeCategoryMethod::read(ZodFile* file) {
  try {
    const int features = file->get_int();
    if (file->has_failed() || features != 0) return fail(__LINE__, "categoryFeatures = file->get_int()");
    categoryFeatures = features;
  } catch (const ZodException&) {
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

TeraQuery* DimeCategoryMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (mode == DastOptions::DETECT0 || mode == DastOptions::DETECT1) {
    const int options = PCRE_CASELESS | (mode == DastOptions::DETECT1 ? PCRE_UTF8 : 0);
    return new RegexpQuery(strip_anchors(query).c_str(), options);
  }
  return new CategoryQuery(query, mode);
}

// ---------------------------------------------------------------- RegexpQuery

RegexpQuery::RegexpQuery(const char* pattern, int options)
    : origExp(memAt.attach(pattern)), compExp(nullptr), optionFlags(options) {
  if (origExp == nullptr) return;
  const char* error = nullptr;
  int error_offset = 0;
  compExp = pcre_compile(origExp, optionFlags, &error, &error_offset, nullptr);
}

RegexpQuery::~RegexpQuery() {
  if (compExp != nullptr) pcre_free(compExp);
}

namespace {

// The limits of every match of a query (the detector's): no study data.
const pcre_extra& match_limits() {
  static const pcre_extra limits = [] {
    pcre_extra extra;
    memset(&extra, 0, sizeof extra);
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = DimeRegexDetector::MATCH_LIMIT;
    extra.match_limit_recursion = DimeRegexDetector::RECURSION_LIMIT;
    return extra;
  }();
  return limits;
}

}  // namespace

int RegexpQuery::exec(const char* ref, int* ovector, int size) const {
  if (compExp == nullptr || ref == nullptr) return PCRE_ERROR_NOMATCH;
  const size_t len = strlen(ref);
  if (len > (size_t)INT32_MAX) return PCRE_ERROR_NOMATCH;
  return pcre_exec(compExp, &match_limits(), ref, (int)len, 0, 0, ovector, size);
}

int RegexpQuery::compare(const char* ref) {
  int ovector[VECTOR_SIZE];
  return exec(ref, ovector, VECTOR_SIZE) >= 0 ? 255 : 0;
}

const char* RegexpQuery::display(const char* ref, ZodAttach* at) {
  if (compExp == nullptr || ref == nullptr) return ref;
  int ovector[VECTOR_SIZE];
  const int rc = exec(ref, ovector, VECTOR_SIZE);
  if (rc == PCRE_ERROR_NOMATCH) return nullptr;
  if (rc < 0)
    throw ZodException("Error in regular expression execution\n", "Code %d in '%s' when comparing to %s\n", rc,
                       origExp, ref);
  if (rc == 0) return at->attach("");
  std::string joined;
  for (int i = 0; i < rc; ++i) {
    if (i > 0) joined += '&';
    // A group that did not take part is empty.
    if (ovector[2 * i] >= 0) joined.append(ref + ovector[2 * i], (size_t)(ovector[2 * i + 1] - ovector[2 * i]));
  }
  return at->attach(joined.c_str(), (long)joined.size());
}

// ---------------------------------------------------------------- CategoryQuery

CategoryQuery::CategoryQuery(const char* patterns, DastOptions::Call mode)
    : prefixTrie(new StringTrie(patterns ? patterns : "")), queryMode(mode) {}

CategoryQuery::~CategoryQuery() { delete prefixTrie; }

int CategoryQuery::test(const char* ref) const {
  switch (queryMode) {
  case DastOptions::EXACT:
    return prefixTrie->is_exact(ref);
  case DastOptions::COMPLETE:
    return prefixTrie->is_extension(ref);
  case DastOptions::APPROX:
    return prefixTrie->is_part(ref);
  case DastOptions::DETECT:
    return prefixTrie->is_prefix(ref);
  default:
    return -1;
  }
}

int CategoryQuery::compare(const char* ref) {
  if (ref == nullptr) return 0;
  return test(ref) > 0 ? 255 : 0;
}

const char* CategoryQuery::display(const char* ref, ZodAttach* at) {
  if (ref == nullptr) return nullptr;
  const int m = test(ref);
  if (m < 0) return ref;
  if (m == 0) return at->attach("");
  return at->attach(ref, m);
}
