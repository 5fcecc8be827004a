// The decision rules of a session's assess command and the engine that runs
// them. A rule takes an input result, copies the suggestions its filter
// accepts into its output result, tests that output with its acceptor and
// either stops with a category or hands on to another rule. The engine keeps
// every result the run makes in a cache of named results, hands the deciding
// rule's output to the caller and deletes the rest.
//
// Ownership:
// - A rule owns its identifier and relation strings (memAt). Its input and
//   output are held by value; their strings and the inner input of a
//   re-evaluation live in the owner given to their constructors (the rule
//   set's memory). Filters, acceptors and jump targets are only referenced:
//   they belong to the rule set.
// - Filters and acceptors that copy a string keep it in their own memAt, so
//   their destructor must run even when they were placed in an owner's
//   memory (operator new(size, ZodAttach*)): call the destructor before that
//   owner is released. Compound filters and acceptors reference the array of
//   parts they are given; the array and the parts stay the maker's.
// - Results made by the operations belong to the engine's cache until `run`
//   returns; the deciding rule's output then belongs to the caller.
//
// Missing parts (a rule file naming a class this library does not know):
// - a null part of an "and" filter or acceptor fails it; a null part of an
//   "or" filter or acceptor never holds (the other parts still count);
// - a rule whose acceptor is null never accepts: it follows its otherwise
//   instruction;
// - a rule whose filter is null copies nothing: its output is normally its
//   input itself.
//
// Threads: rules, filters and acceptors are never changed by running them, so
// several sessions may run one rule set at once. An engine, its cache and the
// results belong to one call on one thread.
#ifndef DARE_TOLVE_H
#define DARE_TOLVE_H

#include <functional>

#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"

class DareMultiQuery;

// Where a rule's input result comes from.
class DareTolveInput {
public:
    enum Type {
        UNDEF = 0,   // no input
        NAMED = 1,   // the result stored under resultName
        REEVAL = 2,  // reevalInput's result re-evaluated with combinationName
        SEARCH = 3   // a search of the assess query with combinationName
    };
    // Deepest nesting of re-evaluations an expression may hold; a deeper one
    // is refused (reported, UNDEF) since each level copies its own text.
    static constexpr int MAX_NESTING = 64;

    Type resultType = UNDEF;
    const char* resultName = nullptr;         // the whole expression: the cache key
    DareTolveInput* reevalInput = nullptr;    // REEVAL only
    const char* combinationName = nullptr;    // REEVAL and SEARCH only

    DareTolveInput() = default;
    // Parses an input expression: "" (or null) no input; "name" a named
    // result; "comb()" a search; "comb(inner)" a re-evaluation of inner. The
    // combination is the text before the first '(', the inner text lies
    // between that '(' and the last character (taken as the closing ')').
    // Strings and inner inputs are allocated in `at`. Requires: `at`.
    DareTolveInput(const char* config, ZodAttach* at);

    Type get_type() const { return resultType; }
    // The parsed input, read back by tests only.
    const char* test_result_name() const { return resultName; }
    const DareTolveInput* test_reeval_input() const { return reevalInput; }
    const char* get_combination_name() const { return combinationName; }
};

// The name of a rule's output result.
class DareTolveOutput {
public:
    enum Type { UNDEF = 0, NAMED = 1 };

    Type resultType = UNDEF;
    const char* resultName = nullptr;  // the cache key; "" when UNDEF

    DareTolveOutput() = default;
    // NAMED exactly when `name` is not empty; the name is copied into `at`.
    // Requires: `at`.
    DareTolveOutput(const char* name, ZodAttach* at);

    Type get_type() const { return resultType; }
    // Read back by tests only.
    const char* test_result_name() const { return resultName; }
};

// ---- filters: a condition on one suggestion ----

class DareTolveFilter {
public:
    virtual ~DareTolveFilter() = default;
    virtual bool check(const DastSuggestion* sugg) const = 0;
};

// Parts are tested in order. A negative count counts as none.
class DareTolveCompoundFilter : public DareTolveFilter {
public:
    int numFilters;
    DareTolveFilter** subFilters;  // not owned; entries may be null

    DareTolveCompoundFilter(int num_filters, DareTolveFilter** sub_filters);
};

// True when every part is (true without parts); a null part fails.
class DareTolveAndFilter : public DareTolveCompoundFilter {
public:
    DareTolveAndFilter(int num_filters, DareTolveFilter** sub_filters)
        : DareTolveCompoundFilter(num_filters, sub_filters) {}
    bool check(const DastSuggestion* sugg) const override;
};

// True when some part is (false without parts); a null part never is.
class DareTolveOrFilter : public DareTolveCompoundFilter {
public:
    DareTolveOrFilter(int num_filters, DareTolveFilter** sub_filters)
        : DareTolveCompoundFilter(num_filters, sub_filters) {}
    bool check(const DastSuggestion* sugg) const override;
};

// The suggestion's quality is at least minQuality.
class DareTolveRecordMinQualFilter : public DareTolveFilter {
public:
    int minQuality;

    explicit DareTolveRecordMinQualFilter(int min_quality) : minQuality(min_quality) {}
    bool check(const DastSuggestion* sugg) const override;
};

// The quality of field fieldIndex is at least minQuality (-1 without field
// qualities).
class DareTolveFieldMinQualFilter : public DareTolveFilter {
public:
    int fieldIndex;
    int minQuality;

    DareTolveFieldMinQualFilter(int field_index, int min_quality)
        : fieldIndex(field_index), minQuality(min_quality) {}
    bool check(const DastSuggestion* sugg) const override;
};

// The string of field fieldIndex equals expectedValue exactly.
class DareTolveFieldValueFilter : public DareTolveFilter {
public:
    ZodAttach memAt;
    int fieldIndex;
    const char* expectedValue;  // copied; "" for a null value

    DareTolveFieldValueFilter(int field_index, const char* expected_value);
    bool check(const DastSuggestion* sugg) const override;
};

// The record info equals relationString exactly (a missing info reads "").
class DareTolveIsRelationFilter : public DareTolveFilter {
public:
    ZodAttach memAt;
    const char* relationString;  // copied; "" for null

    explicit DareTolveIsRelationFilter(const char* relation);
    bool check(const DastSuggestion* sugg) const override;
};

// relationString is one of the blank-separated words of the record info.
class DareTolveIncludeRelationFilter : public DareTolveFilter {
public:
    ZodAttach memAt;
    const char* relationString;  // copied; "" for null

    explicit DareTolveIncludeRelationFilter(const char* relation);
    bool check(const DastSuggestion* sugg) const override;
};

// relationString is none of those words.
class DareTolveExcludeRelationFilter : public DareTolveFilter {
public:
    ZodAttach memAt;
    const char* relationString;  // copied; "" for null

    explicit DareTolveExcludeRelationFilter(const char* relation);
    bool check(const DastSuggestion* sugg) const override;
};

// ---- acceptors: a condition on a whole result ----
// A null result counts as one without suggestions. `analysis` writes what the
// acceptor tests into the time analysis (and, for some, on the default
// reporter when TOLVE_ACCEPTOR is set); callers ignore its answer (0).

class DareTolveAcceptor {
public:
    virtual ~DareTolveAcceptor() = default;
    virtual bool check(const DastResult* res) const = 0;
    virtual int analysis() const = 0;
};

class DareTolveCompoundAcceptor : public DareTolveAcceptor {
public:
    int numAcceptors;
    DareTolveAcceptor** subAcceptors;  // not owned; entries may be null

    DareTolveCompoundAcceptor(int num_acceptors, DareTolveAcceptor** sub_acceptors);
};

// Every part holds (true without parts); a null part fails.
class DareTolveAndAcceptor : public DareTolveCompoundAcceptor {
public:
    DareTolveAndAcceptor(int num_acceptors, DareTolveAcceptor** sub_acceptors)
        : DareTolveCompoundAcceptor(num_acceptors, sub_acceptors) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// Some part holds (false without parts); a null part never holds.
class DareTolveOrAcceptor : public DareTolveCompoundAcceptor {
public:
    DareTolveOrAcceptor(int num_acceptors, DareTolveAcceptor** sub_acceptors)
        : DareTolveCompoundAcceptor(num_acceptors, sub_acceptors) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

class DareTolveHasNumRecordsAcceptor : public DareTolveAcceptor {
public:
    int expectedNumRecords;

    explicit DareTolveHasNumRecordsAcceptor(int expected) : expectedNumRecords(expected) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

class DareTolveMinNumRecordsAcceptor : public DareTolveAcceptor {
public:
    int minNumRecords;

    explicit DareTolveMinNumRecordsAcceptor(int min_num) : minNumRecords(min_num) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

class DareTolveMaxNumRecordsAcceptor : public DareTolveAcceptor {
public:
    int maxNumRecords;

    explicit DareTolveMaxNumRecordsAcceptor(int max_num) : maxNumRecords(max_num) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// There is a suggestion and the first one's quality is at least minQuality.
class DareTolveRecordMinQualAcceptor : public DareTolveAcceptor {
public:
    int minQuality;

    explicit DareTolveRecordMinQualAcceptor(int min_quality) : minQuality(min_quality) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// No suggestion: false; one: true; else first quality - second >= minQualityDiff.
class DareTolveRecordMinDiffAcceptor : public DareTolveAcceptor {
public:
    int minQualityDiff;

    explicit DareTolveRecordMinDiffAcceptor(int min_diff) : minQualityDiff(min_diff) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// As above, comparing the first suggestion with the first later one whose
// string in field dedupFieldId differs; true when none differs.
class DareTolveRecordMinDiffWithDedupAcceptor : public DareTolveAcceptor {
public:
    int minQualityDiff;
    int dedupFieldId;

    DareTolveRecordMinDiffWithDedupAcceptor(int min_diff, int dedup_field_id)
        : minQualityDiff(min_diff), dedupFieldId(dedup_field_id) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// Some suggestion's record info holds relationString as a word; false for
// no result.
class DareTolveIncludeRelationAcceptor : public DareTolveAcceptor {
public:
    ZodAttach memAt;
    const char* relationString;  // copied; "" for null

    explicit DareTolveIncludeRelationAcceptor(const char* relation);
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// No suggestion's record info holds it; true for no result.
class DareTolveExcludeRelationAcceptor : public DareTolveAcceptor {
public:
    ZodAttach memAt;
    const char* relationString;  // copied; "" for null

    explicit DareTolveExcludeRelationAcceptor(const char* relation);
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// A per-field condition of the compatibility rule format: the first
// suggestion's quality of the field is at least minQuality and at most
// maxDifference below the field's best candidate. defQuality > 0 makes the
// condition mandatory (an empty or unmatched field then passes). A negative
// fieldIndex (an unknown field) always holds.
class DareTolveCompatFieldAcceptor : public DareTolveAcceptor {
public:
    int fieldIndex;
    int minQuality;
    int maxDifference;
    int defQuality;

    DareTolveCompatFieldAcceptor(int field_index, int min_quality, int max_difference,
                                 int def_quality)
        : fieldIndex(field_index), minQuality(min_quality), maxDifference(max_difference),
          defQuality(def_quality) {}
    bool check(const DastResult* res) const override;
    int analysis() const override;
};

// ---- rules ----

class DareTolveRule {
public:
    // NO_DECISION goes on with jumpTo (none: no rule decides); any other
    // category is final.
    struct Instruction {
        DastResult::Category stopCategory = DastResult::NONE;
        const DareTolveRule* jumpTo = nullptr;

        Instruction() = default;
        Instruction(DastResult::Category category, const DareTolveRule* jump)
            : stopCategory(category), jumpTo(jump) {}
    };

    // Most suggestions a rule lets its output hold: a rule whose output is
    // its own input doubles it, so a chain of such rules would grow without
    // bound. Copies beyond it are dropped with a warning.
    static constexpr int MAX_OUTPUT_SUGGS = 1 << 16;

    ZodAttach memAt;
    const char* ruleID;       // copied; "" for null
    const char* relationID;   // copied; "" for null
    DareTolveInput inputResult;
    DareTolveOutput outputResult;
    int outputPenalty;        // subtracted from each copied quality
    const DareTolveFilter* filterCriteria;    // may be null
    const DareTolveAcceptor* acceptCriteria;  // null: never accepts
    Instruction yesInstruction;
    Instruction noInstruction;

    DareTolveRule(const char* rule_id, const char* relation_id, const DareTolveInput& input,
                  const DareTolveOutput& output, int penalty, const DareTolveFilter* filter,
                  const DareTolveAcceptor* acceptor, const Instruction& yes_instruction,
                  const Instruction& no_instruction);
    virtual ~DareTolveRule();
    DareTolveRule(const DareTolveRule&) = delete;
    DareTolveRule& operator=(const DareTolveRule&) = delete;

    virtual const char* get_rule_id() const { return ruleID; }
    virtual DareTolveInput get_input() const { return inputResult; }
    virtual DareTolveOutput get_output() const { return outputResult; }
    // Copies what the filter accepts from `in` to the front of `out`, tests
    // `out` and answers the category to stop with, or NO_DECISION with *jump
    // set to the rule to go on with. Either result may be null.
    virtual DastResult::Category execute(const DastResult* in, DastResult* out,
                                         const DareTolveRule** jump) const;

private:
    void copy_accepted(const DastResult* in, DastResult* out) const;
    void append_relation(DastSuggestion* sugg) const;
};

// ---- operations that produce results ----

// Each operation answers a new result that the caller then owns (or null).
class DareTolveOperations {
public:
    virtual ~DareTolveOperations() = default;
    virtual DastResult* create() const = 0;
    virtual DastResult* reeval(const DastResult* in, const char* combination) const = 0;
    virtual DastResult* search(const DareMultiQuery* query, const char* combination) const = 0;
};

// The operations as three function objects; calling an empty one throws
// std::bad_function_call.
class DareFunctionOperations : public DareTolveOperations {
public:
    using CreateOp = std::function<DastResult*()>;
    using ReevalOp = std::function<DastResult*(const DastResult*, const char*)>;
    using SearchOp = std::function<DastResult*(const DareMultiQuery*, const char*)>;

    CreateOp createOp;
    ReevalOp reevalOp;
    SearchOp searchOp;

    DareFunctionOperations(CreateOp create_op, ReevalOp reeval_op, SearchOp search_op);

    DastResult* create() const override;
    DastResult* reeval(const DastResult* in, const char* combination) const override;
    DastResult* search(const DareMultiQuery* query, const char* combination) const override;
};

// ---- the engine: one run over a rule set ----

// Lives for one assess call; its cache is empty before and after `run`.
class DareTolveEngine {
public:
    const DareTolveOperations* operationDefinitions;  // not owned
    const DareTolveRule* ruleDefinitions;             // the start rule; not owned
    StrAvlTree<DastResult*> resultCache;              // name -> result (default null)

    DareTolveEngine(const DareTolveRule* start_rule, const DareTolveOperations* operations);
    // Deletes whatever the cache still holds.
    ~DareTolveEngine();
    DareTolveEngine(const DareTolveEngine&) = delete;
    DareTolveEngine& operator=(const DareTolveEngine&) = delete;

    // Walks the rules from the start rule. 0 when a rule decided:
    // *final_result is then its output (now the caller's) with category and
    // decision rule set. -1 when none decided (no start rule, a chain ending
    // without category, a rule met twice, or a deciding rule without output
    // result): *final_result stays as the caller set it. Either way every
    // other result the run made is deleted; exceptions of the operations
    // leave run after the same clean-up.
    int run(DastResult** final_result, const DareMultiQuery* query);

    // The cached result of an input or output, made on first use; null when
    // there is none (UNDEF, an output with nothing stored and no blueprint).
    DastResult* get_input_result(const DareTolveInput* input, const DareMultiQuery* query);
    DastResult* get_output_result(const DareTolveOutput* output, const DastResult* blueprint);
    // The cached result of a name; null when none.
    DastResult* get_result(const char* name) const;
    // Deletes every cached result except keep_result, each once, and empties
    // the cache.
    void delete_cached_results(DastResult* keep_result);

private:
    // The deciding rule's output, or null when no rule decided.
    DastResult* walk(const DareMultiQuery* query);
    void delete_cached_results(DastResult* keep_result, DastResult* keep_also);
};

#endif
