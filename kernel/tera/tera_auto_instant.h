// TeraAutoInstant: the instantly updatable automaton word index. Entries and
// alias pairs are appended to a shared file map while the index is served;
// readers search it through snapshots with the recall driver of the static
// index (exact lookup, intervals, completion, error-tolerant recall, scans),
// walking instant automaton data in place of built automata.
//
// Ids: external ids are the callers' numbers (several per entry possible,
// handed out in increasing order); the internal id of an entry is its end
// node in the forward trie, which walks report as candidates' entry numbers,
// aliases refer to and the phonetic part stores. Resolution turns internal
// ids into the visible external ids.
//
// Views: after construction and after `release_snapshot` the view is open
// (everything published is visible); appending and the open lookups run
// there. `activate_snapshot` with a record limits every structure to that
// record; walks, recall and scans run only then and are refused (-1,
// reported) otherwise. Records are taken by the writer between appends.
//
// Ownership: the index owns its data objects, infos and turners; the map
// (must outlive the index) and the phonetic transformation are the caller's,
// the character map is copied. Results, graphs and the texts in them belong
// to the caller.
//
// Threads and processes: one writer appends in the open view while readers
// in other processes search through their own objects on the same map. The
// mode and the active limits belong to the object: one thread at a time
// changes its snapshot, and searches on one object run under one view.
#ifndef TERA_AUTO_INSTANT_H
#define TERA_AUTO_INSTANT_H

#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraAutoInstantData;
class TeraTransform;
class ZodFileMapMem;

// Turns the end node of a back walk into the forward entry through a
// multi-info of the map (not owned).
class TeraAutoInstantTurner : public TeraBidirectAuto::IDTurner {
public:
    const ZodInstMultiInfo* revInfo;

    explicit TeraAutoInstantTurner(const ZodInstMultiInfo* rev_info) : revInfo(rev_info) {}
    // The first visible value stored for the key; FM_NONE when none.
    unsigned get_rev_id(unsigned id) const override;
};

class TeraAutoInstant : public TeraAutoRecall, public ZodSnapshotInterface {
public:
    enum InstAutoOptions {
        CREATE_INST_BACK_AUTO = 1,  // adds the back automaton
    };
    enum SnapshotMode {
        NO_SNAPSHOT = 1,  // after construction: open view
        OPEN = 2,         // after release_snapshot: open view
        ACTIVE = 4,       // a record is active
    };

    const TeraTransform* phoneTrafoRef = nullptr;  // not owned; null without phonetics
    TeraAutoInstantData* forwardAutoData = nullptr;  // entries; trie ids are external ids
    TeraAutoInstantData* backAutoData = nullptr;     // reversed entries; null without back
    TeraAutoInstantData* phoneAutoData = nullptr;    // phonetic codes; trie ids are internal ids
    TeraAutoInstantData* phoneBackData = nullptr;    // reversed codes; null unless both
    TeraInstantAliasMap aliasMap;        // internal id -> (target internal id, penalty)
    ZodInstantInfo infoHandle;           // internal id <-> external ids
    ZodInstMultiInfo reverseToForward;   // back end node -> internal id
    ZodInstantInfo* phoneInfo = nullptr;              // phonetic end node <-> internal ids
    ZodInstMultiInfo* phoneReverseToForward = nullptr;  // phonetic back end node -> phonetic end node
    SnapshotMode snapshotMode = NO_SNAPSHOT;

    // Without a map the index holds no data (warned). Nothing is created or
    // attached yet: the owner calls `ext_create` on an empty map or
    // `ext_load` otherwise, with the options and phonetics it was created
    // with. A null character map stands for the identity map.
    TeraAutoInstant(const TeraMap* map, ZodFileMapMem* mem, int instant_options, const TeraTransform* phonetics);
    ~TeraAutoInstant() override;

    // 0, or -1 (reported) on the first failure.
    int ext_create();
    int ext_load();

    // ---- writer, open view ----
    // Adds an entry under `external_id`, which must be above every external
    // id appended before; an entry stored before only gains the id. The
    // internal id, or FM_NONE (reported) under an active snapshot, for a
    // refused id or text, or an exhausted map.
    Large append_entry(Large external_id, const char* entry_str);
    // Adds the phonetic code of a new entry for its internal id; 0 or -1.
    int append_phonetic(Large literal_id, const char* entry_str);
    // Records `to` as an alias of `from`: 0, or -1 (reported) when either
    // text is no visible entry or the map refuses the pair.
    int insert_alias_pair(const char* from, const char* to, int penalty);

    // ---- lookups ----
    // The aliases of an external id, one element per external id of each
    // alias target, in `at`.
    TeraAliasList get_alias_list(Large base_id, ZodAttach* at) const;
    // Path index of a text (0: no entry) with its visible external ids,
    // oldest first; walks, so -1 (reported) without an active snapshot.
    int get_infos(const char* str, int* num_infos, Large** infos, ZodAttach* at) const;
    // The visible external ids of a text and their number, without walking.
    int get_infos_in_open_snapshot(const char* string, Large** infos, ZodAttach* at) const;
    // The text of an external id's entry; null when not visible.
    char* get_string(int external_id, ZodAttach* at) const;
    // 0 for 0, FM_NONE for a negative id, else the rank of the id's entry.
    Large get_sort_key(int external_id) const;
    // The first visible external id of an internal id; FM_NONE when none.
    Large get_external_id(Large index) const;

    // In the open view the lookup needs no walk; under a snapshot the
    // driver's. 0 (or 1 for an open-view hit), -1 when refused.
    int exact(TeraResult* result, int options) const override;
    // Candidates always carry texts and internal ids: a path index alone
    // names no entry here.
    int interval(TeraResult* result, int options, int strings) const override;

    // ---- resolution: internal ids to visible external ids; candidates
    // left without ids are removed ----
    int resolve(TeraResult* result) const override;
    int resolve_phonetic(TeraResult* result) const override;
    int resolve(TeraScanGraph* graph) const override;
    int resolve_phonetic(TeraScanGraph* graph) const override;
    int add_aliases(TeraResult* result, int global_penalty) const override;
    int add_aliases(TeraScanGraph* graph, int global_penalty) const override;

    // ---- snapshots: every present structure in file order (15 words
    // alone, 22 with back automaton, 26 with phonetics, 42 with both) ----
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;
    // Hides the external ids below `from_limit` (forward and back tries,
    // infoHandle); 0.
    virtual int set_from_limit(Large from_limit);

    bool is_open() const { return snapshotMode != ACTIVE; }

protected:
    bool can_walk() const override;

private:
    int init_phonetics(ZodFileMapMem* mem, const TeraTransform* phonetics);
    // The token string of a text under the index's map (no glob), in `at`.
    Token* convert(const char* text, ZodAttach* at) const;
    // The end node of a visible entry; FM_NONE otherwise.
    Large entry_node(const char* text) const;
    TeraMap mapConfig;
};

#endif
