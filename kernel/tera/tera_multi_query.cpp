// Re-evaluation queries of the multi-word index: MultiQuery, MultiExactQuery,
// SingleQuery.
#include "kernel/tera/tera_multi_query.h"

#include <cmath>
#include <cstring>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

// ---- MultiQuery ----

MultiQuery::MultiQuery(int options, TeraEval::Model model, char sep, const TeraMap* map)
    : TeraTeaser(map, nullptr, nullptr, 0),
      multiOpt(options),
      sepChar(sep),
      evalModel(model),
      subEval(TeraEval::get_model_func(TeraEval::QUERY, 0)),
      evalFunc(TeraEval::fine_model_func(TeraEval::get_model_func(model, 0))) {
  static int special = ZodTracer::announce("SPECIAL_WORDS_EVAL", &special, __FILE__, __LINE__);
  if (special) {
    evalModel = TeraEval::CUSTOM_MODEL;
    evalFunc = special_eval;
  }
}

int MultiQuery::set_words(int nwords, const char* const* words) {
  numQWords = set_query_words(nwords, words);
  if (numQWords < 0) {
    numQWords = 0;
    return zod_error("tera_multi_eval", __LINE__, "numQWords = set_query_words(nwords, words)", -1, 0, -1);
  }
  wordWeight = static_cast<int*>(ZodAttach::calloc(sizeof(int) * ((size_t)numQWords + 1)));
  totalWeight = 0;
  for (int i = 0; i < numQWords; i++) {
    int len = tWords && tWords[i] ? tWords[i]->length() : 0;
    wordWeight[i] = len > 0 ? len : 0;
    totalWeight += wordWeight[i];
  }
  return numQWords;
}

int MultiQuery::match_single(int i, const char* comp, int base, int qlen) const {
  if (i < 0 || i >= numQWords || !tWords || !tWords[i]) return 0;
  TeraWordResult located;
  int options = (multiOpt & TeraEval::COMMON_OPT) | TeraTokenWord::DELETE_PREFIX | TeraTokenWord::DELETE_SUFFIX;
  if (tWords[i]->localize(comp, options, &located) < 0) return 0;
  int c = subEval ? subEval(wordWeight[i], located.rawValue, qlen) : 0;
  return (c - base) * wordWeight[i];
}

int MultiQuery::compare(const char* s) {
  if (!s || !*s) return numQWords == 0 ? 255 : 0;
  size_t n = strlen(s);
  ZodAttach at;
  char* prepared = static_cast<char*>(at.alloc(n + 2));
  prepared[0] = sepChar;
  strtrim(prepared + 1, s, 1, 1, 1, 0, sepChar);
  int qlen = markMap ? markMap->tok_len(prepared, true) : (int)strlen(prepared);
  if (qlen < 0) return -1;
  if (qlen == 0) return 0;
  if (totalWeight <= 0) return 1;
  int m = 0;
  for (int i = 0; i < numQWords; i++)
    if (wordWeight[i] > 0) m += match_single(i, prepared, 0, qlen);
  if (!evalFunc) return 0;
  int q = evalFunc(totalWeight * 255, m, qlen * 255);
  return q > 255 ? 254 : q;
}

const char* MultiQuery::display(const char* ref, ZodAttach* at) {
  if (ref && *ref && numQWords > 0) return generate(ref, at, false, false, -1);
  return ref;
}

void MultiQuery::add_teaser(const TeraScanGraph* graph, Fetch* fetch, const TeraMulti* multi) {
  if (!graph) return;
  for (int node = 0; node < graph->numNodes; node++)
    for (const TeraScanGraph::Edge* e = graph->nodeArray[node].get_first_edge(); e; e = e->get_next()) {
      const TeraResult* res = e->get_result();
      if (!res) continue;
      for (const TeraCandGroup* g = res->get_first_group(); g; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c; c = c->nextCand)
          add_matches_teaser(res->get_string(), g->candValue, c, fetch, multi);
    }
}

void MultiQuery::add_matches_teaser(const char* query_word, int quality, const TeraCand* cand,
                                    Fetch* fetch, const TeraMulti* multi) {
  int word = get_query_word_id(query_word);
  if (word < 0 || !cand) return;
  ZodAttach at;
  const char* str = TeraCand::shown(cand->get_string());
  const char* bar = strchr(str, '|');
  bool alias = false;
  if (bar && bar[1]) {
    add_match(bar + 1, word, quality, false);
    alias = true;
  }
  const Large* ids = nullptr;
  int num = cand->get(&ids);
  if (num <= 0 || !ids) {
    add_match(bar ? at.attach(str, bar - str) : str, word, quality, alias);
    return;
  }
  for (int i = 0; i < num; i++) {
    const char* text = fetch ? fetch(multi, ids[i], &at) : nullptr;
    if (text) add_match(text, word, quality, alias);
  }
}

int MultiQuery::special_eval(int q, int m, int c) {
  if (q == 0 || c == 0) return 0;
  int a = TeraEval::strong_reduction(q / 255);
  int b = TeraEval::strong_reduction(c / 255);
  if (b == 0) return 0;
  return (int)(std::sqrt((double)a / (double)b) * (double)m * 255.0 / (double)q);
}

// ---- MultiExactQuery ----

MultiExactQuery::MultiExactQuery(const char* query, const TeraMap* map, int no_glob)
    : queryString(memAt.attach(query ? query : "")), mapConfig(map), noGlob(no_glob) {}

int MultiExactQuery::compare(const char* s) {
  if (!s) return 0;
  if (noGlob && TeraMap::compare_static(mapConfig, s, queryString, true) == 0) return 255;
  if (!mapConfig) return strcmp(s, queryString) == 0 ? 255 : 0;
  return mapConfig->is_equal(s, queryString) == 1 ? 255 : 0;
}

// ---- SingleQuery ----

SingleQuery::SingleQuery(TeraQuery* query, const TeraMulti* multi) : innerQuery(query), multiStruct(multi) {}

SingleQuery::~SingleQuery() {
  if (innerQuery) innerQuery->unref();
}

int SingleQuery::compare(const char* s) {
  if (!s || !*s) return innerQuery ? 0 : 255;
  if (!innerQuery) return 0;
  const int max = TeraMulti::MAX_SPLIT_WORDS;
  ZodAttach at;
  char* copy = at.attach(s);
  char* parts[TeraMulti::MAX_SPLIT_WORDS];
  int bounds[TeraMulti::MAX_SPLIT_WORDS + 1];
  int offsets[TeraMulti::MAX_SPLIT_WORDS];
  int num_bounds = 0;
  int n = multiStruct->string_split(copy, parts, max, bounds, &num_bounds, offsets);
  int best = 0;
  for (int i = 0; i < n; i++) {
    int q = innerQuery->compare(parts[i]);
    if (q > best) best = q;
    if (best > 254) return 255;
  }
  // Words that added separators cut into parts compete as a whole too.
  size_t total = strlen(s);
  int first = 0;
  for (int b = 0; b <= num_bounds && first < n; b++) {
    int end = b < num_bounds ? bounds[b] : n;
    if (end > n) end = n;
    if (end - first > 1) {
      size_t from = (size_t)offsets[first];
      size_t to = end < n ? (size_t)offsets[end] : total;
      char* whole = at.attach(s + from, (long)(to - from));
      int q = innerQuery->compare(whole);
      if (q > best) best = q;
      if (best > 254) return 255;
    }
    if (end > first) first = end;
  }
  return best;
}
