// TeraEdit: the static edit-distance dictionary.
//
// Entries (token strings of the character map) are ordered by their length
// in tokens and cut into sections of 64 slots; for every token the
// dictionary keeps one bit column (`TeraModule`) saying, per section and
// position, which of the section's 64 entries carry that token there, so
// that a query is compared with 64 entries at once. Around this core it
// optionally keeps a pre-filter over blocks of slots (`TeraFilter`, which
// then replaces the columns), the hit lists from slot to record ids, an
// alias map, the slot strings in a string table with their alphabetical
// order, and a phonetic sub-dictionary of the same class whose record ids
// are slots of this one.
//
// Slot layout (what every search relies on):
//   1. Slots 0 .. numEntry-1 are ordered by length in positions (a set of
//      alternatives between 251 and 252 is one position).
//   2. Length 0 holds the reserved slots, which carry no entry: 64 in the
//      aligned layout, one in the compact layout. Slot 0 never holds an
//      entry.
//   3. Aligned: every length class is padded to a multiple of 64 slots, so
//      a section holds one length. Compact: the classes follow each other
//      without padding.
//   4. Section s holds slots 64s .. 64s+63; its words start at
//      sectionStart[s] in every column and number the length of its last
//      slot (a trailing partial section: maxLength-1).
//   5. Bit k of word p of section s in column t: slot 64s+k has token t (or
//      a set holding t) at position p.
//   6. A filtered dictionary (filterLog != 0) has no sections and no
//      columns; its bit matrix lives in the filter, over the same slots.
//
// Ownership: the dictionary owns everything it points to. After `read` from
// a mapping (`fileMapped`) its arrays point into the mapping, which must
// outlive it; `clean` then forgets them. Strings handed out go to the
// caller's `ZodAttach` (or, for `get_string_heap`, stay the dictionary's).
// Callers own the dictionaries they create with `new`.
//
// Threads: building, reading and cleaning need the object to themselves
// (the build's clustering runs on its own worker threads). A built or read
// dictionary is only read: any number of threads may recall, scan and
// fetch entries at once, each with its own result and owner.
#ifndef TERA_EDIT_H
#define TERA_EDIT_H

#include <atomic>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class EditReeval;
class TeraAliasMap;
class TeraAliasReader;
class TeraCandShow;
class TeraFilter;
class TeraIndex;
class TeraModule;
class TeraQuery;
class TeraReader;
class TeraResult;
class TeraScanGraph;
class TeraSlotTexts;
class TeraSlotTokens;
class TeraTransform;
class ZodFile;
class ZodIdMap;
class ZodReporter;
template <class V>
class TeraBigTree;

// The entries of a dictionary build from its string tree: per-length counts,
// then per slot the normalised text and the token string. Owns every string
// it holds; the caller keeps it past `TeraEdit::make` so that the string
// table, the order and the hit lists can be made from it.
class BulkArg : public ZodAttach {
public:
    int* lenHisto;          // entries per length; after the layout, the next free slot per length
    char** origStrings;     // per slot the text normalised through the map; null when empty
    Token** entryOrder;     // per slot the token string; null when empty
    int histoSize;          // lenHisto holds histoSize + 3 ints
    int noAlt;              // 1: sets of alternatives are read literally
    int maxLength;          // longest entry length seen (starts at the caller's limit)
    const TeraMap* mapConfig;  // not owned
    // Per slot the address of its key's value (the id list, later the slot
    // number); null for reserved and padding slots. Moved with the slots by
    // the clustering, so the hit lists need no search by string.
    ZodBulk::List*** slotValues = nullptr;

    // lenHisto gets `histo_size` + 3 zeroed ints (null when that fails).
    BulkArg(int histo_size, const TeraMap* map, int no_alt);
    ~BulkArg() override = default;
    BulkArg(const BulkArg&) = delete;
    BulkArg& operator=(const BulkArg&) = delete;

    // Counts one key's length, growing the histogram as needed; the length,
    // or -1 for a malformed set of alternatives or a failed allocation.
    int count(const char* key);
    // The per-slot arrays for `num` slots, zeroed; 0 or -1.
    int alloc_strings(VInt num);
    // Gives `key` the next slot of its length and keeps its text and token
    // string there; the slot, or -1.
    int set_index(const char* key);
    int max_length() const { return maxLength; }
    char** get_index_strings() const { return origStrings; }
    // One more entry of length `len`; 0, or -1 when the histogram cannot grow.
    int inc(int len);
};

class TeraEdit : public ZodWrap {
public:
    // Build options (bits 0 to 3) and stored feature bits (5 to 8) share one
    // numbering; bit 4 is not used.
    enum Feature {
        BIT_NO_STRINGS = 0,
        BIT_COMPACT = 1,
        BIT_ALLOW_ALT = 2,
        BIT_REVERSE = 3,
        BIT_HAS_DATA = 5,
        BIT_HAS_STRINGS = 6,
        BIT_HAS_ALIASES = 7,
        BIT_HAS_PHONETICS = 8,
        NO_STRINGS = 1,       // build: keep no string table
        COMPACT = 2,          // build: no padding of length classes
        ALLOW_ALT = 4,        // build: entries may hold sets of alternatives
        REVERSE = 8,          // build: also record id -> slot in the hit lists
        HAS_DATA = 32,        // stored: hit lists present
        HAS_STRINGS = 64,     // stored: string table and alphabetical order present
        HAS_ALIASES = 128,    // stored: alias map present
        HAS_PHONETICS = 256,  // stored: phonetic transformation present
    };
    // Recall option beyond the comparison options of TeraEval (bits 0 to 4).
    enum RecallOption {
        BIT_USE_SEGMENT = 5,
        USE_SEGMENT = 32,  // the query is made of segments
    };
    // Results of a recall.
    enum EditRecall {
        NO_ENTRIES = 0,
        GENERAL_ERROR = -1,
        NO_QUERY = -2,        // null result
        UNALIGED_MODEL = -4,  // the mode needs the aligned layout
    };
    // Stages of the clustering in a filtered build.
    enum ClusterOption {
        USE_GREEDY_CLUSTER = 1,
        USE_CONT_CLUSTER = 2,
        USE_FINE_CLUSTER = 4,
        FULL_CLUSTER = 7,
    };
    // Filter block parameter a build uses when asked for the default.
    static constexpr int DEFAULT_FILTER = 3;

    TeraMap mapConfig;          // entries and queries are tokens of this map
    int editFeatures;           // Feature bits (stored ones)
    Large numEntry;             // slots, reserved and padding included
    TeraIndex* stringHandle;    // token string of every slot; with HAS_STRINGS
    int maxLength;              // longest entry length + 1
    int* lengthSum;             // [L]: slots of lengths 0 .. L
    Large* sortedEntries;       // slots in alphabetical order; with HAS_STRINGS
    int numSections;            // sections of 64 slots; 0 when filtered
    int* sectionStart;          // numSections + 1 word starts
    int alignMode;              // 1 aligned, 0 compact
    int numCols;                // columns: one per token of the map
    int numWords;               // words per column: sectionStart[numSections]
    TeraModule* bitModule;      // numCols columns; null when filtered
    int filterLog;              // 0 unfiltered, else the filter's block parameter
    TeraFilter* filterEdit;     // with filterLog
    ZodIdMap* infoHandle;       // slot -> record ids; with HAS_DATA
    TeraAliasMap* aliasMap;     // slot -> (alias slot, penalty) pairs; with HAS_ALIASES
    TeraTransform* phoneCoding; // owned copy; with HAS_PHONETICS
    TeraEdit* phoneEdit;        // over the phonetic codes; with HAS_PHONETICS and HAS_DATA
    int fileMapped;             // 1: arrays point into a mapped file

    // ---- object and file ----
    TeraEdit();
    // An empty dictionary, then `init(map, phonetics)`.
    TeraEdit(const TeraMap* map, TeraTransform* phonetics);
    ~TeraEdit() override;
    TeraEdit(const TeraEdit&) = delete;
    TeraEdit& operator=(const TeraEdit&) = delete;

    // Copies the map (null: the map stays empty) and, when given, keeps a
    // copy of the phonetic transformation. 0, or -1 (reported).
    int init(const TeraMap* map, TeraTransform* phonetics);
    // Frees everything built or read; the map, numCols, alignMode,
    // editFeatures and the phonetic transformation stay. 0.
    int clean();
    // Deletes the phonetic transformation. 0.
    int clean_phone();
    // numEntry (0 for an empty dictionary), or -1 (reported) for a foreign,
    // truncated or inconsistent "EDITC" block; the dictionary is then empty.
    VInt read(ZodFile* file) override;
    // Writes the "EDITC" block. 0.
    VInt save(ZodFile* file) const override;

    // ---- build from a reader ----
    // Builds the whole dictionary from (text, record id) lines: `filter` < 0
    // the default filter, 0 none, > 0 that block parameter; `fine` goes to
    // the clustering; `max_length` 0 no limit; `aliases` may be null.
    // numEntry, or -1 (reported; clean the dictionary then).
    int make(TeraReader* reader, const TeraMap* map, int filter, int fine, int options,
             int max_length, ZodReporter* rep, TeraAliasReader* aliases);

    // ---- build of slots, columns and filter ----
    // The core from the tree's keys: numEntry, or -1 (reported).
    // Requires: the dictionary holds no slots.
    int make(TeraBigTree<ZodBulk::List*>* tree, const TeraMap* map, int filter, int fine,
             int options, BulkArg* bulk_strs, ZodReporter* rep);
    // The slot layout from per-length counts (turned into first slots). 0, or -1.
    int align_sums(int* sums, int filter, int options);
    // The bit columns from the per-slot token strings. 0, or -1.
    int fill_bits(const Token** entries);
    // Sets the bits of slot `ind`; -1 on a mapped dictionary or an
    // unterminated set of alternatives (what was set stays).
    int enter(const Token* tokenstr, int ind);
    // Creates the empty filter; `sums` becomes blocks per length. Their sum.
    int filter_prepare(int* sums, int filter);
    // Clusters every length class on worker threads, whole classes each.
    // 0, or -1 (reported) when a clustering failed; every entry is then
    // still in exactly one slot, texts and token strings (and `values`, a
    // per-slot array moved with them when given) in step.
    int filter_refine(const char** entries, const Token** tentries, int fine, int options,
                      ZodReporter* rep, void** values = nullptr);

    // ---- recall (tera_edit_recall.cpp) ----
    int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
               int len_max, int options, int orig_weight, ZodReporter* rep) const;
    // len_min 0, len_max 0, options 0, orig_weight 50.
    int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
               ZodReporter* rep) const;
    int exact(TeraResult* result, const Token* query, int options) const;
    int wildcard(TeraResult* result, const Token* query, int options) const;
    int segment(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
                int len_max, int options) const;
    int full_eval(const Token* query, int query_len, int options, TeraEval::Mode mode,
                  TeraEval::Model model, int min_value, int bits, int len_min, int len_max,
                  int max_add, int first, int last, TeraResult* result, ZodReporter* rep) const;
    // With `show`, the candidates it makes into an empty result are shown
    // as they are made; `*all_shown` then tells whether every candidate it
    // added was.
    int slim_eval(const Token* query, int query_len, TeraEval::Mode mode, TeraEval::Model model,
                  int min_value, int options, int bits, int len_min, int len_max, int max_add,
                  TeraResult* result, ZodReporter* rep, TeraCandShow* show = nullptr,
                  bool* all_shown = nullptr) const;
    int add_block(EditReeval* reeval, int base) const;
    // The token placements of the string table's slots, made on first use
    // (any thread; they stay until `clean`); null without a string table or
    // when they cannot be made.
    const TeraSlotTokens* slot_tokens() const;
    // The display texts of the slots, made and kept as the placements are.
    const TeraSlotTexts* slot_texts() const;
    int reeval_marks(const VBit* marks, int len_min, int len_max, TeraResult* result) const;
    // A query object for re-evaluating stored strings; the caller owns it.
    TeraQuery* get_query(const char* query, TeraEval::Mode mode, TeraEval::Model model,
                         int options, int weight) const;
    int resolve(TeraResult* result) const;
    // Entry e becomes map[e / 64] * 64 + e % 64; nothing for null arguments.
    static int map_selected_result(TeraResult* result, int* map);

    // ---- scan of a split query (tera_edit_scan.cpp) ----
    int scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* seps,
                 int weight, ZodReporter* rep) const;
    int scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitResult* split,
             int weight, ZodReporter* rep) const;
    // `spans_unique` (when given) tells whether every edge it added lists
    // each entry at most once.
    int full_scan(TeraScanGraph* graph, TeraSplitResult* split, TeraEval::Eval* eval, int options,
                  bool* spans_unique = nullptr) const;

    // ---- entry access and output ----
    // The text of a slot, in `at`; null without a string table, beyond
    // numEntry and for reserved and padding slots.
    const char* get_entry(Large slot, ZodAttach* at) const;
    // Every candidate of a single slot shows that slot's text (get_entry, or
    // null); a long result spreads over the calling thread's task budget.
    // With `infos`, when every candidate is of a single slot, each is also
    // resolved through them as `resolve` would, in the same pass: whether
    // the result was resolved.
    bool show_entries(TeraResult* result, const ZodIdMap* infos = nullptr) const;
    // The text of the slot whose hit list holds record id `info`; null
    // without hit lists or reverse mapping.
    const char* get_string(Large info, ZodAttach* at) const;
    // get_entry bound to this dictionary, which must outlive the hook.
    GetString get_string_hook() const;
    // The string table's raw heap; null without one.
    char* get_string_heap();
    // The aliases of the candidates; 0 without alias map.
    int add_aliases(TeraResult* result, int global_penalty) const;
    int add_aliases(TeraScanGraph* graph, int global_penalty) const;
    // 1 when the slot holds exactly `text`, else 0.
    int is_equiv(const char* text, Large slot) const;
    // The entries as "%08x\t%s" lines: mode 0 one line per record id, 1 the
    // id count, else the slot number. Lines written, or -1 (reported).
    int write(const char* filename, int mode) const;
    // `write` of the phonetic sub-dictionary; 0 without one.
    int write_phonetic(const char* filename, int mode) const;
    // The filter's text output; 0 without filter.
    int write_filter(const char* filename) const;
    // The structure report. 0.
    int print(ZodReporter* rep) const;
    // The token statistics. 0, or -1 (reported).
    int stats(ZodReporter* rep) const;

    int get_max_length() const { return maxLength; }
    Large get_num_entries() const { return numEntry; }
    // Copies the map into `map`; 0, or -1 for null.
    int get_map_config(TeraMap* map) const;
    const ZodIdMap* get_info_handle() const { return infoHandle; }
    const TeraAliasMap* get_alias_map() const { return aliasMap; }
    TeraIndex* get_string_handle() const { return stringHandle; }
    const TeraMap* get_tera_map() const { return &mapConfig; }
    const TeraMap* get_phone_map() const { return phoneEdit ? &phoneEdit->mapConfig : nullptr; }
    TeraTransform* get_phonetics() const { return phoneCoding; }

private:
    mutable std::atomic<TeraSlotTokens*> slotTokens{nullptr};
    mutable std::atomic<TeraSlotTexts*> slotTexts{nullptr};

    // The block after the magic; `nested` for the phonetic sub-dictionary.
    VInt read_block(ZodFile* file, int nested);
    VInt read_unbuilt(ZodFile* file, int nested);
    VInt read_phonetics(ZodFile* file, int nested);
    int read_strings(ZodFile* file);
    // lengthSum, numSections and sectionStart describe one layout. 0 or -1.
    int check_layout() const;
    // The filter read fits this layout. 0 or -1.
    int check_filter() const;
    // editFeatures as far as the parts they announce exist.
    int saved_features() const;
    // Steps of the build from a reader; each 0, or -1 (reported).
    // The core from `num_keys` distinct token strings read literally, in
    // ascending (length, byte order): the order the tree gives them. `values`
    // holds each key's id list; its element addresses become slot values.
    int make_sorted(BulkArg* bulk_strs, const Token* const* keys, ZodBulk::List** values, VInt num_keys,
                    int filter, int fine, int options, ZodReporter* rep);
    // Layout and per-slot arrays from the counted lengths.
    int make_layout(BulkArg* bulk_strs, int filter, int options);
    // Columns or filter once the keys have slots (lenHisto holds the first
    // slot per length).
    int make_filled(BulkArg* bulk_strs, int filter, int fine, ZodReporter* rep);
    int make_strings(BulkArg* bulk_strs, int options, ZodReporter* rep);
    int make_info(TeraBigTree<ZodBulk::List*>* tree, BulkArg* bulk_strs, int options, ZodReporter* rep);
    int make_aliases(TeraBigTree<ZodBulk::List*>* tree, TeraAliasReader* aliases, int no_alt,
                     ZodReporter* rep);
    int make_phonetics(TeraReader* reader, int filter, int fine, int options, ZodReporter* rep);
};

#endif
