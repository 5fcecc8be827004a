// Table completer: configuration, entries and keys, reading of the tables.
#include "kernel/damo/damo_complete.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "kernel/damo/damo_input.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr const char* kDefaultOuterJoinId = "<unknown>";
constexpr const char* kUndefinedKey = "%%%UNDEF%%%";
constexpr const char* kUnknownField = "<UNKNOWN>";
constexpr const char* kNoFurtherWarnings = "No further warnings will be printed for this table\n";

const char* printable_key(const char* key) { return key ? key : kUndefinedKey; }

void check_count(int n, const char* what) {
  if (n < 1 || n > DamoTableCompleter::MAX_COLUMNS)
    throw ZodException("Invalid column count in table completer", "%s table: %d columns", what, n);
}

void check_column(int idx, int n, const char* what) {
  if (idx < 0 || idx >= n)
    throw ZodException("Invalid key column in table completer", "%s: column %d of %d", what, idx,
                       n);
}

DamoInput* open_table(const char* path, int num_fields, const char* missing_format) {
  if (ZodFile::exists(path)) return DamoStandardInput(path, '\t', nullptr, num_fields);
  ZodReporter::ev_wprintf(ZodReporter::use_default(), missing_format, path);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- entries

bool DamoTableCompleter::TableEntry::is_sparse(int n, int empty) {
  return empty > 1 && empty >= n / 8 - 1 && n - empty <= MAX_SPARSE_FILLED;
}

DamoTableCompleter::TableEntry* DamoTableCompleter::TableEntry::make_line(
    const char* file_name, VInt line_num, int n, const char* const* fields, ZodContainer* con,
    ZodAttach* big) {
  int filled = 0;
  size_t bytes = 1;  // the shared "" of the sparse form
  for (int i = 0; i < n; i++) {
    if (fields[i] && *fields[i]) {
      filled++;
      bytes += strlen(fields[i]) + 1;
    }
  }
  bool sparse = is_sparse(n, n - filled);
  if (!sparse) bytes += (size_t)(n - filled);  // each empty column its own NUL
  int slots = sparse ? filled + 1 : n;

  auto* entry = static_cast<TableEntry*>(con->get(sizeof(TableEntry)));
  auto** arr = static_cast<const char**>(con->get((VInt)(sizeof(char*) * (size_t)slots)));
  auto* map = sparse ? static_cast<unsigned char*>(con->get(n)) : nullptr;
  // One piece per entry; a piece no container block can hold goes to `big`.
  auto* text = static_cast<char*>(con->get((VInt)bytes));
  if (!text) text = static_cast<char*>(big->alloc(bytes));
  if (!entry || !arr || (sparse && !map)) throw std::bad_alloc();

  char* p = text;
  auto put = [&p](const char* s) {
    const char* start = p;
    size_t len = s ? strlen(s) : 0;
    if (len) memcpy(p, s, len);
    p[len] = '\0';
    p += len + 1;
    return start;
  };
  if (sparse) {
    arr[0] = put("");
    int slot = 1;
    for (int i = 0; i < n; i++) {
      if (fields[i] && *fields[i]) {
        arr[slot] = put(fields[i]);
        map[i] = (unsigned char)slot++;
      } else {
        map[i] = 0;
      }
    }
  } else {
    for (int i = 0; i < n; i++) arr[i] = put(fields[i]);
  }
  return new (entry) TableEntry{file_name, line_num, arr, map, false};
}

char* DamoTableCompleter::TableEntry::join_entries(int n, char sep, ZodAttach* at) const {
  const char** cols = static_cast<const char**>(at->alloc(sizeof(char*) * (size_t)(n > 0 ? n : 1)));
  for (int i = 0; i < n; i++) cols[i] = get_entry(i);
  return strjoin(n, cols, sep, at);
}

DamoTableCompleter::RelationKey* DamoTableCompleter::RelationKey::make_key(
    const TableEntry* entry, int n, const int* ids, ZodContainer* con) {
  auto* key = static_cast<RelationKey*>(con->get(sizeof(RelationKey)));
  auto** strs = static_cast<const char**>(con->get((VInt)(sizeof(char*) * (size_t)n)));
  if (!key || !strs) throw std::bad_alloc();
  // The strings are the entry's own: both live in the same container.
  for (int i = 0; i < n; i++) strs[i] = entry->get_entry(ids[i]);
  return new (key) RelationKey{n, strs};
}

int DamoTableCompleter::RelationKey::compare(const RelationKey* k1, const RelationKey* k2) {
  if (!k1) return -1;
  if (!k2) return 1;
  if (k1->numKeys != k2->numKeys) return k1->numKeys < k2->numKeys ? -1 : 1;
  for (int i = 0; i < k1->numKeys; i++) {
    const char* s1 = k1->keyStrings[i];
    const char* s2 = k2->keyStrings[i];
    if (s1 == s2) continue;
    if (!s1) return -1;
    if (!s2) return 1;
    int c = strcmp(s1, s2);
    if (c) return c;
  }
  return 0;
}

// ---------------------------------------------------------------- configuration

DamoTableCompleter::DamoTableCompleter(const char* master_input, const char* relation_input,
                                       const char* slave_input, int master_master_idx,
                                       int master_relation_idx, int slave_relation_idx,
                                       int slave_slave_idx, int num_master, int num_relation,
                                       int num_slave, const char* join_type,
                                       const int* relation_ids, int num_relation_ids,
                                       const char* outer_join_id, int consolidate_relation)
    : conMem(100000),
      masterInput(nullptr),
      relationInput(nullptr),
      slaveInput(nullptr),
      cmpFunc([](RelationKey* a, RelationKey* b) { return RelationKey::compare(a, b); }),
      relationTree(&cmpFunc, nullptr),
      masterMasterIdx(master_master_idx),
      masterRelationIdx(master_relation_idx),
      slaveRelationIdx(-1),
      slaveSlaveIdx(-1),
      relationIDs(nullptr),
      numRelationIDs(0),
      numMaster(num_master),
      numRelation(num_relation),
      numSlave(num_slave),
      masterOutput(nullptr),
      relationOutput(nullptr),
      slaveOutput(nullptr),
      joinType(INNER),
      outerJoinID(kDefaultOuterJoinId),
      mainBase(nullptr),
      consolidateRelation(consolidate_relation),
      warnLimit(5) {
  // Every use of the columns below relies on these bounds.
  if (!master_input || !relation_input)
    throw ZodException("Missing table path in table completer", "%s",
                       master_input ? "relation table" : "master table");
  bool has_slave = slave_input && *slave_input;
  check_count(num_master, "master");
  check_count(num_relation, "relation");
  check_column(master_master_idx, num_master, "master key in master table");
  check_column(master_relation_idx, num_relation, "master key in relation table");
  if (has_slave) {
    check_count(num_slave, "slave");
    check_column(slave_relation_idx, num_relation, "slave key in relation table");
    check_column(slave_slave_idx, num_slave, "slave key in slave table");
  }
  if (num_relation_ids < 0 || num_relation_ids > MAX_COLUMNS ||
      (num_relation_ids > 0 && !relation_ids))
    throw ZodException("Invalid relation key in table completer", "%d columns", num_relation_ids);
  for (int i = 0; i < num_relation_ids; i++)
    check_column(relation_ids[i], num_relation, "relation key column");

  masterOutput = strjoin(master_input, "comp", '.', &memAt);
  relationOutput = strjoin(relation_input, "comp", '.', &memAt);
  if (outer_join_id && *outer_join_id) outerJoinID = memAt.attach(outer_join_id);

  // A reader that throws must not leak the ones made before it.
  try {
    masterInput = open_table(master_input, num_master, "Master input file '%s' does not exist\n");
    relationInput =
        open_table(relation_input, num_relation, "Relation input file '%s' does not exist\n");
    if (has_slave) {
      slaveRelationIdx = slave_relation_idx;
      slaveSlaveIdx = slave_slave_idx;
      slaveInput = open_table(slave_input, num_slave, "Slave input file '%s' does not exist\n");
      slaveOutput = strjoin(slave_input, "comp", '.', &memAt);
    }
  } catch (...) {
    delete masterInput;
    delete relationInput;
    throw;
  }
  set_join_type(join_type);

  if (num_relation_ids > 0) {
    numRelationIDs = num_relation_ids;
    relationIDs = static_cast<int*>(memAt.alloc(sizeof(int) * (size_t)num_relation_ids));
    memcpy(relationIDs, relation_ids, sizeof(int) * (size_t)num_relation_ids);
  } else {
    numRelationIDs = slaveInput ? 2 : 1;
    relationIDs = static_cast<int*>(memAt.alloc(sizeof(int) * 2));
    relationIDs[0] = masterRelationIdx;
    relationIDs[1] = slaveRelationIdx;
  }
}

DamoTableCompleter::~DamoTableCompleter() {
  delete masterInput;
  delete relationInput;
  delete slaveInput;
  if (mainBase) mainBase->destroy();
  // The trees only point into conMem; conMem and memAt free themselves.
}

int DamoTableCompleter::set_join_type(const char* type) {
  static const struct {
    const char* name;
    JoinType type;
  } kNames[] = {{"inner", INNER}, {"left_outer", LEFT}, {"right_outer", RIGHT},
                {"full_outer", FULL}};
  if (!type) {
    joinType = INNER;
    return 0;
  }
  for (const auto& n : kNames) {
    if (strcasecmp(type, n.name) == 0) {
      joinType = n.type;
      return 0;
    }
  }
  return -1;
}

int DamoTableCompleter::set_main_base(DastBase* base) {
  if (base) base->incr_ref_count();
  if (mainBase) mainBase->destroy();
  mainBase = base;
  return 0;
}

// ---------------------------------------------------------------- reading

bool DamoTableCompleter::is_valid_key(const char* key) {
  return key && *key && !strchr(key, '|');
}

bool DamoTableCompleter::check_relation_keys(const char* const* line, ZodReporter* rep,
                                             bool print_warning) const {
  const char* master = line[masterRelationIdx];
  if (!is_valid_key(master)) {
    if (print_warning)
      ZodReporter::ev_wprintf(rep, "Master key '%s' is not valid\n", printable_key(master));
    return false;
  }
  if (slave_table()) {
    const char* slave = line[slaveRelationIdx];
    if (!is_valid_key(slave)) {
      if (print_warning)
        ZodReporter::ev_wprintf(rep, "Slave key '%s' is not valid\n", printable_key(slave));
      return false;
    }
  }
  return true;
}

bool DamoTableCompleter::count_skip(int* count, ZodReporter* rep) const {
  bool print = *count < warnLimit;
  if (*count == warnLimit) ZodReporter::ev_wprintf(rep, "%s", kNoFurtherWarnings);
  ++*count;
  return print;
}

void DamoTableCompleter::report_skipped(int count, ZodReporter* rep) const {
  if (count > 0)
    ZodReporter::ev_wprintf(rep, "A total of %i line%s have been skipped for this table\n", count,
                            count == 1 ? "" : "s");
}

DamoTableCompleter::TableEntry* DamoTableCompleter::make_entry(const char* file_name,
                                                               VInt line_num, int n,
                                                               const char* const* fields) {
  return TableEntry::make_line(file_name, line_num, n, fields, &conMem, &bigAt);
}

bool DamoTableCompleter::next_line(DamoInput* input, VInt* line_num, ZodReporter* rep) {
  VInt r = input->read_line(line_num, 0);
  if (r == -2)
    ZodReporter::ev_wprintf(rep, "Line %ld of '%s' has %d fields instead of %d: table ends here\n",
                            (long)*line_num, input->get_source_name(),
                            input->get_error_num_fields(), input->get_num_fields());
  return r >= 0;
}

int DamoTableCompleter::read_dimension_table(ZodBigTree<TableEntry*>* tree, AvlIntSet* del_set,
                                             DamoInput* input, int key_idx, int key_offset,
                                             ZodReporter* rep, int num_fields) {
  static int force_unknown =
      ZodTracer::announce("TC_FORCE_UNKNOWN_REPLACEMENT", &force_unknown, __FILE__, __LINE__);
  const char* name = input->get_source_name();
  ZodAttach blank_at;
  TableEntry* blank = nullptr;
  if (force_unknown) {
    const char** empties = static_cast<const char**>(blank_at.calloc(sizeof(char*) * (size_t)num_fields));
    for (int i = 0; i < num_fields; i++) empties[i] = "";
    blank = new (blank_at.alloc(sizeof(TableEntry))) TableEntry{name, 0, empties, nullptr, false};
  }
  ZodReporter::pscale(rep, (Huge)input->get_size(), "");
  int valid = 0;
  int skipped = 0;
  VInt line_num = 0;
  ZodAttach line_at;
  while (next_line(input, &line_num, rep)) {
    line_at.release();
    const char** fields = nullptr;
    int n = input->get_fields(&fields, &line_at);
    if (n < num_fields) continue;  // the reader answers num_fields fields for every line
    n = num_fields;
    const char* key = fields[key_idx];
    if (!is_valid_key(key)) {
      if (count_skip(&skipped, rep))
        ZodReporter::ev_wprintf(rep, "Skipping line %ld. Key string '%s' is not valid\n",
                                (long)line_num, printable_key(key));
      continue;
    }
    // Previous version: the tree's, the main base's, or the blank line.
    const TableEntry* prev = nullptr;
    TableEntry** slot = tree->search(key);
    char** base_row = nullptr;
    if (slot) {
      prev = *slot;
    } else if (mainBase) {
      base_row = mainBase->get_subentry_by_id(key_idx, key, key_offset, n, del_set, &line_at, rep);
    }
    TableEntry base_entry{name, 0, const_cast<const char**>(base_row), nullptr, false};
    if (base_row) prev = &base_entry;
    if (!prev) prev = blank;

    bool differs = prev == nullptr;
    for (int j = 0; prev && j < n; j++) {
      if (!fields[j] || strcmp(fields[j], kUnknownField) == 0) {
        fields[j] = prev->get_entry(j);
      } else if (!differs && strcmp(fields[j], prev->get_entry(j)) != 0) {
        differs = true;
      }
    }
    valid++;
    if (differs) {
      *tree->insert(key) = make_entry(name, line_num, n, fields);
      if (mainBase) add_affected_relations(name, line_num, key_idx, key_offset, key, &line_at, rep);
      ZodReporter::ppset(rep, (Huge)valid, "");
    }
  }
  report_skipped(skipped, rep);
  return valid;
}

int DamoTableCompleter::read_relation_table(ZodReporter* rep) {
  DamoInput* input = relationInput;
  const char* name = input->get_source_name();
  ZodReporter::pscale(rep, (Huge)input->get_size(), "");
  int valid = 0;
  int skipped = 0;
  VInt line_num = 0;
  ZodAttach line_at;
  while (next_line(input, &line_num, rep)) {
    line_at.release();
    const char** fields = nullptr;
    int n = input->get_fields(&fields, &line_at);
    if (n < numRelation) continue;  // the reader answers numRelation fields for every line
    if (is_outer_join_line(fields)) continue;
    if (!check_relation_keys(fields, rep, skipped < warnLimit)) {
      if (count_skip(&skipped, rep))
        ZodReporter::ev_wprintf(rep, "Skipping relation line %ld: invalid key\n", (long)line_num);
      continue;
    }
    valid++;
    TableEntry* entry = make_entry(name, line_num, numRelation, fields);
    *relationTree.insert(RelationKey::make_key(entry, numRelationIDs, relationIDs, &conMem)) = entry;
    bool found = true;
    if (mainBase) {
      VInt id = mainBase->get_unrolled_record_id(numMaster - 1, fields, numRelationIDs,
                                                 relationIDs, rep);
      found = id != 0 && id != -1 && id != 0xFFFFFFFF;
      if (found)
        implicitDeletes.put(id);
      else
        drop_outer_records(fields, rep);
    }
    if (found) ZodReporter::ppset(rep, (Huge)valid, "");
  }
  report_skipped(skipped, rep);
  return valid;
}

int DamoTableCompleter::add_affected_relations(const char* filename, VInt line_num, int key_idx,
                                               int key_offset, const char* key, ZodAttach* at,
                                               ZodReporter* rep) {
  if (!mainBase) return -1;
  char*** lines = nullptr;
  Large* ids = nullptr;
  int n = mainBase->get_affected_relations(key_idx + key_offset, key, numMaster - 1, numRelation,
                                           &lines, &ids, &explicitDeletes, at, rep);
  for (int i = 0; i < n; i++) {
    const char* const* line = lines[i];
    // Outer-join records are written anew by the traversals of the run.
    if (!is_outer_join_line(line)) {
      TableEntry* entry = make_entry(filename, line_num, numRelation, line);
      *relationTree.insert(RelationKey::make_key(entry, numRelationIDs, relationIDs, &conMem)) =
          entry;
    }
    implicitDeletes.put((VInt)ids[i]);
  }
  return 0;
}

void DamoTableCompleter::drop_outer_records(const char* const* fields, ZodReporter* rep) {
  // Without a slave table an outer-join line cannot be told from a relation
  // line: it has no column for the outer-join id.
  if (!slave_table()) return;
  struct Side {
    int key_col, other_col;
    StrAvlTree<int>* checked;
  } sides[] = {{masterRelationIdx, slaveRelationIdx, &outerCheckedMasters},
               {slaveRelationIdx, masterRelationIdx, &outerCheckedSlaves}};
  for (const Side& side : sides) {
    const char* key = fields[side.key_col];
    if (side.checked->contains(key)) continue;  // once per key and run
    side.checked->insert(key);
    ZodAttach at;
    char*** lines = nullptr;
    Large* ids = nullptr;
    int n = mainBase->get_affected_relations(numMaster - 1 + side.key_col, key, numMaster - 1,
                                             numRelation, &lines, &ids, nullptr, &at, rep);
    for (int i = 0; i < n; i++)
      if (strcmp(lines[i][side.other_col], outerJoinID) == 0) implicitDeletes.put((VInt)ids[i]);
  }
}
