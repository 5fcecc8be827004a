// Recall driver of the automaton word index: picks the walk for a query by
// mode, model and edit count, runs it over the forward automaton of the
// entries or splits it over the forward and the back automaton (the reversed
// entries), and combines the passes: back candidates are turned into forward
// ones, aliases and a phonetic pass are added, duplicates merged, and the
// owning index resolves path indexes to record ids. The scan of a query split
// into words into a `TeraScanGraph` lives here too (tera_auto_scan.cpp).
//
// Ownership: a `TeraBidirectAuto` owns its two views and its id turner, never
// the automata behind them (the index that holds the pair owns those) nor the
// transformation. Results and graphs belong to the caller; candidates and
// texts made here live in the result's (or graph's) memory.
//
// Threads: a pair is set up by one thread (`init`, `clean`); afterwards every
// lookup, recall and scan only reads it, so any number of threads may search
// one index at once, each with its own result or graph.
#ifndef TERA_AUTO_RECALL_H
#define TERA_AUTO_RECALL_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_types.h"

class TeraAutoDataInterface;
class TeraAutoRecallBasic;
class TeraCand;
class TeraMap;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class ZodAttach;
class ZodReporter;

// One automaton pair: the forward view and, optionally, a back view over the
// reversed entries with the turner from back to forward path indexes.
class TeraBidirectAuto {
public:
    // Turns a back path index into the forward path index of the same entry.
    class IDTurner {
    public:
        virtual unsigned get_rev_id(unsigned id) const = 0;
        virtual ~IDTurner() = default;
    };

    TeraAutoRecallBasic* forward = nullptr;  // owned
    TeraAutoRecallBasic* back = nullptr;     // owned; null without back automaton
    IDTurner* turner = nullptr;              // owned; null without back automaton
    const TeraTransform* transform = nullptr;  // not owned; phonetic pair only

    TeraBidirectAuto() = default;
    ~TeraBidirectAuto() { clean(); }
    TeraBidirectAuto(const TeraBidirectAuto&) = delete;
    TeraBidirectAuto& operator=(const TeraBidirectAuto&) = delete;

    // Replaces the views; compiles their state caches. Takes over `turner`
    // (deleted here when there is no back automaton). 0.
    int init(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck, IDTurner* id_turner,
             const TeraTransform* trafo);
    // Deletes both views and the turner. 0.
    int clean();

    bool has_data() const { return forward != nullptr; }
    bool has_back_auto() const { return back != nullptr; }
    // A back view whose candidates can be turned into forward entries: an
    // index built with in-word suffixes has a back view of reversed prefixes
    // and no turner until it is saved and read again.
    bool can_turn_back() const { return back != nullptr && turner != nullptr; }
    VInt get_num_paths() const;
    const TeraMap* get_tera_map() const;

    // Runs the walk of `mode` (see tera_auto_recall.cpp); 0, or -1 for a
    // null result or an unsupported mode (warned through `rep`).
    int recall_forward_back(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                            int max_edit, int restricted, ZodReporter* rep) const;
    // The query split in halves: the back automaton takes the edits of the
    // first half, the forward one those of the second. 0.
    int get_bidirect_edit(TeraResult* result, const Token* const* query_pos, const Token* const* rev_pos, int len, int options,
                          int max_edit, TeraEval::Eval* func, int restricted) const;
    int get_bidirect_subs(TeraResult* result, const Token* const* query_pos, const Token* const* rev_pos, int len, int options,
                          int max_edit, TeraEval::Eval* func) const;
    // A back candidate (text: reversed token string) becomes the forward
    // entry. `literal`: the text may carry "|literal query".
    int turn_back_cand(TeraCand* cand, int literal, ZodAttach* at) const;
    int turn_back_cands(TeraResult* result) const;
    // The standard query of `text` under mode and model; null without text.
    static TeraQuery* create_query(const char* text, TeraEval::Mode mode, TeraEval::Model model,
                                   const TeraMap* map, int options);

    // ---- scan (tera_auto_scan.cpp); 0, or -1 (reported)
    int scan_bidirectional(TeraScanGraph* graph, const TeraSplitResult* split_res, int options, int max_edit,
                           TeraEval::Eval* func) const;
    int forward_scan(TeraScanGraph* graph, const TeraSplitResult* split_res, int options, int max_edit,
                     TeraEval::Eval* func) const;
    int backward_scan(TeraScanGraph* bgraph, const TeraSplitResult* split_res, int options, int max_edit,
                      TeraEval::Eval* func) const;
    int merge_back_graph(TeraScanGraph* graph, TeraScanGraph* bgraph) const;

private:
    // Back completion of the reversed query, each completed suffix widened
    // to the forward entries that start with it.
    int back_complete_intervals(TeraResult* result, const Token* const* rev_pos, int len, int options, int max_edit,
                                TeraEval::Eval* func) const;
};

// The recall of an automaton word index over its main and phonetic pair.
// The derived index supplies resolution and aliases.
class TeraAutoRecall {
public:
    // Driver options on top of the walk options (bits 5 to 12).
    enum RecallOptions {
        BIT_COMPLETE_QUERY = 12,
        BIT_IGNORE_SEPARATOR = 13,
        BIT_DONT_DEDUP = 14,
        BIT_FRONT_MODE = 15,
        BIT_BACK_MODE = 16,
        BIT_INWORD_SUFFIX = 17,
        BIT_MAX_AUTO_RECALL_OPT = 18,
        COMPLETE_QUERY = 4096,     // the query may be completed
        IGNORE_SEPARATOR = 8192,   // `exact` skips the blank's token
        DONT_DEDUP = 16384,        // `recall` keeps duplicates
        FRONT_MODE = 32768,        // scan: only the first word start, forward only
        BACK_MODE = 65536,         // scan: the back automaton also for one edit
        INWORD_SUFFIX = 131072,    // scan: every token position is a node
    };

    TeraBidirectAuto mainAuto;
    TeraBidirectAuto phoneAuto;

    TeraAutoRecall() = default;
    virtual ~TeraAutoRecall() = default;
    TeraAutoRecall(const TeraAutoRecall&) = delete;
    TeraAutoRecall& operator=(const TeraAutoRecall&) = delete;

    // Empties both pairs. 0.
    virtual int clean();
    virtual const TeraMap* get_tera_map() const;
    virtual int print(ZodReporter* rep) const;
    virtual int resolve(TeraResult* result) const = 0;
    virtual int resolve_phonetic(TeraResult* result) const = 0;
    virtual int resolve(TeraScanGraph* graph) const = 0;
    virtual int resolve_phonetic(TeraScanGraph* graph) const = 0;
    virtual int add_aliases(TeraResult* result, int global_penalty) const = 0;
    virtual int add_aliases(TeraScanGraph* graph, int global_penalty) const = 0;

    int set_bidirect_auto(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck,
                          TeraBidirectAuto::IDTurner* turner);
    int set_bidirect_phone(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck,
                           TeraBidirectAuto::IDTurner* turner, const TeraTransform* trafo);

    VInt get_num_paths() const { return mainAuto.get_num_paths(); }
    const TeraMap* get_phone_map() const { return phoneAuto.get_tera_map(); }
    bool has_phonetics() const { return phoneAuto.has_data(); }
    bool has_data() const { return mainAuto.has_data(); }
    bool has_back_auto() const { return mainAuto.has_back_auto(); }
    const TeraBidirectAuto& main_auto() const { return mainAuto; }

    // Exact lookup with globs (literal with NO_GLOB, and always in a map
    // without syntax characters; entry globs with CHECK_WILD). 0, or -1
    // (reported) when the automata cannot be walked now or entry globs give
    // the query too many ways to match.
    virtual int exact(TeraResult* result, int options) const;
    // Entries starting with the query (up to the largest-group limit); with
    // `strings` the candidates carry their texts. 0, or -1 as for exact.
    virtual int interval(TeraResult* result, int options, int strings) const;
    // Completions of an entry (see TeraAutoRecallBasic::complete); the
    // strings are the caller's to free. -1 as for exact.
    int complete(const char* str, int maxloc, char** array) const;
    // Error-tolerant recall; 0, or -1 (reported).
    int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options, int max_edit,
               int alias_penalty, ZodReporter* rep, int orig_weight) const;
    // Any-edit recall with the later edits from `restrict_len` on; with
    // `complete` the query may be completed. 0, or -1.
    int recall_r(TeraResult* result, int options, int max_edit, int restrict_len, int complete,
                 int alias_penalty) const;

    // ---- scan (tera_auto_scan.cpp)
    static int create_split(TeraSplitResult* split_res, int options, const char* add_sep,
                            const char* complete_markers, const TeraMap* map);
    int scan(TeraScanGraph* graph, TeraEval::Model model, int options, int max_edit, int orig_weight,
             const char* add_sep, const char* complete_markers) const;
    int scan(TeraScanGraph* graph, TeraEval::Model model, int options, int max_edit, int orig_weight,
             const TeraSplitResult* split_res) const;
    int recall_s(TeraResult* result, TeraEval::Model model, int options, int max_edit, int orig_weight,
                 const char* add_sep, const char* complete_markers) const;
    // The words of the split, each coded, joined by blanks; `positions`
    // (number of words + 1 slots) receives the word ends.
    static char* create_phone_query(const TeraTransform* trafo, const TeraSplitResult* split_res,
                                    int* positions, ZodAttach* at);

protected:
    // Whether the automata can be walked now; every lookup, recall and scan
    // is refused with -1 (reported) otherwise. An index whose automata are
    // built per snapshot cannot be walked while none is active.
    virtual bool can_walk() const { return true; }
};

#endif
