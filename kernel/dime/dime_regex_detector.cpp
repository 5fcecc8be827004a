#include "kernel/dime/dime_regex_detector.h"

#include <pcre.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kFile = "dime_regex_detector";

// Graphs of a lookup: literal matches, threshold 128, 5000 candidates.
constexpr int kGraphMinValue = 128;
constexpr int kGraphNumCands = 5000;
constexpr int kGraphMaxDist = 255;
// Room for the whole match and one capturing group.
constexpr int kOffsetPairs = 3;

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

DastDetectorInterface* construct_detector() { return new DimeRegexDetector; }

MagicConstructor<DastDetectorInterface> regex_detector_constructor(construct_detector);

// PCRE's match limit counts anew at every start position, so an unanchored
// search can still take quadratic time in the text. Every pattern is
// compiled with automatic callouts, and the callouts of one lookup count
// against WORK_LIMIT: past it, the search ends with what it has found.
int count_step(pcre_callout_block* block) {
  auto* used = static_cast<unsigned long*>(block->callout_data);
  return ++*used > DimeRegexDetector::WORK_LIMIT ? PCRE_ERROR_CALLOUT : 0;
}

// Set at load, before any search can run; nothing else here uses callouts.
[[maybe_unused]] const bool callout_installed = (pcre_callout = count_step, true);

// The limits every search runs under, the steps counted in `*used`; no
// study data.
pcre_extra limited_extra(unsigned long* used) {
  pcre_extra extra;
  memset(&extra, 0, sizeof extra);
  extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION | PCRE_EXTRA_CALLOUT_DATA;
  extra.match_limit = DimeRegexDetector::MATCH_LIMIT;
  extra.match_limit_recursion = DimeRegexDetector::RECURSION_LIMIT;
  extra.callout_data = used;
  return extra;
}

// The span of one search's match: the capturing group's when it matched,
// else the whole match; false for no match, a PCRE error or a limit hit.
bool match_span(int rc, const int* ovector, int* from, int* to) {
  if (rc == 1) {
    *from = ovector[0];
    *to = ovector[1];
    return true;
  }
  if (rc == 2) {
    *from = ovector[2];
    *to = ovector[3];
    return true;
  }
  return false;
}

// Where the next search starts. A group may end at or before the start
// offset (an empty group, a look-behind) and an empty whole match does too:
// continuing there would find the same match again without end, so the
// search moves on by one character (a byte: no UTF-8 mode).
int next_start(int start, int end) { return end > start ? end : start + 1; }

// 255 minus the penalty; a penalty read from a file may be any int.
int match_quality(int penalty) {
  long quality = 255L - penalty;
  return quality < 0 ? 0 : quality > 255 ? 255 : (int)quality;
}

}  // namespace

int DimeRegexDetector_init() { return 1; }

// ---------------------------------------------------------------- entries

DimeRegexDetector::RegexpStruct::RegexpStruct(char* regex, char* trafo, int penalty,
                                              Large hit_info)
    : regexString(regex), trafoString(trafo), trafoObj(nullptr), detectPenalty(penalty),
      regEx(nullptr), hitInfo(hit_info) {}

DimeRegexDetector::RegexpStruct::~RegexpStruct() {
  delete trafoObj;
  if (regEx) pcre_free(regEx);
}

int DimeRegexDetector::RegexpStruct::make(ZodReporter* rep) {
  if (regEx) pcre_free(regEx);
  regEx = compile_regex(regexString, 0, rep);
  if (regEx == nullptr) return fail(__LINE__, "regEx = compile_regex(regexString, 0, rep)");
  if (trafoString && *trafoString) {
    delete trafoObj;
    trafoObj = TeraTransform::factory(trafoString, nullptr);
    if (trafoObj == nullptr)
      return fail(__LINE__, "trafoObj = TeraTransform::factory(trafoString, nullptr)");
  }
  return 0;
}

void DimeRegexDetector::RegexpStruct::lookup(const char* query, int qlen, unsigned char* node_hit,
                                             DynQueue<RegexpResult>* result_cache) const {
  if (regEx == nullptr) return;
  unsigned long steps = 0;
  pcre_extra extra = limited_extra(&steps);
  int ovector[3 * kOffsetPairs];
  int prev_from = -1;
  int prev_to = -1;
  for (int start = 0; start < qlen;) {
    int rc = pcre_exec(regEx, &extra, query, qlen, start, PCRE_NOTEMPTY, ovector, 3 * kOffsetPairs);
    int from = 0;
    int to = 0;
    if (!match_span(rc, ovector, &from, &to)) return;
    // An empty group span can carry no edge; a span found again after the
    // step of one character is the same match.
    if (from < to && (from != prev_from || to != prev_to)) {
      node_hit[from] = 1;
      node_hit[to] = 1;
      result_cache->append(RegexpResult{from, to, hitInfo});
      prev_from = from;
      prev_to = to;
    }
    start = next_start(start, to);
  }
}

// ---------------------------------------------------------------- construction

DimeRegexDetector::DimeRegexDetector()
    : regexpStructs(nullptr), numRegex(0), compileOptions(0), detectorOptions(0) {}

DimeRegexDetector::DimeRegexDetector(int num_regexp, const char* const* regexp_strings,
                                     const int* penalties, const char* const* transformations)
    : DimeRegexDetector() {
  add_entries(num_regexp, regexp_strings, penalties, transformations);
}

DimeRegexDetector::~DimeRegexDetector() {
  clean();
  memAt.release();
}

int DimeRegexDetector::init(int num_regex, const char* const* regexp_strings,
                            const int* penalties, const char* const* transformations) {
  clean();
  return add_entries(num_regex, regexp_strings, penalties, transformations);
}

int DimeRegexDetector::add_entries(int num, const char* const* regexp_strings,
                                   const int* penalties, const char* const* transformations) {
  if (num < 0 || (num > 0 && (regexp_strings == nullptr || penalties == nullptr)))
    return fail(__LINE__, "num_regex, regexp_strings, penalties", num);
  for (int i = 0; i < num; ++i)
    if (regexp_strings[i] == nullptr) return fail(__LINE__, "regexp_strings[i]", i);
  regexpStructs = (RegexpStruct**)memAt.calloc(sizeof(RegexpStruct*) * (size_t)(num > 0 ? num : 1));
  for (int i = 0; i < num; ++i) {
    const char* trafo = transformations ? transformations[i] : nullptr;
    regexpStructs[i] = new RegexpStruct(memAt.attach(regexp_strings[i]),
                                        trafo ? memAt.attach(trafo) : nullptr, penalties[i],
                                        (Large)i);
    numRegex = i + 1;
  }
  return 0;
}

int DimeRegexDetector::clean() {
  for (int i = 0; i < numRegex; ++i) delete regexpStructs[i];
  numRegex = 0;
  regexpStructs = nullptr;
  memAt.release();
  return 0;
}

int DimeRegexDetector::magic() const { return magic_number("REGXD"); }

// ---------------------------------------------------------------- build

int DimeRegexDetector::make(TeraReader*, int, ZodReporter* rep, const char*) {
  for (int i = 0; i < numRegex; ++i)
    if (regexpStructs[i]->make(rep) < 0) return fail(__LINE__, "regexpStructs[i]->make(rep)", i);
  return 0;
}

// ---------------------------------------------------------------- lookup

TeraScanGraph* DimeRegexDetector::lookup(const char* query, DastOptions::Call, ZodReporter*) {
  if (query == nullptr) return nullptr;
  size_t len = strlen(query);
  // PCRE measures subjects in int.
  if (len >= (size_t)INT_MAX) return nullptr;
  ZodTimeSection section("REGEX_DETECTOR_DETECT");
  int qlen = (int)len;
  std::vector<unsigned char> node_hit((size_t)qlen + 1, 0);
  DynQueue<RegexpStruct::RegexpResult> matches(2);
  for (int i = 0; i < numRegex; ++i)
    regexpStructs[i]->lookup(query, qlen, node_hit.data(), &matches);

  // Node numbers: 0 at the start, then the marked positions, the last at the end.
  std::vector<int> node_of((size_t)qlen + 1, -1);
  std::vector<int> positions{0};
  node_of[0] = 0;
  for (int pos = 1; pos <= qlen; ++pos) {
    if (pos < qlen && !node_hit[(size_t)pos]) continue;
    node_of[(size_t)pos] = (int)positions.size();
    positions.push_back(pos);
  }

  TeraScanGraph* graph = new TeraScanGraph(TeraScanGraph::ADD_LITERAL_MATCH, nullptr,
                                           kGraphMinValue, kGraphNumCands, kGraphMaxDist, -1);
  // The graph outlives the caller's query text: it keeps its own copy.
  graph->origQuery = graph->attach(query);
  graph->init((int)positions.size());
  for (size_t k = 0; k < positions.size(); ++k) graph->set_char_pos((int)k, positions[k]);
  graph->set_has_char_pos();

  ZodAttach at;
  std::string cand_text;
  while (!matches.empty()) {
    RegexpStruct::RegexpResult m = matches.fetch();
    const RegexpStruct* entry = regexpStructs[m.hitInfo];
    const char* text = at.attach(query + m.cFrom, m.cTo - m.cFrom);
    const char* coded = entry->trafoObj ? entry->trafoObj->code(text, &at) : text;
    cand_text.assign(coded ? coded : text);
    cand_text += '|';
    cand_text += text;
    int from = node_of[(size_t)m.cFrom];
    int to = node_of[(size_t)m.cTo];
    TeraScanGraph::Edge* edge = graph->get_edge(from, to, -1, 0, 0);
    if (edge == nullptr) edge = graph->create_edge(from, to, text, -1, 0, 0);
    TeraResult* result = edge->get_result();
    result->add(match_quality(entry->detectPenalty),
                new TeraCand(m.hitInfo, result->attach(cand_text.c_str())));
    at.release();
  }
  return graph;
}

// ---------------------------------------------------------------- saved form

VInt DimeRegexDetector::save(ZodFile* file) const {
  file->put_int(detectorOptions);
  file->put_int(numRegex);
  file->put_int(compileOptions);
  for (int i = 0; i < numRegex; ++i) {
    const RegexpStruct* e = regexpStructs[i];
    file->put_string(e->regexString);
    file->put_string(e->trafoString);
    file->put_int(e->detectPenalty);
    file->put_int(e->hitInfo);
    file->put_int(e->trafoObj ? 1 : 0);
    if (e->trafoObj && e->trafoObj->magic_save(file) < 0)
      return fail(__LINE__, "e->trafoObj->magic_save(file)");
  }
  return 0;
}

VInt DimeRegexDetector::read(ZodFile* file) {
  clean();
  VInt rc;
  try {
    rc = read_section(file);
  } catch (const ZodException&) {
    rc = -1;  // a read past the end of a buffer or mapping
  }
  if (rc < 0) {
    clean();
    return fail(__LINE__, "read_section(file)", (int)rc);
  }
  return 0;
}

VInt DimeRegexDetector::read_section(ZodFile* file) {
  int options = file->get_int();
  int num = file->get_int();
  int compile = file->get_int();
  // An entry takes at least 20 bytes: the count cannot pass what is there.
  if (file->has_failed() || num < 0 || (file->get_size() > 0 && (Huge)num > file->get_size() / 20))
    return fail(__LINE__, "numRegex", num);
  detectorOptions = options;
  compileOptions = compile;
  return read_entries(file, num);
}

VInt DimeRegexDetector::read_entries(ZodFile* file, int num) {
  regexpStructs = (RegexpStruct**)memAt.calloc(sizeof(RegexpStruct*) * (size_t)(num > 0 ? num : 1));
  for (int i = 0; i < num; ++i) {
    // Texts are copied: a mapped section may be unmapped before the detector goes.
    ZodAttach tmp;
    char* regex = file->get_string(&tmp);
    char* trafo = file->get_string(&tmp);
    int penalty = file->get_int();
    Large hit_info = (Large)file->get_int();
    int has_trafo = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "file->get_int()", i);
    RegexpStruct* e = new RegexpStruct(regex ? memAt.attach(regex) : nullptr,
                                       trafo ? memAt.attach(trafo) : nullptr, penalty, hit_info);
    regexpStructs[i] = e;
    numRegex = i + 1;
    // A lookup indexes the entries by their ids.
    if (hit_info != (Large)i) return fail(__LINE__, "hitInfo", (int)hit_info);
    if (has_trafo != 0) {
      e->trafoObj = TeraTransform::magic_read(file);
      if (e->trafoObj == nullptr) return fail(__LINE__, "e->trafoObj = TeraTransform::magic_read(file)", i);
    }
    if (regex) {
      e->regEx = compile_regex(regex, 0, ZodReporter::use_default());
      if (e->regEx == nullptr) return fail(__LINE__, "e->regEx = compile_regex(regex, 0, rep)", i);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- static helpers

real_pcre* DimeRegexDetector::compile_regex(const char* regex, int compile_options,
                                            ZodReporter* rep) {
  if (regex == nullptr) return nullptr;
  const char* error = nullptr;
  int error_offset = 0;
  // The callouts only count steps (see count_step); matching is unchanged.
  pcre* re = pcre_compile(regex, compile_options | PCRE_AUTO_CALLOUT, &error, &error_offset, nullptr);
  if (re == nullptr) {
    ZodReporter::ev_wprintf(rep, "Could not parse regular expression '%s': '%s' at character %i",
                            regex, error ? error : "", error_offset);
    return nullptr;
  }
  int groups = 0;
  if (pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0) {
    pcre_free(re);
    return nullptr;
  }
  if (groups > 1) {
    ZodReporter::ev_wprintf(rep,
                            "Expected at most one capturing group in regular expression '%s' but "
                            "found %i",
                            regex, groups);
    pcre_free(re);
    return nullptr;
  }
  return re;
}

char* DimeRegexDetector::detect_string(const char* regexp, const char* input_string, ZodAttach* at) {
  if (input_string == nullptr || at == nullptr) return nullptr;
  size_t len = strlen(input_string);
  if (len >= (size_t)INT_MAX) return nullptr;
  pcre* re = compile_regex(regexp, 0, ZodReporter::use_default());
  if (re == nullptr) return nullptr;
  unsigned long steps = 0;
  pcre_extra extra = limited_extra(&steps);
  int ovector[3 * kOffsetPairs];
  int qlen = (int)len;
  std::string joined;
  bool found = false;
  int prev_from = -1;
  int prev_to = -1;
  int start = 0;
  do {
    int rc = pcre_exec(re, &extra, input_string, qlen, start, 0, ovector, 3 * kOffsetPairs);
    int from = 0;
    int to = 0;
    if (!match_span(rc, ovector, &from, &to)) break;
    // After the step of one character the same match may be found again.
    if (found && from == prev_from && to == prev_to) {
      start = next_start(start, to);
      continue;
    }
    if (found) joined += '|';
    // \K inside a look-ahead can end a match before its start: no text.
    if (to > from) joined.append(input_string + from, (size_t)(to - from));
    found = true;
    prev_from = from;
    prev_to = to;
    start = next_start(start, to);
  } while (start < qlen);
  pcre_free(re);
  return found ? at->attach(joined.c_str(), (long)joined.size()) : nullptr;
}

int* DimeRegexDetector::prepare_detect(TeraScanGraph* graph, int* nwords, char* query, int qlen,
                                       ZodAttach* at) {
  if (graph == nullptr || nwords == nullptr || query == nullptr || at == nullptr || qlen < 0 ||
      graph->get_num_nodes() != 0)
    return nullptr;
  int* word_of = (int*)at->alloc(sizeof(int) * ((size_t)qlen + 1));
  std::vector<int> starts;
  int ended = 0;  // words that end at or before the position
  for (int pos = 0; pos < qlen; ++pos) {
    bool blank = query[pos] == ' ';
    if (!blank && (pos == 0 || query[pos - 1] == ' ')) starts.push_back(pos);
    if (blank && pos > 0 && query[pos - 1] != ' ') ++ended;
    word_of[pos] = ended;
  }
  int n = (int)starts.size();
  word_of[qlen] = n;
  // Each blank ends the word before it.
  for (int pos = 0; pos < qlen; ++pos)
    if (query[pos] == ' ') query[pos] = 0;
  *nwords = n;
  graph->init(n + 1);
  if (graph->has_char_positions()) {
    for (int k = 0; k < n; ++k) graph->set_char_pos(k, starts[(size_t)k]);
    graph->set_char_pos(n, qlen);
  }
  if (graph->has_original_edges())
    for (int k = 0; k < n; ++k) graph->create_edge(k, k + 1, query + starts[(size_t)k], -1, 0, 0);
  return word_of;
}
