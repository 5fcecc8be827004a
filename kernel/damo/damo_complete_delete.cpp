// Table completer: deletion files, the relations they pull into an update,
// and the deletion set of the main base's records to replace or remove.
#include "kernel/damo/damo_complete_delete.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/damo/damo_complete.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Line buffer of the deletion-file reader.
constexpr int kDeletionBuffer = 10000;
constexpr const char* kProcessed =
    "Processed %i lines in deletion file '%s' which affected %i records\n";

int compare_keys(const char* a, const char* b) { return strcmp(a, b); }

// Notes `key` under line `line_num`, copying a new key into `at`; a key
// named again keeps its last line.
void note_key(DamoTableCompleter::KeyMap* map, const char* key, VInt line_num, ZodAttach* at) {
  DamoTableCompleter::KeyMap::Node* node = map->search(key);
  if (!node) node = map->insert(at->attach(key));
  node->avlValue = line_num;
}

// Runs `step` of `helper` for every key, in ascending order, with its line.
void for_each_key(const DamoTableCompleter::KeyMap& map, DeletionHelper* helper,
                  int (DeletionHelper::*step)(const char*, VInt, ZodReporter*),
                  ZodReporter* rep) {
  map.for_each([&](const char* key, VInt line_num) { return (helper->*step)(key, line_num, rep); });
}

bool no_main_base(const DastBase* base, ZodReporter* rep, const char* what) {
  if (base) return false;
  ZodReporter::ev_wprintf(rep, "Cannot %s: No main base specified\n", what);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- DeletionHelper

int DeletionHelper::process_relation(const char* key, VInt line_num, ZodReporter* rep) {
  ZodAttach at;
  char** row =
      mainBase->get_subentry_by_id(idIndex, key, idOffset, numFields, targetDelSet, &at, rep);
  if (!row) return 1;
  *targetTree->insert(key) = DamoTableCompleter::TableEntry::make_line(
      fileName, line_num, numFields, row, conMem, &tableCompleter->bigAt);
  tableCompleter->add_affected_relations(fileName, line_num, idIndex, idOffset, key, &at, rep);
  return 1;
}

int DeletionHelper::process_dimension(const char* key, VInt line_num, ZodReporter* rep) {
  ZodAttach at;
  tableCompleter->add_affected_relations(fileName, line_num, idIndex, idOffset, key, &at, rep);
  return 1;
}

// ---------------------------------------------------------------- deletion files

int DamoTableCompleter::delete_entries(const char* master_del_file, const char* relation_del_file,
                                       const char* slave_del_file, ZodReporter* rep) {
  if (no_main_base(mainBase, rep, "apply deletion files")) return -1;
  KeyMap masters(compare_keys), slaves(compare_keys);
  ZodAttach key_at;
  const int slave_offset = numMaster + numRelation - 2;
  // Entries made from a deletion file keep pointing at its name.
  const char* master_name = master_del_file ? memAt.attach(master_del_file) : nullptr;
  const char* slave_name = nullptr;
  if (slave_del_file && slave_table())
    slave_name = memAt.attach(slave_del_file);
  else if (slave_del_file)
    ZodReporter::ev_wprintf(rep, "Slave deletion file '%s' ignored: no slave table\n",
                            slave_del_file);
  if (master_name)
    delete_from_dimension_table(&masters, &masterDelSet, masterMasterIdx, 0, master_name, rep,
                                &key_at);
  if (slave_name)
    delete_from_dimension_table(&slaves, &slaveDelSet, slaveSlaveIdx, slave_offset, slave_name,
                                rep, &key_at);
  if (relation_del_file) delete_from_relation_table(memAt.attach(relation_del_file), rep);

  DeletionHelper master{master_name, masterMasterIdx, 0, numMaster, mainBase, &masterTree,
                        &masterDelSet, this, &conMem};
  for_each_key(masters, &master, &DeletionHelper::process_dimension, rep);
  DeletionHelper slave{slave_name, slaveSlaveIdx, slave_offset, numSlave, mainBase, &slaveTree,
                       &slaveDelSet, this, &conMem};
  for_each_key(slaves, &slave, &DeletionHelper::process_dimension, rep);
  return 0;
}

int DamoTableCompleter::delete_from_dimension_table(KeyMap* key_map, AvlIntSet* del_set, int idx,
                                                    int offset, const char* del_file,
                                                    ZodReporter* rep, ZodAttach* at) {
  if (no_main_base(mainBase, rep, "apply a deletion file")) return -1;
  if (!del_file || !ZodFile::exists(del_file)) return 0;
  const int before = del_set->size();
  ZodFileInput input(del_file, kDeletionBuffer, true, nullptr);
  char* line = nullptr;
  VInt line_num = 0;
  int lines = 0;
  bool lookup_failed = false;
  ZodAttach ids_at;
  while (input.read_line(&line, &line_num) >= 0) {
    lines++;
    ids_at.release();
    Large* ids = nullptr;
    int n = mainBase->get_records_by_id(idx + offset, line, &ids, &ids_at, rep);
    if (n < 0 && !lookup_failed) {
      // The key field has no lookup: no line of this file can delete anything.
      ZodReporter::ev_wprintf(
          rep, "Cannot look up the keys of deletion file '%s' in the main base\n", del_file);
      lookup_failed = true;
    }
    for (int i = 0; i < n; i++) del_set->put((VInt)ids[i]);
    note_key(key_map, line, line_num, at);
  }
  const int added = del_set->size() - before;
  ZodReporter::printf(rep, kProcessed, lines, del_file, added);
  return added;
}

int DamoTableCompleter::delete_from_relation_table(const char* del_file, ZodReporter* rep) {
  if (no_main_base(mainBase, rep, "apply a deletion file")) return -1;
  const int before = explicitDeletes.size();
  std::vector<const char*> rel((size_t)numRelation, "");
  std::vector<const char*> parts((size_t)numRelationIDs + 1);
  KeyMap masters(compare_keys), slaves(compare_keys);
  ZodAttach key_at, text_at;
  ZodFileInput input(del_file, kDeletionBuffer, true, nullptr);

  // The key in relation column `col`: the line's value when the column is a
  // relation-key column, else the value stored in the deleted record.
  auto key_of = [&](int col, Large record) -> const char* {
    for (int i = 0; i < numRelationIDs; i++)
      if (relationIDs[i] == col) return rel[(size_t)col];
    const DastBaseField* field = mainBase->get_base_field(numMaster - 1 + col);
    return field ? field->get_string_by_recordid(record, nullptr, nullptr, &text_at,
                                                 ALIAS_DISPLAY_ALL)
                 : nullptr;
  };
  char* line = nullptr;
  VInt line_num = 0;
  int lines = 0;
  while (input.read_line(&line, &line_num) >= 0) {
    int n = strsplit(line, '\t', parts.data(), numRelationIDs + 1);
    if (n != numRelationIDs) {
      ZodReporter::ev_wprintf(rep,
                              "Error in line %ld of deletion file '%s'. Expected %d fields but "
                              "line contains %d. Skipping line.\n",
                              (long)line_num, del_file, numRelationIDs, n);
      continue;
    }
    lines++;
    std::fill(rel.begin(), rel.end(), "");
    for (int i = 0; i < numRelationIDs; i++) rel[(size_t)relationIDs[i]] = parts[(size_t)i];
    VInt id = mainBase->get_unrolled_record_id(numMaster - 1, rel.data(), numRelationIDs,
                                               relationIDs, rep);
    if (id <= 0 || id >= 0xFFFFFFFF) continue;
    explicitDeletes.put(id);
    text_at.release();
    const char* master_key = key_of(masterRelationIdx, (Large)id);
    if (is_valid_key(master_key)) note_key(&masters, master_key, line_num, &key_at);
    if (slave_table()) {
      const char* slave_key = key_of(slaveRelationIdx, (Large)id);
      if (is_valid_key(slave_key)) note_key(&slaves, slave_key, line_num, &key_at);
    }
  }

  DeletionHelper master{del_file, masterMasterIdx, 0, numMaster, mainBase, &masterTree,
                        &masterDelSet, this, &conMem};
  for_each_key(masters, &master, &DeletionHelper::process_relation, rep);
  DeletionHelper slave{del_file, slaveSlaveIdx, numMaster + numRelation - 2, numSlave, mainBase,
                       &slaveTree, &slaveDelSet, this, &conMem};
  for_each_key(slaves, &slave, &DeletionHelper::process_relation, rep);

  const int added = explicitDeletes.size() - before;
  ZodReporter::printf(rep, kProcessed, lines, del_file, added);
  return added;
}

// ---------------------------------------------------------------- deletion set

int DamoTableCompleter::dump_delset(const char* filename, ZodReporter* rep) {
  if (no_main_base(mainBase, rep, "dump deletion set")) return -1;
  AvlIntSet all;
  for (const AvlIntSet* set : {&masterDelSet, &slaveDelSet, &explicitDeletes, &implicitDeletes})
    all.merge_with(set);
  const int count = all.size();
  ZodReporter::printf(rep, "Dumping a deletion set with %i records\n", count);
  std::vector<Large> ids((size_t)count);
  all.fill(ids.data(), true);

  ZodFile file;
  if (file.build(filename, rep) < 0) return ZOD_ERROR("file.build(filename, rep)", -1, -1);
  try {
    file.put_int(count);
    // The ids start at offset 8: write pads with zero bytes to the alignment.
    if (count > 0) file.write((VInt)(sizeof(Large) * ids.size()), ids.data(), 8);
    if (file.close() < 0) return ZOD_ERROR("file.close()", -1, -1);
  } catch (const ZodException&) {
    file.discard();  // a write failed: the target stays as it was
    return ZOD_ERROR("file.write(ids)", -1, -1);
  }
  return count;
}
