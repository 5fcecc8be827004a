// DastBase: a record base, the compiled form of a table of records: up to 64
// text fields (`DastBaseField`), each with its own field method, up to 64
// multi-field detectors, optional abstractions (record intervals over groups
// of fields), primary and secondary ID fields and the names and settings
// that tie the base to its files. A base is declared from field names,
// configured (dast_base_config.cpp), built or read from its base file
// (section "BASE6", dast_base_file.cpp) and then served.
//
// Ownership: the base owns its fields, detectors, abstraction intervals,
// ID-field arrays and texts (`memAt`), the views in its abstraction cache
// (one reference each) and one reference of the master interval map. A base
// is reference counted (`DastBaseRecall`): made with one reference, deleted
// by the last `destroy`.
//
// Threads: declared, configured, built and read by one thread. Once built
// or read, any number of threads may call its const accessors; the
// reference count is atomic. `make_abstract_copy` fills a cache without a
// lock: request views while no other thread uses the same base's cache.
//
// Instant updates (dast_base_instant.cpp): a served base attaches a shared
// file map ("<name>#<k>.zds") that every process serving it maps. Writers
// (diffs, publications, the first attachment) take an exclusive lock on
// chunk 0, so one writer per base works at a time across processes and
// threads. Readers see whole diffs through published snapshots; fetching,
// activating and dropping snapshots changes process-local state (the cache,
// the applied sign, the parts' limits), so the threads of one process take
// turns per base, one command at a time.
#ifndef DAST_BASE_H
#define DAST_BASE_H

#include <sys/types.h>

#include <atomic>
#include <mutex>

#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class ZodFile;
class ZodFileMapMem;
class ZodReporter;
class TeraAliasReader;
class DastBaseField;
class DastBaseMethod;
class DastDetector;
class DastDetectorInterface;
class DastInfoMap;
class DastInstantBaseExt;
class DastInterval;
class DastBaseStats;
class DastBaseEntryStats;
class FieldWriter;
class RecordIterator;
class SortBucketIterator;
class SlaveTableIterator;
class AvlBaseSet;
template <class V>
class AVLMap;

// The shared snapshot item "SNAPB": the sign of the last publication, then
// two buffers of `snapLen` words; publication n writes buffer n & 1 and then
// stores n as the sign.
struct SnapshotSharedItem : public SharedItem {
  Large snapSign;  // 0 before the first publication

  static Large magic();
  static Large byte_size(Large snap_len) { return 12 + 8 * snap_len; }
  // The first word of buffer `half` (0 or 1).
  volatile Large* buffer(Large half, Large snap_len) volatile {
    return &snapSign + 1 + half * snap_len;
  }
};

static_assert(sizeof(SnapshotSharedItem) == 12, "snapshot item layout");

// A base's snapshots in this process.
struct SnapshotMan {
  volatile SnapshotSharedItem* snapShare = nullptr;  // in the file map
  Snapshot* snapCache = nullptr;  // the newest fetched; one reference is the base's
  Large snapLen = 0;              // words of one snapshot of the base
  // Sign of the snapshot the parts follow: 0 right after attaching,
  // 0xFFFFFFFF after a release or once that snapshot was freed.
  Large snapSignApplied = 0;
};

class DastBase : public DastBaseRecall, public virtual ZodWrap {
public:
  // Units of 4 bytes in chunk 0 of a new instant file map.
  static constexpr Large INSTANT_MAP_SIZE = 1u << 26;

  // Detector types of `assign_detector`.
  enum DetectorType {
    INDEX = 1,   // a field detector over the strings files of its fields
    REGEXP = 2,
    GEO = 3,
  };

  char* configString;            // set after a read
  char* configHash;              // MD5 of configString, 32 upper-case hex digits
  ZodAttach memAt;               // owner of every name, array and string copy
  int optionFlags;               // BaseFeatures
  int isMapped;
  char* versionString;
  char* baseName;
  char* fileName;
  char* accessDir;
  char* sessionConfig;
  char* stringEncoding;
  int* primIndexFields;
  int numPrimIndexFields;
  int* secIndexFields;
  int numSecIndexFields;
  int preSort;
  int sortLevel;
  Large numRecords;              // one more than the records entered
  int numFields;
  DastBaseField** fieldComp;
  int numDetectors;
  DastDetector* detectorArray[DAST_MAX_DETECTORS];
  Mask detectorFieldMask;
  Mask masterIntMask;
  DastInfoMap* masterInterval;
  DastInterval** abstractionLevel;
  Mask* abstractionPattern;
  int numAbstractions;
  int numHierarchies;
  int* fieldToAbstr;
  int* fieldToHierarchy;
  AVLMap<DastBase*>* abstrBases;  // views by field mask, made on first use
  Huge toBlockId;
  char* countState;
  ZodFileMapMem* mapMem;
  DastInstantBaseExt* instBaseExt;
  SnapshotMan snapMan;
  bool instExtEnabled;
  bool instDelOnly;
  // Diffs this object applied since it last published (process-local): a
  // state that differs from the published one is then its own, not a torn
  // diff of another writer.
  int instUnpublished;
  // The writer lock: a descriptor of chunk 0 kept open by the process that
  // opened it (a forked child opens its own), flocked while held; threads of
  // one process take turns on the mutex. Depth counts nested holders.
  std::recursive_mutex instLockMutex;
  int instLockFd = -1;
  std::atomic<pid_t> instLockPid{0};
  int instLockDepth = 0;
  // Set while the lock has been held without a break since the state was
  // found equal to the published one (or published by this object): no
  // other writer can have changed it meanwhile.
  bool instKnownValid = false;

  // `num_fields` empty fields named from field_names[i] where not null. At
  // most 64 fields and 64 abstractions: larger counts are cut to 64.
  DastBase(int num_fields, const char* const* field_names, const char* session,
           const char* filename, const char* access_dir, const char* enc, int presort, int srt,
           const char* version, int num_abstr, int num_hierarchies);
  // A base without fields: it takes its fields from the file it reads.
  DastBase();
  // The base part of an abstraction view: texts and settings of `orig`,
  // `numFields` empty field slots, nothing else.
  explicit DastBase(const DastBase* orig);
  ~DastBase() override;

  // ---- storage type ----
  // The type word of a storage-type string; -1 with *explain set on failure.
  static int gen_storage_type(const char* option_string, const char** explain);

  // ---- lifecycle ----
  // Releases what was built or loaded; the fields and detectors stay, empty. 0.
  int clean();

  // ---- configuration (dast_base_config.cpp) ----
  int assign(const char* fieldname, const char* type, int partial_freq, const char* collation,
             const char* global_alias, const char* anti_alias, const char* alias_generator_type,
             const char* alias_generator_name, const char* alias_generator_options,
             const char* alias_generator_configure_cmd, const char* alias_generator_generate_cmd,
             int abstraction, ZodReporter* rep, int do_index_empty);
  // The base takes the readers over: they pass to the field, or are deleted
  // when the assignment fails.
  int assign_reader(const char* fieldname, const char* type, int partial_freq,
                    const char* collation, TeraAliasReader* global_alias,
                    TeraAliasReader* anti_alias, const char* alias_generator_type,
                    const char* alias_generator_name, const char* alias_generator_options,
                    const char* alias_generator_configure_cmd,
                    const char* alias_generator_generate_cmd, int abstraction, ZodReporter* rep,
                    int do_index_empty);
  int set_index_fields(const int* primary_fields, int num_primary_fields,
                       const int* secondary_fields, int num_secondary_fields);
  int configure_field(const char* fieldname, DastBaseMethod* method);
  int access(int field, DastBaseMethod* method);
  int reconfigure_field(int field, DastBaseMethod* primary);
  int configure_detector(int detector, DastDetectorInterface* impl);
  int reconfigure_detector(int detector, DastDetector* other);
  int reconfigure(const DastBase* other);
  // 0; -1 for a 65th detector or a field detector naming no field.
  int assign_detector(const char* name, int type, const char* extra_file, int num_fields,
                      const char* const* fields, Mask reeval_mask, const char* const* prefix,
                      const char* const* suffix, int no_field_data, const int* initials);
  int add_abstract(int index, int hierarchy, int num_fields, const char* const* fieldnames);
  int set_latelink_field(int field, int latelink);
  int set_implicit_delete(int flag);
  int set_session(const char* config);
  int set_base_name(const char* name);
  int set_filename(const char* name);
  int print(ZodReporter* rep) const;
  char* config_string(ZodAttach* at) const;

  // ---- saved form (dast_base_file.cpp) ----
  VInt save(ZodFile* file) const override;
  VInt read(ZodFile* file) override;

  // ---- build (dast_base_build.cpp: driver, presort, split) ----
  // 100 for "FULL", 60 for "PARTIAL" (any case), else 0.
  static int get_sort_level(const char* sort);
  bool has_interval_fields() const;
  int make(const char* filename, const char* sort_type, const char* copyname,
           const char* outfiles, const char* cache_dir, ZodReporter* rep);
  int make_sorted(const char* const* filenames, int num_files, const char* outfiles,
                  const char* cache_dir, ZodReporter* rep);
  int write_sorted(const char* copyname, RecordIterator* iter, ZodReporter* rep);
  int sort(const char* filename, const char* sort_type, const char* copyname, ZodReporter* rep);
  int split(const char* filename, const char* split_stem, int splits, ZodReporter* rep);

  // ---- multi-table build (dast_multi_table.cpp, dast_multi_table_order.cpp) ----
  // The build's configuration (dast_multi_table.h).
  struct JoinConfig;
  // Builds the base from a master record file (fields 0 to num_master - 1),
  // a relation file of num_relation columns (the master id, then fields
  // num_master to num_master + num_relation - 2, the last of them the slave
  // id field) and, with both a slave file and a slave id field, a slave file
  // whose columns after the slave id are the fields from slave_offset + 1
  // on. The base must be configured and empty. 0, or -1 after a report; the
  // base shows all its fields again either way.
  int make_multi_table(const char* master_id_field, int num_master, const char* relation_file,
                       int num_relation, const char* slave_id_field, const char* slave_file,
                       int slave_offset, const char* master_filename, const char* sort_type,
                       const char* outfiles, const char* cache_dir, ZodReporter* rep);
  // On the relation view: builds the relation fields and fills the master
  // runs. 0, or -1.
  int add_relation_table(JoinConfig* config, DastInterval* master_interval,
                         const char* relation_copy, const char* cache_dir, ZodReporter* rep);
  // The relation rows in record order (numRecords set); null after a report.
  SortBucketIterator* reorder_relation_table(JoinConfig* config, ZodAttach* iter_at,
                                             ZodFile* rel_input, int optimize_field,
                                             ZodReporter* rep);
  // The slave line of every record; null after a report.
  SlaveTableIterator* reorder_slave_table(JoinConfig* config, ZodAttach* iter_at, ZodFile* file,
                                          ZodReporter* rep);
  // Run k of `interval` = the records of master record k. 0, or -1.
  int collect_relation_intervals(SortBucketIterator* sort_iter, DastInterval* interval,
                                 JoinConfig* config);
  // On the slave view: builds the slave fields. 0, or -1.
  int make_slave(JoinConfig* config, const char* copyname, const char* outfiles,
                 const char* cache_dir, RecordIterator* iter, Large orig_num_records,
                 ZodReporter* rep);
  // On the master view: the master fields answer through `map`. 0.
  int expand_intervals(DastInfoMap* map, ZodReporter* rep);

  // ---- multi-table row lookups (dast_multi_table_lookup.cpp) ----
  // Fields are addressed by a table's first base field and width. Bad
  // offsets, widths or columns answer null, 0 and -1 respectively.
  // The row of the first record not in `deleted` (may be null) whose field
  // table_offset + id_idx holds key_str: table_width texts from `at`; null
  // when none.
  char** get_subentry_by_id(int id_idx, const char* key_str, int table_offset, int table_width,
                            const AvlBaseSet* deleted, ZodAttach* at, ZodReporter* rep);
  // Every record not in `deleted` (null: none deleted) whose field
  // idx_field holds key_value: ids into *rec_ids, rows of the table at
  // rel_offset into *lines (from `at`); their count, 0 with both null.
  int get_affected_relations(int idx_field, const char* key_value, int rel_offset, int rel_width,
                             char**** lines, Large** rec_ids, const AvlBaseSet* deleted,
                             ZodAttach* at, ZodReporter* rep);
  // The first record matching the relation line's id columns (id_idx,
  // num_ids of them, columns of `line` and of the table at rel_offset); 0
  // when none, -1 when a lookup fails.
  VInt get_unrolled_record_id(int rel_offset, const char* const* line, int num_ids,
                              const int* id_idx, ZodReporter* rep);

  // ---- build statistics and field compilation (dast_base_build_stats.cpp) ----
  // numRecords, or -1.
  VInt build_stats(RecordIterator* iter, DastBaseStats* stats, DastBaseEntryStats* entry_stats,
                   const char* cache_dir, ZodReporter* rep, VInt orig_num_records,
                   Mask ignore_fields);
  // Fields on build worker threads where their alias generators allow it.
  // 0, or -1 when a field failed (every other field is compiled still).
  int compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry_stats, Mask ignore_fields,
                    const char* cache_dir, ZodReporter* rep);
  Mask check_parallel_stats(Mask ignore_fields, ZodReporter* rep);
  int make_abstract_intervals(DastBaseEntryStats* entry_stats);
  int make_freq_alias(DastBaseEntryStats* stat, ZodReporter* rep);

  // ---- record entry (dast_base_enter.cpp) ----
  // 0, or -1 for a line of another field count, a failed field, or fewer or
  // more records than `numRecords` counts. With more than one build worker
  // thread the fields are entered on worker threads; the base is the same.
  int enter_records(DastBaseEntryStats* stats, FieldWriter* writer, RecordIterator* iter,
                    Mask ignore_fields, ZodReporter* rep);
  int enter_records_single(DastBaseEntryStats* entry_stats, FieldWriter* writer,
                           RecordIterator* iter, Mask ignore_fields, ZodReporter* rep);
  // `line` is split in place.
  int enter_record(DastBaseEntryStats* stats, Large record_id, char* line, FieldWriter* writer,
                   Mask ignore_fields);
  // Terminates the fields and closes their writers; -1 when a termination
  // or a strings file failed.
  int make_fields(FieldWriter* writer, DastBaseEntryStats* entry_stats, ZodReporter* rep,
                  Mask ignore_fields);

  // ---- field methods and detectors (dast_base_access.cpp) ----
  // Only fields with FIELD_INDEXED take part; fields and detectors are
  // addressed by index. An index out of range answers -1 everywhere.
  // The field's method made from its strings file: 0 for a field without
  // index; -2 when the method cannot serve as primary access (the field then
  // loses FIELD_INDEXED); otherwise what the make answers.
  int make_access(int field, ZodReporter* rep);
  // Every indexed field's method, then every detector. 0, or -1 at the
  // first failure (a method without primary access is only noted).
  int make_all_access(ZodReporter* rep);
  // The field's method file; 0 for a field without index.
  int dump_access(int field, const char* filename, ZodReporter* rep) const;
  // -1 with a warning when no indexed field or no detector has the name.
  int load_field_access(const char* name, const char* filename, int map, ZodReporter* rep);
  int load_detector_access(const char* name, const char* filename, int map, ZodReporter* rep);
  // The field's method deleted (1), 0 for a field without index or method.
  int del_access(int field);
  int make_detector(int idx, ZodReporter* rep);
  // Detectors are saved and loaded as objects of their own (ZodWrap).
  int load_detector(int idx, const char* filename, int map, ZodReporter* rep);
  int dump_detector(int idx, const char* filename, ZodReporter* rep) const;
  int del_detector(int idx);

  // ---- deletion sets (dast_base_delset.cpp) ----
  // A deletion-set file "<file_name>.bin" from a key file (one line per
  // deleted record: primary then secondary ID values, TAB-separated). 0; -1
  // without primary fields or when a file fails, -2 / -3 for an unknown
  // primary / secondary field name.
  int compile_delset(const char* file_name, int num_primary, const char* const* id_fields,
                     int num_sec, const char* const* sec_ids, ZodReporter* rep);
  // The records matching one key line (ids ascending, in `at`); 0 when none,
  // -1 when a field cannot look up or an index is out of range.
  int get_record_ids(const char* const* id_strings, int num_primary, const int* primary_fields,
                     int num_sec, const int* sec_fields, Large** del_record_ids, ZodAttach* at,
                     ZodReporter* rep);
  int get_records_by_id(int id_field, const char* id_value, Large** records, ZodAttach* at,
                        ZodReporter* rep);
  // The records whose ID fields match a full record's values (`id_strs`
  // indexed by field); 0 when none, -1 when a lookup fails.
  int get_del_ids(const char* const* id_strs, Large** infos, ZodAttach* at, ZodReporter* rep);
  // A deletion set as a list of single ids in `at`; null (reported) for a
  // file that cannot be opened or does not hold a sound set.
  DastInfoList* load_delset(const char* file_name, ZodAttach* at) override;
  // The instant extension's deletion set; null without instant updates.
  DastInfoList* make_instant_delset(ZodAttach* at) override;

  // ---- recall interface answered by the base ----
  Mask get_abstraction() const override { return 0; }
  Mask get_all_abstraction() const override;
  const char* get_base_name() const override { return baseName; }
  const char* get_encoding() const override { return stringEncoding; }
  int get_num_abstractions() const override { return numAbstractions; }
  int get_num_detectors() const override { return numDetectors; }
  int get_num_fields() const override { return numFields; }
  int get_num_hierarchies() const override { return numHierarchies; }
  Large get_num_orig_records() const override { return numRecords; }
  Large get_num_records() const override;
  int is_utf() const override;
  int get_record_ranges(int num_parts, Large* part_offsets) const override;
  Mask get_detector_mask() const override { return detectorFieldMask; }
  // The field mask of detector i; 0 out of range.
  Mask get_detector_mask(int i) const;
  int get_field_index(const char* name) const override;
  VInt get_field_num_unique(int i) const override;
  int get_field_type(int i) const override;
  // The pattern of abstraction i; 0 out of range.
  Mask get_abstraction(int i) const override;
  DastContextMap* get_context_map() const override { return nullptr; }
  DastBaseFieldRecall* get_field(int i) const override;
  DastBaseRecall* make_abstract_copy(Mask fields) override;
  Huge get_to_block_id() const override { return toBlockId; }
  bool has_instant_loaded() const override { return instBaseExt != nullptr; }
  bool get_instant_enabled() const override { return instExtEnabled; }

  // ---- instant updates (dast_base_instant.cpp) ----
  // Attaches the base to the file map `filename` (created when missing),
  // creating or attaching the shared items of the base, its fields and
  // detectors, and enables instant reading. `del_only`: only deletions of
  // the base's own records (an incremental base). A repeated call only
  // enables again. 0; negative on failure, after which nothing stays
  // attached and a later call tries again. Chunk files that cannot be
  // opened or mapped throw ZodException.
  int load_instant_extension(const char* filename, bool del_only);
  // The process-local extension objects of the base, fields and detectors
  // on `mem` (both numbers unused). 0; -1 when one of them cannot be made
  // (its items would be missing from the chain).
  int instant_extend(ZodFileMapMem* mem, Large unused1, Large unused2) override;
  // Creates the shared items of a new map and publishes the first snapshot
  // (sign 1). 0, or -1 (reported) at the first part the map cannot hold:
  // nothing is published then and the chain stays unfinished.
  int instant_ext_create() override;
  // Attaches the items of an existing map. 0 or -1.
  int instant_ext_load() override;
  // Instant reading of the base, its fields and detectors. 0; -1 when
  // enabling without an extension or a part refuses.
  int set_instant_enabled(bool value) override;
  // Snapshot composites: the base extension, then (unless deletions only)
  // every field, then every detector.
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  // Hides the instant records below `record_id` in every field and detector. 0.
  int set_from_limit(Large record_id) override;
  bool is_instant_new() const override;
  void clear_instant_new() override;
  bool is_instant_active() const override { return instBaseExt != nullptr; }
  bool is_instant_valid() const override;
  // Snapshots published in the map; an extension that keeps no shared
  // snapshot item hands out its own. Without an extension the base has none
  // to give and counts a snapshot it is handed on the snapshot itself.
  Snapshot* get_instant_snapshot() override;
  Snapshot* incr_instant_snapshot_ref_count(Snapshot* snapshot) override;
  int decr_instant_snapshot_ref_count(Snapshot* snapshot) override;
  int apply_instant_range(Snapshot* snapshot, Huge block_id) override;
  // Also switches the base's extension on or off for its readers.
  int activate_instant_snapshot(bool enabled, Snapshot* snapshot, Huge to_block) override;
  int set_open_snapshot_environment() override;
  int create_and_publish_snapshot() override;
  // Publishes the words of `snapshot` under the next sign. Requires: the
  // caller holds the writer lock.
  void write_snapshot(const Snapshot* snapshot);
  int apply_instant_diff(const char* const* field_strs, Huge block_id, ZodReporter* rep) override;
  int apply_instant_diff_snapshotted(const char* const* field_strs, Huge block_id,
                                     ZodReporter* rep) override;
  int transfer_instant_records(DastBaseRecall* other, Huge block_id, ZodReporter* rep) override;
  // The writer lock held over several diffs and their publication (a
  // block of lines); the calls above then take it without waiting. Nested
  // holders count. 0; -1 without a map or when chunk 0 cannot be opened.
  int lock_instant_writer();
  void unlock_instant_writer();
  // The info map of field i; none outside the fields (a view answers its own
  // map from base records to view records for a negative index).
  virtual DastInfoMap* get_info_map(int i) const;

  // ---- record operations (dast_base_recall_ops.cpp) ----
  // For every field i: desc_content[i] the record's stored string (owned by
  // `at`, null without content) and desc_len[i] its length in bytes (left as
  // it was without content). The number of fields; -1 for a record outside
  // the base.
  int get_line(Large record_id, int* desc_len, const char** desc_content, ZodAttach* at) const;
  int get_single_field(int field, Large record_id, const char** desc_content,
                       ZodAttach* at) const override;
  // The entry ids of the field's value `str` into *infos (pointing into the
  // field's map or into `at`); their number, 0 for a field outside the base,
  // a null or empty string, or a value the field does not hold.
  VInt get_exact(int field, const char* str, const Large** infos, ZodAttach* at,
                 ZodReporter* rep) const;
  // The field's re-evaluation query of `query` (the caller's); null outside
  // the fields or without a method.
  TeraQuery* eval_field(int field, const char* query, DastOptions::Call mode, int force_exact,
                        ZodReporter* rep) const;
  int count_context(int field, TeraResult* result, DastInfoListCache* context,
                    DastOptions::Call field_mode, int group, int disable_blank, int dedup_aliases,
                    int group_equidistant, int collapse, int enforce_groups, int remove_empty,
                    const char* limit, int rel_op, int rel_field_id,
                    ZodReporter* rep) const override;
  int dedup_context(int field, TeraResult* result, DastInfoListCache* context) const override;
  int widen_context(int field, TeraResult* result, DastInfoListCache* context, int unroll,
                    ZodReporter* rep) const override;
  int cross_count(int num, const int* fields, const char* const* limits, TeraResult** results,
                  DastInfoListCache* context, const int* reverse, int no_blank) const override;
  // The record intervals of a field mask (the caller deletes them): a copy
  // of the stored level of exactly that pattern, else the union of stored
  // levels and interval fields that compose the mask; null when they cannot.
  DastInterval* get_abstr_interval(Mask fields) const;
  DastInfoList* abstract_context(const DastInfoList* context, ZodAttach* at) const override;
  DastInfoList* unabstract_context(const DastInfoList* context, ZodAttach* at) const override;
  int abstract_result(TeraScanGraph* graph) const override;
  int unabstract_result(TeraScanGraph* graph) const override;
  Huge get_instant_memory_usage() const override;
  Huge get_instant_free_memory() const override;

  // detection (dast_base_detect.cpp)
  TeraScanGraph* field_detect(int field, const char* query, DastOptions::Call mode,
                              ZodReporter* rep) const override;
  TeraScanGraph* detector_detect(const char* query, Mask search_fields, DastOptions::Call mode,
                                 Mask* initial_fields, ZodReporter* rep) const override;
  TeraScanGraph* single_detect(int field, const char* query, DastOptions::Call mode,
                               ZodReporter* rep) const override;
  // One detector; the main-plus-incremental view calls it per side.
  TeraScanGraph* detector_resolve(int det_id, const char* query, Mask search_fields,
                                  DastOptions::Call mode, Mask* initial_fields,
                                  ZodReporter* rep) const;

  // ---- further accessors ----
  DastBaseField* get_base_field(int i) const;
  const char* get_field_name(int i) const;
  DastBaseMethod* get_method(int i) const;
  DastDetector* get_detector(int i) const;
  int get_detector_index(const char* name) const;
  const char* get_field_string(int i, Large base_id, ZodAttach* at) const;
  // The strings file of a field with FIELD_STRINGS_FILE; "" otherwise; null
  // out of range or when the field name cannot name a file.
  char* get_field_tera_name(int i, ZodAttach* at) const;
  // "<accessDir>/<detector name>.det.bin"; null out of range or when the
  // detector's name cannot name a file.
  char* get_detector_bin_name(int i, ZodAttach* at) const;
  int compare_collation(int i, const char* s1, const char* s2) const;
  int get_latelink_field(int i) const;
  int has_implicit_delete() const { return optionFlags & HAS_IMPLICIT_DELETE; }
  int get_preSort() const { return preSort; }
  int get_sort() const { return sortLevel; }
  const char* get_session_config() const { return sessionConfig; }
  const char* get_version_string() const { return versionString; }

protected:
  // ---- instant updates (dast_base_instant.cpp) ----
  // Attachment under the writer lock; negative on failure.
  int attach_instant_locked(bool del_only);
  // Deletes the extension objects of the base, fields and detectors and the
  // map; instant reading off.
  void drop_instant_extension();
  // The diff and the publication without taking the writer lock.
  int apply_diff_locked(const char* const* field_strs, Huge block_id, ZodReporter* rep);
  int publish_locked();
  // The published words in `out` (snapLen of them): a copy taken between
  // two equal reads of the sign. The sign.
  Large copy_published(Large* out) const;
  // The state is the published one, or differs only by this object's own
  // unpublished diffs.
  bool writable_state();
  void free_snapshot(Snapshot* snapshot);

  void init_empty();
  void make_fields(int num_fields, const char* const* field_names);
  void drop_abstractions();
  void drop_fields_and_detectors();
  int read_body(ZodFile* file);
  int read_fields(ZodFile* file);
  int read_detectors(ZodFile* file);
  int read_abstractions(ZodFile* file);
  int read_index_fields(ZodFile* file);
};

#endif
