// Lookups and error-tolerant walks over one automaton (forward or back,
// static or instant), seen through `TeraAutoDataInterface`.
//
// `TeraAutoRecallBasic` binds the exact lookups (prefix walk, completion,
// strings below a state, exact match with globs, prefix intervals, entries
// contained in a query, exact scan) and the edit traversals (one edit, two
// edits, completion with edits, any edits, substitutions) to one automaton.
// The edit traversals do not test entry by entry: they walk the automaton
// once, query position by query position, carrying sets of `EditState`s
// (automaton state plus the path index summed on the way); the work grows with
// the number of live states, not with the number of entries.
//
// `TeraAutoOp` is the operator of one traversal: the automaton, the pool of
// edit states and where candidates go (a `TeraResult`, or an edge of a
// `TeraScanGraph` inside a text scan). Its update family keeps lists in
// path-index order (all elements of a list consumed the same number of entry
// tokens), its length family in length order (descending `pathLen`, then
// ascending `pathIndex`).
//
// Ownership: the automaton is not owned and must outlive the object; the state
// cache is owned. Candidates are added to the caller's result or graph, their
// texts allocated there. `complete` hands out `strdup` strings the caller
// frees. A `TeraAutoOp` owns nothing; all edit states of a walk live in a
// local `ZodContainer` freed when the walk returns (also on an exception).
//
// Threads: after `compile_state_cache` the object is only read; any number of
// threads may walk it at once, each with its own result or graph.
#ifndef TERA_AUTO_RECALL_BASIC_H
#define TERA_AUTO_RECALL_BASIC_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_types.h"

class TeraAutoDataInterface;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class ZodContainer;

// One element of an edit-state list.
struct EditState {
    EditState* nextSame;  // next element of the same list; null at the end
    int pathIndex;        // sum of the hash indexes from the walk's start
    int autoState;        // automaton state reached (may be a sequence position)
    int pathLen;          // entry tokens consumed; length family only, else 0
};

class TeraAutoOp {
public:
    // Which length the matched-token count of a candidate refers to.
    enum OverlapMode {
        ENTRY = 0,  // the entry's length
        LEVEN = 1,  // the longer of entry and query
        QUERY = 2,  // the query's length
    };

    ZodContainer* memContainer;
    const TeraAutoDataInterface* teraAuto;
    TeraResult* teraResult;          // null in a scan
    TeraScanGraph* scanGraph;        // null outside a scan
    const char* queryString;         // the unsplit query text
    const TeraSplitResult* splitRes; // null outside a scan
    int startNode;                   // scan-graph node where the walk began

    TeraAutoOp(const TeraAutoDataInterface* automaton, ZodContainer* con);
    TeraAutoOp(const TeraAutoDataInterface* automaton, TeraResult* result, ZodContainer* con);
    TeraAutoOp(const TeraAutoDataInterface* automaton, TeraResult* result, TeraScanGraph* graph,
               ZodContainer* con, const TeraSplitResult* split, int start_node);

    // ---- results and limits
    int get_min_value() const;
    bool accept(int value);
    // The result, or in a scan the result of the edge from startNode to the
    // node of `end_pos` (created when missing); null for no such node.
    TeraResult* get_result(int end_pos);

    // ---- update family (path-index order); 0 unless stated
    int update_match(const EditState* from, EditState** to, const Token* tstr);
    int update_use(const EditState* from, EditState** to);
    int update_double(const EditState* from, EditState** to, const Token* tstr1, const Token* tstr2);
    int update_single(int path_index, int state, EditState** to, const Token* tstr);
    int update_delete(const EditState* from, EditState** to);
    int update_wild(const EditState* from, EditState** to);
    int update_clean(const EditState* from, EditState** to);
    // Inserts (or finds) one element at or behind `to`; the slot from which
    // the next insertion of the same call may continue.
    EditState** enter_jump(int path_index, int state, EditState** to);

    // ---- length family (length order); counting operations answer the
    // number of insertions attempted
    EditState* length_jump(int path_index, int state, int len, EditState** to);
    int length_use(const EditState* from, EditState** to);
    int length_double(const EditState* from, EditState** to, const Token* tstr1, const Token* tstr2);
    int length_match(const EditState* from, EditState** to, const Token* tstr);
    int length_match_wild_card(const EditState* from, EditState** to, const Token* tstr);
    int length_single(int path_index, int state, int len, EditState** to, const Token* tstr);
    int length_wild(const EditState* from, EditState** to);
    int length_delete(const EditState* from, EditState** to);
    int length_clean(const EditState* clean, EditState** to);
    // As length_clean, and copies the remaining elements into `clean`; the
    // number copied, -1 when a slot is missing.
    int length_clean_con(EditState** clean, EditState** to);

    // ---- candidates
    // Accepting states of a path-index list with quality `val`: 0 after the
    // whole list, 1 when it stopped because `val` is too low or refused.
    int add_candidate(const EditState* elist, int val, int end_pos);
    void length_candidate(const EditState* elist, TeraEval::Eval* func, int query_len, int errors,
                          int deduplicate, OverlapMode overlap_mode, int to_pos);

    // Adds one candidate of an accepting element to `result` with `val`
    // (text, internal id, optional literal join); 1 added, 0 refused or
    // skipped as duplicate.
    int add_entry(TeraResult* result, const EditState* elem, int val, bool join_query, bool dedup);

private:
    EditState* new_state(int path_index, int state, int len, EditState* next);
};

class TeraAutoRecallBasic {
public:
    // Walk options of the recall and scan operations (bits 5 to 12 of the
    // option word; bits 0 to 4 are TeraEval's comparison options).
    enum RecallOptionsInternal {
        POS_INFO = 32,            // defined for callers; no walk reads it
        NO_LEADING_INSERT = 64,   // no entry token before the first query token
        AVOID_DOUBLES = 128,      // leave out exact and one-edit candidates
        SKIP_SUFFIX = 256,        // the rest of the query may stay unmatched
        SKIP_PREFIX = 512,        // the walk may begin at any query position
        KEEP_FULL_GRAPH = 1024,   // scan: keep every edge
        CHECK_WILD = 2048,        // honour entry wildcards '?' and '*'
        COMPLETE_QUERY = 4096,    // complete the query to longer entries
    };
    enum RecallOptionBits {
        BIT_POS_INFO = 5,
        BIT_NO_LEADING_INSERT = 6,
        BIT_AVOID_DOUBLES = 7,
        BIT_SKIP_SUFFIX = 8,
        BIT_SKIP_PREFIX = 9,
        BIT_KEEP_FULL_GRAPH = 10,
        BIT_CHECK_WILD = 11,
        BIT_COMPLETE_QUERY = 12,
        BIT_MAX_BASIC_RECALL_OPT = 13,
    };
    // Walk modes of get_info.
    enum WalkOptions {
        FIRST = 0,  // stop at the first accepting prefix
        LAST = 1,   // the longest accepting prefix
        FULL = 2,   // only the whole text
    };

    // Edit states one and two tokens below the start state, compiled once.
    struct EditStateCache {
        ZodContainer* editCon;  // pool of the lists, block size 1000
        EditState* oneEdit;
        EditState* twoEdit;
    };

    const TeraAutoDataInterface* autoData;  // not owned
    const EditStateCache* editStateCache;   // owned, or null

    explicit TeraAutoRecallBasic(const TeraAutoDataInterface* auto_data);
    ~TeraAutoRecallBasic();
    TeraAutoRecallBasic(const TeraAutoRecallBasic&) = delete;
    TeraAutoRecallBasic& operator=(const TeraAutoRecallBasic&) = delete;

    VInt get_num_paths() const;
    int get_longest_path() const;
    const TeraMap* get_map_ref() const;
    // Bytes a text buffer needs to hold the UTF-8 of the longest entry
    // (every token can take up to four bytes) and its terminator.
    int get_text_buffer_size() const;

    // Compiles the cache when the automaton asks for one; 0.
    int compile_state_cache();

    // ---- exact lookups
    // Accept value of a prefix walk of `str` in mode `imode` (WalkOptions);
    // `*state`, `*path` continue a walk (state 0 starts one), `*corr` gets
    // the bytes of `str` covered.
    int get_info(const char* str, int imode, Large* state, int* path, int* corr) const;
    // Completions of the entry `str` (itself first) as strdup strings into
    // `array` (at least `maxloc` slots); their number, 0 when `str` is no
    // entry.
    int complete(const char* str, int maxloc, char** array) const;
    // Strings below `state`, appended to `current` from byte `loc`, at most
    // `max_length` tokens deep and `num_strings` of them: into `str` (strdup)
    // without result, else as candidates of entry ids from `entry` with
    // `quality`. Requires: `current` holds 4 bytes per token of depth beyond
    // `loc` plus the terminator (see get_text_buffer_size). The count, -1 for
    // no state.
    int get_strings(TeraResult* result, int state, char* current, VInt loc, VInt max_length,
                    VInt num_strings, char** str, int entry, int quality) const;
    // Entries matching a token string with globs ('?', '*', '[...]'; taken
    // literally with NO_GLOB in `options`); a '*' inside entries is a glob
    // only with CHECK_WILD. Each entry once. 0, or -1 when entry globs would
    // make the walk remember too many ways through the query (the entries
    // found so far stay in the result).
    int get_exact(TeraResult* result, const Token* tokenstr, int state, int ind, Token ignore_sep,
                  int options = 0) const;
    // Entries beginning with a token prefix (path-index interval): the number
    // found, at most num_cands. With `buf` (get_text_buffer_size bytes) they
    // are enumerated as texts from byte `pos`.
    int get_interval(TeraResult* result, const Token* tokenstr, int state, int low, int high,
                     int num_cands, char* buf, int pos, int quality) const;
    // Entries contained in the query at any position; 0, -1 for no state.
    int get_substrings(TeraResult* result, const Token* tokenstr, int state, int ind) const;
    int exact_scan(TeraScanGraph* graph, const TeraSplitResult* split) const;
    int exact_sub_scan(TeraScanGraph* graph, int state, int ind, const TeraSplitResult* split, int start_node,
                       int log_pos) const;

    // ---- edit traversals (all answer 0)
    // `query_pos` holds `len` query positions (a token or a '[' group).
    int get_one_edit(TeraResult* result, const Token* const* query_pos, int len, int options,
                     TeraEval::Eval* func, int start_state, int start_path) const;
    int get_one_edit_wild(TeraResult* result, const Token* const* query_pos, int len, int options,
                          TeraEval::Eval* func, int start_state, int start_path) const;
    int get_two_edit(TeraResult* result, const Token* const* query_pos, int len, int options,
                     TeraEval::Eval* func, int start_state, int start_path, int restricted) const;
    int get_two_complete(TeraResult* result, const Token* const* query_pos, int len, int options, int max_edit,
                         TeraEval::Eval* func, int start_state, int start_path) const;
    int get_any_edit(TeraResult* result, const Token* const* query_pos, int len, int options, int max_edit,
                     TeraEval::Eval* func, int start_state, int start_path, int restricted,
                     TeraScanGraph* graph, const TeraSplitResult* split, int start_node) const;
    int get_any_subs(TeraResult* result, const Token* const* query_pos, int len, int options,
                     int max_edit_ops, TeraEval::Eval* func, int start_state, int start_path,
                     int restricted) const;

private:
    // Whether there is anything to walk: an automaton without entries (a
    // cleaned or empty one) has no start state, and every lookup over it
    // answers nothing.
    bool walkable() const;
    // The start lists of a walk from (start_state, start_path): the cache's
    // when it applies, else null.
    const EditState* cached_one(int start_state, int start_path) const;
    const EditState* cached_two(int start_state, int start_path) const;
    int get_strings_impl(TeraResult* result, Large state, char* current, VInt loc, VInt depth,
                         VInt max_length, VInt num_strings, char** str, int entry, int quality) const;
};

#endif
