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
#ifndef TERA_QUERY_H
#define TERA_QUERY_H

#include "kernel/zod/zod_types.h"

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

    // One more holder (nothing for a negative count); the query itself.
    TeraQuery* ref();
    // Gives one holder's share back, deleting the query when it was the last
    // (count 0). A negative count stays as it is. Returns 0.
    int unref();
};

// The query that never matches: both comparisons answer 0. It stands in where
// a combined query has no member.
class FalseQuery : public TeraQuery {
public:
    using TeraQuery::compare;
    int compare(const char* ref) override;
    int compare(Large id) override;
};

#endif
