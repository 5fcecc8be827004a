// DimeUuidMethod: the field method "UUID" (magic "MUUID") for fields that
// hold 128-bit identifiers. The build reads every field value into a `Uuid`
// and keeps the values densely, one per position of a `BlockIndex` over the
// ascending entries, optionally with the positions sorted by value for a
// binary search (build option `sorted`). A recall reads the query the same
// way and answers every entry of an equal value with quality 255, in every
// call mode but the full-scan ones; there is no error tolerance.
//
// Saved data (behind "MUUID"): int `uuidFeatures`; the recall options
// ("UUROP", two bools); int `numEntries`; int `optionFlags`; the dense map;
// the values (16 bytes each, aligned to 8) when there are entries; the
// sorted positions (4 bytes each, aligned to 8) exactly when the saved
// flags hold `SORTED`. `SORTED` is saved only with its array.
//
// Instant updates: `instant_extend` gives the method an extension
// (`DimeUuidMethodExt`) in the field's file map; while instant records are
// enabled a recall also lists the equal values of added records and `show`
// answers their values.
//
// Ownership: the field owns the method; the method owns its arrays unless
// they point into a mapped file (`isMapped`), which must then outlive it.
// Scan graphs and queries it answers belong to the caller; texts to the
// `ZodAttach` given.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while no recall runs. Afterwards
// `lookup`, `scan`, `eval` and `show` only read: any number of threads may
// call them at once, within the snapshot the method's owner activated.
// `add_instant_item` is the writer's, in the open view.
#ifndef DIME_UUID_METHOD_H
#define DIME_UUID_METHOD_H

#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_uuid.h"
#include "kernel/dime/dime_uuid_method_extension.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_bit.h"

class TeraResult;
class ZodOptionsParser;

// The display switches of recalled values.
class DimeUuidRecallOptions {
public:
  bool capitalLetters = false;
  bool noSeparators = false;

  // Parses `config_string` with the "UUID" recall parser; options not given
  // get their defaults back. 0, or -1 (reported, naming the options; the
  // options stay as they were).
  int apply(const char* config_string);
  int configure(const DimeUuidRecallOptions* other);
  // Magic "UUROP", then the two switches as one byte each.
  int save(ZodFile* file) const;
  // 0, or -1 (reported) for another magic or a short block.
  int read(ZodFile* file);

  // The process-wide parser, built on first use.
  static ZodOptionsParser* get_parser();
};

// Re-evaluates stored texts against one value: 255 for a text that reads
// to an equal value, else 0.
class UuidQuery : public TeraQuery {
public:
  Uuid repObj;

  explicit UuidQuery(const Uuid& value) : repObj(value) {}
  using TeraQuery::compare;
  int compare(const char* ref) override;
};

class DimeUuidMethod : public DastExtensionForwardMethod<DimeUuidMethodExt> {
public:
  // Bits of `optionFlags`.
  enum Options {
    SORTED = 1,        // keep the positions sorted by value
    SKIP_INVALID = 2,  // a value that does not read stays nil instead of failing the build
    HAS_DENSE = 4,     // known to readers; never set here
  };
  // Candidates a recall's result aims at.
  static constexpr int NUM_CANDS = 2000;

  int uuidFeatures = 0;           // no feature is defined; saved and copied
  BlockIndex denseArray;          // entries <-> dense positions
  Uuid* valueArray = nullptr;     // one value per dense position
  Large* sortArray = nullptr;     // positions by value; null without SORTED
  Large numEntries = 0;           // dense positions
  int optionFlags = 0;            // Options
  int isMapped = 0;               // the value array points into a mapped file
  DimeUuidRecallOptions recallOpts;
  bool instEnabled = false;

  DimeUuidMethod() = default;
  ~DimeUuidMethod() override;
  DimeUuidMethod(const DimeUuidMethod&) = delete;
  DimeUuidMethod& operator=(const DimeUuidMethod&) = delete;

  static DastBaseMethod* construct() { return new DimeUuidMethod(); }
  // The process-wide build-option parser, built on first use.
  static ZodOptionsParser* get_build_parser();

  // ---- instant updates
  // Enabling without extension warns "Uuid method has no instant
  // extension.\n" and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  // A new extension over `mem` for base ids from `first_base_id` on (the
  // field flags are not consulted); 0, or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- detector operations
  // Null for FS_DETECT and FS_COMPLETE; otherwise `scan` in a one-edge graph.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // The build from (string, entry) lines; `numEntries`, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "UUID"; }
  const TeraMap* get_map() const override { return nullptr; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }
  // Appends the value of a new record; `base_id`, or -1 (warned or reported).
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes the recall options, `uuidFeatures` and `optionFlags` of another
  // UUID method; the built values stay.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Sets SORTED and SKIP_INVALID when given; `map` is not used. -1
  // (reported, naming the options) for a refused option string.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large, Large** method_ids, ZodAttach*) override;
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

  // The equal entries of `query` (instant records included when enabled) in
  // a new result, empty when the query does not read; null for a missing or
  // empty query.
  TeraResult* scan(const char* query, DastOptions::Call mode) const;

private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  // Where the binary search over the sorted array first meets a value
  // equal to `value`, else where it ends (next to where it would stand).
  Large search_sorted(const Uuid& value) const;
  // Adds a candidate for the entry of dense position `pos`, if it has one.
  void add_position(Large pos, const char* text, TeraResult* result) const;
  // Frees the arrays (unless mapped) and empties the dense map.
  void release_values();
  int parse_options(const char* config_string);

  // One distinct value of the table below: its 16 bytes in 32-bit words,
  // and in `at` a dense position that holds it, with RUN set when several
  // do; EMPTY for a free slot.
  struct Slot {
    uint32_t at;
    uint32_t word[4];
  };
  static constexpr uint32_t RUN = 1u << 31;
  static constexpr uint32_t EMPTY = UINT32_MAX;

  // Fills `valueSlots` from the sorted array.
  void make_slots();
  // The slot of `value`, searched from its first slot `first`; null when no
  // position holds it.
  const Slot* find_slot(const Uuid& value, size_t first) const;

  bool sortMapped = false;  // the sorted array points into a mapped file
  // In memory only, beside the sorted array: an open-addressing table of the
  // distinct values (at most three quarters of the slots used), so a recall
  // of a value held once reads one place where the binary search reads
  // about twenty.
  std::vector<Slot> valueSlots;
};

// Keeps the method and its registration in a static link; 1.
int DimeUuidMethod_init();

#endif
