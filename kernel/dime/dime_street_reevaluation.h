// Re-evaluation queries of the STREET method: how well a stored street,
// given by its base id, matches one query. The stored name is taken apart
// into its stem and affix (as the method indexed it); the affix is looked
// for in the query as a prefix or a suffix, the rest of the query is
// compared with the stem, the stem's and the affix's aliases are tried, and
// the best combined quality counts:
//   Q(stem, affix) = (affix * affixWeight + (100 - affixWeight) * stem) / 100.
//
// `DimeStreetQuery` is made by the method's `eval` for every mode but EXACT
// (completing the query's end for COMPLETE); the method then scans the
// query for affixes into the public `affixGraph`. `DimeStreetExactQuery`
// (mode EXACT) keeps its affix graph empty and answers only 255 or 0.
//
// Ownership: a query owns its copy of the query text (`memAt`) and its
// affix graph; the method and the recall options are the caller's and must
// outlive the query. Queries are shared by holder count (tera_query.h).
// Threads: after the method has filled `affixGraph` a query is immutable;
// `compare` works on its own evaluator, so any number of threads may compare
// at once (as far as the method's lookups allow).
#ifndef DIME_STREET_REEVALUATION_H
#define DIME_STREET_REEVALUATION_H

#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DimeStreetMethod;
class DimeStreetRecallOptions;
class TeraMap;
class TeraScanGraph;
struct TeraAlias;

class DimeStreetQuery : public TeraQuery {
public:
  ZodAttach memAt;  // the query copy
  const DimeStreetRecallOptions* recallOpts;
  const char* queryString;  // copy in memAt; null for a null query
  const DimeStreetMethod* streetMethod;
  // Where the grammar lets affixes stand: the method's AffixPosition
  // (0 none, 1 prefix, 2 suffix, 4 prefix and suffix).
  int affixPosition;
  // Affix hits of the query, filled by the method after construction
  // (options NO_ALIAS_STRINGS | CHAR_POSITIONS, minimum 160, 5,000
  // candidates, maximum distance 255, default origin 0). Owned.
  TeraScanGraph* affixGraph;
  bool doCompletion;  // a missing end of the query costs nothing

  DimeStreetQuery(const char* query, const DimeStreetMethod* street_method,
                  const DimeStreetRecallOptions* recall_opts, int affix_position, bool complete);
  ~DimeStreetQuery() override;

  using TeraQuery::compare;
  // The best quality 0..255 of the stored street `base_id`; -1 when it has
  // no stem (or the query is null).
  int compare(Large base_id) override;
};

class DimeStreetExactQuery : public DimeStreetQuery {
public:
  DimeStreetExactQuery(const char* query, const DimeStreetMethod* street_method,
                       const DimeStreetRecallOptions* recall_opts, int affix_position);

  using TeraQuery::compare;
  // 255 when the street query gives 255, else 0.
  int compare(Large base_id) override;
};

// One comparison of a stored street with a query. Lives for one `compare`.
class DimeStreetEvaluator {
public:
  ZodAttach memAt;  // strings fetched from the method
  Large baseId;
  Large affixId;  // -1 (all bits) or 0: none
  Large stemId;   // -1 (all bits): none
  const char* queryString;
  int affixWeight;  // percent
  int affixPosition;
  bool doCompletion;
  bool affixIsSuffix;  // the affix ends the stored street name
  const TeraMap* autoMap;
  const DimeStreetMethod* streetMethod;
  const char* affixString = nullptr;  // stored affix, null when none
  const char* stemString = nullptr;   // stored stem, null when none
  const char* stemAlias = nullptr;    // stem text compared now
  const char* affixAlias = nullptr;   // affix text compared now
  int stemPenalty = 0;
  int affixPenalty = 0;
  int maxQuality = 0;  // best quality so far

  DimeStreetEvaluator(Large base_id, const char* query, const DimeStreetRecallOptions* recall_opts,
                      int affix_position, bool complete, const DimeStreetMethod* method);
  DimeStreetEvaluator(const DimeStreetEvaluator&) = delete;
  DimeStreetEvaluator& operator=(const DimeStreetEvaluator&) = delete;

  // Whether the stored street has a stem; without one nothing compares.
  bool has_stem() const;
  // The best quality over the affix hits of `graph` (null: none).
  int reevaluate_affix_graph(const TeraScanGraph* graph);
  // The best quality over the stored affix, stem and their aliases.
  int reevaluate_base_id();

  // The combined quality of a stem and an affix quality.
  int compute_quality(int stem_qual, int affix_qual) const;
  // Plain and completing comparisons of the word `a` with the text `b`.
  int plain(const char* a, const char* b) const;
  int completing(const char* a, const char* b) const;

  // Steps (public for tests).
  int get_affix_qual() const;
  void evaluate_stem_only();
  void evaluate_stem_only_alias();
  void evaluate_stem();
  void evaluate_affix();
  // (stem position, prefix quality); (position, suffix quality).
  void localize_prefix(int* pos, int* qual) const;
  void localize_suffix(int* pos, int* qual) const;
  void localize_suffix_complete(int* pos, int* qual) const;
  void evaluate_prefix();
  void evaluate_suffix();
  void evaluate_stem_suffix();
  void evaluate_suffix_complete();
  void complete_stem_suffix();
  void evaluate_affix_alias(const TeraAlias& alias);
  void evaluate_stem_alias(const TeraAlias& alias);

private:
  void candidate(int quality);
  void localize_suffix_with(bool complete, int* pos, int* qual) const;
  bool perfect() const { return maxQuality >= 255; }
};

#endif
