// The build driver of a base (make, make_sorted), the sorted copy of a record
// file (sort) and its split into files by presort key (split).
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_build_dir.h"
#include "kernel/dast/dast_build_run.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_progress.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

// Split files are named "%03d": more would break the naming.
constexpr int kMaxSplits = 1000;

// 1 when both names lead to one existing file.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (a == nullptr || b == nullptr || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A new file for writing that is never reached through a link planted at its
// name; null (errno set) when it cannot be made.
FILE* create_output(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

// One line and its line feed; false when the stream refused it.
bool put_record(FILE* f, const char* line) {
  size_t n = strlen(line);
  return fwrite(line, 1, n, f) == n && fputc('\n', f) != EOF;
}

// The source file in memory, or else mapped: "Loading source file again".
int load_or_map(ZodFile* file, const char* filename, ZodAttach* at, ZodReporter* rep) {
  DastProgressSection sect(rep, 65, "Loading source file again");
  if (dast_load_orig_file(file, filename, at, rep) == 0) return 0;
  build_analysis_message("Could not lock source file in memory, mapping file instead", 0, 0, 0);
  if (file->map(filename) < 0) {
    ZodReporter::printf(rep,
                        "ERROR: File %s could not be mapped. Probably it's too large\n"
                        "==>Try using presort or split!\n",
                        filename);
    return -1;
  }
  return 0;
}

// The sorted record order of `filename` ("Building Sort Head"), then the
// file itself in memory or mapped for reading the records in that order.
// The sorter, or null after a report.
SortHead* sort_and_load(DastBaseStats* stats, int sort_level, ZodFile* file,
                        const char* filename, ZodAttach* source_mem, ZodReporter* rep) {
  int rc = file->prep(filename, nullptr);
  if (rc < 0) {
    ZOD_ERROR("file.prep(filename)", rc, -1);
    return nullptr;
  }
  std::unique_ptr<SortHead> head;
  {
    DastProgressSection sect(rep, 40, "Building Sort Head");
    head.reset(stats->sort(file, sort_level));
    if (head == nullptr) {
      ZOD_ERROR("head = stats.sort(&file, sortLevel)", -1, -1);
      return nullptr;
    }
  }
  if (load_or_map(file, filename, source_mem, rep) < 0) return nullptr;
  return head.release();
}

// "<stem>.NNN.split", the stem's own extension (a final dot part of at most
// five characters of its last component) replaced.
char* split_name(const char* stem, int i, ZodAttach* at) {
  char ext[16];
  snprintf(ext, sizeof ext, "%03d.split", i);
  const char* slash = strrchr(stem, '/');
  const char* dot = strrchr(stem, '.');
  if (dot != nullptr && (slash == nullptr || dot > slash)) return strext(stem, ext, at);
  return strjoin(stem, ext, '.', at);
}

// The split files of one split: removed again unless the split finished.
class SplitFiles {
public:
  std::vector<FILE*> files;
  std::vector<std::string> names;
  std::vector<VInt> lines;
  bool keep = false;

  ~SplitFiles() {
    close_all();
    if (!keep)
      for (const std::string& n : names) dast_remove_written(n.c_str());
  }
  // 0, or -1 when a file did not take all its data.
  int close_all() {
    int rc = 0;
    for (FILE*& f : files) {
      if (f != nullptr && fclose(f) != 0) rc = -1;
      f = nullptr;
    }
    return rc;
  }
  // The file with the fewest lines so far, the lowest number among equals.
  int least_filled() const {
    size_t best = 0;
    for (size_t i = 1; i < lines.size(); ++i)
      if (lines[i] < lines[best]) best = i;
    return (int)best;
  }
};

}  // namespace

// ---- sort level and fields ----

int DastBase::get_sort_level(const char* sort) {
  if (sort == nullptr) return 0;
  if (strcasecmp(sort, "FULL") == 0) return 100;
  if (strcasecmp(sort, "PARTIAL") == 0) return 60;
  return 0;
}

bool DastBase::has_interval_fields() const {
  for (int i = 0; i < numFields; ++i)
    if (fieldComp[i] != nullptr && (fieldComp[i]->fieldType & FIELD_OPTIMIZED)) return true;
  return false;
}

// ---- copy of the records in build order ----

namespace {

enum CopyResult { COPY_OK = 0, COPY_NO_FILE = -1, COPY_SHORT = -2 };

// Writes every record of `iter` (rewound) to a new file: no reports, so that
// it may run on a thread of its own. `*num` the records written, `*err` the
// errno of a failure; a copy cut short by a full disk is removed again.
CopyResult copy_records(const char* copyname, RecordIterator* iter, int* num, int* err) {
  FILE* copy_stream = create_output(copyname);
  if (copy_stream == nullptr) {
    *err = errno;
    return COPY_NO_FILE;
  }
  bool ok = true;
  ZodAttach at;
  for (char* line; ok && (line = iter->get_next(&at)) != nullptr; at.release()) {
    ok = put_record(copy_stream, line);
    ++*num;
  }
  if (fclose(copy_stream) != 0) ok = false;
  if (!ok) {
    // A copy cut short by a full disk must not pass for the records.
    dast_remove_written(copyname);
    *err = errno;
    return COPY_SHORT;
  }
  return COPY_OK;
}

// The report of copy_records: 0, or -1.
int report_copy(CopyResult rc, int num, int err, const char* copyname, ZodReporter* rep) {
  if (rc == COPY_NO_FILE) return ZOD_ERROR("copy_stream = create_output(copyname)", err, -1);
  if (rc == COPY_SHORT)
    return ZOD_ERROR("put_record(copy_stream, line) && fclose(copy_stream) == 0", err, -1);
  ZodReporter::ev_iprintf(rep, "Wrote %i records to file '%s'", num, copyname);
  return 0;
}

// The copy of a build written on a thread beside the entry, through a view
// of its own on the loaded source (the entry moves the other one).
class CopyBeside {
public:
  CopyBeside(const char* copyname, SortHead* head) : name(copyname), iter(&view, head) {}
  ~CopyBeside() { join(); }
  CopyBeside(const CopyBeside&) = delete;
  CopyBeside& operator=(const CopyBeside&) = delete;

  // True when the thread runs; false leaves the copy to the caller.
  bool start(ZodFile* source) {
    char* data = source->get_address();
    if (data == nullptr || view.init_read(data, (VInt)source->get_size()) < 0 || iter.rewind() < 0)
      return false;
    auto work = [this] {
      try {
        rc = copy_records(name, &iter, &num, &err);
      } catch (...) {
        rc = COPY_SHORT;
        err = EIO;
      }
    };
    started = zod_create_thread(&handle, work, 0, &at) == 0;
    return started;
  }
  // Joins the thread and reports; 0, or -1.
  int finish(ZodReporter* rep) {
    join();
    return report_copy(rc, num, err, name, rep);
  }

private:
  void join() {
    if (started) pthread_join(handle, nullptr);
    started = false;
  }

  const char* name;
  ZodFile view;
  SortHeadIterator iter;
  ZodAttach at;
  pthread_t handle{};
  bool started = false;
  CopyResult rc = COPY_OK;
  int num = 0;
  int err = 0;
};

}  // namespace

int DastBase::write_sorted(const char* copyname, RecordIterator* iter, ZodReporter* rep) {
  if (copyname == nullptr || iter == nullptr) return ZOD_ERROR("copyname && iter", -1, -1);
  if (iter->rewind() < 0) return ZOD_ERROR("iter->rewind()", -1, -1);
  int num = 0, err = 0;
  CopyResult rc = copy_records(copyname, iter, &num, &err);
  return report_copy(rc, num, err, copyname, rep);
}

// ---- build ----

namespace {

// The steps after entry, common to both roads: intervals, frequent aliases,
// the fields' strings, the fields' arrays. 0, or -1.
int finish_base(DastBase* base, DastBaseEntryStats* entry_stats, FieldWriter* writer,
                ZodReporter* rep) {
  DastProgressSection sect(rep, 100, "Finish Base");
  if (base->make_abstract_intervals(entry_stats) < 0)
    return ZOD_ERROR("make_abstract_intervals(&entry_stats)", -1, -1);
  if (base->make_freq_alias(entry_stats, rep) < 0)
    return ZOD_ERROR("make_freq_alias(&entry_stats, rep)", -1, -1);
  for (int i = 0; i < base->numFields; ++i)
    if (base->fieldComp[i]->dump_tera_file(&writer[i]) < 0)
      return ZOD_ERROR("fieldComp[i]->dump_tera_file(&writer[i])", -1, -1);
  if (base->make_fields(writer, entry_stats, rep, 0) < 0)
    return ZOD_ERROR("make_fields(writer, &entry_stats, rep)", -1, -1);
  return 0;
}

}  // namespace

int DastBase::make(const char* filename, const char* sort_type, const char* copyname,
                   const char* outfiles, const char* cache_dir, ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("MAKE");
  if (filename == nullptr) return ZOD_ERROR("filename", -1, -1);
  sortLevel = get_sort_level(sort_type);
  if (sortLevel == 0 || !has_interval_fields()) {
    sortLevel = 0;
    return make_sorted(&filename, 1, outfiles, cache_dir, rep);
  }
  // Writing the copy over the source would destroy the records being read.
  if (copyname != nullptr && same_file(copyname, filename))
    return ZOD_ERROR("!same_file(copyname, filename)", -1, -1);
  set_filename(outfiles ? outfiles : filename);

  // Declared first: the directory outlives the statistics that spill into it.
  DastBuildRun run;
  if (run.dir.create(fileName) < 0) return ZOD_ERROR("dir.create(fileName)", -1, -1);
  ZodAttach names;
  char* temp_stem = run.dir.stats_basename(fileName, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(fileName)", -1, -1);
  DastBaseStats stats(this, FIELD_OPTIMIZED | FIELD_NUMERIC | FIELD_ADVANCED, temp_stem,
                      fieldToHierarchy, rep);
  DastBaseEntryStats entry_stats(numFields);
  ZodReporter::pscale(rep, 100, "Building DastBase");

  MultiFileRecordIterator file_iter;
  if (file_iter.init(&filename, 1, rep) < 0) return ZOD_ERROR("file_iter.init(&filename, 1)", -1, -1);
  {
    DastProgressSection sect(rep, 35, "Building Statistics");
    DastFileNameSwap swap(&fileName, temp_stem);
    if (build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep, -1, 0) < 0)
      return ZOD_ERROR("build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep, -1, 0)", -1,
                       -1);
  }

  // Declared before the file that may read from it.
  ZodAttach source_mem;
  ZodFile file;
  std::unique_ptr<SortHead> head(sort_and_load(&stats, sortLevel, &file, filename, &source_mem, rep));
  if (head == nullptr) return -1;

  SortHeadIterator iter(&file, head.get());
  // With workers the copy is written beside the entry; the entry's workers
  // leave the reading thread time to spare.
  CopyBeside beside(copyname, head.get());
  const bool copy_beside = copyname != nullptr && DastParallelResource::get_build_worker_threads() > 1;
  if (copyname != nullptr && !copy_beside) write_sorted(copyname, &iter, rep);
  if (run.init_writers(this) < 0) return -1;
  const bool beside_runs = copy_beside && beside.start(&file);
  if (copy_beside && !beside_runs) write_sorted(copyname, &iter, rep);
  {
    DastProgressSection sect(rep, 95, "Entering Records");
    int entered = enter_records(&entry_stats, run.writers, &iter, 0, rep);
    if (beside_runs) beside.finish(rep);
    if (entered < 0)
      return ZOD_ERROR("enter_records(&entry_stats, writer, &iter, 0, rep)", -1, -1);
  }
  file.close();
  if (finish_base(this, &entry_stats, run.writers, rep) < 0) return -1;
  run.keep = true;
  return 0;
}

int DastBase::make_sorted(const char* const* filenames, int num_files, const char* outfiles,
                          const char* cache_dir, ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("MAKE_SORTED");
  if (filenames == nullptr || num_files < 1 || filenames[0] == nullptr)
    return ZOD_ERROR("num_files >= 1", num_files, -1);
  set_filename(outfiles ? outfiles : filenames[0]);

  DastBuildRun run;
  if (run.dir.create(fileName) < 0) return ZOD_ERROR("dir.create(fileName)", -1, -1);
  ZodAttach names;
  char* temp_stem = run.dir.stats_basename(fileName, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(fileName)", -1, -1);
  DastBaseStats stats(this, FIELD_NUMERIC | FIELD_ADVANCED, temp_stem, nullptr, rep);
  DastBaseEntryStats entry_stats(numFields);

  ZodReporter::pscale(rep, 100, "Building DastBase");
  MultiFileRecordIterator file_iter;
  {
    DastProgressSection sect(rep, 35, "Building Statistics");
    if (file_iter.init(filenames, num_files, rep) < 0)
      return ZOD_ERROR("file_iter.init(filenames, num_files)", -1, -1);
    DastFileNameSwap swap(&fileName, temp_stem);
    if (build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep, -1, 0) < 0)
      return ZOD_ERROR("build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep, -1, 0)", -1,
                       -1);
  }
  ZodReporter::printf(rep, "Writing files data\n");
  if (run.init_writers(this) < 0) return -1;
  {
    DastProgressSection sect(rep, 95, "Entering Records");
    if (enter_records(&entry_stats, run.writers, &file_iter, 0, rep) < 0)
      return ZOD_ERROR("enter_records(&entry_stats, writer, &file_iter, 0, rep)", -1, -1);
  }
  if (finish_base(this, &entry_stats, run.writers, rep) < 0) return -1;
  run.keep = true;
  return 0;
}

// ---- presort and split ----

int DastBase::sort(const char* filename, const char* sort_type, const char* copyname,
                   ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("SORT");
  sortLevel = get_sort_level(sort_type);
  if (filename == nullptr || copyname == nullptr) return ZOD_ERROR("filename && copyname", -1, -1);
  if (same_file(copyname, filename)) return ZOD_ERROR("!same_file(copyname, filename)", -1, -1);

  DastBuildDir dir;
  if (dir.create(copyname) < 0) return ZOD_ERROR("dir.create(copyname)", -1, -1);
  ZodAttach names;
  char* temp_stem = dir.stats_basename(fileName ? fileName : filename, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(fileName)", -1, -1);
  DastBaseStats stats(this, FIELD_OPTIMIZED, temp_stem, fieldToHierarchy, rep);

  ZodReporter::pscale(rep, 100, "Sorting DastBase");
  {
    DastProgressSection sect(rep, 35, "Collecting Interval Statistics");
    MultiFileRecordIterator file_iter;
    if (file_iter.init(&filename, 1, rep) < 0)
      return ZOD_ERROR("file_iter.init(&filename, 1)", -1, -1);
    IterChunkProvider provider(&file_iter, rep);
    ZodReporter::pscale(rep, -(file_iter.estimate_records() / 2), "Creating DastBaseStats");
    Huge counted = stats.collect_word_stat(&provider);
    if (counted < 0) return ZOD_ERROR("numRecords = stats.collect_word_stat(&provider)", -1, -1);
    numRecords = (Large)(counted + 1);
  }

  ZodAttach source_mem;
  ZodFile file;
  std::unique_ptr<SortHead> head(sort_and_load(&stats, sortLevel, &file, filename, &source_mem, rep));
  if (head == nullptr) return -1;
  SortHeadIterator iter(&file, head.get());
  return write_sorted(copyname, &iter, rep);
}

int DastBase::split(const char* filename, const char* split_stem, int splits, ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodTimeSection analysis("SPLIT_FILES");
  if (filename == nullptr || split_stem == nullptr)
    return ZOD_ERROR("filename && split_stem", -1, -1);
  if (splits < 1 || splits > kMaxSplits) return ZOD_ERROR("splits >= 1 && splits <= 1000", splits, -1);
  ZodReporter::pscale(rep, 100, "Splitting Database");

  DastBuildDir dir;
  if (dir.create(split_stem) < 0) return ZOD_ERROR("dir.create(split_stem)", -1, -1);
  ZodAttach names;
  char* temp_stem = dir.stats_basename(fileName ? fileName : filename, &names);
  if (temp_stem == nullptr) return ZOD_ERROR("dir.stats_basename(fileName)", -1, -1);
  DastBaseStats stats(this, FIELD_OPTIMIZED, temp_stem, nullptr, rep);
  if (ZodReporter::printf(rep, "Collecting statistics\n") < 0)
    return ZOD_ERROR("rep->printf(\"Collecting statistics\\n\")", -1, -1);
  Huge num_recs;
  {
    DastProgressSection sect(rep, 50, "Collecting Statistics");
    if (sect.opened() < 0) return ZOD_ERROR("rep->psect(50,\"Collecting Statistics\")", -1, -1);
    FileChunkProvider provider(filename, rep);
    if (provider.input == nullptr) return ZOD_ERROR("file.prep(filename)", -1, -1);
    num_recs = stats.collect_word_stat(&provider);
    if (num_recs < 0) return ZOD_ERROR("num_recs = stats.collect_word_stat(&provider)", -1, -1);
    if (sect.stop() < 0) return ZOD_ERROR("rep->pstop(\"Collecting Statistics\")", -1, -1);
  }

  ZodFile file;
  int rc = file.prep(filename, nullptr);
  if (rc < 0) return ZOD_ERROR("file.prep(filename)", rc, -1);
  SplitFiles out;
  for (int i = 0; i < splits; ++i) {
    char* name = split_name(split_stem, i, &names);
    // A split file standing where the input is would be emptied before it is read.
    if (name == nullptr || same_file(name, filename))
      return ZOD_ERROR("!same_file(split_name, filename)", -1, -1);
    FILE* f = create_output(name);
    if (f == nullptr) return ZOD_ERROR("f = create_output(name)", errno, -1);
    out.files.push_back(f);
    out.names.emplace_back(name);
    out.lines.push_back(0);
  }

  DastProgressSection sect(rep, 100, "Distributing Records");
  if (sect.opened() < 0) return ZOD_ERROR("rep->psect(100,\"Distributing Records\")", -1, -1);
  if (ZodReporter::pscale(rep, num_recs, "Distributing Records") < 0)
    return ZOD_ERROR("rep->ppset(num_recs)", -1, -1);
  StrAvlTree<int> key_table(-1);
  int num_keys = 0;
  ZodAttach line_at;
  std::string key;
  VInt h = 1;
  for (char* line; file.get_line(&line, &line_at) >= 0; line_at.release(), ++h) {
    char* value = nullptr;
    int field = stats.find_best_term(line, &value, &line_at);
    int target;
    if (field < 0 || value == nullptr) {
      target = out.least_filled();
    } else {
      // A key is one value of one field: the same text in two fields is two keys.
      key = std::to_string(field);
      key += '\t';
      key += value;
      target = key_table.search(key.c_str());
      if (target < 0) {
        target = out.least_filled();
        key_table.insert(key.c_str()) = target;
        ++num_keys;
      }
    }
    if (!put_record(out.files[target], line))
      return ZOD_ERROR("put_record(out.files[target], line)", errno, -1);
    ++out.lines[target];
    ZodReporter::ppset(rep, h, "");
  }
  if (ZodReporter::printf(rep, "%d different presort keys used\n", num_keys) < 0)
    return ZOD_ERROR("rep->printf(\"%d different presort keys used\\n\",first_chunk.num_elements())",
                     -1, -1);
  file.close();
  sect.stop();
  if (out.close_all() < 0) return ZOD_ERROR("out.close_all()", errno, -1);
  out.keep = true;
  return 0;
}
