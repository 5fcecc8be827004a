// TeraInstEdit: the instantly updatable edit-distance dictionary.
//
// Entries live in a shared file map: their token strings in a string index
// (item number = append position, each distinct string stored once), their
// item numbers grouped by length in a length index, and the external ids of
// every item in a hit list keyed by item id (item number + `itemOffset`).
// Recall builds the bit planes at query time, 64 entries at a time, from the
// length index (tera_instant_edit_recall.cpp). An optional phonetic
// sub-dictionary of the same class holds the entries' phonetic codes, with
// main item ids as its external ids.
//
// Views: open (`numItems` and `maxLength` FM_NONE, everything published is
// visible) or limited by one activated snapshot record, under which items
// appended later stay invisible. The limits are fields of this object, so
// all users of one object share its active snapshot.
//
// Ownership: the object owns its phonetic sub-dictionary and its
// process-local tables; the shared items stay in the map, which must outlive
// the object. The phonetic transformation is the caller's. Texts answered go
// to the caller's owner (a result's memory for candidates).
//
// Threads and processes: one writer appends (`append_entry`, open view) while
// readers in any process search through snapshots, without locks. One thread
// at a time changes an object's snapshot; searches on one object may run at
// once while its view stays fixed.
//
// Trust: every count, item number and string taken from the map is checked
// against what the map holds; a damaged map gives fewer or wrong candidates,
// never a crash, a hang or an allocation beyond what the map holds.
#ifndef TERA_INSTANT_EDIT_H
#define TERA_INSTANT_EDIT_H

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class ZodAttach;
class ZodFileMapMem;
class ZodReporter;

class TeraInstEdit : public ZodSnapshotInterface {
public:
    typedef TeraEval::Eval Eval;

    TeraMap mapConfig;                // copy of the map texts are converted with
    ZodFileMapIndex strIndex;         // token string of every item, in append order
    ZodInstMultiInfo lenIndex;        // length -> item numbers, oldest first
    ZodInstMultiInfo hitList;         // item id -> external ids, oldest first
    Large itemOffset;                 // item id = item number + itemOffset
    Large numItems;                   // items of the active snapshot; FM_NONE while open
    Large maxLength;                  // length keys of the active snapshot; FM_NONE while open
    const TeraTransform* phoneCoding; // not owned; null without phonetics
    TeraInstEdit* phoneEdit;          // owned; null without phonetics

    // Nothing is created or attached yet: the owner calls `ext_create` on an
    // empty map or `ext_load` otherwise. A null map converts with the
    // default map.
    TeraInstEdit(ZodFileMapMem* mem, const TeraMap* map, Large id_offset, const TeraTransform* phone_trans);
    ~TeraInstEdit() override;
    TeraInstEdit(const TeraInstEdit&) = delete;
    TeraInstEdit& operator=(const TeraInstEdit&) = delete;

    // New map: the string index, length index and hit list (then the
    // sub-dictionary's); 0, or -1 (reported) when the map is exhausted.
    int ext_create();
    // Existing map: attaches them in the same order; 0, or -1 after a
    // `zod_error` line naming the first failing part.
    int ext_load();

    // Appends an entry under `external_id` (writer, open view); an entry
    // stored before only gains the id. The item id, or FM_NONE for a null,
    // empty or malformed text, an item id beyond 32 bits or an exhausted map.
    // All or nothing: a new entry's hit, length entry and phonetic codes are
    // in place before its string is published (a snapshot counts it only
    // complete), and a failure takes back every list it had extended.
    Large append_entry(Large external_id, const char* entry_str);

    // The text of an item id, owned by `at`; the empty text for an id that
    // names no stored item.
    const char* get_entry(Large item_id, ZodAttach* at) const;
    // The token string of an item number (in the map, or a copy in `at`
    // when it crosses a block), or null when it is not visible in the
    // current view.
    const Token* get_tokens(Large item_number, ZodAttach* at) const;
    // Visible items: `numItems`, or the published string count while open.
    Large get_num_items() const;
    // The longest visible length (0 when there is none), bounded by the
    // length keys the map really holds.
    Large get_max_length() const;
    // The oldest visible external id of an item id; FM_NONE when none.
    Large get_external_id(Large info) const;
    // Candidates' item ids become their visible external ids (owned by the
    // result); marks the result resolved. 0, or -1 for a null result.
    int resolve(TeraResult* result) const;
    // The same for the result of every edge; marks the graph resolved.
    int resolve_graph(TeraScanGraph* graph) const;
    // Exact lookup of the result's query; resolved unless the options carry
    // TeraEval::DONT_RESOLVE. 0, or -1 for a null result.
    int exact(TeraResult* result, int options) const;

    // ---- recall and scan (tera_instant_edit_recall.cpp) ----
    // Error-tolerant recall of the result's query. 0, or -1 (reported).
    int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options, int orig_weight,
               ZodReporter* rep) const;
    // Every visible entry of the possible lengths compared by the result's
    // query object. 0, or -1 (reported) without a query object.
    int wildcard(TeraResult* result, const Token* query, int options) const;
    // The bit-parallel evaluation of the visible entries. 0, or -1.
    int full_eval(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options, int orig_weight,
                  ZodReporter* rep) const;
    // Scan of a split query into the graph. 0, or -1 (reported).
    int scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitResult* split, int orig_weight,
             ZodReporter* rep) const;
    int scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* add_seps, int orig_weight,
                 ZodReporter* rep) const;
    int scan_single(TeraScanGraph* graph, int options) const;

    // Candidate positions of a full evaluation back to item ids: position p
    // of length n is entry p - len_sum[n - 1] of len_infos[n]. 0.
    int map_len_result(TeraResult* result, int max_len, const int* len_sum, const Large* const* len_infos) const;
    // Every candidate's representative string becomes its item's text. 0.
    int add_strings(TeraResult* result) const;
    // Marks the result ADD_LITERAL_MATCH and joins "|query" to every
    // non-empty representative string. 0.
    static int add_literals(TeraResult* result, const char* query_str);
    // Makes an unresolved candidate stand for one item id (form 3, or the
    // inline form beyond the int range).
    static void set_item(TeraCand* cand, Large item_id);
    // Scan candidates' positions to item ids: position p is item map[p]
    // (positions at or beyond `map_len`, or FM_NONE, stand for no entry). 0.
    int map_scan_result(TeraResult* result, const Large* map, Large map_len) const;

    // Record: string count, length-key count, the length index's and the
    // hit list's two words each, then the sub-dictionary's record.
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    // Visible item numbers of length `len`, oldest first, in `at`: only
    // numbers below the visible item count. Their number.
    Large length_items(Large len, const Large** items, ZodAttach* at) const;

private:
    // The list extensions of one append, taken back after a failure.
    struct AppendLog;
    Large append_logged(Large external_id, const char* entry_str, AppendLog* log);
    // Phonetic candidates to main item ids, keeping only the items visible
    // in the main view: a snapshot may hold codes of an entry still being
    // appended.
    void resolve_phone(TeraResult* phone) const;
    // Removes the candidates that stand for no item (FM_NONE).
    static void drop_strays(TeraResult* result);
    // The phonetic recall of `result`'s query into it (main item ids).
    int add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                      int orig_weight, ZodReporter* rep) const;
    int full_scan(TeraScanGraph* graph, TeraSplitResult* str_split, Eval* eval, int options) const;
};

#endif
