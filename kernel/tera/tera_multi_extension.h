// TeraMultiExt: the records and words added to a built multi-word index
// (TeraMulti) while it is served. Everything lives in a shared file map that
// several processes map: new words are numbered after the main word table
// and entered into an instant word lookup, new records after the main
// records with their text, token length and infos, and the hit lists of old
// and new words and records get instant additions. The built arrays of the
// index never change.
//
// Items in the map, in creation order (`load` attaches in the same order):
// the instant lookup's items, infoHandleExt, revInfoHandleExt (optional),
// singleInfoExt, fastSingleExt (optional), stringArrayExt, compHeapExt, the
// token-length array root ("ARRAR"/"ARRAS") and the shared item "TMULS".
//
// Hit-list forms follow the main index: where a key's main list is an
// interval list (first value 0) an addition is the pair (id, id + 1); a main
// list holding only 0 (a skip word) takes none; otherwise the id is appended.
//
// Snapshot words: the shared maxWords and maxLine, then the parts' words in
// item order (the token-length array takes none: readers only ask lengths of
// records their snapshot shows).
//
// Ownership: the map and the character map are the caller's and must
// outlive the extension; the extension owns its lookup and optional infos.
// Texts answered through a `ZodAttach*` belong to that owner; `get_multiword`
// may answer a pointer into the map, valid as long as the map object.
//
// Threads and processes: one writer appends (open view, no snapshot active)
// while any number of readers in other processes read through their own
// objects. A reader sees the counts of the snapshot it activated; snapshots
// are taken by the writer between two records, so that a snapshot shows a
// record with its text, length and infos at once. One thread at a time
// changes an object's snapshot; reads on one object may run at once while
// its view stays fixed.
//
// Trust: counts, links and texts taken from the map are checked by the
// structures underneath; a damaged map gives wrong answers or errors, never
// a crash, a hang or an allocation beyond what the map holds.
#ifndef TERA_MULTI_EXTENSION_H
#define TERA_MULTI_EXTENSION_H

#include <cstdint>

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraAutoInstant;
class TeraInstEdit;
class TeraMap;
class TeraResult;
class TeraTransform;
class ZodAttach;
class ZodIdMap;

// The shared item "TMULS" (16 bytes): the largest word count and line
// length of all records, main and added; only ever raised, by the writer.
struct TeraMultiExtSharedData : public SharedItem {
    Large maxWords;
    Large maxLine;

    // The code of "TMULS".
    static Large magic();
};

static_assert(sizeof(TeraMultiExtSharedData) == 16, "shared item layout");

class TeraMultiExt : public ZodSnapshotInterface {
public:
    // Values per block of the token-length array.
    static constexpr Large TOKEN_BLOCK = 1024;

    ZodFileMapMem* mapMem;                       // not owned
    ZodInstMultiInfo infoHandleExt;              // record number -> added infos
    ZodInstMultiInfo* revInfoHandleExt;          // info -> record number; owned; null without reverse infos
    ZodInstMultiInfo singleInfoExt;              // word number -> added record numbers
    ZodInstMultiInfo* fastSingleExt;             // word number -> added infos; owned; null without fastSingle
    ZodInstantIndex stringArrayExt;              // added words; ids from numSingleWordsMain
    TeraAutoInstant* autoStructExt;              // instant lookup over an automaton index; owned
    TeraInstEdit* editStructExt;                 // instant lookup over an edit dictionary; owned
    ZodInstantIndex compHeapExt;                 // added records' texts; ids from numRecordsMain
    ZodFileMapArray<uint16_t> tokenLengthsExt;   // record number -> token length (added records)
    int maxWordsMain;
    int maxLineMain;
    int numSingleWordsMain;
    int numRecordsMain;
    int sepTokenLen;                             // token length of the separator character
    Large maxWords;                              // of the active snapshot; FM_NONE when none
    Large maxLine;                               // of the active snapshot; FM_NONE when none
    volatile TeraMultiExtSharedData* sharedMultiExtData;  // null before create or load
    Large firstInstantId;                        // the first info given to added records

    // Builds the local structures; nothing is written to the map yet. The
    // lookup is an instant automaton (`use_auto`, with its back automaton
    // when `bedirect`) or an instant edit dictionary.
    TeraMultiExt(ZodFileMapMem* mem, const TeraMap* map, Large first_instant_id, Large num_main_records,
                 int num_single_words, int max_words_main, int max_line_main, int has_reverse_info,
                 int has_fast_single, int sep_token_len, bool use_auto, bool bedirect, const TeraTransform* phonetics);
    ~TeraMultiExt() override;
    TeraMultiExt(const TeraMultiExt&) = delete;
    TeraMultiExt& operator=(const TeraMultiExt&) = delete;

    // New map: creates the items; 0, or -1 (reported) when the map has no
    // room (the shared item is then not linked: nothing is published).
    int create();
    // Existing map: attaches the items in creation order, checking every
    // signature; 0, or -1 after a line naming the first failing item.
    int load();

    // ---- writer (open view) ----
    // Appends a word and enters it into the instant lookup; its id, or
    // FM_NONE when the map refuses it.
    Large append_singleword(const char* singleword);
    // Appends a record: its text, its token length and its info; the record
    // number, or FM_NONE when the map refuses it.
    Large append_multiword(const char* multiword, uint16_t multiword_len, Large base_id,
                           const ZodIdMap* main_info_handle);
    // Adds `base_id` to the infos of a record (and the reverse pair); 0, or
    // -1 without the main map or when the map refuses it.
    int update_info_handle(Large multiword_id, Large base_id, const ZodIdMap* main_info_handle);
    // Adds a record to a word's hits; 0, or -1 as above.
    int update_single_info(Large singleword_id, Large multiword_id, const ZodIdMap* main_single_info);
    // Adds an info to a word's fast hits; 0 without fast hits, -1 as above.
    int update_fast_single(Large singleword_id, Large base_id, const ZodIdMap* main_fast_single);
    // Raise the shared values when the argument is larger.
    void set_shared_max_words(int max_words);
    void set_shared_max_line(int max_line);

    // ---- readers ----
    // The token count of a record text (no globs), less `sepTokenLen` per
    // separator character in it.
    int get_record_length(const char* record, const TeraMap* tera_map, int sep_char) const;
    // The id of a visible added word; FM_NONE when absent.
    Large get_singleword_id(const char* single_word) const;
    Large get_first_instant_id() const { return firstInstantId; }
    // The first visible record of an info; FM_NONE without reverse infos or
    // when none.
    Large get_multiword_id(Large info) const;
    // An added record's text (in the map or in `at`), or a copy; null when
    // not visible.
    const char* get_multiword(Large multiword_id, ZodAttach* at) const;
    char* get_multiword_copy(Large multiword_id, ZodAttach* at) const;
    // A copy of an added word; null when not visible.
    char* get_singleword_copy(Large singleword_id, ZodAttach* at) const;
    // The added word behind an instant lookup entry; null when none.
    const char* get_singleword(Large internal_id, ZodAttach* at) const;
    // The token length of an added record; the array's default (0) when the
    // number has no entry.
    int get_token_length(Large multiword_id) const;
    // The visible added records of a word (instant part only), oldest first
    // in `at`; their number (0 when none).
    int get_singleword_infos(Large singleword_id, const Large** singleword_info, ZodAttach* at) const;
    // The main list of word `index` (`main_info_handle`: the index's
    // singleInfo, respectively fastSingle; may be null) joined with its
    // visible additions; the number of values.
    int get_infos(const Large** new_infos, Large index, const ZodIdMap* main_info_handle, ZodAttach* at) const;
    int get_fast_infos(const Large** new_infos, Large index, const ZodIdMap* main_info_handle,
                       ZodAttach* at) const;
    // The instant lookup's resolution of word entries to word numbers; -1
    // for a null result.
    int resolve(TeraResult* inst_result) const;
    // Moves every candidate of `inst_result` into `main_result` at its
    // quality; -1 without `main_result`, 0 without `inst_result`.
    static int merge(TeraResult* main_result, TeraResult* inst_result);
    // Visible added records.
    int get_num_records() const;
    // The active snapshot's values, or the shared ones without a snapshot.
    int get_max_words() const;
    int get_max_line() const;
    // The counts and both indexes through the default reporter.
    void print() const;

    // ---- snapshots ----
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

private:
    // The instant lookup as a snapshot part; null when none.
    ZodSnapshotInterface* lookup_part() const;
    // Appends `id` to `key` of `ext` by the form of the key's main list
    // (keys at or beyond `num_main` have none); 0, or -1 when refused.
    static int append_by_form(ZodInstMultiInfo* ext, Large key, Large id, const ZodIdMap* main_map, Large num_main);
    // The value of a shared word, 0 before create or load.
    Large shared_value(const volatile Large* word) const;
    // Raises a shared word to `value` when it is larger.
    void raise_shared(volatile Large* word, int value);
};

#endif
