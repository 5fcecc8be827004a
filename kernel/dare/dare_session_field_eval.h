// The query objects a session field makes for its own evaluation: limits of
// the context by value ranges (`DareLimitQuery`, `DareMultiLimitQuery`), a
// query of several "|"-separated alternatives (`DareOrQuery`), and the
// queries of an empty input (`BlankQuery`, `CompleteQuery`).
//
// Ownership: reference counted like every TeraQuery (see tera_query.h). A
// limit query owns its chain (`nextQuery`); a multi-limit query owns its copy
// of the limits in `memAt`; an or-query holds one reference on each part and
// owns its arrays and the split query text. The base field a limit query
// asks is not owned and outlives the query.
// Threads: immutable after construction; `compare` may be called from
// several threads at once as far as the parts allow it.
#ifndef DARE_SESSION_FIELD_EVAL_H
#define DARE_SESSION_FIELD_EVAL_H

#include "kernel/dast/dast_field_limits.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

class DastBaseFieldRecall;

// The base ids fromBaseID <= id < toBaseID of one limit.
class DareLimitQuery : public TeraQuery {
public:
  DastBaseFieldRecall* fieldRef;           // not owned
  Large fromBaseID;
  Large toBaseID;
  DareLimitQuery* nextQuery = nullptr;     // owned; a further range or null

  DareLimitQuery(DastBaseFieldRecall* field, Large from, Large to)
      : fieldRef(field), fromBaseID(from), toBaseID(to) {}
  ~DareLimitQuery() override;

  // True exactly for the range 0..1.
  int is_empty() override { return fromBaseID == 0 && toBaseID == 1; }
  // 255 when the string's limit item lies in the range (or in the chain's),
  // else 0.
  int compare(const char* ref) override;
  // 255 when the id lies in the range (or in the chain's), else 0.
  int compare(Large id) override;
};

// Several limits, copied into the query's own owner.
class DareMultiLimitQuery : public TeraQuery {
public:
  ZodAttach memAt;
  LimitsContainer limitsObj{&memAt};
  DastBaseFieldRecall* fieldRef;            // not owned
  DareMultiLimitQuery* nextQuery = nullptr;  // owned; further ranges or null

  // Copies every limit (ranges and words) of `limits`.
  DareMultiLimitQuery(DastBaseFieldRecall* field, const LimitsContainer* limits);
  ~DareMultiLimitQuery() override;

  int compare(const char* ref) override;
  int compare(Large id) override;
};

// The best answer of several alternatives.
class DareOrQuery : public TeraQuery, public ZodAttach {
public:
  // Above this many parts the parts are kept sorted by length.
  static constexpr int SORTED_PARTS = 16;

  int numQueries = 0;
  TeraQuery** singleQuery = nullptr;  // numQueries entries, one reference each; null: empty part
  int idCompare = 1;                  // 1 when every part compares ids
  int* stringLengths = nullptr;       // part lengths (only above SORTED_PARTS parts)

  // The parts' queries are made by the caller (see DareSessionField::
  // single_eval); the arrays come from this object's owner.
  DareOrQuery() = default;
  ~DareOrQuery() override;

  // 0 for a null or empty string; else the highest part answer (stops at 255).
  int compare(const char* ref) override;
  // -2 when a part cannot compare ids; else the highest part answer.
  int compare(Large id) override;
  // The parts' renderings that differ from `ref` and are not empty, joined
  // with "|" in `at`; `ref` itself when there is none.
  const char* display(const char* ref, ZodAttach* at) override;
};

// Matches a blank value.
class BlankQuery : public TeraQuery {
public:
  using TeraQuery::compare;
  // 255 for a null or empty string, else 0.
  int compare(const char* ref) override;
};

// Prefers the shortest completion.
class CompleteQuery : public TeraQuery {
public:
  using TeraQuery::compare;
  // 255 for a null or empty string, else 255 minus its length, at least 0.
  int compare(const char* ref) override;
};

#endif
