// TeraAuto: the saved automaton word index. It owns a character map, the
// forward automaton over the token strings of its entries, the hit lists
// (forward path index -> record ids) and, optionally, a back automaton over
// the reversed entries with its reverse-to-forward array, an alias map and a
// phonetic pair of automata over the phonetic codes of the entries. It is
// built from a word list (`make`, tera_auto_make.cpp), saved and read as the
// file block "AUTOC", and searched through its `TeraAutoRecall` base.
//
// Ownership: the index owns everything it holds; a mapped index keeps views
// into its file mapping and must not outlive it. Candidates, results and
// graphs belong to the caller; strings returned through a `ZodAttach*`
// belong to that owner.
//
// Threads: built or read by one thread; afterwards only read, and any number
// of threads may search it at once, each with its own result or graph.
#ifndef TERA_AUTO_H
#define TERA_AUTO_H

#include <functional>
#include <vector>

#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_wrap.h"

class TeraAliasMap;
class TeraAutoData;
class TeraAutoDataInterface;
class TeraAutoReader;
class TeraTransform;
class ZodIdMap;

// The turner of a read or built index: back path index -> forward path index
// through an array it does not own.
class TeraAutoArrayTurner : public TeraBidirectAuto::IDTurner {
public:
    const int32_t* revArray;  // not owned

    explicit TeraAutoArrayTurner(const int32_t* rev_array) : revArray(rev_array) {}
    unsigned get_rev_id(unsigned id) const override { return (unsigned)revArray[id]; }
};

class TeraAuto : public ZodWrap, public TeraAutoRecall {
public:
    // Feature bits, saved as the second word of the block.
    enum Features {
        HAS_PHONETICS = 1,   // a phonetic transformation is held
        HAS_ALIASES = 2,     // the alias map was built
        HAS_DATA = 4,        // forward automaton and hit lists exist
        HAS_BACK = 8,        // back automaton and reverse-to-forward array
        HAS_PHONE_BACK = 16, // the same for the phonetic pair
    };
    // Options of `make`.
    enum BuildOptions {
        BIT_REVERSE = 0,
        BIT_INWORD = 1,
        BIT_BIDIRECT = 2,
        BIT_NO_INFO = 3,
        BIT_ALLOW_WILD = 4,
        BIT_PATH_COMPRESS = 5,
        REVERSE = 1,        // hit lists get their record id -> path index table
        INWORD = 2,         // back automata over the reversed prefixes (memory only)
        BIDIRECT = 4,       // back automata over the reversed entries
        NO_INFO = 8,        // the reader's strings are not entered
        ALLOW_WILD = 16,    // entry texts are read with glob characters active
        PATH_COMPRESS = 32, // chains are folded into sequences
    };
    // A build spills its sorted tree to a temporary file when it holds more
    // than SPILL_KEYS keys, tested every SPILL_CHECK lines; at most
    // MAX_TEMP_FILES files.
    static constexpr VInt SPILL_KEYS = 5000000;
    static constexpr VInt SPILL_CHECK = 100000;
    static constexpr int MAX_TEMP_FILES = 128;

    int autoFeatures = 0;
    TeraMap mapConfig;
    ZodIdMap* infoHandle = nullptr;
    ZodIdMap* phoneInfo = nullptr;
    TeraTransform* phoneTrafo = nullptr;
    TeraAliasMap* aliasMap = nullptr;
    TeraAutoData* forwardAutoData = nullptr;
    TeraAutoData* backAutoData = nullptr;
    TeraAutoData* phoneAutoData = nullptr;
    TeraAutoData* phoneBackAutoData = nullptr;
    int32_t* reverseToForward = nullptr;
    int32_t* phoneReverseToForward = nullptr;
    int isMapped = 0;

    // Copies `map` (null: the identity map) and, when given, the phonetic
    // transformation.
    TeraAuto(const TeraMap* map, const TeraTransform* phonetic);
    ~TeraAuto() override;

    int init(const TeraMap* map, const TeraTransform* phonetic);
    int clean_phonetic();
    int clean() override;

    // The forward automaton's number of paths (0 without data); -1
    // (reported) for a foreign, truncated or corrupt block.
    VInt read(ZodFile* file) override;
    VInt save(ZodFile* file) const override;
    int print(ZodReporter* rep) const override;
    const TeraMap* get_tera_map() const override { return &mapConfig; }

    ZodIdMap* get_info_handle() const { return infoHandle; }
    TeraTransform* get_phonetic() const { return phoneTrafo; }
    // Whether a back automaton over the reversed entries exists.
    bool is_bidirect() const { return (autoFeatures & HAS_BACK) != 0; }
    TeraAliasMap* get_alias_map() const { return aliasMap; }

    int get_capacity() const;
    // A new lister of the entries with their record ids; the caller deletes it.
    TeraAutoReader* build_reader();
    int exact_const(TeraResult* result, int options) const { return exact(result, options); }
    // Path index of `str` (0: not an entry); above 0 with hit lists, the
    // record ids through `num_infos` and `infos`.
    int get_infos(const char* str, int* num_infos, const Large** infos) const;
    // The entry of a record id (needs the reverse table); null when none.
    char* get_string(unsigned info, ZodAttach* at) const;
    char* get_entry(unsigned internal_id, ZodAttach* at) const;
    // The path index of an exact entry (its rank in byte order); 0 for a text
    // that is no entry and for the empty text, the first entry of every
    // automaton. Real entries answer 1 and above.
    unsigned get_internal_id(const char* str) const;
    bool can_sort() const;
    unsigned get_sort_key(unsigned external_id);

    int resolve(TeraResult* result) const override;
    int resolve_phonetic(TeraResult* result) const override;
    int add_aliases(TeraResult* result, int global_penalty) const override;
    int resolve(TeraScanGraph* graph) const override;
    int resolve_phonetic(TeraScanGraph* graph) const override;
    int add_aliases(TeraScanGraph* graph, int global_penalty) const override;

    // ---- building (tera_auto_make.cpp)
    // The number of paths of the forward automaton, or -1 (reported).
    int make(TeraReader* input, const TeraMap* map, int capacity, int options, ZodReporter* rep,
             TeraAliasReader* aliases, const char* temp_filename);
    // With `reversed`: unless the build spilled, it receives every entry's
    // token string reversed and zero-ended, in ascending forward order (the
    // i-th string has forward path index i + 1), and `reversed_ready` is
    // called once it is complete, before the forward construction; else it
    // is left empty.
    int make_internal(TeraAutoData** created_auto_data, TeraReader* input, const TeraMap* map, int capacity,
                      int options, ZodReporter* rep, TeraAliasReader* aliases, const char* temp_filename,
                      ListTree* backsuffix, ZodIdMap* info_handle,
                      std::vector<unsigned char>* reversed = nullptr,
                      const std::function<void()>& reversed_ready = nullptr);
    int make_phonetic(TeraReader* input, int capacity, int options, ZodReporter* rep, const char* temp_filename);
    // A new reader of the phonetic codes of `input`'s lines (record id: the
    // line's forward path index); null without forward automaton.
    TeraReader* make_phonetic_reader(TeraReader* input, TeraTransform* trafo);
    int build_alias_map(TeraAliasReader* aliases, TeraAliasMap** alias_map);

protected:
    // The spill limits of a build; tests lower them to reach the spill path
    // with small word lists.
    VInt spillKeys = SPILL_KEYS;
    VInt spillCheck = SPILL_CHECK;

private:
    int read_body(ZodFile* file, VInt* num_paths);
    // The back automaton of `fwd` and its reverse-to-forward array. With
    // `reversed` (from make_internal) the entries are taken from there, else
    // enumerated from `fwd`. `fwd` may be null with `reversed` given: the
    // caller then checks that both automata have as many paths.
    int make_back(TeraAutoData* fwd, TeraAutoData** back_out, int32_t** rev_out, int capacity, int options,
                  ZodReporter* rep, bool phonetic, std::vector<unsigned char>* reversed);
};

// The phonetic codes of a word list's lines, each with the forward path
// index of the line's text as its record id.
class PhoneAutoReader : public TeraReader {
public:
    ZodAttach lineAt;                  // the current phonetic text
    TeraReader* internReader;          // not owned
    const TeraAutoDataInterface* autoData;  // forward automaton, not owned
    TeraTransform* phoneRef;           // not owned

    PhoneAutoReader(TeraReader* reader, const TeraAutoDataInterface* fwd, TeraTransform* trafo)
        : internReader(reader), autoData(fwd), phoneRef(trafo) {}
    ~PhoneAutoReader() override = default;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
    VInt get_estimate() override;
};

#endif
