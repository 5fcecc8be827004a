// Query objects: for one query, how well a stored string or a stored record
// matches it, and how a stored string is rendered for it. Every recall hangs
// its query object on its result so that candidates can be scored again later
// without the word index; field methods, strategies and sessions derive their
// own query classes from `TeraQuery`.
//
// Answers of the comparisons: a quality 0..255 (255 perfect), NOT_COMPARED
// (-1) when the measure could not compare, NOT_SUPPORTED (-2) when the class
// offers no comparison of that kind.
//
// Ownership: a query is shared by holder count. A new query has `refCount` 0,
// i.e. one holder; each further holder takes `ref()`, and every holder gives
// its share back with `unref()`, the last one deleting the query. A negative
// count marks a query that `unref` never deletes (a static or embedded one).
// `display` returns its text in the owner it is given, or the reference itself.
//
// Threads: no locks; `ref` and `unref` of one query come from one thread at a
// time. A derived class states its own rules for `compare`.
//
// A derived class that overrides one `compare` adds `using TeraQuery::compare;`
// so that the other form stays visible.
//
// Combining queries (`create_merge_query`, `TeraMixQuery`,
// `TeraForceExactQuery`) hold one reference on each member and give it back
// when they are deleted. A merge query's answer by record id may switch once
// from supported to -2 (a plain int written by `compare`); otherwise they are
// immutable after construction.
#ifndef TERA_QUERY_H
#define TERA_QUERY_H

#include "kernel/tera/tera_get_string.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraResult;
class TeraTransform;
class ZodAttach;

class TeraQuery {
public:
    enum {
        NOT_COMPARED = -1,   // the measure could not compare
        NOT_SUPPORTED = -2,  // this class does not compare by that kind of key
    };

    int refCount = 0;  // further holders; 0 = one holder; negative = never deleted

    TeraQuery() = default;
    virtual ~TeraQuery() = default;
    TeraQuery(const TeraQuery&) = delete;
    TeraQuery& operator=(const TeraQuery&) = delete;

    virtual int is_empty() { return 0; }
    // The quality of a stored string.
    virtual int compare(const char* ref);
    // The quality of a stored record.
    virtual int compare(Large id);
    // The reference marked for this query; the base neither copies nor marks.
    virtual const char* display(const char* ref, ZodAttach* at);
    // The map whose conversion of a stored string without glob syntax
    // `compare_tokens` takes in its place; null for a query that compares
    // strings only.
    virtual const TeraMap* token_map() const { return nullptr; }
    // compare(ref) for the tokens token_map() converts ref to; NOT_SUPPORTED
    // where token_map() is null.
    virtual int compare_tokens(const Token* /*ref*/) { return NOT_SUPPORTED; }

    // One more holder (nothing for a negative count); the query itself.
    TeraQuery* ref();
    // Gives one holder's share back, deleting the query when it was the last
    // (count 0). A negative count stays as it is. Returns 0.
    int unref();

    // One query standing for the given ones (null slots are skipped): a new
    // FalseQuery for none, the one query with one more reference, or a new
    // merge query taking one reference on each. The caller holds the answer's
    // reference.
    static TeraQuery* create_merge_query(TeraQuery* const* queries, int num_queries);
    // The same over orig_query (when given) and the query objects of the
    // given results (null results and results without one are skipped).
    static TeraQuery* create_merge_query(int num_results, TeraResult* const* results, TeraQuery* orig_query);
};

// The query that never matches: both comparisons answer 0. It stands in where
// a combined query has no member.
class FalseQuery : public TeraQuery {
public:
    using TeraQuery::compare;
    int compare(const char* ref) override;
    int compare(Large id) override;
};

// Mixes a literal and a phonetic query: the sub-query compares the reference
// coded by `subCoding` (when given), the two answers are brought within 10 of
// each other and blended by `TeraEval::phone_eval` with `mainWeight`.
// Comparison by record id and display are the defaults.
class TeraMixQuery : public TeraQuery {
public:
    TeraQuery* mainQuery;
    TeraQuery* subQuery;
    int mainWeight;                  // 0..100, the weight of the main answer
    const TeraTransform* subCoding;  // not owned; may be null

    // Takes one reference on each query (a null query answers 0); the
    // weight is clamped to 0..100.
    TeraMixQuery(TeraQuery* main, TeraQuery* sub, int main_weight, const TeraTransform* coding);
    ~TeraMixQuery() override;

    using TeraQuery::compare;
    int compare(const char* ref) override;
};

// Lowers a perfect answer to 254 unless the stored text equals the query
// byte for byte, so that only identical texts stay exact.
class TeraForceExactQuery : public TeraQuery {
public:
    TeraQuery* delegateQuery;  // the reference handed in; null answers 0
    const char* queryString;   // own heap copy
    GetString stringHook;      // record id -> stored text, for compare(id)

    // Takes over the caller's reference of `query`; copies `string` (null
    // as the empty text).
    TeraForceExactQuery(TeraQuery* query, const char* string, GetString hook);
    ~TeraForceExactQuery() override;

    int compare(const char* ref) override;
    // Throws std::bad_function_call when a 255 must be checked without hook.
    int compare(Large id) override;
    const char* display(const char* ref, ZodAttach* at) override;
};

// The standard and scan queries over words of a character map.
#include "kernel/tera/tera_query_std.h"

#endif
