// Dimension and relation diffs with cascading deletions (see damo_diff_dim.h).
#include "kernel/damo/damo_diff_dim.h"

#include <cstring>

#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const char kAny[] = "*";

// A line's fields after a leading "<del>".
char** after_mark(char** words, int* n) {
  if (*n > 0 && strcmp(words[0], DamoDiff::DEL_MARK) == 0) {
    --*n;
    return words + 1;
  }
  return words;
}

int* copy_columns(const int* cols, int n, ZodAttach* at) {
  int* out = static_cast<int*>(at->alloc(sizeof(int) * (size_t)(n > 0 ? n : 1)));
  for (int i = 0; i < n; ++i) out[i] = cols[i];
  return out;
}

}  // namespace

// ---------------------------------------------------------------- dimension

DamoDimensionDiff::DamoDimensionDiff(const int* id_cols, int num_ids, int num_fields, int purge,
                                     int implicit_delete)
    : DamoDiff(id_cols, num_ids, num_fields, purge, implicit_delete),
      idFields(nullptr),
      numIds(0),
      joinField(num_ids > 0 ? id_cols[0] : 0),
      tableName(MASTER),
      deletionsSet(nullptr),
      numRelationFields(-1),
      patternMark(nullptr),
      numPatterns(0) {}

DamoDimensionDiff::~DamoDimensionDiff() = default;

int DamoDimensionDiff::init(const char* table_name, int num_relation_fields, const int* id_fields,
                            int num_id_fields) {
  if (num_relation_fields < 1 || num_relation_fields > MAX_RELATION_FIELDS)
    throw ZodException("Invalid relation width in DamoDimensionDiff::init", "%d fields",
                       num_relation_fields);
  if (num_id_fields < 0 || (num_id_fields > 0 && !id_fields))
    throw ZodException("Invalid relation id columns in DamoDimensionDiff::init", "%d columns",
                       num_id_fields);
  for (int i = 0; i < num_id_fields; ++i)
    if (id_fields[i] < 0 || id_fields[i] >= num_relation_fields)
      throw ZodException("Invalid relation id columns in DamoDimensionDiff::init",
                         "column %d of %d fields", id_fields[i], num_relation_fields);
  tableName = MASTER;
  if (table_name) {
    ZodAttach tmp;
    if (strcmp(strtoupper(tmp.attach(table_name, -1)), "SLAVE") == 0) tableName = SLAVE;
  }
  // Patterns recorded before belong to the old width: forget them.
  memAt.release();
  deletionsSet = nullptr;
  numPatterns = 0;
  numRelationFields = num_relation_fields;
  numIds = num_id_fields;
  idFields = copy_columns(id_fields, num_id_fields, &memAt);
  patternMark = memAt.mark();
  return 0;
}

void DamoDimensionDiff::add_pattern(const char* key, int column) {
  if (numRelationFields < 1)
    throw ZodException("DamoDimensionDiff::init must come before a deletion");
  char** keys = static_cast<char**>(memAt.calloc(sizeof(char*) * (size_t)numRelationFields));
  for (int i = 0; i < numIds; ++i) keys[idFields[i]] = const_cast<char*>(kAny);
  keys[column] = memAt.attach(key ? key : "", -1);
  DeletionEntry* entry = static_cast<DeletionEntry*>(memAt.alloc(sizeof(DeletionEntry)));
  entry->relKeys = keys;
  entry->nextDel = deletionsSet;
  deletionsSet = entry;
  ++numPatterns;
}

void DamoDimensionDiff::cascade_master_deletions(const char* key) { add_pattern(key, 0); }

void DamoDimensionDiff::cascade_slave_deletions(const char* key) {
  add_pattern(key, numRelationFields - 1);
}

void DamoDimensionDiff::cascade_deletion(char** words) {
  char** fields = strcmp(words[0], DEL_MARK) == 0 ? words + 1 : words;
  const char* key = joinField < numFields ? fields[joinField] : "";
  if (tableName == SLAVE)
    cascade_slave_deletions(key);
  else
    cascade_master_deletions(key);
}

void DamoDimensionDiff::process_diff(DiffStructure* diff, ZodReporter* rep) {
  if (diff->isDeletion) cascade_deletion(diff->entryWords);
  DamoDiff::process_diff(diff, rep);
}

int DamoDimensionDiff::write_cascading_deletion(DeletionEntry* deletion, ZodFile* out_file) {
  // Only id columns are filled: the relation diff reads the line as a
  // deletion whose "*" columns match any value.
  const char* row[MAX_RELATION_FIELDS];
  for (int c = 0; c < numRelationFields; ++c) row[c] = "";
  for (int i = 0; i < numIds; ++i) {
    const char* t = deletion->relKeys[idFields[i]];
    row[idFields[i]] = t ? t : "";
  }
  ZodAttach at;
  out_file->put_line(strjoin(numRelationFields, row, '\t', &at));
  return 1;
}

int DamoDimensionDiff::add_cascading_deletions(const char* cascading_file) {
  if (!deletionsSet) return 0;
  ZodFile out;
  if (out.build(cascading_file, ZodReporter::use_default()) < 0) return -1;
  try {
    for (DeletionEntry* d = deletionsSet; d; d = d->nextDel) write_cascading_deletion(d, &out);
    if (out.close() < 0) return -1;
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
    out.discard();
    return -1;
  }
  int n = numPatterns;
  memAt.release_after(patternMark);
  deletionsSet = nullptr;
  numPatterns = 0;
  return n;
}

// ---------------------------------------------------------------- index

void WildcardDeletions::KeySet::add_key(DifKey* key, ZodAttach* at) {
  if (numKeys == keySize) {
    int size = keySize ? keySize * 2 : 64;
    DifKey** grown = static_cast<DifKey**>(at->alloc(sizeof(DifKey*) * (size_t)size));
    if (numKeys) memcpy(grown, difKeys, sizeof(DifKey*) * (size_t)numKeys);
    difKeys = grown;
    keySize = size;
  }
  for (int i = 0; i < numKeys; ++i)
    if (DifKey::cmp(difKeys[i], key) == 0) return;
  difKeys[numKeys++] = key;
}

void WildcardDeletions::KeySet::remove_key(DifKey* key) {
  for (int i = 0; i < numKeys; ++i)
    if (DifKey::cmp(difKeys[i], key) == 0) {
      memmove(difKeys + i, difKeys + i + 1, sizeof(DifKey*) * (size_t)(numKeys - i - 1));
      --numKeys;
      return;
    }
}

WildcardDeletions::WildcardDeletions(int master_join_field, int slave_join_field)
    : masterJoinField(master_join_field), slaveJoinField(slave_join_field), masterTree(nullptr),
      slaveTree(nullptr) {}

WildcardDeletions::KeySet* WildcardDeletions::set_of(StrAvlTree<KeySet*>* tree, const char* text) {
  KeySet*& set = tree->insert(text);
  if (!set) set = static_cast<KeySet*>(memAt.calloc(sizeof(KeySet)));
  return set;
}

void WildcardDeletions::add_entry(char** entries, DifKey* key) {
  set_of(&masterTree, entries[masterJoinField])->add_key(key, &memAt);
  if (slaveJoinField >= 0) set_of(&slaveTree, entries[slaveJoinField])->add_key(key, &memAt);
}

void WildcardDeletions::delete_entry(char** entries, DifKey* key) {
  if (KeySet* set = masterTree.search(entries[masterJoinField])) set->remove_key(key);
  if (slaveJoinField >= 0)
    if (KeySet* set = slaveTree.search(entries[slaveJoinField])) set->remove_key(key);
}

int WildcardDeletions::take(StrAvlTree<KeySet*>* tree, const char* text, DifKey*** keys) {
  KeySet* set = nullptr;
  tree->erase(text, &set);
  *keys = set ? set->difKeys : nullptr;
  return set ? set->numKeys : 0;
}

int WildcardDeletions::get_master_keys(const char* master_key, DifKey*** keys) {
  return take(&masterTree, master_key, keys);
}

int WildcardDeletions::get_slave_keys(const char* slave_key, DifKey*** keys) {
  return take(&slaveTree, slave_key, keys);
}

int WildcardDeletions::get_keys(char** entries, DifKey*** keys) {
  *keys = nullptr;
  if (strcmp(entries[masterJoinField], kAny) != 0) return get_master_keys(entries[masterJoinField], keys);
  if (slaveJoinField >= 0 && strcmp(entries[slaveJoinField], kAny) != 0)
    return get_slave_keys(entries[slaveJoinField], keys);
  return 0;
}

// ---------------------------------------------------------------- relation

DamoRelationDiff::DamoRelationDiff(const int* id_cols, int num_ids, int num_fields, int purge,
                                   int implicit_delete)
    : DamoDiff(id_cols, num_ids, num_fields, purge, implicit_delete),
      idFields(copy_columns(id_cols, num_ids, &memAt)),
      numIds(num_ids),
      wildcardDels(nullptr),
      masterJoinField(-1),
      slaveJoinField(-1),
      numMasterFields(0),
      numRelationFields(0),
      mainBase(nullptr),
      debugFile(nullptr),
      debugFileHandle(nullptr) {}

DamoRelationDiff::~DamoRelationDiff() {
  close_debug_file();
  if (mainBase) mainBase->destroy();
  delete wildcardDels;
}

int DamoRelationDiff::init(DastBase* main_base, int master_join_idx, int slave_join_idx, int num_master,
                           int num_relation) {
  int master = master_join_idx - num_master + 1;
  int slave = slave_join_idx >= 0 ? slave_join_idx + num_relation - 1 : -1;
  if (num_relation < 1 || num_master < 1 || master < 0 || master >= num_relation || slave >= num_relation ||
      (numFields > 0 && num_relation != numFields))
    throw ZodException("Invalid join columns in DamoRelationDiff::init",
                       "master %d, slave %d of %d relation fields", master, slave, num_relation);
  if (wildcardDels) throw ZodException("DamoRelationDiff::init runs once per job");
  masterJoinField = master;
  slaveJoinField = slave;
  numMasterFields = num_master;
  numRelationFields = num_relation;
  if (main_base) main_base->incr_ref_count();
  mainBase = main_base;
  wildcardDels = new WildcardDeletions(masterJoinField, slaveJoinField);
  return 0;
}

void DamoRelationDiff::set_debug_file(const char* debug_file) {
  close_debug_file();
  debugFile = debug_file ? memAt.attach(debug_file, -1) : nullptr;
}

void DamoRelationDiff::close_debug_file() {
  if (!debugFileHandle) return;
  ZodFile* f = debugFileHandle;
  debugFileHandle = nullptr;
  try {
    f->close();
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
  }
  delete f;
}

void DamoRelationDiff::create_debug_writer_if_necessary(ZodReporter* rep) {
  if (debugFileHandle) return;
  if (!debugFile) {
    ZodReporter::ev_wprintf(rep, "Trying to write debug info for relation dif but no debug file is configured\n");
    return;
  }
  ZodFile* f = new ZodFile();
  if (f->build(debugFile, rep) < 0) {
    delete f;
    return;
  }
  debugFileHandle = f;
}

void DamoRelationDiff::write_debug_info(int num_records, char*** records, ZodReporter* rep) {
  create_debug_writer_if_necessary(rep);
  if (!debugFileHandle) return;
  ZodAttach at;
  for (int i = 0; i < num_records; ++i, at.release())
    debugFileHandle->put_line(strjoin(numRelationFields, records[i], '\t', &at));
}

bool DamoRelationDiff::is_wildcard_diff(DiffStructure* diff) const {
  if (!diff->isDeletion || !wildcardDels) return false;
  int n = diff->numWords;
  char** fields = after_mark(diff->entryWords, &n);
  for (int i = 0; i < numIds; ++i)
    if (idFields[i] < n && strcmp(fields[idFields[i]], kAny) == 0) return true;
  return false;
}

void DamoRelationDiff::update_entry(DiffStructure* diff, DifKey* key) {
  int n = diff->numWords;
  char** fields = after_mark(diff->entryWords, &n);
  if (n < numRelationFields) return;
  if (diff->isDeletion)
    wildcardDels->delete_entry(fields, key);
  else
    wildcardDels->add_entry(fields, key);
}

void DamoRelationDiff::process_incremental_cascade(DiffStructure* diff, ZodReporter* rep) {
  create_debug_writer_if_necessary(rep);
  if (debugFileHandle) {
    char* line = get_line(diff);
    if (line && *line) debugFileHandle->put_line(line);
  }
  DiffStructure del = *diff;
  del.isDeletion = true;
  process_single_diff(&del);
}

void DamoRelationDiff::cascade_from_base(int column, const char* key, ZodReporter* rep) {
  char*** lines = nullptr;
  Large* ids = nullptr;
  int n = mainBase->get_affected_relations(column + numMasterFields - 1, key, numMasterFields - 1,
                                           numRelationFields, &lines, &ids, &cascadeDeletes, &memAt,
                                           rep);
  write_debug_info(n, lines, rep);
  for (int i = 0; i < n; ++i) cascadeDeletes[(VInt)ids[i]] = lines[i];
}

void DamoRelationDiff::cascade_master_deletions(DiffStructure* diff, ZodReporter* rep) {
  if (!mainBase) return;
  int n = diff->numWords;
  char** fields = after_mark(diff->entryWords, &n);
  cascade_from_base(masterJoinField, fields[masterJoinField], rep);
}

void DamoRelationDiff::cascade_slave_deletions(DiffStructure* diff, ZodReporter* rep) {
  if (!mainBase || slaveJoinField < 0) return;
  int n = diff->numWords;
  char** fields = after_mark(diff->entryWords, &n);
  cascade_from_base(slaveJoinField, fields[slaveJoinField], rep);
}

int DamoRelationDiff::cascade_deletion(char** entry) {
  DiffStructure del{entry, numRelationFields, true, nullptr, nullptr};
  del.difKey = create_key(&del, &stringAt);
  process_single_diff(&del);
  return 1;
}

void DamoRelationDiff::process_diff(DiffStructure* diff, ZodReporter* rep) {
  if (!is_wildcard_diff(diff)) {
    diff->difKey = create_key(diff, &stringAt);
    if (wildcardDels) update_entry(diff, diff->difKey);
    process_single_diff(diff);
    return;
  }
  int n = diff->numWords;
  char** fields = after_mark(diff->entryWords, &n);
  if (n < numRelationFields) return;
  DifKey** keys = nullptr;
  int num_keys = wildcardDels->get_keys(fields, &keys);
  for (int i = 0; i < num_keys; ++i) {
    diff->difKey = keys[i];
    process_incremental_cascade(diff, rep);
  }
  if (strcmp(fields[masterJoinField], kAny) != 0) cascade_master_deletions(diff, rep);
  if (slaveJoinField >= 0 && strcmp(fields[slaveJoinField], kAny) != 0) cascade_slave_deletions(diff, rep);
  cascadeDeletes.for_each([this](VInt, char** row) { return cascade_deletion(row); });
  cascadeDeletes.remove();
}
