// DastBaseField: one field of a record base: its name and type word, its
// field method, the id maps between records, entries and distinct values
// (base ids), its strings, aliases, record intervals and instant extension.
//
// Ids: record ids count from 1; an entry is a run of equal records in a
// field with record intervals (its info map translates), else the record
// itself; a base id numbers a distinct value, generated aliases after the
// values.
//
// Ownership: the field owns its method, maps, string storage, alias readers,
// generator configuration and `mapFile`, and holds one reference of its info
// map. Name and collation point into the mapping when the section was read
// from a mapped file (`isMapped`), else they are the field's own copies. A
// copy made by `copy` shares every part with the original and must be marked
// `isDestroyed` by its owner; it then releases only its own generator
// configuration and its own info-map reference.
//
// Threads: built, configured and read by one thread; a finished field may be
// read by any number of threads through its const operations.
#ifndef DAST_BASE_FIELD_H
#define DAST_BASE_FIELD_H

#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodBits;
class ZodFile;
class ZodFlags;
class ZodIdMap;
class ZodReporter;
class TeraAliasMap;
class TeraAliasReader;
class AliasGenConfig;
class DastBaseMethod;
class DastInfoMap;
class DastInstantFieldExt;
class DastStringStorage;
class DastAliasGenerator;
class AliasSet;
class FieldWriter;
class ZodBSInterface;

class DastBaseField : public DastBaseFieldRecall {
public:
  // Save flags of the field section.
  enum SaveBit {
    BASE_METHOD = 1,
    ALIAS_ARRAY = 2,
    ALIAS_BITS = 4,
    COMP_ALIAS = 8,
    BASE_TO_REC = 16,
    REC_TO_BASE = 32,
    STRING_STORAGE = 64,
    INFO_MAP = 128,
    REVERSE_ALIAS = 256,
    INTERVAL_IN_BASE = 512,  // reserved, never set
    ALIAS_GEN_NEW = 1024,
    HAS_HIDDEN_ALIAS = 2048,
    HAS_ALIAS_GEN = 4096,
  };

  char* fieldName;
  int partialFreq;
  int fieldType;
  char* collationName;
  Large numEntryIDs;             // one more than the highest entry id
  Large numBaseIDs;              // values without generated aliases
  Large allBaseIDs;              // all base ids, aliases included
  TeraAliasReader* globalAlias;
  TeraAliasReader* antiAlias;
  AliasGenConfig* aliasGenerator;
  ZodFlags* aliasBits;           // basic: entries with further values
  ZodBits* compAliasArray;       // basic: owner entry of alias base id numEntryIDs + i
  ZodIdMap* baseToEntry;         // base id -> sorted entry ids ([0]: frequent value)
  ZodIdMap* entryToBase;         // entry id -> base ids
  TeraAliasMap* aliasMap;        // base id -> (alias base id, penalty)
  TeraAliasMap* reverseAliasMap; // alias base id -> (base id, penalty)
  ZodIdMap* artificialAlias;     // base id -> generated alias base ids
  DastStringStorage* stringStorage;
  DastInfoMap* infoMap;
  DastBaseMethod* baseMethod;
  ZodFile* mapFile;              // the method's mapped file
  bool isMapped;
  bool isDestroyed;
  bool instExtEnabled;
  DastInstantFieldExt* instFieldExt;

  DastBaseField();
  // Shares every part of `orig` (see `copy`).
  explicit DastBaseField(const DastBaseField* orig);
  ~DastBaseField() override;

  // ---- configuration ----
  // Takes over the parts of `orig` (shared, one more info-map reference);
  // only the generator configuration is copied.
  void copy(const DastBaseField* orig);
  // A copy of `name` for a field without a name; -1 when it has one.
  int set_name(const char* name);
  // Kept only by advanced fields; null clears. 0.
  int set_collation(const char* name);
  void set_type(int type) { fieldType = type; }
  // The partial frequency kept (0 without FIELD_PARTIAL or for pf <= 0).
  int set_partial_freq(int pf);
  // The field owns the reader from then on (the old one is deleted).
  TeraAliasReader* set_global_alias(TeraAliasReader* reader);
  TeraAliasReader* set_anti_alias(TeraAliasReader* reader);
  // A new generator configuration with copies of the texts; generic unless
  // `type` is "scripting". 0.
  int set_alias_gen(const char* type, const char* name, const char* options,
                    const char* configure_cmd, const char* generate_cmd);
  // -2 for null; a field without a method takes it (0); else -1 for another
  // magic code or what the own method's reconfigure answers.
  int reconfigure(DastBaseMethod* method);
  // 1 when a method was deleted, else 0.
  int delete_method();
  int print(ZodReporter* rep) const;

  // ---- info maps ----
  // Without a map: takes `map` (one reference), sets FIELD_FOREIGN_INTERVAL,
  // 1. With one: chains the two, 0 (-1 when chaining fails).
  int expand_intervals(DastInfoMap* map);
  // -1 when the field has a map; else takes `map` (one reference), 0.
  int add_foreign_interval(DastInfoMap* map);

  // ---- lifecycle ----
  // Back to the configured state; 0.
  int clean();

  // ---- field section and method files ----
  int save(ZodFile* file) const;
  // 0, or a negative code (reported) for a bad section.
  int read(ZodFile* file);
  // "<dir>/<name>.tera" owned by `at`; null for a null directory or when the
  // name cannot be a file name (see dast_path_component_ok).
  char* get_tera_name(const char* dir, ZodAttach* at) const;
  int make_method(const char* dir, int option, ZodReporter* rep);
  int load_method(const char* file_name, int mode, ZodReporter* rep);
  int dump_method(const char* file_name, ZodReporter* rep) const;
  // The information lines of the memory report; 0.
  int print_information(ZodFile* file) const;
  // The distinct values of an advanced field with a strings file; 0.
  int dump_tera_file(FieldWriter* writer);

  // ---- build: value entry, statistics, termination (dast_base_field_build.cpp) ----
  typedef DastBaseEntryStats::Field EntryField;
  typedef DastBaseStats::Field StatsField;
  // 1 when an entry was entered, 0 when the record continues the current
  // entry, -1 on failure. `text` is split in place.
  int enter(EntryField* field, char* text, Large record_id, FieldWriter* writer, int force);
  int enter_basic(Large entry_id, int n, char** values, EntryField* field, FieldWriter* writer);
  int enter_advanced(Large entry_id, int n, char** values, EntryField* field);
  static int add_contrib_abstr(EntryField* field, DastInterval* interval);
  static int prepare_interval(EntryField* field);
  int compile_stats(EntryField* field, StatsField* stats, Large num_records, const char* base_name,
                    const char* cache_dir, ZodReporter* rep);
  int prepare_advanced_features(EntryField* field, StatsField* stats, Large num_records);
  int prepare_string_storage(StatsField* stats);
  int prepare_numeric_storage(ZodBSInterface* values, Large num_entries, Huge max_numeric);
  int prepare_partials(ZodBSInterface* values, ZodBSInterface* partials);
  int disable_partials(EntryField* field, ZodBSInterface* partials);
  int make_frequent_entry(EntryField* field, const char* value, int force, ZodReporter* rep);
  int terminate(EntryField* field, Large num_records, FieldWriter* writer, ZodReporter* rep);
  int terminate_advanced(EntryField* field, ZodReporter* rep);
  int terminate_order(const DastBaseField* other) const;

  // ---- build: aliases (dast_base_field_alias.cpp) ----
  AliasSet* generate_aliases(ZodBSInterface* values, DastAliasGenerator* generator,
                             ZodReporter* rep);
  int add_alias(EntryField* field, const char* from, const char* to, int penalty);
  int global_alias_worker(EntryField* field, TeraAliasReader* reader, int is_anti_alias);
  int finish_aliases(EntryField* field);

  // ---- lookups by string, limits and id mappings (dast_base_field_lookup.cpp) ----
  // (declared by their builder)

  // ---- sort keys and comparison (dast_base_field_sort.cpp) ----
  // (declared by their builder)

  // ---- instant-update hooks (dast_base_field_instant.cpp) ----
  // (declared by their builder)

  // ---- answers of the field itself ----
  Large get_num_entry_ids() const override;
  Large get_num_base_ids() const override { return numBaseIDs; }
  Large get_all_base_ids() const override;
  const TeraMap* get_method_map() const override;
  const char* get_method_name() const override;
  bool is_alias_cand(Large base_id) const override;
  const char* get_name() const override { return fieldName; }
  int get_type() const override { return fieldType; }
  bool has_array_reeval() const override;
  bool has_intervals() const override;
  bool has_data_loaded() const override;
  bool is_basic() const override { return (fieldType & FIELD_BASIC) != 0; }
  bool has_in_index_storage() const override { return (fieldType & FIELD_IN_INDEX) != 0; }
  int is_numeric() const override;
  int get_cand_record_offset(const TeraCand*) const override { return 0; }
  bool is_parallelizable() const override;
  bool has_global_aliases() const override;
  TeraAliasList get_global_aliases(Large base_id) const override;
  int can_sort() const override;
  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                    int num_usable, Large* from, Large* to, int no_artificial) const override;
  const char* get_string_by_baseid(Large base_id, ZodAttach* at) const override;
  int compare_collation(const char* s1, const char* s2, int prefix) const override;

  // The base ids of one entry and their count: in the caller's buffer
  // `usable` of `num_usable` places when they fit, else in an array of `at`.
  // Without generated aliases when `no_artificial` is set.
  VInt get_base_ids_by_entry_id(Large entry_id, Large** base_ids, ZodAttach* at,
                                Large* usable, int num_usable, int no_artificial) const;
  DastBaseMethod* get_method() const { return baseMethod; }
  DastInfoMap* get_info_map() const { return infoMap; }

private:
  bool nameOwned = false;       // fieldName is ours to free
  bool collationOwned = false;  // collationName is ours to free

  void free_texts();
  int read_section(ZodFile* file);
  int read_parts(ZodFile* file, int flags);
};

// Whether `name` may be joined into a path as one file name: not empty, at
// most 255 bytes, without '/', without "..", without control characters.
bool dast_path_component_ok(const char* name);

#endif
