// Table completer: the run, the joins and the completed files.
#include <cstring>
#include <vector>

#include "kernel/damo/damo_complete.h"
#include "kernel/damo/damo_input.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr const char* kNoFurtherWarnings = "No further warnings will be printed for this table\n";
constexpr size_t kOutputBuffer = 1 << 20;

// Columns joined by TAB and a line feed; false when the stream failed.
template <class Col>
bool write_columns(FILE* out, int n, Col col) {
  for (int i = 0; i < n; i++) {
    if (i > 0 && putc('\t', out) == EOF) return false;
    const char* s = col(i);
    if (s && *s && fputs(s, out) == EOF) return false;
  }
  return putc('\n', out) != EOF;
}

bool write_entry(FILE* out, const DamoTableCompleter::TableEntry* e, int n) {
  return write_columns(out, n, [e](int i) { return e->get_entry(i); });
}

bool write_fields(FILE* out, const std::vector<const char*>& fields) {
  return write_columns(out, (int)fields.size(), [&fields](int i) { return fields[i]; });
}

FILE* open_output(const char* name, ZodReporter* rep) {
  FILE* f = fopen(name, "w");
  if (!f) {
    ZodReporter::ev_wprintf(rep, "Cannot open completed file '%s' for writing\n", name);
    return nullptr;
  }
  setvbuf(f, nullptr, _IOFBF, kOutputBuffer);
  return f;
}

// Closes `*f` (if open): false, with a message naming the file, when a write
// or the close failed.
bool close_output(FILE** f, const char* name, ZodReporter* rep) {
  if (!*f) return true;
  bool ok = fflush(*f) == 0 && !ferror(*f);
  ok = fclose(*f) == 0 && ok;
  *f = nullptr;
  if (!ok) ZodReporter::ev_wprintf(rep, "Cannot write completed file '%s'\n", name);
  return ok;
}

// The three outputs, closed on every exit of the run.
struct Outputs {
  FILE* relation = nullptr;
  FILE* master = nullptr;
  FILE* slave = nullptr;
  ~Outputs() {
    for (FILE* f : {relation, master, slave})
      if (f) fclose(f);
  }
};

}  // namespace

DamoTableCompleter::TableEntry* DamoTableCompleter::find_partner(
    ZodBigTree<TableEntry*>* tree, const AvlIntSet* del_set, const char* key, int key_idx,
    int key_offset, int width, const TableEntry* rel_entry, const char* warning, int* warnings,
    ZodReporter* rep) {
  if (!key) return nullptr;
  TableEntry** slot = tree->search(key);
  if (slot && *slot) return *slot;
  const char* file = rel_entry->get_filename();
  VInt line = rel_entry->get_line_number();
  TableEntry* entry = nullptr;
  if (mainBase) {
    ZodAttach at;
    char** row = mainBase->get_subentry_by_id(key_idx, key, key_offset, width, del_set, &at, rep);
    if (row) entry = make_entry(file, line, width, row);
  }
  if (!entry) {
    ++*warnings;
    if (*warnings < warnLimit)
      ZodReporter::ev_wprintf(rep, warning, file ? file : "", (long)line, key);
    else if (*warnings == warnLimit)
      ZodReporter::ev_wprintf(rep, "%s", kNoFurtherWarnings);
    std::vector<const char*> cols((size_t)width, "");
    cols[(size_t)key_idx] = key;
    entry = make_entry(file, line, width, cols.data());
  }
  *tree->insert(key) = entry;
  return entry;
}

int DamoTableCompleter::process_relation(TableEntry* rel_entry, const char* master_key,
                                         const char* slave_key, FILE* output,
                                         int* nrelation_warnings, ZodReporter* rep) {
  TableEntry* master = find_partner(
      &masterTree, &masterDelSet, master_key, masterMasterIdx, 0, numMaster, rel_entry,
      "Potential problem in file '%s' line %ld: master key '%s' does not exist. Generating "
      "artificial join partner\n",
      nrelation_warnings, rep);
  if (slave_table()) {
    TableEntry* slave = find_partner(
        &slaveTree, &slaveDelSet, slave_key, slaveSlaveIdx, numMaster + numRelation - 2,
        numSlave, rel_entry,
        "Potential problem in file '%s' line %ld: slave key '%s' does not exist\nGenerating "
        "artificial join partner\n",
        nrelation_warnings, rep);
    if (slave) slave->make_match();
  }
  if (master) master->make_match();
  return write_entry(output, rel_entry, numRelation) ? 1 : -1;
}

void DamoTableCompleter::process_tree(FILE* output, ZodReporter* rep) {
  ZodReporter::printf(rep, "Starting to process relation file using tree\n");
  int earlier = relationTree.size() - 1;  // besides the null-key minimum
  if (relationInput) {
    ZodReporter::psect(rep, 60, "Read relation table");
    int read = read_relation_table(rep);
    ZodReporter::pstop(rep, "Read relation table");
    ZodReporter::printf(rep,
                        "Starting to process a total of %i relation entries (%i from relation "
                        "file, %i from incremental updates on sub tables)\n",
                        read + earlier, read, earlier);
  } else {
    ZodReporter::printf(
        rep, "Starting to process %i relation entries from incremental updates on sub tables)\n",
        earlier);
  }
  ZodReporter::pscale(rep, (Huge)(relationTree.size() - 1), "");
  int warnings = 0;
  Huge done = 0;
  BTree<RelationKey*, TableEntry*>::Iter it(&relationTree, 0);
  do {
    RelationKey* key = it.leafSet ? it.leafSet->firstMap[it.leafPos].key : nullptr;
    if (!key) continue;  // the null-key minimum
    TableEntry* entry = it.leafSet->firstMap[it.leafPos].value;
    const char* slave_key = slave_table() ? entry->get_entry(slaveRelationIdx) : nullptr;
    process_relation(entry, entry->get_entry(masterRelationIdx), slave_key, output, &warnings,
                     rep);
    ZodReporter::ppset(rep, ++done, "");
  } while (it.next());
}

void DamoTableCompleter::process_stream(FILE* output, ZodReporter* rep) {
  ZodReporter::printf(rep, "Starting to process relation file in full build mode (on the fly)\n");
  if (!relationInput) {
    ZodReporter::ev_wprintf(rep, "No relation file given or does not exist\n");
    return;
  }
  DamoInput* input = relationInput;
  const char* name = input->get_source_name();
  ZodReporter::pscale(rep, (Huge)input->get_size(), "");
  int warnings = 0;
  int processed = 0;
  VInt line_num = 0;
  ZodAttach line_at;
  while (next_line(input, &line_num, rep)) {
    line_at.release();
    const char** fields = nullptr;
    if (input->get_fields(&fields, &line_at) < numRelation) continue;
    if (is_outer_join_line(fields)) continue;
    const char* master = fields[masterRelationIdx];
    const char* slave = slave_table() ? fields[slaveRelationIdx] : nullptr;
    if (!check_relation_keys(fields, rep, warnings < warnLimit)) {
      ++warnings;
      if (warnings < warnLimit)
        ZodReporter::ev_wprintf(rep, "Skipping relation line %ld: invalid key\n", (long)line_num);
      else if (warnings == warnLimit)
        ZodReporter::ev_wprintf(rep, "%s", kNoFurtherWarnings);
      continue;
    }
    TableEntry entry{name, line_num, fields, nullptr, false};
    process_relation(&entry, master, slave, output, &warnings, rep);
    ZodReporter::ppset(rep, (Huge)++processed, "");
  }
  ZodReporter::printf(rep, "Processed %i entries from relation file\n", processed);
}

bool DamoTableCompleter::traverse(ZodBigTree<TableEntry*>* tree, int width, bool keep_unmatched,
                                  int key_col, const char** art_rel, FILE* rel_out, FILE* out,
                                  ZodReporter* rep) {
  ZodReporter::pscale(rep, (Huge)(tree->size() - 1), "");
  std::vector<const char*> rel(art_rel, art_rel + numRelation);
  bool wrote_unmatched = false;
  Huge done = 0;
  for (ZodBigTree<TableEntry*>::Iter it(tree); it.more(); it.next()) {
    const char* key = it.key();
    TableEntry* entry = *it.value();
    if (!*key || !entry) continue;  // the empty-key sentinel
    if (entry->has_match()) {
      write_entry(out, entry, width);
    } else if (keep_unmatched) {
      rel[(size_t)key_col] = key;
      write_fields(rel_out, rel);
      write_entry(out, entry, width);
      wrote_unmatched = true;
    }
    ZodReporter::ppset(rep, ++done, "");
  }
  return wrote_unmatched;
}

int DamoTableCompleter::run(ZodReporter* rep) {
  if (!masterInput && !slaveInput && !relationInput) {
    ZodReporter::ev_wprintf(
        rep, "Cannot execute table completer run: One or more input files are missing.\n");
    return -1;
  }
  static int warn_limit =
      ZodTracer::announce("TABLE_COMPLETER_WARN_LIMIT", &warn_limit, __FILE__, __LINE__);
  if (warn_limit > 0) warnLimit = warn_limit;
  ZodReporter::printf(rep, "Warning limit for table completer is %i warnings per error\n",
                      warnLimit);

  ZodReporter::psect(rep, 30, "Reading master table");
  if (masterInput) {
    int n = read_dimension_table(&masterTree, &masterDelSet, masterInput, masterMasterIdx, 0, rep,
                                 numMaster);
    ZodReporter::printf(rep, "Processed %i entries from master table file\n", n);
  } else {
    ZodReporter::printf(rep, "Skipping master (no file given)\n");
  }
  ZodReporter::pstop(rep, "Reading master table");

  ZodReporter::psect(rep, 50, "Reading slave table");
  if (slaveInput) {
    int n = read_dimension_table(&slaveTree, &slaveDelSet, slaveInput, slaveSlaveIdx,
                                 numMaster + numRelation - 2, rep, numSlave);
    ZodReporter::printf(rep, "Processed %i entries from slave table file\n", n);
  } else {
    ZodReporter::printf(rep, "Skipping slave (no slave file given)\n");
  }
  ZodReporter::pstop(rep, "Reading slave table");

  Outputs out;
  bool ok = true;
  ZodReporter::psect(rep, 80, "Processing relation table");
  out.relation = open_output(relationOutput, rep);
  if (!out.relation) {
    ZodReporter::pstop(rep, "Processing relation table");
    return -1;
  }
  if (consolidateRelation || mainBase)
    process_tree(out.relation, rep);
  else
    process_stream(out.relation, rep);
  fflush(out.relation);
  ZodReporter::pstop(rep, "Processing relation table");

  std::vector<const char*> art_rel((size_t)numRelation, "");
  if (slave_table()) art_rel[(size_t)slaveRelationIdx] = outerJoinID;

  out.master = open_output(masterOutput, rep);
  if (!out.master) return -1;
  ZodReporter::psect(rep, 90, "Traversing master tree");
  bool unmatched_master = traverse(&masterTree, numMaster, (joinType & LEFT) != 0, masterRelationIdx,
                                   art_rel.data(), out.relation, out.master, rep);
  fflush(out.relation);
  fflush(out.master);
  ZodReporter::pstop(rep, "Traversing master tree");

  if (slave_table()) {
    ZodReporter::psect(rep, 99, "Traversing slave tree");
    art_rel[(size_t)masterRelationIdx] = outerJoinID;
    out.slave = open_output(slaveOutput, rep);
    if (!out.slave) return -1;
    bool unmatched_slave = traverse(&slaveTree, numSlave, (joinType & RIGHT) != 0,
                                    slaveRelationIdx, art_rel.data(), out.relation, out.slave, rep);
    if (unmatched_master) {
      std::vector<const char*> line((size_t)numSlave, "");
      line[(size_t)slaveSlaveIdx] = outerJoinID;
      write_fields(out.slave, line);
    }
    fflush(out.relation);
    ok = close_output(&out.slave, slaveOutput, rep) && ok;
    ZodReporter::pstop(rep, "Traversing slave tree");
    if (unmatched_slave) {
      std::vector<const char*> line((size_t)numMaster, "");
      line[(size_t)masterMasterIdx] = outerJoinID;
      write_fields(out.master, line);
    }
  }
  ok = close_output(&out.relation, relationOutput, rep) && ok;
  ok = close_output(&out.master, masterOutput, rep) && ok;
  return ok ? 0 : -1;
}
