// TeraMulti: the index of multi-word records (firm names, streets, ...).
//
// Every record line is split into words at `sepChar`; every distinct word has
// a number in the word table `stringArray` (row numbers, entry 0 the empty
// word); every record is kept in the record heap `compHeap` as a Huffman-coded
// word count followed by Huffman-coded word numbers (rare words: an escape
// code and the number in `offsetBits` bits); hit lists map word numbers to
// records. A single-word lookup (`TeraEdit`, or `TeraAuto` with USE_AUTO)
// built over the word table finds the words of a query error-tolerantly.
//
// Record heap layout (what every decoder relies on):
//   1. Record 0 is the single byte 1 at offset 0; records follow in number
//      order.
//   2. A record with n code bytes starts with the byte n + 1 when n + 1 is at
//      most 255, else with the byte 0 and the 16-bit big-endian length n + 3.
//   3. compStart[k] is the heap offset of record 2k; an odd record follows
//      the even one before it.
//   4. Hit lists (`singleInfo`) are plain ascending record numbers, or a 0
//      followed by ascending non-overlapping (first, end) pairs; a skip word's
//      list is the single 0.
//
// Ownership: the index owns its lookups, scanning automaton, instant
// extension, id maps and arrays, except that after a mapped read `compHeap`,
// `compStart` and `tokenLengths` point into the mapping (`fileMapped`), which
// the caller keeps alive. `mapConfig` belongs to the lookup. Texts handed out
// through a `ZodAttach*` belong to that owner.
//
// Threads: built or read by one thread; afterwards any number of threads may
// recall, decode and list at once. The instant extension has one writer and
// readers that see it through snapshots.
#ifndef TERA_MULTI_H
#define TERA_MULTI_H

#include <atomic>
#include <cstdint>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class BitSource;
class BitStream;
class DupRemoval;
class MultiExactQuery;
class TeraAuto;
class TeraCand;
class TeraEdit;
class TeraMap;
class TeraMultiExt;
class TeraQualSet;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class ZodFile;
class ZodIdMap;
class ZodReporter;

// The encoder's table of word codes, made from the word-code tree.
class MultiCoding {
public:
  Large* wordCodes = nullptr;      // per word number, its code bits
  uint8_t* codeLengths = nullptr;  // per word number, its code length; 0 for a rare word
  Large rareCode = 0;              // code bits of the escape symbol
  int rareLength = 0;              // code length of the escape symbol
  int offsetBits = 0;              // width of a rare word's number
  TeraIndex* stringArray = nullptr;  // the word table (not owned), for the word count

  // Both arrays sized for the table's entries; every code of `word_comp`
  // entered. On exhausted memory both arrays stay null (`is_valid` false).
  MultiCoding(TeraIndex* strings, const HuffmanTree* word_comp, int offset_bits);
  ~MultiCoding() { clean(); }
  MultiCoding(const MultiCoding&) = delete;
  MultiCoding& operator=(const MultiCoding&) = delete;

  bool is_valid() const { return wordCodes != nullptr && codeLengths != nullptr; }
  // Writes word `id`'s code, or the escape code and the number for a rare
  // word: the bits written, or -1 for a number outside the table.
  int put(int id, BitStream* stream) const;
  // Enters one code of the tree (the escape symbol 0xFFFFFFFF included): 1,
  // or 0 for the escape or a symbol outside the table.
  int insert_code(Bit symbol, Bit code, int len);
  // Frees both arrays.
  void clean();

private:
  Large numEntries = 0;  // slots of both arrays
};

class TeraMulti : public ZodWrap, public ZodSnapshotInterface {
public:
  // Bits of optionFlags, passed to the build.
  enum BuildOptions {
    UNIQUIFY = 1,           // identical lines are one record holding every info
    MAKE_INFO = 2,          // build infoHandle and singleInfo
    HAS_PHONETICS = 8,      // declared only
    USE_AUTO = 16,          // the single-word lookup is a TeraAuto
    REVERSE_INFO = 32,      // infoHandle maps infos back to records
    MULTIPLE = 64,          // duplicate detection compares raw strings
    FAST_SINGLE = 128,      // build fastSingle
    OPTIMIZE_HITS = 256,    // interval lists longer than plain lists become plain
    MERGE_ENTRIES = 4096,   // table words spanning separators join a record's hits
    HAS_MULTI_SCAN = 8192,  // multiScan exists (set by the build)
    HAS_MULTI_ALIAS = 16384 // reserved
  };

  // Options of the recall.
  enum RecallOptions {
    SINGLE_COUNT_INFO = 16384,
    SINGLE = 32768,
    EXACT = 65536,
    COMPLETE = 131072,
    REEVALUATE = 262144,
    PHRASE_DETECT = 524288,
    FULL_REEVAL = 1048576,
    NO_TEASER = 2097152,
    DECOMPOSE = 4194304,

    BIT_SINGLE_COUNT_INFO = 14,
    BIT_SINGLE = 15,
    BIT_EXACT = 16,
    BIT_COMPLETE = 17,
    BIT_REEVALUATE = 18,
    BIT_PHRASE_DETECT = 19,
    BIT_FULL_REEVAL = 20,
    BIT_NO_TEASER = 21,
    BIT_DECOMPOSE = 22
  };

  // A word that occurs in more than this many records gets its own code.
  static constexpr int RARE_LIMIT = 4;
  // Most words of one record or query split.
  static constexpr int MAX_SPLIT_WORDS = 256;

  ZodAttach memAt;                // owner of small copies (addSeps)
  TeraEdit* editStruct;           // lookup without USE_AUTO; owned
  TeraAuto* autoStruct;           // lookup with USE_AUTO; owned
  TeraAuto* multiScan;            // scanner of multi-word aliases with HAS_MULTI_SCAN; owned
  int optionFlags;                // BuildOptions bits
  char sepChar;                   // word separator of records and queries
  mutable std::atomic<char> unmappedChar;  // alt_word's character; 0 until first used
  const TeraMap* mapConfig;       // the lookup's character map
  int numWords;                   // word-table entries, entry 0 included
  Large numRecords;               // record slots, record 0 included
  int maxWords;                   // most words of one record (parts included)
  int maxLine;                    // longest record line + 1
  HuffmanTree wordComp;           // word-number codes; symbol 0xFFFFFFFF is the escape
  HuffmanTree sizeComp;           // word-count codes
  TeraIndex stringArray;          // word number -> word text
  int offsetBits;                 // width of a rare word's number
  VInt compSize;                  // bytes of compHeap
  uint8_t* compHeap;              // the record heap
  int numStart;                   // entries of compStart
  VInt* compStart;                // heap offset of every even record
  ZodIdMap* infoHandle;           // record -> infos, with MAKE_INFO
  ZodIdMap* singleInfo;           // word -> records (hit list), with MAKE_INFO
  ZodIdMap* fastSingle;           // word -> infos of its records, with FAST_SINGLE
  int addLen;                     // minimum part length; 0 without added separators
  uint8_t addMap[256];            // 1 for an added separator byte
  const char* addSeps;            // the added separators (memAt)
  uint16_t* tokenLengths;         // per record, the sum of its words' token lengths
  int fileMapped;                 // compHeap, compStart, tokenLengths lie in a mapping
  TeraMultiExt* instExt;          // instant extension; null until created
  bool instExtEnabled;            // readers see the instant extension

  // ---- model (tera_multi.cpp) ----
  // Empty: no lookup, optionFlags 0, sepChar 0 (the factory's object).
  TeraMulti();
  TeraMulti(const TeraMap* map, char sep, TeraTransform* phonetics, int use_auto);
  ~TeraMulti() override;
  TeraMulti(const TeraMulti&) = delete;
  TeraMulti& operator=(const TeraMulti&) = delete;

  // Replaces the lookup by a new empty one of the chosen kind; clears
  // multiScan, optionFlags (USE_AUTO kept when chosen) and addMap. 0, or -1
  // when the edit lookup cannot take the map.
  int init(const TeraMap* map, char sep, TeraTransform* phonetics, bool use_auto);
  // Back to the built-less state; lookups, code trees and options stay. 0.
  int clean();

  Large num_records() const;
  int get_max_words() const;
  int get_max_line() const;
  const TeraMap* get_tera_map() const { return mapConfig; }
  char get_sep() const { return sepChar; }
  // -1 without infoHandle, else 1 with a reverse mapping, 0 without.
  int has_reverse_info() const;
  bool is_parallelizable() const;
  // The edit lookup's word list; 0 with an automaton.
  int words(const char* filename, int info) const;
  // The token length of the record holding info `base_id`; -1 when unknown.
  int get_token_length(Large base_id) const;

  // Snapshots of the instant extension; 0 without it.
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // ---- record coding (tera_multi.cpp) ----
  // 10 up to 1023 words, else the smallest width of at least 11 bits whose
  // power of two is above `num_words`.
  static int offset_bits_for(int num_words);
  // A token-length sum kept to 16 bits: larger sums saturate at 65535.
  static uint16_t clamp_token_length(VInt sum);
  // Writes the header and the `n` code bytes of one record at `pos` of a heap
  // of `reserved` bytes: the position after it, or -1 (nothing written) when
  // it would pass `reserved` or n + 3 passes 16 bits.
  static VInt put_record(uint8_t* heap, VInt reserved, VInt pos, const uint8_t* code, int n);
  // The code-walk callback that fills a MultiCoding (`coding`): 0 for the
  // escape symbol, 1 otherwise.
  static int export_codes(Bit symbol, Bit code, int len, void* coding);
  // The first code byte of record `id`; null outside the heap.
  const uint8_t* get_comp_record(Large id) const;

  // ---- splitting and added separators (tera_multi_split.cpp) ----
  // Sets the added separators; throws ZodException for a byte above 127 on
  // a map with a Unicode table. Null changes nothing.
  void compile_add_sep(const char* add_sep, int min_add_len);
  // Splits `entry` in place into at most `max` words: the number of words.
  int string_split(char* entry, char** word, int max, int* bounds, int* num_bounds,
                   int* split_pos) const;
  // Trims separators and flagged bytes in place at both ends.
  static char* string_trim(char* str, int sep_char, const Token* add_sep, int len);
  // The words followed by their parts (owned by `at`).
  char** append_add_sep_words(int num_words, char** word, int* new_num_words, ZodAttach* at) const;
  // The variant of a word that stands for its repeated occurrence.
  char* alt_word(const char* word, ZodAttach* at) const;

  // ---- "MULTI" section (tera_multi_file.cpp) ----
  // numRecords, or -1 for another magic or a section that does not hold
  // together (reported; the index is then clean).
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;

  // ---- decoding and re-evaluation (tera_multi_decode.cpp) ----
  int get_size(BitSource* source) const;
  // A word number, or -1 for a symbol or number outside the word table.
  int get_word(BitSource* source) const;
  // The record's text, each word preceded by sepChar, into `buf` of
  // get_max_line() + 1 bytes: its length, 0 (empty) when `exact_words` is
  // set and differs from the count, -1 (empty) for a code that does not fit.
  int decode(BitSource* source, char* buf, int exact_words) const;
  // Decodes record `id` of the built records into `buf`; as `decode`.
  int decode_record(Large id, char* buf, int exact_words) const;
  const char* show(Large info, ZodAttach* at) const;
  int get_word_ids(int info, Large** items, ZodAttach* at) const;
  char* get_word(Large item, ZodAttach* at) const;
  const char* get_line(Large info, ZodAttach* at) const;
  static const char* get_line_static(const TeraMulti* multi, Large info, ZodAttach* at);
  TeraQuery* seval(const char* query, int options, TeraEval::Mode mode, TeraEval::Model model) const;
  TeraQuery* eval(const char* query, const TeraMap* map, char sep, int options,
                  TeraEval::Model model) const;

  // ---- Listings (tera_multi_list.cpp) ----
  int stat(ZodReporter* rep) const;
  // The built records as lines; -1 when the file cannot be written.
  int write(const char* filename, int infos) const;
  int print_multiword() const;
  char* get_multiword(Large multiword_id, ZodAttach* at) const;
  GetString get_string_hook() const;

  // ---- Build (tera_multi_build*.cpp, tera_multi_phrases.cpp, tera_multi_merge.cpp,
  //      tera_multi_compress.cpp; helper "build") ----
  // Builds the index from a word-list file ("%08x\t%s" lines) and an
  // optional alias file: make_reader's result.
  int make(const char* filename, const TeraMap* map, char sep, int filter, int refine, int options,
           const char* add_sep, int min_add_len, int intervals, int freq_limit,
           const char* single_alias_file, const char* skip_file, const char* skip_words_export,
           ZodReporter* rep, int decompose_quality);
  // Builds the index from a record source read three times in order and once
  // by position (the last argument, the decomposition quality, is unused).
  // 0, or -1 (reported; the index then holds a partial build until clean).
  int make_reader(class WordsReader* reader, const TeraMap* map, char sep, int filter, int refine,
                  int options, const char* add_sep, int min_add_len, int intervals, int freq_limit,
                  class TeraAliasReader* alias_reader, const char* skip_file,
                  const char* skip_words_export, ZodReporter* rep, int decompose_quality);
  // Pushes the word numbers of the multi-word alias strings found in `line`
  // onto `cur`. 0, or -1 when the scan fails.
  int scan_multi_words(const char* line, TeraAuto* scanner, DynStack<int>* cur, ZodReporter* rep) const;
  // Pushes the word numbers of table words spanning separators of `line`
  // onto `cur` (the automaton lookup, else `speedup_auto`, else the edit
  // lookup scans). 0, or -1 when the scan fails.
  int merge_entries(const char* line, TeraAuto* speedup_auto, DynStack<int>* cur) const;

  // ---- Recall (tera_multi_recall.cpp, tera_multi_scan.cpp; helper "recall") ----
  // The search entry: the single road with SINGLE, else the multi road over
  // the trimmed query. 0, or -1 (reported; the result may hold part).
  int recall(TeraResult* final_result, int options, TeraEval::Model model, ZodReporter* rep, int s_minval,
             int s_maxedit, int orig_weight, const char* complete_markers) const;
  int single_recall(TeraResult* final_result, int options, TeraEval::Mode mode, TeraEval::Model model,
                    int s_maxedit, int orig_weight, ZodReporter* rep) const;
  int multi_recall(TeraResult* final_result, int options, TeraEval::Model model, ZodReporter* rep, int s_minval,
                   int s_maxedit, int orig_weight, const char* complete_markers) const;
  // Record numbers of candidates to infos.
  int resolve_result(TeraResult* result) const;
  int resolve_graph(TeraScanGraph* graph) const;
  // Joins equal-string candidates per quality unless UNIQUIFY. 0.
  int dedup_non_unique(TeraResult* result) const;
  // Looks every span of query words up into the graph (word numbers). 0 or -1.
  int scan_single(TeraScanGraph* graph, TeraSplitResult* split, int options, ZodReporter* rep, int s_minval,
                  int s_maxedit, int orig_weight) const;
  // Every edge's word candidates become record candidates. 0.
  int multi_resolve(TeraScanGraph* graph, int options, bool use_fast, DupRemoval* dup_remove,
                    ZodReporter* rep) const;
  // The word candidates of `res` replaced by record-list candidates; `res`.
  TeraResult* generate_cands(TeraResult* res, bool use_fast, TeraQualSet* better_cands, bool skip_bad,
                             DupRemoval* dup_remove) const;
  // The record list of a word (plain or fast, with the extension's
  // additions); its length, `*list` owned by the map or by `at`.
  int get_word_records(Large word, bool use_fast, const Large** list, ZodAttach* at) const;
  // A copy of a word's text (main or instant) in `at`; null when unknown.
  const char* word_text(Large word, ZodAttach* at) const;
  // The extension's word lookup into a second graph whose edges move into
  // `graph`. 0 or -1.
  int scan_instant(TeraScanGraph* graph, TeraSplitResult* split, TeraEval::Model s_model, int options,
                   int sub_options, ZodReporter* rep, int s_minval, int s_maxedit, int orig_weight,
                   const char* last_word) const;


  // ---- Exact (tera_multi_exact.cpp; helper "recall") ----
  // The records equal to the query as a whole; a new result the caller owns.
  TeraResult* exact(const char* query, int options, ZodReporter* rep) const;
  // The sweep over the words' hit lists of `exact`. 0.
  int exact_intervals(const char* query, TeraResult* final_result, int num_results, TeraResult** result,
                      MultiExactQuery* mquery, bool no_glob) const;


  // ---- Completion/decomposition (tera_multi_complete.cpp; helper "recall") ----
  // Prefix recall of the last query word into the graph's last edge. 0 or -1.
  int completion_recall(TeraScanGraph* graph, const char* word, bool ext, int options, int orig_weight,
                        ZodReporter* rep) const;
  // Compound candidates "left#right" of two words sharing records.
  void decompose(TeraResult* result, bool use_fast, ZodReporter* rep) const;
  // One part of a compound recalled in the main and the instant lookup.
  void recall_part(TeraResult* part, TeraEval::Mode mode, TeraEval::Model model, ZodReporter* rep) const;
  // Joins one left and one right candidate (word numbers) into `result`.
  void merge_decompose(TeraCand* left, TeraCand* right, int quality, TeraResult* result, bool use_fast) const;


  // ---- Detection (tera_multi_detect.cpp; helper "recall") ----
  // Record candidates of the single words of the graph's text (fast lists);
  // -1 on an index without them. 0 or -1.
  int single_detect(TeraScanGraph* graph, int options, int s_maxedit, int orig_weight, const char* complete_markers,
                    ZodReporter* rep) const;
  // Records found in the graph's text as edges over the words they match.
  int multi_detect(TeraScanGraph* graph, int options, TeraEval::Model model, ZodReporter* rep, int s_minval,
                   int s_maxedit, int orig_weight, const char* complete_markers) const;


  // ---- Instant items (tera_multi_instant.cpp; helper "instant") ----
  // Every operation needs infoHandle (MAKE_INFO): without it no extension
  // is ever made. Records are added by one writer; readers see them through
  // snapshots the writer takes between two records.
  // Makes the (empty, not yet mapped) extension over `mem`, whose added
  // records take infos from `first_base_id` on. 0; -1 without infoHandle or
  // when an extension exists already (the existing one stays).
  int instant_extend(class ZodFileMapMem* mem, Large first_base_id);
  // The extension's create() (new items) or load() (existing items). Without
  // infoHandle 0, doing nothing; -1 without an extension or when it fails.
  int ext_create();
  int ext_load();
  // Lets readers see the extension or not. -1 (warned) when enabling without
  // an extension; without infoHandle the flag is cleared. 0.
  int set_instant_enabled(bool enabled);
  // The index has no limit of its own. 0.
  int set_from_limit(Large limit);
  // Adds one record with info `base_id`, or only the info when an equal
  // record exists: `base_id`, or 0xFFFFFFFF when it cannot be added (no
  // infoHandle, no extension, no words, a refusing map).
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep);

  // ---- Alias (tera_multi_alias.cpp; helper "instant") ----

private:
  // Checks counts, offsets and arrays read from a section against each other
  // and the bytes: 0, or -1 with the failing check reported.
  int check_image() const;
  // The section after its magic: 0, or -1 (reported).
  int read_body(ZodFile* file);
  // Deletes the lookups and the scanner.
  void drop_lookups();
  // Deletes the instant extension.
  void drop_extension();
};

// The factory's reader (declines anything but a whole "MULTI" section,
// leaving the file where it was) and creator of the registry.
ZodWrap* TeraMultifactory(ZodFile* file);
ZodWrap* TeraMultifactoryCreate();

#endif
