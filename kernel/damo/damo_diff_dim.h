// Diffs of the tables of a table completion, with cascading deletions: a
// deleted master or slave entry deletes every relation entry that refers to
// it.
//
// DamoDimensionDiff is the diff of the master or the slave table. Every
// deletion line also records a relation deletion pattern: "*" in every
// relation id column but the join column, which holds the deleted key.
// `add_cascading_deletions` writes the patterns as relation difference lines
// (only id columns filled) into a cascading deletion file.
//
// DamoRelationDiff is the diff of the relation table. It reads cascading
// deletion files like any difference file and turns each wildcard line
// (a deletion with "*" in an id column) into deletions of the relation
// entries with that master or slave key: those added by earlier lines of the
// same job (through its wildcard index) and those of the served multi-table
// base. What it deletes can go to a debug file.
//
// Relation record layout: relation column c is base field
// c + numMasterFields - 1; the master key is relation column
// `masterJoinField`, the slave key column `slaveJoinField` (the last).
//
// Ownership: patterns, the index and rows fetched from the base belong to
// the job; the job holds one reference on the main base until destroyed.
// Threads: one caller at a time; the main base is only read.
#ifndef DAMO_DIFF_DIM_H
#define DAMO_DIFF_DIM_H

#include "kernel/damo/damo_diff.h"
#include "kernel/zod/zod_avl.h"

class DastBase;
class ZodFile;

class DamoDimensionDiff : public DamoDiff {
public:
  enum Table { MASTER = 0, SLAVE = 1 };
  // Widest cascading deletion line.
  static constexpr int MAX_RELATION_FIELDS = 65;

  struct DeletionEntry {
    char** relKeys;  // numRelationFields texts, null where nothing is written
    DeletionEntry* nextDel;
  };

  ZodAttach memAt;
  int* idFields;  // id columns of the relation table
  int numIds;
  int joinField;
  Table tableName;
  DeletionEntry* deletionsSet;  // newest first
  int numRelationFields;

  DamoDimensionDiff(const int* id_cols, int num_ids, int num_fields, int purge, int implicit_delete);
  ~DamoDimensionDiff() override;

  // Throws ZodException for a relation width outside 1..65 or an id column
  // outside it. 0.
  int init(const char* table_name, int num_relation_fields, const int* id_fields, int num_id_fields);
  // Records the pattern of a deletion line, then collects the line. Throws
  // for a deletion before `init`.
  void process_diff(DiffStructure* diff, ZodReporter* rep) override;

  void cascade_deletion(char** words);
  void cascade_master_deletions(const char* key);
  void cascade_slave_deletions(const char* key);
  // Writes the patterns, newest first, and forgets them: their number; 0
  // without patterns (no file made); -1 when the file cannot be created or
  // written, the patterns kept for another try.
  int add_cascading_deletions(const char* cascading_file);
  int write_cascading_deletion(DeletionEntry* deletion, ZodFile* out_file);

private:
  ZodMark* patternMark;  // patterns are allocated after it
  int numPatterns;

  void add_pattern(const char* key, int column);
};

// The relation entries added by the lines of one job, by master and by
// slave key text.
class WildcardDeletions {
public:
  struct KeySet {
    DifKey** difKeys;
    int numKeys;
    int keySize;

    void add_key(DifKey* key, ZodAttach* at);
    void remove_key(DifKey* key);
  };

  ZodAttach memAt;
  int masterJoinField;
  int slaveJoinField;  // -1 without a slave table
  StrAvlTree<KeySet*> masterTree;
  StrAvlTree<KeySet*> slaveTree;

  WildcardDeletions(int master_join_field, int slave_join_field);

  // `entries` are a line's fields (after a leading "<del>").
  void add_entry(char** entries, DifKey* key);
  void delete_entry(char** entries, DifKey* key);
  // Take the key set of a line's master (else slave) key out of its tree:
  // the number of keys, *keys set to them (null for none).
  int get_keys(char** entries, DifKey*** keys);
  int get_master_keys(const char* master_key, DifKey*** keys);
  int get_slave_keys(const char* slave_key, DifKey*** keys);

private:
  static int take(StrAvlTree<KeySet*>* tree, const char* text, DifKey*** keys);
  KeySet* set_of(StrAvlTree<KeySet*>* tree, const char* text);
};

class DamoRelationDiff : public DamoDiff {
public:
  ZodAttach memAt;
  int* idFields;
  int numIds;
  WildcardDeletions* wildcardDels;
  int masterJoinField;
  int slaveJoinField;
  int numMasterFields;
  int numRelationFields;
  DastBase* mainBase;
  AVLMap<char**> cascadeDeletes;
  char* debugFile;
  ZodFile* debugFileHandle;

  DamoRelationDiff(const int* id_cols, int num_ids, int num_fields, int purge, int implicit_delete);
  ~DamoRelationDiff() override;

  // `main_base` may be null: no entries of a base are deleted then. Throws
  // ZodException for join columns outside the relation record. 0.
  int init(DastBase* main_base, int master_join_idx, int slave_join_idx, int num_master,
           int num_relation);
  void set_debug_file(const char* debug_file);
  void close_debug_file();

  void process_diff(DiffStructure* diff, ZodReporter* rep) override;
  bool is_wildcard_diff(DiffStructure* diff) const;
  void update_entry(DiffStructure* diff, DifKey* key);
  void process_incremental_cascade(DiffStructure* diff, ZodReporter* rep);
  void cascade_master_deletions(DiffStructure* diff, ZodReporter* rep);
  void cascade_slave_deletions(DiffStructure* diff, ZodReporter* rep);
  int cascade_deletion(char** entry);
  void create_debug_writer_if_necessary(ZodReporter* rep);
  void write_debug_info(int num_records, char*** records, ZodReporter* rep);

private:
  void cascade_from_base(int column, const char* key, ZodReporter* rep);
};

#endif
