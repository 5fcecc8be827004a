// The statistics of a base build: `DastBaseStats` holds what one pass over
// all records learns before they are entered (whole-value counts of interval
// fields for the record sort and presort keys, the counted set of single
// values, the largest number, word and alias counts); `DastBaseEntryStats`
// holds the per-field state of record entry. The chunk providers hand record
// lines in chunks of 100,000 to any number of reading threads.
//
// Ownership: a statistics object owns its trees, sets, tables and spill
// files (through `memAt` and the bounded-set manager); an entry-statistics
// object owns one `Field` record per field, each owning its lists.
//
// Threads: `collect_word_stat` reads on worker threads, each into its own
// per-thread object, and merges them on the calling thread after joining.
// One field's entry record is touched by one thread at a time.
#ifndef DAST_BASE_STATS_H
#define DAST_BASE_STATS_H

#include "kernel/dast/dast_string_slots.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZodBSInterface;
class ZodFile;
class ZodReporter;
class TeraAliasReader;
class TeraIndex;
class SortHead;
class DastBase;
class DastInterval;
class DastAliasGenerator;
class AliasSet;
class RecordIterator;
template <class V>
class ZodBigTree;
template <class V>
class BMap;

// Flushes the largest of its bounded sets whenever their memory together
// reaches the limit. Does not own the sets.
class BoundedSetManager : public ZodAttach {
public:
  enum { MAX_SETS = 64 };
  int numSets = 0;
  ZodBSInterface* boundedSets[MAX_SETS] = {};
  Huge memLimit;

  explicit BoundedSetManager(Huge limit) : memLimit(limit) {}
  // 0; -1 when all 64 places are taken.
  int add_set(ZodBSInterface* set);
  // 0, or -1 when a flush failed.
  int check_memory_usage();
  // The limit of the trace switch "BOUNDED_SET_LIMIT" (GiB); <= 0 means
  // 4,294,967,295 bytes.
  static Huge default_limit();
};

// One chunk of record lines handed out by a provider. Its lines lie in
// `lineRoom` or, too long for it, are owned by the chunk.
class RecordChunk : public ZodAttach {
public:
  enum { CHUNK_LINES = 100000 };
  char** inputLines;
  VInt inputSize;   // room
  VInt numLines;    // lines held
  VInt startRec;    // lines handed out before this chunk
  ZodContainer lineRoom{VInt(1) << 20};

  explicit RecordChunk(VInt size = CHUNK_LINES);
  ~RecordChunk();
  // Frees the lines of the chunk; the room stays, with the newest block of
  // `lineRoom`.
  void release_lines();
};

// The source of chunks shared by the reading threads; `provide` holds the
// mutex for a whole chunk, so chunks are numbered in reading order.
class ChunkProvider {
public:
  std::mutex mutEx;
  VInt curLine = 0;
  // Set by a reader that failed: the others take no further chunk.
  std::atomic<bool> stopReading{false};

  virtual ~ChunkProvider() = default;
  // Fills `chunk` with up to its room of lines; their number, 0 at the end.
  virtual VInt provide(RecordChunk* chunk) = 0;
};

class IterChunkProvider : public ChunkProvider {
public:
  RecordIterator* input;
  ZodReporter* zodRep;

  IterChunkProvider(RecordIterator* iter, ZodReporter* rep) : input(iter), zodRep(rep) {}
  VInt provide(RecordChunk* chunk) override;
};

class FileChunkProvider : public ChunkProvider {
public:
  ZodFile* input;   // owned; null when the file could not be prepared

  FileChunkProvider(const char* filename, ZodReporter* rep);
  ~FileChunkProvider() override;
  VInt provide(RecordChunk* chunk) override;
};

class DastBaseStats {
public:
  struct Field {
    ZodAttach memAt;
    Huge maxNumeric = 0;
    Large numSingleWords = 0;
    Large numLocalAliases = 0;
    Large numWithAliases = 0;
    ZodBSInterface* aliasStrings = nullptr;
    ZodBigTree<Huge>* fullStrings = nullptr;   // whole value -> count, later -> descriptor
    TeraIndex* entryHeap = nullptr;
  };

  ZodAttach memAt;
  VInt maxLine = 0;
  Huge numRecords = 0;
  int numFields = 0;
  int* fieldType = nullptr;
  char** fieldNames = nullptr;
  char* baseName = nullptr;
  const int* fieldToHierarchy = nullptr;
  Field* fieldStats = nullptr;
  BoundedSetManager* bsetManager = nullptr;
  ZodReporter* repObj = nullptr;
  // The line whose field count was wrong; -1 while none was.
  VInt failedLine = -1;

  // The main object: field i takes the parts of the bits of its type word
  // masked by `options` (FIELD_OPTIMIZED: a whole-value tree; FIELD_ADVANCED:
  // a bounded value set spilling to "<basename>.<field>.aliases";
  // FIELD_NUMERIC: the largest number). Throws ZodException "Error: No sort
  // field specified!" when FIELD_OPTIMIZED is asked and no field has it.
  // A spill prefix longer than 254 characters, a missing basename or a field
  // name failing dast_path_component_ok throws ZodException.
  DastBaseStats(const DastBase* base, int options, const char* basename, const int* fth,
                ZodReporter* rep);
  // A per-thread object shaped like `main`, its spill prefixes ending in
  // ".<file_suffix>", its memory limit main's divided by `num_parallel`.
  DastBaseStats(const DastBaseStats* main, const char* file_suffix, int num_parallel);
  ~DastBaseStats();
  DastBaseStats(const DastBaseStats&) = delete;
  DastBaseStats& operator=(const DastBaseStats&) = delete;

  // ---- word statistics ----
  // Reads every record of `provider` (on worker threads when the build
  // worker setting is above 1); the records counted, or -1 (reported) when
  // a spill file cannot be written. Throws ZodException "Wrong number of
  // fields in line %zu" for a short line (the first such line of the input,
  // raised after every worker is joined).
  Huge collect_word_stat(ChunkProvider* provider);
  // Reads chunks of up to `chunk_lines` lines until the provider is empty.
  int process_input(ChunkProvider* provider, VInt chunk_lines = RecordChunk::CHUNK_LINES);
  int process_fields(char** fields);
  // Counts `count` occurrences of `value` (words split at '|').
  static int collect_field_stat(const char* value, Field* field, Huge count = 1);
  Huge merge(DastBaseStats** stats, int num);

  VInt get_max_line() const { return maxLine; }
  int get_num_fields() const { return numFields; }
  Field* get_field_stats(int i) const { return &fieldStats[i]; }

  // ---- record sort ----
  // The sorted record sorter over `file` (closed afterwards), or null after
  // a report; the whole-value trees are freed.
  SortHead* sort(ZodFile* file, int sort_level);
  // A sorter holding one descriptor per kept value and the terminal one;
  // the trees then map each kept value to its descriptor. A level above 99
  // keeps every value; a lower one the values ranked within the first
  // 500,000 (by count, ties in field and tree order) counted above 4. Null
  // after a report.
  SortHead* create_sort_head(int sort_level);
  // The counts of all non-empty whole values of all interval fields in a new
  // array (`*freqs`, the caller frees with delete[]); their number.
  VInt fill_freq_single(Huge** freqs);
  // 0, or -1 for a line with too few fields or a sorter that refuses a link.
  int build_sort_records(ZodFile* file, SortHead* head, VInt max_records, ZodReporter* rep);

  // ---- presort key ----
  // The presort key of a record line: the field index of the key, its value
  // copied into `*value` (owned by `at`); -1 when the line has no key.
  int find_best_term(const char* line, char** value, ZodAttach* at) const;

  // ---- alias sources ----
  // Adds the alias texts no record holds to the field's value set (count 1)
  // and raises its largest number; drops the value table once it is
  // incomplete. 0, or -1 (reported) when the reader or a spill fails.
  static int prepare_alias_file(Field* field_stats, TeraAliasReader* reader);
};

// The base ids of values met before in a field's entry: the string
// storage's search is the entry's largest cost, and most values repeat. An
// open-addressing table kept at most half full, doubled up to 131,072 slots
// (8 MiB), then taking no more values; nothing leaves it, because a field
// of some 30,000 values in record order meets each of them again and again.
// The empty value (a missing one) has an id of its own; values too long for
// a slot are not kept. Used by one thread at a time.
class DastValueIds {
public:
  static constexpr size_t kMaxSlots = size_t(1) << 17;

  // The id kept for `value` (of `hash`, dast_text_hash), or -2.
  VInt find(const char* value, uint64_t hash) const;
  void keep(const char* value, uint64_t hash, VInt id);
  // Fetches the slot `find` reads first for `value`: an entry looks up
  // values of a field in record order, each a cache miss where values
  // change often.
  void prefetch(const char* value) const {
    if (table != nullptr)
      zod_prefetch(&table[dast_text_hash(value) & (numSlots - 1)]);
  }

private:
  struct alignas(64) Slot {
    uint64_t hash;
    VInt id;
    char value[48];  // NUL-terminated; empty: the slot is free
  };
  // The free slot or the slot of `value` in `table`.
  static Slot* place(Slot* table, size_t size, const char* value, uint64_t hash);

  std::unique_ptr<Slot[]> table;  // null until the first keep
  size_t numSlots = 0;            // a power of two
  size_t numKept = 0;     // at most half of numSlots
  VInt emptyId = -2;      // the empty value's
};

// The per-field state of record entry. Created with one id-list pool per
// field; `destroy_field` frees a field's record when the field is finished.
//
// A `Field` owns, and its destructor deletes: `bulkMem`, `aliasArray`,
// `generatedArray`, `intervalArray`, `aliasGenerator` and `generatedAliases`
// (each made with new). Its arrays (`baseToEntry`, `entryToBase`,
// `aliasHeap` with its texts, `aliasEntries`, `contribAbstracts`) are blocks
// of the record itself (it is the ZodAttach); the id lists live in
// `bulkMem`. The intervals named by `contribAbstracts` belong to the base.
class DastBaseEntryStats {
public:
  struct Field : public ZodAttach {
    ZodBulk* bulkMem = nullptr;
    ZodBulk::List** baseToEntry = nullptr;       // allBaseIDs slots
    Large numBaseToEntry = 0;
    BMap<ZodBulk::List*>* aliasArray = nullptr;  // base id -> (alias id, penalty)*
    char** aliasHeap = nullptr;                  // basic: further values
    Large* aliasEntries = nullptr;               // basic: their entry ids
    Large aliasHeapSize = 0;                     // room of both
    ZodBulk::List** entryToBase = nullptr;       // advanced: num_records slots
    Large numEntryToBase = 0;
    Large numAliasIds = 0;
    DastInterval* intervalArray = nullptr;
    int numContribAbstracts = 0;
    int contribAbstractsSize = 0;
    DastInterval** contribAbstracts = nullptr;
    DastAliasGenerator* aliasGenerator = nullptr;
    AliasSet* generatedAliases = nullptr;
    ZodBulk::List** aliasLists = nullptr;        // per base id: generated alias ids
    Large numAliasLists = 0;
    BMap<ZodBulk::List*>* generatedArray = nullptr;  // base id -> (alias id, penalty)*
    DastValueIds valueIds;                       // advanced: ids met in the entry

    Field();
    ~Field();
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
  };

  ZodAttach memAt;
  Field** fieldStats = nullptr;
  int numFields = 0;

  explicit DastBaseEntryStats(int num_fields);
  ~DastBaseEntryStats();
  DastBaseEntryStats(const DastBaseEntryStats&) = delete;
  DastBaseEntryStats& operator=(const DastBaseEntryStats&) = delete;

  Field* get_field(int i) const { return fieldStats[i]; }
  // Frees field i's record and leaves the slot empty.
  void destroy_field(int i);
};

#endif
