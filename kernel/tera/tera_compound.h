// Compound decomposition: finds the splits of a query word into a left and
// a right part that an index holds separately (joined nouns). Entries
// matching the beginning and the end of the query are recalled through a
// callback, every pair of lengths inside the query's length window is
// joined and scored against the query, and each accepted pair is handed to
// a second callback, which adds a compound candidate to the result.
//
// Ownership: the left and right recalls, their candidates and the join
// buffer belong to one call; the candidates passed to the merge callback are
// deleted after the combination (their strings live in the recall results,
// also gone after the call), so the callback copies what it keeps. The
// result stays the caller's.
//
// Threads: no state of its own; the callbacks run on the calling thread.
#ifndef TERA_COMPOUND_H
#define TERA_COMPOUND_H

#include <functional>

#include "kernel/tera/tera_eval.h"

class TeraCand;
class TeraMap;
class TeraResult;

class TeraDecompose {
public:
    enum Direction {
        PREFIX = 0,  // entries matching the beginning of the query
        SUFFIX = 1,  // entries matching its end
    };

    // Fills the given empty result with the candidates of one direction,
    // scored with the given model.
    using Recall = std::function<void(TeraResult* result, Direction direction, TeraEval::Model model)>;
    // Adds a compound candidate for (left, right) of the quality to the
    // result, or nothing.
    using Merge = std::function<void(TeraCand* left, TeraCand* right, int quality, TeraResult* result)>;

    // `result` with the compound candidates the merge callback added; the
    // result unchanged for an empty or missing query; null (reported) when
    // the query cannot be converted into positions or the model has no
    // function. An empty callback throws std::bad_function_call.
    // Requires: `result` is not null.
    static TeraResult* decompose(TeraResult* result, int min_left, int min_right, TeraEval::Model model,
                                 const TeraMap* map, const Recall& recall, const Merge& merge);
};

#endif
