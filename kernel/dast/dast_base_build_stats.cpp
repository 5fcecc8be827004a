// Build statistics of a base and the compilation of its fields from them
// (on worker threads where the fields allow it), and the two steps that
// close a build after entry: abstraction intervals and frequent values of
// global alias lists.
#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_build_threads.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/tera/tera_rand.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

Mask field_bit(int i) { return Mask(1) << i; }

// The next index of the field queue (counting down from the field count);
// negative when the queue is used up.
int take_field(volatile int* queue) {
  int seen = __atomic_load_n(queue, __ATOMIC_RELAXED);
  for (;;) {
    int found = zod_compare_and_swap(queue, seen - 1, seen);
    if (found == seen) return seen - 1;
    seen = found;
  }
}

// One field's compilation; an exception counts as its failure and is
// reported here, since it must not end the other fields or the thread.
int compile_one(const std::function<int(int)>& compile, int field) {
  // Each field draws its own random numbers, so the thread that takes it
  // and the fields taken before change nothing.
  TeraRandScope draws;
  try {
    return compile(field);
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
  } catch (const std::bad_alloc&) {
    ZodReporter::printf(ZodReporter::use_default(), "Out of memory\n");
  } catch (...) {
  }
  return ZOD_ERROR("compile(field)", -1, -1);
}

}  // namespace

int dast_compile_fields(int num_fields, Mask ignore, Mask parallel, int num_workers,
                        const std::function<int(int field)>& compile) {
  if (num_fields > DAST_MAX_FIELDS) num_fields = DAST_MAX_FIELDS;
  if (num_fields < 0) num_fields = 0;
  parallel &= ~ignore;
  if (parallel == 0 || num_workers < 0) num_workers = 0;
  if (num_workers > DAST_MAX_FIELDS) num_workers = DAST_MAX_FIELDS;

  std::atomic<int> failures{0};
  volatile int queue = num_fields;
  pthread_t handles[DAST_MAX_FIELDS];
  ZodAttach at;
  int started = 0;
  if (num_workers > 0) time_analysis_thread_mode(1);
  for (int w = 0; w < num_workers; w++) {
    auto worker = [&queue, &failures, parallel, &compile] {
      for (int i; (i = take_field(&queue)) >= 0;) {
        if (!(parallel & field_bit(i))) continue;
        if (compile_one(compile, i) < 0) failures++;
      }
    };
    bool ok = false;
    try {
      ok = zod_create_thread(&handles[started], worker, 0, &at) == 0;
    } catch (...) {  // no memory for the start argument
    }
    if (ok) {
      started++;
      build_analysis_message("Compile stats thread spawned", 0, 0, 0);
    }
  }

  // Fields that cannot run beside others stay here; without workers all do.
  Mask own = started > 0 ? ~ignore & ~parallel : ~ignore;
  for (int i = 0; i < num_fields; i++) {
    if (!(own & field_bit(i))) continue;
    if (compile_one(compile, i) < 0) failures++;
  }
  for (int w = started - 1; w >= 0; w--) {
    pthread_join(handles[w], nullptr);
    build_analysis_message("Compile stats thread joined", 0, 0, 0);
  }
  if (num_workers > 0) time_analysis_thread_mode(0);
  return failures.load() > 0 ? -1 : 0;
}

VInt DastBase::build_stats(RecordIterator* iter, DastBaseStats* stats,
                           DastBaseEntryStats* entry_stats, const char* cache_dir,
                           ZodReporter* rep, VInt orig_num_records, Mask ignore_fields) {
  ZodTimeSection section("BUILD_STATS");
  if (iter == nullptr || stats == nullptr || entry_stats == nullptr)
    return ZOD_ERROR("build_stats(iter, stats, entry_stats)", -1, -1);
  if (iter->rewind() < 0) return ZOD_ERROR("iter->rewind()", -1, -1);
  if (ZodReporter::printf(rep, "Collecting statistics\n") < 0)
    return ZOD_ERROR("rep->printf(\"Collecting statistics\\n\")", -1, -1);

  Huge counted;
  {
    DastProgressSection word_stats(rep, 20, "Collecting Word Statistics");
    IterChunkProvider provider(iter, rep);
    ZodReporter::pscale(rep, -(iter->estimate_records() / 2), "Creating DastBaseStats");
    counted = stats->collect_word_stat(&provider);
    if (counted < 0) return ZOD_ERROR("numRecords = stats->collect_word_stat(&provider)", -1, -1);
  }
  // Record ids are 32-bit and 0xFFFFFFFF is no id.
  Huge num = orig_num_records < 1 ? counted + 1 : orig_num_records;
  if (num >= Huge(0xFFFFFFFF))
    return ZOD_ERROR("numRecords = stats->collect_word_stat(&provider)", -1, -1);
  numRecords = Large(num);

  if (ZodReporter::printf(rep, "Compiling compression handle\n") < 0)
    return ZOD_ERROR("rep->printf(\"Compiling compression handle\\n\")", -1, -1);
  {
    DastProgressSection compile(rep, 90, "Compiling compression handle");
    ZodReporter::pscale(rep, numFields, "Compiling compression handle");
    if (compile_stats(stats, entry_stats, ignore_fields, cache_dir, rep) < 0)
      return ZOD_ERROR("compile_stats(stats, entry_stats, ignore_fields, cache_dir, rep)", -1, -1);
  }
  {
    DastProgressSection aliases(rep, 100, "Finish Aliases");
    for (int i = 0; i < numFields; i++) {
      if (ignore_fields & field_bit(i)) continue;
      DastBaseField* field = fieldComp[i];
      DastBaseField::EntryField* entry = entry_stats->get_field(i);
      if (entry == nullptr) continue;
      if (field->globalAlias == nullptr && field->antiAlias == nullptr &&
          entry->generatedAliases == nullptr)
        continue;
      if (field->finish_aliases(entry) < 0)
        return ZOD_ERROR("fieldComp[i]->finish_aliases(entry_stats->get_field(i))", -1, -1);
    }
  }
  return numRecords;
}

int DastBase::compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry_stats,
                            Mask ignore_fields, const char* cache_dir, ZodReporter* rep) {
  if (stats == nullptr || entry_stats == nullptr)
    return ZOD_ERROR("compile_stats(stats, entry_stats)", -1, -1);
  Mask parallel = check_parallel_stats(ignore_fields, rep);
  int workers = parallel != 0 ? DastParallelResource::get_build_worker_threads() - 1 : 0;
  int rc = dast_compile_fields(numFields, ignore_fields, parallel, workers, [&](int i) {
    DastBaseField::EntryField* entry = entry_stats->get_field(i);
    if (entry == nullptr) return ZOD_ERROR("entry_stats->get_field(i)", -1, -1);
    if (fieldComp[i]->compile_stats(entry, stats->get_field_stats(i), numRecords, fileName,
                                    cache_dir, rep) < 0)
      return ZOD_ERROR("fieldComp[i]->compile_stats(entry_stats->get_field(i), "
                       "stats->get_field_stats(i), numRecords, fileName, cache_dir, rep)",
                       -1, -1);
    return 0;
  });
  zod_release_thread_local_mem();
  zod_alloc_clean();
  return rc;
}

Mask DastBase::check_parallel_stats(Mask ignore_fields, ZodReporter* rep) {
  Mask parallel = 0;
  for (int i = 0; i < numFields; i++) {
    if (ignore_fields & field_bit(i)) continue;
    DastBaseField* field = fieldComp[i];
    if (!DastAliasGenerator::is_parallelizable(field->aliasGenerator)) {
      ZodReporter::ev_iprintf(rep,
                              "Deactivating parallel execution for compile_stats: Alias "
                              "generator for field '%s' cannot be executed in parallel context",
                              field->fieldName ? field->fieldName : "");
      continue;
    }
    parallel |= field_bit(i);
  }
  return parallel;
}

int DastBase::make_abstract_intervals(DastBaseEntryStats* entry_stats) {
  if (numRecords <= 1 || abstractionLevel == nullptr) return 0;
  if (entry_stats == nullptr) return ZOD_ERROR("make_abstract_intervals(entry_stats)", -1, -1);
  for (int a = 0; a < numAbstractions; a++) {
    ZodAttach at;
    const Large* borders = nullptr;
    int num = 0;
    if (a > 0 && a < numHierarchies && abstractionLevel[a - 1] != nullptr) {
      borders = abstractionLevel[a - 1]->get_array();
      num = int(abstractionLevel[a - 1]->numInts);
    }
    for (int i = 0; i < numFields; i++) {
      if (!(abstractionPattern[a] & field_bit(i))) continue;
      DastBaseField::EntryField* entry = entry_stats->get_field(i);
      if (entry == nullptr || entry->intervalArray == nullptr) continue;
      const DastInterval* field_ints = entry->intervalArray;
      Large* united = nullptr;
      int n = TeraIntersect::uni_single_single(&united, num, borders, 0, int(field_ints->numInts),
                                               field_ints->get_array(), 0, &at);
      if (n < 0) return ZOD_ERROR("TeraIntersect::uni_single_single(...)", n, -1);
      borders = united;
      num = n;
    }
    DastInterval* level = new DastInterval();
    for (int k = 0; k < num; k++) level->add(borders[k]);
    if ((a == 0 || a >= numHierarchies) &&
        (level->numInts == 0 || level->get_num_records() < numRecords))
      level->add(numRecords, 0);
    delete abstractionLevel[a];
    abstractionLevel[a] = level;
  }
  return 0;
}

int DastBase::make_freq_alias(DastBaseEntryStats* stat, ZodReporter* rep) {
  if (stat == nullptr) return ZOD_ERROR("make_freq_alias(stat)", -1, -1);
  for (int i = 0; i < numFields; i++) {
    DastBaseField* field = fieldComp[i];
    TeraAliasReader* reader = field->globalAlias;
    if (reader == nullptr) continue;
    DastBaseField::EntryField* entry = stat->get_field(i);
    if (entry == nullptr) continue;
    // Entries lost to a reader that cannot restart or fails would leave
    // values indexed that the list marks frequent.
    if (reader->rewind() < 0) return ZOD_ERROR("field->globalAlias->rewind()", -1, -1);
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = 0;
    VInt line = 0;
    int rc;
    while ((rc = reader->read_entry(&to, &from, &penalty, &line)) > 0) {
      if (from == nullptr || *from == '\0' || (to != nullptr && *to != '\0')) continue;
      // A value missing from the field is reported by the field and skipped.
      field->make_frequent_entry(entry, from, 0, rep);
    }
    if (rc < 0) return ZOD_ERROR("field->globalAlias->read_entry(&to, &from, &penalty, &line)", rc, -1);
  }
  return 0;
}
