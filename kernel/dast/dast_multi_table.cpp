// The multi-table build: the master table as a plain build on the master
// view, the relation table on the relation view in the record order of
// dast_multi_table_order.cpp, the master fields expanded to the relation
// rows through one shared master map, then the slave table on the slave
// view.
#include <cstring>
#include <memory>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_build_run.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_multi_table.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_progress.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

Mask field_bit(int i) { return Mask(1) << i; }

int single_thread_relation() {
  static int value =
      ZodTracer::announce("MULTI_TABLE_SINGLE_THREAD_RELATION", &value, __FILE__, __LINE__);
  return value;
}

int single_thread_slave() {
  static int value =
      ZodTracer::announce("MULTI_TABLE_SINGLE_THREAD_SLAVE", &value, __FILE__, __LINE__);
  return value;
}

// Spelled as the switch has always been spelled.
int debug_tables() {
  static int value = ZodTracer::announce("MUTLI_TABLE_DEBUG_TABLES", &value, __FILE__, __LINE__);
  return value;
}

// The base shows one table's fields while that table is built: the field
// array and the per-field tables start at the table's first field. The
// full view comes back when the guard goes, on every way out.
class TableView {
public:
  explicit TableView(DastBase* base)
      : base_(base),
        fields_(base->fieldComp),
        numFields_(base->numFields),
        abstr_(base->fieldToAbstr),
        hierarchy_(base->fieldToHierarchy) {}
  ~TableView() { show(0, numFields_); }
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;

  void show(int first, int count) {
    base_->fieldComp = fields_ + first;
    base_->numFields = count;
    base_->fieldToAbstr = abstr_ != nullptr ? abstr_ + first : nullptr;
    base_->fieldToHierarchy = hierarchy_ != nullptr ? hierarchy_ + first : nullptr;
  }
  int full_count() const { return numFields_; }

private:
  DastBase* base_;
  DastBaseField** fields_;
  int numFields_;
  int* abstr_;
  int* hierarchy_;
};

// The build worker thread count of before, back on every way out.
class WorkerCount {
public:
  WorkerCount() : saved_(DastParallelResource::get_build_worker_threads()) {}
  ~WorkerCount() { DastParallelResource::set_build_worker_threads(saved_); }
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
  void single_when(int on) {
    if (on != 0) DastParallelResource::set_build_worker_threads(1);
  }

private:
  int saved_;
};

// A field that another table built keeps its global alias list out of the
// frequent values of this table's build.
class AliasAside {
public:
  explicit AliasAside(DastBaseField* field) : field_(field), saved_(field->globalAlias) {
    field_->globalAlias = nullptr;
  }
  ~AliasAside() { field_->globalAlias = saved_; }
  AliasAside(const AliasAside&) = delete;
  AliasAside& operator=(const AliasAside&) = delete;

private:
  DastBaseField* field_;
  TeraAliasReader* saved_;
};

int refuse(ZodReporter* rep, const char* what, const char* value) {
  ZodReporter::ev_wprintf(rep, "ERROR: Multi-table build: %s '%s'", what, value ? value : "");
  return -1;
}

int refuse_number(ZodReporter* rep, const char* what, int value) {
  ZodReporter::ev_wprintf(rep, "ERROR: Multi-table build: %s (%d)", what, value);
  return -1;
}

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

namespace {

// Checks the arguments against the base and fills `config`. 0, or -1 after
// a warning that names the value at fault.
int fill_join_config(DastBase* base, DastBase::JoinConfig* config, const char* master_id_field,
                     int num_master, const char* relation_file, int num_relation,
                     const char* slave_id_field, const char* slave_file, int slave_offset,
                     const char* master_filename, const char* outfiles, ZodReporter* rep) {
  if (base->numFields < 1 || base->fieldComp == nullptr)
    return refuse(rep, "the base has no fields", base->fileName);
  if (base->numRecords > 1)
    return refuse_number(rep, "the base already holds records", (int)base->numRecords - 1);
  if (!has_text(master_filename)) return refuse(rep, "no master file", master_filename);
  if (!has_text(relation_file)) return refuse(rep, "no relation file", relation_file);
  if (num_master < 1 || num_master > base->numFields)
    return refuse_number(rep, "the number of master fields is outside the base's fields",
                         num_master);
  if (num_relation < 2 || num_master + num_relation - 1 > base->numFields)
    return refuse_number(rep, "the relation fields do not fit into the base's fields",
                         num_relation);
  int master = has_text(master_id_field) ? base->get_field_index(master_id_field) : -1;
  if (master < 0) return refuse(rep, "the master id field is no field of the base", master_id_field);
  if (master >= num_master)
    return refuse(rep, "the master id field is no master field", master_id_field);

  ZodAttach* at = &config->memAt;
  const char* temp = outfiles != nullptr ? outfiles : base->baseName;
  config->tempDir = at->attach(temp != nullptr ? temp : relation_file);
  config->masterField = base->get_base_field(master);
  config->masterIDField = at->attach(master_id_field);
  config->masterTera = config->masterField->get_tera_name(base->accessDir, at);
  config->relationFile = at->attach(relation_file);
  config->relationMasterIdx = 0;
  config->relationSlaveIdx = num_relation - 1;
  config->slaveSlaveIdx = 0;
  config->numRelation = num_relation;
  config->numMaster = num_master;
  config->slaveOffset = slave_offset;
  if (!has_text(slave_file) || !has_text(slave_id_field)) return 0;

  // The slave id is the last relation field, and the slave view starts there.
  const int slave_id_index = num_master + num_relation - 2;
  int slave = base->get_field_index(slave_id_field);
  if (slave < 0) return refuse(rep, "the slave id field is no field of the base", slave_id_field);
  if (slave != slave_id_index)
    return refuse(rep, "the slave id field is not the last relation field", slave_id_field);
  if (slave_offset != slave_id_index)
    return refuse_number(rep, "the slave offset is not the slave id field's index", slave_offset);
  if (base->numFields - slave_offset < 2)
    return refuse_number(rep, "no slave fields follow the slave offset", slave_offset);
  config->slaveFile = at->attach(slave_file);
  config->slaveIDField = at->attach(slave_id_field);
  config->slaveField = base->get_base_field(slave);
  config->slaveTera = config->slaveField->get_tera_name(base->accessDir, at);
  return 0;
}

// The master map over `runs`, given to the master fields (on the master view).
int expand_master_map(DastBase* base, const DastInterval* runs, ZodReporter* rep) {
  DastInfoMap* map;
  {
    DastProgressSection sect(rep, 81, "Creating multi table interval map");
    map = DastInfoMap::make_interval_map(runs);
    if (map == nullptr) return ZOD_ERROR("DastInfoMap::make_interval_map(&master_intervals)", -1, -1);
  }
  int rc = base->expand_intervals(map, rep);
  map->unref();
  return rc < 0 ? ZOD_ERROR("expand_intervals(map, rep)", -1, -1) : 0;
}

}  // namespace

int DastBase::make_multi_table(const char* master_id_field, int num_master,
                               const char* relation_file, int num_relation,
                               const char* slave_id_field, const char* slave_file,
                               int slave_offset, const char* master_filename,
                               const char* sort_type, const char* outfiles, const char* cache_dir,
                               ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("MAKE_MULTI_TABLE");
  JoinConfig config;
  const bool debug = debug_tables() != 0;
  // Declared before the view: freed after the full view is back.
  DastInterval master_intervals;
  TableView view(this);
  {
    DastProgressSection sect(rep, 30, "Make Master Table");
    if (fill_join_config(this, &config, master_id_field, num_master, relation_file, num_relation,
                         slave_id_field, slave_file, slave_offset, master_filename, outfiles,
                         rep) < 0)
      return -1;
    view.show(0, num_master);
    const char* master_copy = debug ? "tables.master.debug.txt" : nullptr;
    if (make(master_filename, sort_type, master_copy, outfiles, cache_dir, rep) < 0)
      return ZOD_ERROR("make(master_filename, sort_type, master_copy, outfiles, cache_dir, rep)", -1,
                       -1);
    if (numRecords <= 1) return refuse(rep, "the master file holds no records", master_filename);
  }
  view.show(num_master - 1, num_relation);
  {
    DastProgressSection sect(rep, 60, "Add relation table");
    const char* relation_copy = debug ? "tables.relation.debug.txt" : nullptr;
    if (add_relation_table(&config, &master_intervals, relation_copy, cache_dir, rep) < 0)
      return ZOD_ERROR(
          "add_relation_table(&join_config, &master_intervals, relation_copy, cache_dir, rep)", -1,
          -1);
  }
  if (config.slaveFile == nullptr) {
    ZodReporter::printf(rep, "Expanding relation intervals\n");
    view.show(0, num_master);
    return expand_master_map(this, &master_intervals, rep);
  }

  const int num_slave_view = view.full_count() - slave_offset;
  // The iterator goes before the file and the owner it reads.
  ZodAttach iter_at;
  ZodFile slave_input;
  std::unique_ptr<SlaveTableIterator> iter;
  view.show(slave_offset, num_slave_view);
  {
    DastProgressSection sect(rep, 80, "Preparing slave table");
    ZodReporter::printf(rep, "Preparing slave table\n");
    iter.reset(reorder_slave_table(&config, &iter_at, &slave_input, rep));
    if (iter == nullptr) return ZOD_ERROR("iter", -1, -1);
  }
  view.show(0, num_master);
  ZodReporter::printf(rep, "Expanding relation intervals\n");
  if (expand_master_map(this, &master_intervals, rep) < 0) return -1;
  view.show(slave_offset, num_slave_view);
  {
    DastProgressSection sect(rep, 95, "Adding slave table");
    const char* slave_copy = debug ? "tables.slave.debug.txt" : nullptr;
    if (make_slave(&config, slave_copy, outfiles, cache_dir, iter.get(), numRecords, rep) < 0)
      return ZOD_ERROR(
          "make_slave(&join_config, slave_copy, outfiles, cache_dir, iter, numRecords, rep)", -1,
          -1);
  }
  return 0;
}

int DastBase::add_relation_table(JoinConfig* config, DastInterval* master_interval,
                                 const char* relation_copy, const char* cache_dir,
                                 ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  if (config == nullptr || master_interval == nullptr || numFields < 2)
    return ZOD_ERROR("add_relation_table(config, master_interval)", -1, -1);
  WorkerCount workers;
  workers.single_when(single_thread_relation());
  const Mask ignore = field_bit(0);

  int optimize_field = -1;
  for (int i = 1; i < numFields; ++i) {
    DastBaseField* f = fieldComp[i];
    if (!(f->fieldType & FIELD_OPTIMIZED)) continue;
    if (optimize_field < 0) {
      optimize_field = i;
      continue;
    }
    ZodReporter::ev_wprintf(rep,
                            "Relation table field '%s' is configured as OPTIMIZED. Only a single "
                            "field on the relation table may be optimized. Resetting field to "
                            "CHANGING",
                            f->fieldName ? f->fieldName : "");
    f->fieldType &= ~FIELD_OPTIMIZED;
  }

  // Declared first: the directory outlives the statistics that spill into it.
  DastBuildRun run;
  if (run.dir.create(config->tempDir) < 0) return ZOD_ERROR("dir.create(tempDir)", -1, -1);
  ZodAttach names;
  char* temp_stem = run.dir.stats_basename(config->relationFile, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(relationFile)", -1, -1);

  ZodReporter::printf(rep, "Reordering relation table\n");
  // The iterator goes before the file and the owner it reads.
  ZodAttach iter_at;
  ZodFile rel_input;
  std::unique_ptr<SortBucketIterator> sorting(
      reorder_relation_table(config, &iter_at, &rel_input, optimize_field, rep));
  if (sorting == nullptr) return ZOD_ERROR("sorting", -1, -1);

  ZodReporter::printf(rep, "Making statistic for relation table\n");
  DastBaseStats stats(this, FIELD_NUMERIC | FIELD_ADVANCED, temp_stem, fieldToHierarchy, rep);
  DastBaseEntryStats entry_stats(numFields);
  {
    DastProgressSection sect(rep, 50, "Building stats");
    DastFileNameSwap swap(&fileName, temp_stem);
    if (build_stats(sorting.get(), &stats, &entry_stats, cache_dir, rep, numRecords, ignore) < 0)
      return ZOD_ERROR(
          "build_stats(sorting, &slave_stats, &entry_stats, cache_dir, rep, numRecords, "
          "ignore_mask)",
          -1, -1);
  }
  if (run.init_writers(this, ignore) < 0) return -1;
  if (relation_copy != nullptr && write_sorted(relation_copy, sorting.get(), rep) < 0)
    return ZOD_ERROR("write_sorted(relation_copy, sorting, rep)", -1, -1);
  {
    DastProgressSection sect(rep, 95, "Entering Records");
    ZodReporter::printf(rep, "Entering records for relation table\n");
    if (enter_records(&entry_stats, run.writers, sorting.get(), ignore, rep) < 0)
      return ZOD_ERROR("enter_records(&entry_stats, writer, sorting, ignore_mask, rep)", -1, -1);
  }
  ZodReporter::printf(rep, "Dumping tera files\n");
  for (int i = 1; i < numFields; ++i)
    if (fieldComp[i]->dump_tera_file(&run.writers[i]) < 0)
      return ZOD_ERROR("fieldComp[i]->dump_tera_file(&writer[i])", -1, -1);
  if (make_fields(run.writers, &entry_stats, rep, ignore) < 0)
    return ZOD_ERROR("make_fields(writer, &entry_stats, rep, ignore_mask)", -1, -1);
  ZodReporter::printf(rep, "Collecting relation intervals\n");
  if (collect_relation_intervals(sorting.get(), master_interval, config) < 0)
    return ZOD_ERROR("collect_relation_intervals(sorting, master_interval, config)", -1, -1);
  run.keep = true;
  return 0;
}

int DastBase::collect_relation_intervals(SortBucketIterator* sort_iter, DastInterval* interval,
                                         JoinConfig* config) {
  if (sort_iter == nullptr || interval == nullptr || config == nullptr)
    return ZOD_ERROR("collect_relation_intervals(sort_iter, interval, config)", -1, -1);
  if (sort_iter->rewind() < 0) return ZOD_ERROR("sort_iter->rewind()", -1, -1);
  interval->add(0);
  if (numRecords == 0) {
    numRecords = 1;
    return 0;
  }
  // The buckets are the masters in record order: each starts a run. Taking
  // the runs from the chain needs no second parse of the lines and holds
  // for masters whose ids read alike.
  Large next = 1;
  for (const SortBucket* b = sort_iter->firstBuck; b != nullptr; b = b->nextBucket) {
    if (interval->add(next) < 0) return ZOD_ERROR("interval->add(record)", -1, -1);
    next += b->bucketSize;
  }
  if (next != numRecords) return ZOD_ERROR("runs end at numRecords", (int)next, -1);
  if (interval->add(next) < 0) return ZOD_ERROR("interval->add(numRecords)", -1, -1);
  return 0;
}

int DastBase::expand_intervals(DastInfoMap* map, ZodReporter* rep) {
  if (map == nullptr) return ZOD_ERROR("expand_intervals(map)", -1, -1);
  DastProgressSection sect(rep, 82, "Expanding intervals");
  ZodReporter::pscale(rep, numFields, "Expanding intervals");
  for (int i = 0; i < numFields; ++i) {
    int rc = fieldComp[i]->expand_intervals(map);
    if (rc < 0) return ZOD_ERROR("fieldComp[i]->expand_intervals(map)", -1, -1);
    if (rc == 1) masterIntMask |= field_bit(i);
    ZodReporter::pset(rep, i + 1, "");
  }
  if (masterIntMask != 0) {
    map->ref();
    if (masterInterval != nullptr) masterInterval->unref();
    masterInterval = map;
  }
  return 0;
}

int DastBase::make_slave(JoinConfig* config, const char* copyname, const char* outfiles,
                         const char* cache_dir, RecordIterator* iter, Large orig_num_records,
                         ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("MAKE");
  if (config == nullptr || iter == nullptr || numFields < 2)
    return ZOD_ERROR("make_slave(config, iter)", -1, -1);
  WorkerCount workers;
  workers.single_when(single_thread_slave());
  const Mask ignore = field_bit(config->slaveSlaveIdx);

  // Column 0 is the slave id field, built with the relation table.
  for (int i = 1; i < numFields; ++i) {
    DastBaseField* f = fieldComp[i];
    if (!(f->fieldType & FIELD_OPTIMIZED)) continue;
    ZodReporter::ev_wprintf(rep,
                            "Slave table field '%s' is configured as OPTIMIZED. Only fields on "
                            "master table may be optimized. Resetting field to CHANGING",
                            f->fieldName ? f->fieldName : "");
    f->fieldType &= ~FIELD_OPTIMIZED;
  }

  set_filename(outfiles != nullptr ? outfiles : config->slaveFile);
  DastBuildRun run;
  if (run.dir.create(fileName) < 0) return ZOD_ERROR("dir.create(fileName)", -1, -1);
  ZodAttach names;
  char* temp_stem = run.dir.stats_basename(fileName, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(fileName)", -1, -1);
  DastBaseStats stats(this, FIELD_NUMERIC | FIELD_ADVANCED, temp_stem, fieldToHierarchy, rep);
  DastBaseEntryStats entry_stats(numFields);
  ZodReporter::pscale(rep, 100, "Building DastBase");
  {
    DastProgressSection sect(rep, 50, "Building stats");
    ZodReporter::printf(rep, "Collecting statistic on slave table\n");
    DastFileNameSwap swap(&fileName, temp_stem);
    if (build_stats(iter, &stats, &entry_stats, cache_dir, rep, orig_num_records, ignore) < 0)
      return ZOD_ERROR(
          "build_stats(iter, &stats, &entry_stats, cache_dir, rep, orig_num_records, ignore_mask)",
          -1, -1);
  }
  if (run.init_writers(this, ignore) < 0) return -1;
  if (copyname != nullptr && write_sorted(copyname, iter, rep) < 0)
    return ZOD_ERROR("write_sorted(copyname, iter, rep)", -1, -1);
  {
    DastProgressSection sect(rep, 95, "Entering Records");
    ZodReporter::printf(rep, "Entering records on slave table\n");
    if (enter_records(&entry_stats, run.writers, iter, ignore, rep) < 0)
      return ZOD_ERROR("enter_records(&entry_stats, writer, iter, ignore_mask, rep)", -1, -1);
  }
  {
    AliasAside aside(fieldComp[config->slaveSlaveIdx]);
    if (make_freq_alias(&entry_stats, rep) < 0)
      return ZOD_ERROR("make_freq_alias(&entry_stats, rep)", -1, -1);
  }
  ZodReporter::printf(rep, "Dumping tera files for slave table\n");
  for (int i = 0; i < numFields; ++i) {
    if (ignore & field_bit(i)) continue;
    if (fieldComp[i]->dump_tera_file(&run.writers[i]) < 0)
      return ZOD_ERROR("fieldComp[i]->dump_tera_file(&writer[i])", -1, -1);
  }
  if (make_fields(run.writers, &entry_stats, rep, ignore) < 0)
    return ZOD_ERROR("make_fields(writer, &entry_stats, rep, ignore_mask)", -1, -1);
  ZodReporter::pset(rep, 100, "");
  run.keep = true;
  return 0;
}
