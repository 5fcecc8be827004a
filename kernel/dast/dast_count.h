// DastCount: value counts of one field over a context (the records a
// session still has in play): facet counts with optional query, limits,
// grouping and relation aggregates (`count_context`), deduplication of the
// context by the field's values (`dedup_context`) and widening of the context
// to every record carrying one of its values (`widen_context`).
//
// Ownership: the field, the relation field and the context stay the
// caller's; the configuration (and the limit container it may hold) belongs
// to the DastCount. Candidates go into the caller's result.
//
// Threads: one DastCount serves one call on one thread; it changes its own
// configuration while counting and is not reused.
#ifndef DAST_COUNT_H
#define DAST_COUNT_H

#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodReporter;
class TeraResult;
class DastBaseField;
class DastInfoList;
class LimitsContainer;
class MinimalCountWorker;
class FullCountWorker;
class MethodCountWorker;

class DastCount {
public:
  enum CountOptions {
    IS_UTF = 1,               // the base stores UTF-8
    WITH_INFO = 2,            // candidates carry the counted records
    GROUP = 4,                // group the values
    DISABLE_BLANK = 8,        // empty values give no candidate
    FIRST_INFO = 16,          // with WITH_INFO: the first record only
    INFO_BASE_ID = 32,        // a single candidate carries its base id
    GROUP_EQUIDISTANT = 64,   // round, equally wide numeric groups
    COMBINE_CANDS = 128,      // with INFO_BASE_ID: one "COMBINED" candidate
    INNER_REC_DEDUP = 256,    // a repeated record (or related value) counts once
    COLLAPSE_ARRAY = 512,     // numeric: collapse into the asked number of groups
    ENFORCE_GROUP_NO = 1024,  // exactly the asked number of groups
    REMOVE_EMPTY = 2048,      // equidistant: drop groups the worker rejects
  };

  enum RelatedAction { SUM = 0, MIN = 1, MAX = 2, DEDUP = 3 };

  struct Config {
    int denseCounting = 1;  // 1: array over all base ids, 0: sparse map
    DastOptions::Call callMode = DastOptions::NOOP;
    int optionFlags = 0;    // CountOptions bits
    RelatedAction relOp = SUM;
    int relFieldID = -1;
    const DastBaseField* relField = nullptr;  // not owned
    const char* limitString = nullptr;        // not owned
    LimitsContainer* limitStruct = nullptr;   // owned; dropped after each count
    int numFixedGroups = 0;
    const char** groupBorders = nullptr;      // "from-to" strings in the caller's owner
    Mask isOuterGroup = 0;                    // bit g: group g ends its limit item
  };

  const Large numRecords;
  const DastBaseField* countField;  // not owned
  const DastInfoList* contextList;  // not owned; null or unset: the whole base
  Config* countOptions;             // owned

  // All switches are ints (non-zero: on). `rel_base_field` is the relation
  // field (`rel_field_id`), null without one.
  DastCount(const DastBaseField* count_field, const DastInfoList* context, Large num_records,
            int is_utf, DastOptions::Call field_mode, int group, int disable_blank,
            int dedup_aliases, int group_equidistant, int collapse, int enforce_groups,
            int remove_empty, const char* limit, int rel_op, int rel_field_id,
            const DastBaseField* rel_base_field);
  ~DastCount();
  DastCount(const DastCount&) = delete;
  DastCount& operator=(const DastCount&) = delete;

  // Counts into `result` (query, threshold, numCands and biggestGroup set by
  // the caller): the number of distinct values counted, or of groups made
  // when grouping made any; 0 when nothing was counted.
  int count_context(TeraResult* result, ZodReporter* rep) const;
  // Adds one candidate "DEDUP" holding one record per distinct value; 0.
  // Throws ZodException for a field with record intervals.
  int dedup_context(TeraResult* result) const;
  // Hands the field every value of the context; what the field's widening
  // answers, 0 when nothing was done.
  int widen_context(TeraResult* result, int unroll, ZodReporter* rep) const;
  // Parses the limit string into fixed groups (strings in `at`) and, with
  // `do_limit`, into a limit container; `do_limit`, 0 without limit string.
  int parse_limit_string(int do_limit, TeraResult* result, ZodAttach* at) const;

  // The worker stack for one count (the caller owns it); null on failure.
  FullCountWorker* create_count_worker(TeraResult* primary, TeraResult* result, int count_size,
                                       MethodCountWorker* method_worker) const;

  // Context walks into `worker`; 0, -1 on failure.
  int context_normal(MinimalCountWorker* worker) const;
  int context_normal_int(MinimalCountWorker* worker) const;
  int context_related(FullCountWorker* worker) const;
  int context_related_int(FullCountWorker* worker) const;
  int context_dedup(FullCountWorker* worker) const;
  int context_dedup_int(FullCountWorker* worker) const;
  // Counts the base ids of a main (or instant) entry; the dedup id stands for
  // the record when it is 0 or more.
  int add_count(Large entry_id, MinimalCountWorker* worker, int weight, VInt dedup_id) const;
  int add_count_ext(Large entry_id, MinimalCountWorker* worker, int weight, VInt dedup_id) const;
};

#endif
