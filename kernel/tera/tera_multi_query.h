// Re-evaluation queries of the multi-word index.
//
//   MultiQuery       the query of a multi-word recall: scores a stored
//                    multi-word string against the query words, learns the
//                    matched words as a teaser, and carries the word weights
//                    and score functions of the interval evaluation.
//   MultiExactQuery  255 for a string equal to the query under the map, else 0.
//   SingleQuery      the best answer of an inner single-word query over the
//                    words (and added-separator compounds) of a string.
//
// Ownership: queries are shared by holder count (TeraQuery); each owns its
// copies. Maps and the index are not owned and must outlive the query.
// Texts from `display` belong to the given owner or are the reference itself.
//
// Threads: `compare` of MultiExactQuery and SingleQuery may run in several
// threads at once. A MultiQuery registers teaser matches while one recall
// fills it; afterwards `compare` and the weight accessors only read, but
// `display` is one caller at a time (the teaser's rule).
#ifndef TERA_MULTI_QUERY_H
#define TERA_MULTI_QUERY_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraMap;
class TeraMulti;
class TeraScanGraph;

class MultiQuery : public TeraQuery, public TeraTeaser {
public:
  // The word text of a word number of the index (TeraMulti::get_line_static).
  typedef const char* Fetch(const TeraMulti* multi, Large id, ZodAttach* at);

  int numQWords = 0;             // query words
  int* wordWeight = nullptr;     // per word, the token length of its prepared form (teaser memory)
  int totalWeight = 0;           // sum of the weights
  int multiOpt;                  // recall options it was made with
  char sepChar;                  // separator of compared strings
  TeraEval::Model evalModel;     // score model
  TeraEval::Eval* subEval;       // QUERY's function, for single words
  TeraEval::Eval* evalFunc;      // the model's fine function

  MultiQuery(int options, TeraEval::Model model, char sep, const TeraMap* map);
  ~MultiQuery() override = default;

  // The teaser's query words and their weights: numQWords, or -1 (reported).
  int set_words(int nwords, const char* const* words);
  int get_length(int i) const { return wordWeight[i]; }
  // The weight word i gains inside `comp` above the base quality `base`.
  int match_single(int i, const char* comp, int base, int qlen) const;

  using TeraQuery::compare;
  int compare(const char* s) override;
  const char* display(const char* ref, ZodAttach* at) override;

  // Registers the matches of every candidate of the graph's edge results.
  void add_teaser(const TeraScanGraph* graph, Fetch* fetch, const TeraMulti* multi);
  void add_matches_teaser(const char* query_word, int quality, const TeraCand* cand, Fetch* fetch,
                          const TeraMulti* multi);

  // The score of word detection: sqrt(a / b) * m * 255 / q with a, b the
  // strong length reductions of q / 255 and c / 255; 0 when q, c or b is 0.
  static int special_eval(int q, int m, int c);
};

class MultiExactQuery : public TeraQuery {
public:
  ZodAttach memAt;            // owns queryString
  char* queryString;          // the copied query
  const TeraMap* mapConfig;   // not owned
  int noGlob;

  MultiExactQuery(const char* query, const TeraMap* map, int no_glob);
  ~MultiExactQuery() override = default;

  using TeraQuery::compare;
  // 255 or 0.
  int compare(const char* s) override;
};

class SingleQuery : public TeraQuery {
public:
  ZodAttach memAt;               // scratch memory
  TeraQuery* innerQuery;         // one reference held
  const TeraMulti* multiStruct;  // whose splitting rules apply; not owned

  // Takes over the caller's reference of `query`.
  SingleQuery(TeraQuery* query, const TeraMulti* multi);
  ~SingleQuery() override;

  using TeraQuery::compare;
  int compare(const char* s) override;
};

#endif
