// The record order of a multi-table base: relation rows grouped by master in
// master record order (within a master by the optimize column), and the
// slave line of every record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_build_run.h"
#include "kernel/dast/dast_multi_table.h"
#include "kernel/dast/dast_progress.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

// Skipped lines are named one by one up to this many, then only counted.
constexpr int kNamedSkips = 10;
// SortRecords are taken from the owner in blocks of this many.
constexpr int kRecordBlock = 4096;

// Takes SortRecords from the iterator owner a block at a time: one owner
// block per record would cost a header each.
class RecordPool {
public:
  explicit RecordPool(ZodAttach* at) : at_(at) {}
  SortRecord* take(Huge offset) {
    if (left_ == 0) {
      next_ = static_cast<SortRecord*>(at_->alloc(sizeof(SortRecord) * kRecordBlock));
      left_ = kRecordBlock;
    }
    --left_;
    SortRecord* r = next_++;
    r->refOffset = -1;
    r->oldIndex = offset;
    r->prevRecord = r->nextRecord = nullptr;
    return r;
  }

private:
  ZodAttach* at_;
  SortRecord* next_ = nullptr;
  int left_ = 0;
};

int count_columns(const char* line) {
  int n = 1;
  for (const char* p = line; (p = strchr(p, '\t')) != nullptr; ++p) ++n;
  return n;
}

// Column `col` of a TAB-separated line, cut in place.
char* cut_column(char* line, int col) {
  char* p = line;
  for (int i = 0; i < col && p != nullptr; ++i) {
    p = strchr(p, '\t');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return nullptr;
  char* tab = strchr(p, '\t');
  if (tab != nullptr) *tab = '\0';
  return p;
}

// Lines of a table that cannot be entered: each of the first few named,
// all counted.
class SkipReport {
public:
  SkipReport(ZodReporter* rep, const char* table, int columns)
      : rep_(rep), table_(table), columns_(columns) {}
  void skip(Huge offset, int found) {
    if (++count_ <= kNamedSkips)
      ZodReporter::ev_wprintf(rep_, "The %s line at byte %lld has %d columns instead of %d: skipped",
                              table_, (long long)offset, found, columns_);
  }
  void skip_empty_id(Huge offset) {
    if (++count_ <= kNamedSkips)
      ZodReporter::ev_wprintf(rep_, "The %s line at byte %lld has an empty id: skipped", table_,
                              (long long)offset);
  }
  ~SkipReport() {
    if (count_ > 0)
      ZodReporter::ev_wprintf(rep_, "%lld %s lines skipped", (long long)count_, table_);
  }

private:
  ZodReporter* rep_;
  const char* table_;
  int columns_;
  VInt count_ = 0;
};

// The table file in memory owned by `at`, or else mapped. 0, or -1 after
// the warnings.
int load_table(ZodFile* file, const char* filename, ZodAttach* at, ZodReporter* rep) {
  if (dast_load_orig_file(file, filename, at, rep) == 0) return 0;
  build_analysis_message("Could not lock source file in memory, mapping file instead", 0, 0, 0);
  ZodReporter::ev_wprintf(rep, "Could not lock source file '%s' in memory. Mapping file instead",
                          filename);
  if (file->map(filename) < 0) {
    ZodReporter::ev_wprintf(rep,
                            "ERROR: File %s could not be mapped. Probably it's too large or "
                            "empty\n==>Check your sort settings!\n",
                            filename);
    return -1;
  }
  return 0;
}

// The value of `field` for every record 1 to num_records in record order,
// handed to `take` (which answers < 0 to stop). A basic field writes its
// values by record id into its strings file `tera_name`, which is there even
// when its strings live only in its index, yet to be built; any other field
// answers from its own strings. 0, or -1.
template <class Take>
int for_each_record_value(const DastBaseField* field, const char* tera_name, Large num_records,
                          Take take) {
  ZodAttach at;
  if (tera_name == nullptr ||
      (field->fieldType & (FIELD_STRINGS_FILE | FIELD_ADVANCED | FIELD_OPTIMIZED)) !=
          FIELD_STRINGS_FILE) {
    for (Large r = 1; r <= num_records; ++r, at.release()) {
      const char* s = field->get_string_by_recordid(r, nullptr, nullptr, &at, ALIAS_DISPLAY_FIRST);
      if (take(s != nullptr ? s : "") < 0) return -1;
    }
    return 0;
  }
  ZodFile tera;
  if (tera.prep(tera_name, nullptr) < 0) return ZOD_ERROR("tera.prep(tera_name)", -1, -1);
  // Empty values have no line: their records read as "".
  Large next = 1;
  char* line = nullptr;
  while (tera.get_line(&line, &at) >= 0) {
    char* end = nullptr;
    unsigned long id = strtoul(line, &end, 16);
    if (end == line || *end != '\t' || id < (unsigned long)next)
      return ZOD_ERROR("strings file lines in record order", (int)next, -1);
    // Alias lines follow the records, numbered after them.
    if (id > (unsigned long)num_records) break;
    for (; next < (Large)id; ++next)
      if (take("") < 0) return -1;
    if (take(end + 1) < 0) return -1;
    ++next;
    at.release();
  }
  for (; next <= num_records; ++next)
    if (take("") < 0) return -1;
  return 0;
}

// Orders one bucket's records by the value of the optimize column, equal
// values in the order added. 0, or -1 when a line cannot be read.
int order_bucket(SortBucket* bucket, ZodFile* file, int optimize_field) {
  std::vector<std::pair<std::string, SortRecord*>> recs;
  recs.reserve((size_t)bucket->bucketSize);
  ZodAttach at;
  for (SortRecord* r = bucket->lastRec;; r = r->prevRecord) {
    char* line = nullptr;
    if (file->get_line(&line, &at, (Huge)r->oldIndex) < 0)
      return ZOD_ERROR("file->get_line(&line, at, rec->oldIndex)", -1, -1);
    char* value = cut_column(line, optimize_field);
    recs.emplace_back(value != nullptr ? value : "", r);
    at.release();
    if (r == bucket->firstRec) break;
  }
  std::stable_sort(recs.begin(), recs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Rechain: lastRec is handed out first, prevRecord leads to the next.
  size_t n = recs.size();
  for (size_t i = 0; i < n; ++i) {
    recs[i].second->prevRecord = i + 1 < n ? recs[i + 1].second : nullptr;
    recs[i].second->nextRecord = i > 0 ? recs[i - 1].second : nullptr;
  }
  bucket->lastRec = recs.front().second;
  bucket->firstRec = recs.back().second;
  return 0;
}

}  // namespace

// ---- buckets and their iterator ----

SortBucket* SortBucket::add_to_bucket_tree(Tree* bucket_tree, SortRecord* rec,
                                           const char* master_id, ZodAttach* iter_at) {
  SortBucket*& slot = bucket_tree->insert(master_id);
  if (slot == nullptr) {
    slot = new (iter_at->alloc(sizeof(SortBucket))) SortBucket();
    slot->firstRec = slot->lastRec = rec;
    slot->bucketSize = 1;
    return slot;
  }
  rec->nextRecord = slot->firstRec;
  slot->firstRec->prevRecord = rec;
  slot->firstRec = rec;
  ++slot->bucketSize;
  return slot;
}

char* SortBucketIterator::get_next(ZodAttach* at) {
  while (curBucket != nullptr) {
    SortRecord* r = curRec == nullptr ? curBucket->lastRec
                    : curRec == curBucket->firstRec ? nullptr
                                                    : curRec->prevRecord;
    if (r == nullptr) {
      curBucket = curBucket->nextBucket;
      curRec = nullptr;
      continue;
    }
    curRec = r;
    char* line = nullptr;
    if (extrFile->get_line(&line, at, (Huge)r->oldIndex) < 0) {
      ZOD_ERROR("extrFile->get_line(&line, at, curRec->oldIndex)", -1, 0);
      curBucket = nullptr;
      return nullptr;
    }
    return line;
  }
  return nullptr;
}

int SortBucketIterator::rewind() {
  curBucket = firstBuck;
  curRec = nullptr;
  return 1;
}

char* SlaveTableIterator::get_next(ZodAttach* at) {
  if (offsetPos + 1 >= slaveColl->numRecords) return nullptr;
  ++offsetPos;
  VInt offset = slaveColl->offsetArr[offsetPos];
  if (offset < 0) {
    // No slave: empty values in every slave column.
    std::string empty((size_t)(numColumns > 0 ? numColumns - 1 : 0), '\t');
    return at->attach(empty.c_str(), (long)empty.size());
  }
  char* line = nullptr;
  if (extrFile->get_line(&line, at, (Huge)offset) < 0) {
    ZOD_ERROR("extrFile->get_line(&line, at, offsetArr[offsetPos])", -1, 0);
    offsetPos = slaveColl->numRecords;
    return nullptr;
  }
  return line;
}

int SlaveTableIterator::rewind() {
  offsetPos = 0;
  return 1;
}

// ---- the relation rows ----

SortBucketIterator* DastBase::reorder_relation_table(JoinConfig* config, ZodAttach* iter_at,
                                                     ZodFile* rel_input, int optimize_field,
                                                     ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  if (config == nullptr || iter_at == nullptr || rel_input == nullptr ||
      config->relationFile == nullptr || config->masterField == nullptr) {
    ZOD_ERROR("config && iter_at && rel_input", -1, 0);
    return nullptr;
  }
  if (optimize_field >= config->numRelation) {
    ZOD_ERROR("optimize_field < numRelation", optimize_field, 0);
    return nullptr;
  }
  const Large num_masters = numRecords > 0 ? numRecords - 1 : 0;
  if (load_table(rel_input, config->relationFile, iter_at, rep) < 0) return nullptr;

  SortBucket::Tree buckets(nullptr);
  VInt rows = 0;
  {
    DastProgressSection sect(rep, 8, "Reading relation file");
    ZodReporter::pscale(rep, (Huge)rel_input->get_size(), "Reading relation file");
    SkipReport skips(rep, "relation", config->numRelation);
    RecordPool pool(iter_at);
    rel_input->rewind();
    ZodAttach line_at;
    for (;; line_at.release()) {
      Huge offset = rel_input->get_pos();
      char* line = nullptr;
      if (rel_input->get_line(&line, &line_at) < 0) break;
      int cols = count_columns(line);
      if (cols != config->numRelation) {
        skips.skip(offset, cols);
        continue;
      }
      char* master_id = cut_column(line, config->relationMasterIdx);
      SortBucket::add_to_bucket_tree(&buckets, pool.take(offset), master_id, iter_at);
      ++rows;
      ZodReporter::pset(rep, (Huge)rel_input->get_pos(), "");
    }
  }

  numRecords = 1;
  SortBucket* first = nullptr;
  SortBucket* last = nullptr;
  {
    DastProgressSection sect(rep, 11, "Linking buckets");
    ZodReporter::pscale(rep, (Huge)buckets.num_strings(), "Linking buckets");
    Large line_no = 0;
    int rc = for_each_record_value(config->masterField, config->masterTera, num_masters,
                                   [&](const char* id) {
      SortBucket* b = buckets.search(id);
      if (b == nullptr) {
        ZodReporter::ev_wprintf(rep, "ERROR: No bucket found for master ID '%s'", id);
        return -1;
      }
      // A bucket stands once in the chain: a second master of the same id
      // would take the first one's rows out of their place.
      if (b == last || b->nextBucket != nullptr) {
        ZodReporter::ev_wprintf(rep, "ERROR: Master ID '%s' occurs on more than one master record",
                                id);
        return -1;
      }
      if (optimize_field >= 0 && b->bucketSize > 1 &&
          order_bucket(b, rel_input, optimize_field) < 0)
        return -1;
      (last != nullptr ? last->nextBucket : first) = b;
      last = b;
      numRecords += b->bucketSize;
      ZodReporter::pset(rep, (Huge)++line_no, "");
      return 0;
    });
    if (rc < 0) return nullptr;
  }
  VInt left_out = rows - (VInt)(numRecords - 1);
  if (left_out > 0)
    ZodReporter::ev_wprintf(rep, "%lld relation rows name no master record and are left out",
                            (long long)left_out);
  return new SortBucketIterator(rel_input, first, numRecords - 1);
}

// ---- the slave rows ----

SlaveTableIterator* DastBase::reorder_slave_table(JoinConfig* config, ZodAttach* iter_at,
                                                  ZodFile* file, ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  if (config == nullptr || iter_at == nullptr || file == nullptr || config->slaveFile == nullptr ||
      config->slaveField == nullptr || numRecords < 1) {
    ZOD_ERROR("config && iter_at && file && slaveField", -1, 0);
    return nullptr;
  }
  auto* coll = new (iter_at->alloc(sizeof(SlaveTableCollector))) SlaveTableCollector();
  coll->numRecords = numRecords;
  coll->offsetArr = static_cast<VInt*>(iter_at->alloc(sizeof(VInt) * (size_t)numRecords));
  std::fill(coll->offsetArr, coll->offsetArr + numRecords, VInt(-1));
  if (load_table(file, config->slaveFile, iter_at, rep) < 0) return nullptr;

  // The slave view's field count is the column count of a slave line.
  const int columns = numFields;
  // Slave ids to line offsets, a later line overwriting an earlier one.
  StrAvlTree<VInt> slave_lines(-1);
  {
    SkipReport skips(rep, "slave", columns);
    file->rewind();
    ZodAttach line_at;
    for (;; line_at.release()) {
      Huge offset = file->get_pos();
      char* line = nullptr;
      if (file->get_line(&line, &line_at) < 0) break;
      int cols = count_columns(line);
      if (cols != columns) {
        skips.skip(offset, cols);
        continue;
      }
      char* id = cut_column(line, config->slaveSlaveIdx);
      if (id[0] == '\0') {
        skips.skip_empty_id(offset);
        continue;
      }
      slave_lines.insert(id) = (VInt)offset;
    }
  }

  // Every record's slave id read from the built relation field: a record
  // without one has no slave; one naming no slave line is counted, and all
  // are named in one warning.
  VInt missing = 0;
  Large first_missing = 0;
  Large record = 0;
  int rc = for_each_record_value(config->slaveField, config->slaveTera, numRecords - 1,
                                 [&](const char* id) {
                                   ++record;
                                   if (id[0] == '\0') return 0;
                                   VInt offset = slave_lines.search(id);
                                   if (offset >= 0)
                                     coll->offsetArr[record] = offset;
                                   else if (missing++ == 0)
                                     first_missing = record;
                                   return 0;
                                 });
  if (rc < 0) return nullptr;
  if (missing > 0)
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Error while integrating slave table.\nNo file offset into slave input "
                            "file found for record %i. %lld records in all get empty slave values.",
                            (int)first_missing, (long long)missing);
  return new SlaveTableIterator(file, coll, columns);
}
