// DamoTableCompleter: prepares the master, relation and optional slave table
// of a multi-table base build. The dimension tables (master, slave) are read
// into trees keyed by their key column, the relation table is streamed or
// read into a tree keyed by its relation-key columns, and every table gets a
// completed copy "<input>.comp" in which each relation line has a master
// (and slave) line to join with and the dimension lines follow the join type.
// With a main base (the base built from earlier deliveries) dimension lines
// inherit the stored values and missing partners come from the base; the
// deletion files of the delivery are applied before the run and the records
// to replace or remove are written as a deletion set after it.
//
// Ownership: every TableEntry and RelationKey, with its strings, lives in
// `conMem` and dies with the completer; the trees only point into it. The
// output names and copied configuration live in `memAt`. The completer holds
// one reference of the main base and gives it back on destruction.
// Configuration errors (a column count outside 1 .. MAX_COLUMNS, a key
// column outside its table, a null path) throw ZodException at construction.
// Threads: one caller drives a completer; nothing is locked.
#ifndef DAMO_COMPLETE_H
#define DAMO_COMPLETE_H

#include <cstdio>
#include <functional>

#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"

class DamoInput;
class DastBase;
class DeletionHelper;
class ZodReporter;

class DamoTableCompleter {
public:
  // Which dimension entries without a relation line reach the outputs: bit 1
  // keeps masters, bit 2 keeps slaves.
  enum JoinType { INNER = 0, LEFT = 1, RIGHT = 2, FULL = 3 };
  // Columns of one table: the readers' field arrays hold this many.
  static constexpr int MAX_COLUMNS = 256;
  // The one-byte column map addresses slots 1 .. 255; slot 0 is "". A line
  // with more non-empty columns stays dense.
  static constexpr int MAX_SPARSE_FILLED = 254;

  // One line of a table, allocated from `conMem`.
  class TableEntry {
  public:
    const char* fileName;
    VInt lineNum;
    const char** entryArr;        // dense: all columns; sparse: "" then the non-empty ones
    unsigned char* fieldToEntry;  // sparse form: slot of each column; null when dense
    bool hasMatch;

    // An entry over `n` fields (null fields count as empty), its strings
    // copied into one block. Strings too large for a container block go to
    // `big` instead. Requires: 0 < n <= MAX_COLUMNS.
    static TableEntry* make_line(const char* file_name, VInt line_num, int n,
                                 const char* const* fields, ZodContainer* con, ZodAttach* big);
    // True when n columns with `empty` of them empty take the sparse form.
    static bool is_sparse(int n, int empty);

    const char* get_filename() const { return fileName; }
    VInt get_line_number() const { return lineNum; }
    const char* get_entry(int i) const {
      return fieldToEntry ? entryArr[fieldToEntry[i]] : entryArr[i];
    }
    void make_match() { hasMatch = true; }
    bool has_match() const { return hasMatch; }
    // The first n columns joined by `sep`, owned by `at`.
    char* join_entries(int n, char sep, ZodAttach* at) const;
  };

  // The relation-key columns of one relation entry, allocated from `conMem`.
  class RelationKey {
  public:
    int numKeys;
    const char** keyStrings;

    // key string i = column ids[i] of `entry`.
    static RelationKey* make_key(const TableEntry* entry, int n, const int* ids,
                                 ZodContainer* con);
    // A null key first, fewer keys first, then strcmp pair by pair with a
    // null string first.
    static int compare(const RelationKey* k1, const RelationKey* k2);
  };

  // Deletion keys of one table: key text (owned by a scratch owner) to the
  // line that named it, in strcmp order.
  typedef AVLTree<const char*, VInt> KeyMap;

  ZodAttach memAt;
  ZodContainer conMem;
  DamoInput* masterInput;
  DamoInput* relationInput;
  DamoInput* slaveInput;
  ZodBigTree<TableEntry*> masterTree;
  std::function<int(RelationKey*, RelationKey*)> cmpFunc;
  BTree<RelationKey*, TableEntry*> relationTree;
  ZodBigTree<TableEntry*> slaveTree;
  int masterMasterIdx;
  int masterRelationIdx;
  int slaveRelationIdx;   // -1 without a slave table
  int slaveSlaveIdx;      // -1 without a slave table
  int* relationIDs;
  int numRelationIDs;
  int numMaster, numRelation, numSlave;
  char* masterOutput;
  char* relationOutput;
  char* slaveOutput;      // null without a slave table
  JoinType joinType;
  const char* outerJoinID;
  DastBase* mainBase;
  AvlIntSet masterDelSet, slaveDelSet, explicitDeletes, implicitDeletes;
  int consolidateRelation;
  int warnLimit;

  // `slave_input` null or empty: no slave table. `join_type` null: inner;
  // an unknown name leaves inner. `num_relation_ids` 0: the master key column
  // (and the slave key column with a slave reader) form the relation key.
  // `outer_join_id` null or empty: "<unknown>". Throws ZodException for a
  // null master or relation path, a column count outside 1 .. MAX_COLUMNS,
  // or a key column outside its table.
  DamoTableCompleter(const char* master_input, const char* relation_input,
                     const char* slave_input, int master_master_idx, int master_relation_idx,
                     int slave_relation_idx, int slave_slave_idx, int num_master,
                     int num_relation, int num_slave, const char* join_type,
                     const int* relation_ids, int num_relation_ids, const char* outer_join_id,
                     int consolidate_relation);
  ~DamoTableCompleter();
  DamoTableCompleter(const DamoTableCompleter&) = delete;
  DamoTableCompleter& operator=(const DamoTableCompleter&) = delete;

  // 0, or -1 for a name other than inner, left_outer, right_outer and
  // full_outer (any case; null is inner), leaving the join type unchanged.
  int set_join_type(const char* type);
  // Takes one reference of `base`. Call at most once, before `run`. 0.
  int set_main_base(DastBase* base);
  // Whether the master key (and, with a slave table, the slave key) of
  // `line` (numRelation fields) is valid; warns when `print_warning`.
  bool check_relation_keys(const char* const* line, ZodReporter* rep, bool print_warning) const;
  // Reads a dimension table into `tree`; the number of valid lines.
  int read_dimension_table(ZodBigTree<TableEntry*>* tree, AvlIntSet* del_set, DamoInput* input,
                           int key_idx, int key_offset, ZodReporter* rep, int num_fields);
  // Reads the relation table into `relationTree`; the number of valid lines.
  // With a main base, the record a line replaces goes into `implicitDeletes`,
  // and so does an outer-join record of the master or slave of a line that
  // is new to the base: they now have a relation line.
  int read_relation_table(ZodReporter* rep);
  // Enters again the main base's relations that use dimension key `key`
  // (base field key_idx + key_offset), as caused by file `filename` line
  // `line_num`; their records go into `implicitDeletes`. 0; -1 without a
  // main base.
  int add_affected_relations(const char* filename, VInt line_num, int key_idx, int key_offset,
                             const char* key, ZodAttach* at, ZodReporter* rep);

  // ---- incremental deletions (damo_complete_delete.cpp); call before `run` ----
  // Applies the deletion files (each may be null): master and slave files
  // list one key per line, the relation file the relation-key columns of
  // one line per line. 0; -1 without a main base. Throws ZodException "File
  // not found" for a relation deletion file that cannot be opened.
  int delete_entries(const char* master_del_file, const char* relation_del_file,
                     const char* slave_del_file, ZodReporter* rep);
  // One dimension deletion file: the base records of each key go into
  // `del_set`, each key (copied into `at`) into `key_map`. The number of ids
  // added; 0 for a file that cannot be read; -1 without a main base.
  int delete_from_dimension_table(KeyMap* key_map, AvlIntSet* del_set, int idx, int offset,
                                  const char* del_file, ZodReporter* rep, ZodAttach* at);
  // The relation deletion file: the number of ids added to
  // `explicitDeletes`; -1 without a main base.
  int delete_from_relation_table(const char* del_file, ZodReporter* rep);
  // Writes the union of the four id sets as a deletion-set file (after
  // `run`). The number of ids; -1 without a main base or when the file
  // cannot be written.
  int dump_delset(const char* filename, ZodReporter* rep);

  // Completes the tables into the three ".comp" files. 0; -1 when no input
  // table exists, or (with a message naming it) when an output cannot be
  // opened, written or closed.
  int run(ZodReporter* rep);
  // Joins one relation entry with its partners (found, taken from the main
  // base or made up) and writes it to `output`. 1; -1 for a write failure.
  int process_relation(TableEntry* rel_entry, const char* master_key, const char* slave_key,
                       FILE* output, int* nrelation_warnings, ZodReporter* rep);

  // A key is valid when present, non-empty and without '|'.
  static bool is_valid_key(const char* key);

private:
  friend class DeletionHelper;

  // Counts one skipped line of a table: true when its own warning is to be
  // printed; prints the closing notice at the limit.
  bool count_skip(int* count, ZodReporter* rep) const;
  void report_skipped(int count, ZodReporter* rep) const;
  TableEntry* make_entry(const char* file_name, VInt line_num, int n, const char* const* fields);
  // The dimension entry of `key`, from the tree, the main base or made up.
  // `warning` is printed (file, line, key) under the shared count.
  TableEntry* find_partner(ZodBigTree<TableEntry*>* tree, const AvlIntSet* del_set,
                           const char* key, int key_idx, int key_offset, int width,
                           const TableEntry* rel_entry, const char* warning, int* warnings,
                           ZodReporter* rep);
  // The outer-join records of the main base that hold the master or slave
  // key of the relation line `fields` go into `implicitDeletes`.
  void drop_outer_records(const char* const* fields, ZodReporter* rep);
  void process_tree(FILE* output, ZodReporter* rep);
  void process_stream(FILE* output, ZodReporter* rep);
  // Writes the dimension entries of `tree` that are matched or kept; true
  // when an unmatched entry was written (with an artificial relation line).
  bool traverse(ZodBigTree<TableEntry*>* tree, int width, bool keep_unmatched, int key_col,
                const char** art_rel, FILE* rel_out, FILE* out, ZodReporter* rep);
  bool slave_table() const { return slaveRelationIdx >= 0; }
  // Whether a relation line is an artificial outer-join line (its master or
  // slave id is the outer-join id).
  bool is_outer_join_line(const char* const* fields) const {
    auto is_outer = [this](const char* id) { return id && strcmp(id, outerJoinID) == 0; };
    return is_outer(fields[masterRelationIdx]) || (slave_table() && is_outer(fields[slaveRelationIdx]));
  }
  // The next line of a table: true with its number, false at the end. A
  // line of the wrong width that error correction left alone ends the table
  // (the readers go no further), which is warned rather than passed over.
  static bool next_line(DamoInput* input, VInt* line_num, ZodReporter* rep);

  ZodAttach bigAt;  // entry strings larger than a container block
  // Keys whose outer-join records in the main base have been looked for.
  StrAvlTree<int> outerCheckedMasters, outerCheckedSlaves;
};

#endif
