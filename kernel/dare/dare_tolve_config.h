// DareTolveConfig: the decision rules of a session template, read from a rule
// file (XML). Two layouts are read: the current one (root "LVConfiguration"
// with zdversion "90.0": named filters and rules with input expressions,
// acceptance conditions and jump instructions) and the older one ("/rules/rule"
// with per-field conditions), which becomes the same rule objects.
//
// The name is a path to a regular file (no URL, no "-" for standard input,
// no pipe or device). Reading is strict about what the XML may do: no
// network access, no DTD loading, no entity expansion (entity references
// contribute no text), and libxml2's own size and depth limits stay on.
// libxml2's messages go to the caller's reporter (silenced without one)
// through handlers that belong to each parse, so parses on different threads
// do not see each other's.
//
// Choices where the layout leaves the reader free:
// - a rule without an acceptance element always accepts (as an acceptance
//   without class does);
// - a rule without a name keeps its place and its fall-through, with the
//   identifier "", but no instruction can jump to it;
// - a filter or acceptance of an unknown class is reported and becomes a
//   missing part, which never holds: it fails an "and", adds nothing to an
//   "or", and a rule whose acceptance is missing never accepts (a top-level
//   filter of an unknown class is not registered, so a rule naming it gets
//   the accept-all filter with a warning);
// - a field filter naming an unknown session field is reported and matches
//   no suggestion.
//
// Ownership: `parse_config` answers a rule set with one holder; `ref` adds a
// holder, `destroy` drops one and frees everything with the last. Rules are
// separate objects owned by the set; filters, acceptors, their part arrays
// and the input strings live in `memAt`.
//
// Threads: a rule set is read-only after parsing; several sessions may run it
// at once. `ref` and `destroy` are called only by the thread that owns the
// session configurations sharing it. Two threads may parse at once.
#ifndef DARE_TOLVE_CONFIG_H
#define DARE_TOLVE_CONFIG_H

#include <functional>

#include "kernel/zod/zod_alloc.h"

class DareTolveRule;
class DareTolveFilter;
class DareTolveAcceptor;
class ZodReporter;

class DareTolveConfig {
public:
    // A name to an index, negative for a name it does not know.
    using IndexGetter = std::function<int(const char*)>;

    // The readers of the two layouts (defined where they are used).
    class Parser;
    class CompatParser;

    int refCount;
    ZodAttach memAt;               // filters, acceptors, part arrays, input strings
    int numRules;
    DareTolveRule** ruleArray;     // document order; the first is the start rule

    // Reads `config_file` in the layout its root selects. The combination
    // getter serves only the older layout; `dedup_field_id` (-1 for none)
    // turns "record_min_diff" into its deduplicating form. Null after an error
    // line on `rep` (the default reporter when null) for a file that cannot be
    // read as XML, a failed XPath step, or an older-layout file without rules.
    static DareTolveConfig* parse_config(const char* config_file, IndexGetter get_combination_id,
                                         IndexGetter get_field_id, int dedup_field_id,
                                         ZodReporter* rep);

    // The first rule; null without rules.
    const DareTolveRule* get_start_rule() const;
    void ref();
    // Drops a holder; the last one frees the rule set.
    void destroy();

    DareTolveConfig(const DareTolveConfig&) = delete;
    DareTolveConfig& operator=(const DareTolveConfig&) = delete;

private:
    // A filter or acceptor placed in memAt, whose destructor must run before
    // memAt is released (it may own memory of its own).
    struct Made;

    Made* madeList;

    DareTolveConfig();
    ~DareTolveConfig();
    // Places a new object of type T in memAt and records it for `destroy`.
    template <class T, class... Args>
    T* make(Args&&... args);
};

#endif
