// The read-only view of one automaton over token strings, and the listing of
// its entries as a word-list reader.
//
// Every lookup, recall, completion and scan walks an automaton through
// `TeraAutoDataInterface`; the static transition array (`TeraAutoData`) and
// the instantly updatable storage implement it. An automaton accepts token
// strings (bytes 1 to 255, ended by 0); state 0 is the start state and always
// accepts the empty string, entry 0. Every entry's path index is its rank in
// unsigned byte order among all entries: the sum of the hash indexes along its
// path (a perfect hash). Real entries have 1 .. get_num_paths() - 1.
//
// Chain rules every storage meets: `get_base(s)` of a state that is not a
// sequence position is the first record of its chain; a first record with
// `transToken` 0 is the accept transition. The transition for token t lies at
// distance (t - first record's `transToken`) from the first record and exists
// exactly when that record's `transToken` is t; `nextToken` chains a state's
// transitions in ascending order (accept first), 0 ends the chain. A sequence
// position never accepts and adds 0 to the path index.
//
// Ownership: texts come from the `ZodAttach` passed in. `AutoReader` keeps
// references to the automaton and the hit lists, which must outlive it.
//
// Threads: the walks are const and keep no state; any number of threads may
// walk one finished automaton at once. An `AutoReader` serves one caller.
#ifndef TERA_AUTO_DATA_INTERFACE_H
#define TERA_AUTO_DATA_INTERFACE_H

#include <cstdint>
#include <functional>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class ZodIdMap;

// One transition record, 8 bytes; the unit of the transition array in memory
// and in the saved block (bytes: token, next token, hash index, next state,
// little-endian).
struct TeraAutoTrans {
    uint8_t transToken;   // token leading here; 0: accept transition
    uint8_t nextToken;    // token of the state's next transition; 0: last
    uint16_t hashIndex;   // hash index, direct or a reference to the extra array
    uint32_t nextState;   // target state; the accept value for an accept transition
};

static_assert(sizeof(TeraAutoTrans) == 8, "a transition record is 8 bytes");

class TeraAutoDataInterface {
public:
    // Called with (zero-terminated token buffer, path index).
    typedef std::function<int(unsigned char*, int)> GetEntry;

    const TeraMap* mapConfigRef;  // not owned: text <-> tokens of this automaton

    explicit TeraAutoDataInterface(const TeraMap* map_config) : mapConfigRef(map_config) {}
    virtual ~TeraAutoDataInterface();
    TeraAutoDataInterface(const TeraAutoDataInterface&) = delete;
    TeraAutoDataInterface& operator=(const TeraAutoDataInterface&) = delete;

    const TeraMap* get_map_ref() const { return mapConfigRef; }

    // ---- storage operations ----
    // Whether the recall compiles its state cache for this automaton.
    virtual bool needs_cache() const { return false; }
    // Calls func for every entry but the empty one in ascending path-index
    // order; the sum of the results, -1 when a call below failed.
    virtual int for_each(const GetEntry& func) const = 0;
    // Entries, the empty one included.
    virtual VInt get_num_paths() const = 0;
    virtual VInt get_num_nodes() const = 0;
    // Tokens of the longest entry; a buffer of this + 1 holds any entry.
    virtual int get_longest_path() const = 0;
    // Whether the number addresses a state or a sequence position.
    virtual bool is_state(Large state) const = 0;
    // The text of the entry `index`, owned by `at`; null when out of range.
    virtual char* get_literal_string(int index, ZodAttach* at) const = 0;
    // The id a candidate of this entry carries.
    virtual Large get_internal_id(Large path_index, Large accept_value, const char* text) const = 0;
    // First record of the state's chain. Requires: not a sequence position.
    virtual const TeraAutoTrans* get_base(Large state) const = 0;
    // Hash index of a transition of this automaton.
    virtual int get_index(const TeraAutoTrans* trans) const = 0;
    virtual bool is_sequence(Large /*state*/) const { return false; }
    // Token of a sequence position; moves *state on to the next position.
    virtual Token seq_token(Large* /*state*/) const { return 0; }
    // Whether some transition may carry the '?' token; walks skip looking
    // for one when not. True unless the storage knows there is none.
    virtual bool may_have_wildcard() const { return true; }

    // ---- walks shared by all storages ----
    // Path index of a text (scanned through the map, glob characters taken
    // literally); 0 when it is not an entry (the empty text is entry 0).
    Large get_path_index(const char* str) const;
    // The same for a zero-terminated token string.
    Large get_token_path_index(const Token* str) const;
    // Text of the entry with that path index, owned by `at`; null for an
    // index below 0 or not below get_num_paths().
    char* get_entry(int index, ZodAttach* at) const;

private:
    // One step of the path-index walk: false when token t leads nowhere.
    bool step(Large* state, Large* path, Token t) const;
    // Whether the walk may end in this state.
    bool accepts(Large state) const;
};

// A word-list reader that also tells the path index of each entry.
class TeraAutoReader : public TeraReader {
public:
    ~TeraAutoReader() override;
    using TeraReader::get_line;
    // As TeraReader::get_line, with the entry's path index in `index`.
    virtual int get_line(const char** string, Large* info, Large* index, VInt* line_num) = 0;
};

// Lists the entries of an automaton in ascending path-index order, one line
// per record id of the hit lists; an entry without ids gives one line whose
// info is the line number. The empty entry is never listed. Without an
// automaton (an index that holds no data) it lists nothing.
class AutoReader : public TeraAutoReader {
public:
    TeraAutoDataInterface* refAuto;  // not owned
    ZodIdMap* refInfoHandle;         // not owned: hit lists by path index
    int curLine;                     // lines delivered so far
    int curIndex;                    // path index of the current entry
    Token* tokBuf;                   // current token string, longest + 1 bytes
    char* lastString;                // current text, in memAt
    Large* transStack;               // per depth: record number of the transition taken
    int curPos;                      // depth of the current entry's last token
    int curInfo;                     // next record id of the current entry
    const Large* infoList;           // record ids of the current entry
    int numInfos;
    ZodAttach memAt;                 // owner of lastString

    AutoReader(TeraAutoDataInterface* automaton, ZodIdMap* info_handle);
    ~AutoReader() override;

    int get_line(const char** string, Large* info, Large* index, VInt* line_num) override;
    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
    VInt get_estimate() override;

private:
    // Moves the stack to the next entry in byte order; false when none.
    bool advance();
    // The record at a depth (an array state's depth only).
    const TeraAutoTrans* record(int depth) const;
    Large* stateStack;  // per depth: the state or sequence position there
    int stackSize;      // entries of tokBuf, transStack and stateStack
};

#endif
