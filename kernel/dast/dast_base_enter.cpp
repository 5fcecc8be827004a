// Record entry of a base build: record by record on the calling thread, or
// in sets of 10,000 lines entered field by field by worker threads; then the
// termination of every field.
#include <algorithm>
#include <chrono>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <exception>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_build_threads.h"
#include "kernel/dast/dast_deferred_reports.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"

namespace {

Mask field_bit(int i) { return Mask(1) << i; }

Mask all_fields_of(int num_fields) {
  return num_fields >= 64 ? ~Mask(0) : field_bit(num_fields) - 1;
}

int warn_field_count(Large record_id, int expected, int found) {
  ZodReporter::ev_wprintf(ZodReporter::use_default(),
                          "Number of fields for record %d is incorrect. Expected %d fields "
                          "but found %d",
                          int(record_id), expected, found);
  return -1;
}

// The input changed after the statistics counted it: the fields' arrays
// have no room for further records.
int refuse_extra_record(ZodReporter* rep, Large record_id, Large num_records) {
  ZodReporter::printf(rep,
                      "Record %u is beyond the %u records counted by the statistics: the "
                      "input changed since\n",
                      record_id, num_records - 1);
  return -1;
}

// One field's termination on a worker.
struct FieldTermination {
  bool ran = false;
  bool missing = false;  // no entry state
  int rc = 0;
  std::exception_ptr error;
  DastDeferredReports reports;
};

}  // namespace

// A line of a few dozen bytes holds a TAB every few: a call of strchr per
// value costs more than the scan, which takes sixteen bytes a step.
int dast_split_record(char* line, size_t len, int num_fields, char** values) {
  int n = 0;
  values[n++] = line;
  if (num_fields < 1) return n;
  auto cut = [&](size_t i) {
    line[i] = '\0';
    values[n++] = line + i + 1;
    return n <= num_fields;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; i + 16 <= len; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    for (unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab))); m != 0; m &= m - 1)
      if (!cut(i + size_t(__builtin_ctz(m))))
        return n;
  }
#endif
  for (; i < len; ++i)
    if (line[i] == '\t' && !cut(i))
      return n;
  return n;
}

// ---------------------------------------------------------------- chunk sets

EnterChunkProvider::ChunkSet::ChunkSet(int num_fields, Mask all_fields, Large max_lines)
    : maxLines(max_lines),
      numFields(num_fields),
      allFields(all_fields),
      readBuffer(BLOCK_BYTES) {
  fieldSplit = static_cast<char**>(arrayAt.calloc(sizeof(char*) * size_t(num_fields + 1)));
  chunkList = static_cast<Chunk*>(arrayAt.calloc(sizeof(Chunk) * size_t(num_fields)));
  for (int f = 0; f < num_fields; f++) {
    chunkList[f].fieldIdx = f;
    chunkList[f].chunkLines = static_cast<char**>(arrayAt.calloc(sizeof(char*) * max_lines));
  }
}

void EnterChunkProvider::ChunkSet::release_lines() {
  readBuffer.rewind();
  memAt.release();
  numLines = 0;
}

// ---------------------------------------------------------------- provider

EnterChunkProvider::EnterChunkProvider(int num_fields, Mask all_fields, RecordIterator* iter,
                                       ZodReporter* rep, Large max_lines)
    : numFields(num_fields),
      recIter(iter),
      allFields(all_fields),
      zodRep(rep),
      fieldNanos(size_t(num_fields > 0 ? num_fields : 0), 0) {
  if (max_lines < 1) max_lines = 1;
  currentSet = new ChunkSet(num_fields, all_fields, max_lines);
  comingSet = new ChunkSet(num_fields, all_fields, max_lines);
}

EnterChunkProvider::~EnterChunkProvider() {
  delete currentSet;
  delete comingSet;
}

VInt EnterChunkProvider::fill(ChunkSet* set) {
  set->release_lines();
  while (set->numLines < set->maxLines) {
    // A line longer than a buffer block keeps a block of its own.
    size_t len = 0;
    char* line = recIter->get_next_in(&set->readBuffer, &set->memAt, &len);
    if (line == nullptr) break;
    Large id = baseId + set->numLines;
    if (idLimit > 0 && id >= idLimit) return refuse_extra_record(zodRep, id, idLimit);
    int n = dast_split_record(line, len, numFields, set->fieldSplit);
    if (n != numFields) return warn_field_count(id, numFields, n);
    for (int f = 0; f < numFields; f++) set->chunkList[f].chunkLines[set->numLines] = set->fieldSplit[f];
    set->numLines++;
  }
  for (int f = 0; f < numFields; f++) {
    set->chunkList[f].numLines = set->numLines;
    set->chunkList[f].baseId = baseId;
  }
  baseId += set->numLines;
  set->processedChunks = 0;
  set->unprocessedChunks = allFields;
  ZodReporter::ppset(zodRep, baseId, "Entering Records");
  return VInt(set->numLines);
}

EnterChunkProvider::Chunk* EnterChunkProvider::take_chunk() {
  ChunkSet* set = nullptr;
  Mask open = 0;
  if (currentSet->isReady && (currentSet->unprocessedChunks & allFields) != 0) {
    set = currentSet;
    open = currentSet->unprocessedChunks & allFields;
  } else if (comingSet->isReady) {
    // A field's chunk of the coming set waits for its chunk of the current set.
    Mask entered = currentSet->isReady ? currentSet->processedChunks : allFields;
    set = comingSet;
    open = comingSet->unprocessedChunks & entered & allFields;
  }
  if (open == 0) return nullptr;
  int f = __builtin_ctzll(open);
  for (Mask m = open & (open - 1); m != 0; m &= m - 1) {
    const int g = __builtin_ctzll(m);
    if (fieldNanos[size_t(g)] > fieldNanos[size_t(f)]) f = g;
  }
  set->unprocessedChunks &= ~field_bit(f);
  return &set->chunkList[f];
}

void EnterChunkProvider::finish_chunk(Chunk* chunk, int64_t nanos) {
  fieldNanos[size_t(chunk->fieldIdx)] += nanos;
  Mask bit = field_bit(chunk->fieldIdx);
  if (currentSet->isReady && chunk == &currentSet->chunkList[chunk->fieldIdx]) {
    currentSet->processedChunks |= bit;
    if (currentSet->processedChunks == allFields) {
      currentSet->isReady = false;
      refillSem.release();
    }
  } else {
    comingSet->processedChunks |= bit;
    if (comingSet->processedChunks == allFields) comingSet->isReady = false;
  }
  close_when_done();
}

void EnterChunkProvider::close_when_done() {
  if (status == READ && !currentSet->isReady && !comingSet->isReady) status = CLOSED;
}

void EnterChunkProvider::worker_loop(const ChunkWork& work) {
  for (;;) {
    prioMutex.lock();
    if (status == CLOSED) {
      prioMutex.unlock();
      return;
    }
    Chunk* chunk = take_chunk();
    if (chunk == nullptr) {
      // Wait in lock() until a finished chunk or a refill releases it.
      prioMutex.vip_unlock();
      continue;
    }
    prioMutex.unlock();
    std::exception_ptr error;
    const auto start = std::chrono::steady_clock::now();
    // After a failure the remaining chunks are only marked entered, so that
    // the sets drain and the workers end.
    if (chunk->numLines > 0 && !workFailed.load()) {
      int rc;
      try {
        rc = work(chunk->fieldIdx, chunk->baseId, chunk->numLines, chunk->chunkLines);
      } catch (...) {
        error = std::current_exception();
        rc = -1;
      }
      if (rc < 0) workFailed.store(true);
    }
    const int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    prioMutex.vip_lock();
    if (error && !firstError) firstError = error;
    finish_chunk(chunk, nanos);
    prioMutex.unlock();
  }
}

void EnterChunkProvider::produce() {
  for (;;) {
    refillSem.acquire();
    VInt n = workFailed.load() ? 0 : fill(currentSet);
    prioMutex.vip_lock();
    if (n < 0) readFailed = true;
    if (n < VInt(currentSet->maxLines)) status = READ;
    if (n > 0) {
      std::swap(currentSet, comingSet);
      comingSet->isReady = true;
      if (!currentSet->isReady) refillSem.release();
    }
    close_when_done();
    int now = status;
    prioMutex.unlock();
    if (now != OPEN) return;
  }
}

int EnterChunkProvider::run(int num_workers, const ChunkWork& work) {
  if (num_workers < 1) num_workers = 1;
  if (allFields == 0) {
    // Nothing to enter: the lines are only read and checked.
    for (;;) {
      VInt n = fill(currentSet);
      if (n < 0) return -1;
      if (n < VInt(currentSet->maxLines)) return 0;
    }
  }

  VInt n = fill(currentSet);
  if (n < 0) return -1;
  if (n == VInt(currentSet->maxLines)) {
    currentSet->isReady = true;
    VInt m = fill(comingSet);
    if (m < 0) {
      readFailed = true;
      status = READ;
    } else {
      comingSet->isReady = true;
      status = m == VInt(comingSet->maxLines) ? OPEN : READ;
    }
  } else {
    std::swap(currentSet, comingSet);
    comingSet->isReady = true;
    status = READ;
  }

  // Read before the workers start: they may close the entry at once.
  bool more_to_read = status == OPEN;
  ZodAttach at;
  pthread_t* handles = static_cast<pthread_t*>(at.alloc(sizeof(pthread_t) * size_t(num_workers)));
  int started = 0;
  time_analysis_thread_mode(1);
  for (int w = 0; w < num_workers; w++) {
    try {
      if (zod_create_thread(&handles[started], [this, &work] { worker_loop(work); }, 0, &at) == 0)
        started++;
    } catch (...) {  // no memory for the start argument
    }
  }
  if (started == 0) {
    time_analysis_thread_mode(0);
    return -2;
  }

  std::exception_ptr producer_error;
  if (more_to_read) {
    try {
      produce();
    } catch (...) {
      producer_error = std::current_exception();
      prioMutex.vip_lock();
      status = READ;
      close_when_done();
      prioMutex.unlock();
    }
  }
  for (int w = started - 1; w >= 0; w--) pthread_join(handles[w], nullptr);
  time_analysis_thread_mode(0);
  if (producer_error) std::rethrow_exception(producer_error);
  if (firstError) std::rethrow_exception(firstError);
  return readFailed || workFailed.load() ? -1 : 0;
}

int dast_enter_workers(int build_threads, int num_fields) {
  int most = num_fields / 3 + 1;
  return build_threads < most ? build_threads : most;
}

// ---------------------------------------------------------------- DastBase

int DastBase::enter_records(DastBaseEntryStats* stats, FieldWriter* writer, RecordIterator* iter,
                            Mask ignore_fields, ZodReporter* rep) {
  if (stats == nullptr || writer == nullptr || iter == nullptr)
    return ZOD_ERROR("enter_records(stats, writer, iter)", -1, -1);
  if (iter->rewind() < 0) return ZOD_ERROR("iter->rewind()", -1, -1);
  int threads = DastParallelResource::get_build_worker_threads();
  if (threads < 2) return enter_records_single(stats, writer, iter, ignore_fields, rep);

  EnterChunkProvider provider(numFields, all_fields_of(numFields) & ~ignore_fields, iter, rep);
  if (numRecords > 0) provider.idLimit = numRecords;
  ZodReporter::pscale(rep, numRecords, "Entering Records");
  int rc = provider.run(dast_enter_workers(threads, numFields),
                        [this, stats, writer](int f, Large first_id, Large num, char** values) {
                          DastBaseField* field = fieldComp[f];
                          DastBaseField::EntryField* entry = stats->get_field(f);
                          field->ready_entries(entry, first_id, num);
                          constexpr Large kAhead = 8;
                          for (Large j = 0; j < num; j++) {
                            if (j + kAhead < num) entry->valueIds.prefetch(values[j + kAhead]);
                            if (field->enter(entry, values[j], first_id + j, &writer[f], 0) < 0)
                              return ZOD_ERROR("fieldComp[i]->enter(f,fields[i],record_id,&writer[i])",
                                               -1, -1);
                          }
                          return 0;
                        });
  if (rc == -2) {
    // No worker could be started and nothing was entered: enter here.
    ZOD_ERROR("zod_create_thread(&handle, worker, 0, &at)", -1, -1);
    if (iter->rewind() < 0) return ZOD_ERROR("iter->rewind()", -1, -1);
    return enter_records_single(stats, writer, iter, ignore_fields, rep);
  }
  ZodReporter::pset(rep, numRecords, "Entering Records");
  if (rc < 0) return -1;
  if (numRecords > provider.baseId) {
    ZodReporter::printf(rep, "Missing %d entries: Only %d sorted entries processed\n",
                        int(numRecords - provider.baseId), int(provider.baseId));
    return -1;
  }
  return 0;
}

int DastBase::enter_records_single(DastBaseEntryStats* entry_stats, FieldWriter* writer,
                                   RecordIterator* iter, Mask ignore_fields, ZodReporter* rep) {
  if (entry_stats == nullptr || writer == nullptr || iter == nullptr)
    return ZOD_ERROR("enter_records_single(entry_stats, writer, iter)", -1, -1);
  ZodReporter::printf(rep, "Writing tera files\n");
  ZodReporter::pscale(rep, numRecords, "Entering Records");
  ZodAttach at;
  Large id = 1;
  for (char* line; (line = iter->get_next(&at)) != nullptr; id++) {
    if (numRecords > 0 && id >= numRecords) return refuse_extra_record(rep, id, numRecords);
    if (enter_record(entry_stats, id, line, writer, ignore_fields) < 0) return -1;
    at.release();
    ZodReporter::ppset(rep, id, "Entering Records");
  }
  ZodReporter::pset(rep, numRecords, "Entering Records");
  if (id < numRecords) {
    ZodReporter::printf(rep, "Missing %d entries: Only %d sorted entries processed\n",
                        int(numRecords - id), int(id));
    return -1;
  }
  return 0;
}

int DastBase::enter_record(DastBaseEntryStats* stats, Large record_id, char* line,
                           FieldWriter* writer, Mask ignore_fields) {
  if (stats == nullptr || writer == nullptr || line == nullptr)
    return ZOD_ERROR("enter_record(stats, record_id, line, writer)", -1, -1);
  char* fields[DAST_MAX_FIELDS + 1];
  int n = dast_split_record(line, strlen(line), numFields, fields);
  if (n != numFields) return warn_field_count(record_id, numFields, n);
  for (int i = 0; i < numFields; i++) {
    if (ignore_fields & field_bit(i)) continue;
    if (fieldComp[i]->enter(stats->get_field(i), fields[i], record_id, &writer[i], 0) < 0)
      return ZOD_ERROR("fieldComp[i]->enter(f,fields[i],record_id,&writer[i])", -1, -1);
  }
  return 0;
}

int DastBase::make_fields(FieldWriter* writer, DastBaseEntryStats* entry_stats, ZodReporter* rep,
                          Mask ignore_fields) {
  if (writer == nullptr || entry_stats == nullptr)
    return ZOD_ERROR("make_fields(writer, entry_stats)", -1, -1);
  int order[DAST_MAX_FIELDS];
  for (int i = 0; i < numFields; i++) order[i] = i;
  // Stable: fields that compare equal keep their index order.
  std::stable_sort(order, order + numFields, [this](int a, int b) {
    return fieldComp[a]->terminate_order(fieldComp[b]) < 0;
  });

  // With workers the fields terminate side by side (each touches only its
  // own field, state and writer); what they report is passed on below in
  // field order, inside each field's section, as one worker would.
  std::vector<FieldTermination> ends;
  std::vector<int> todo;
  for (int p = 0; p < numFields; p++)
    if (!(ignore_fields & field_bit(order[p]))) todo.push_back(order[p]);
  const int threads = DastParallelResource::get_build_worker_threads();
  // A limit on the advice lines makes which ones print depend on their order.
  if (threads > 1 && todo.size() > 1 && ZodReporter::get_num_conf_opt_limit() < 0) {
    ends.resize(size_t(numFields));
    // A field may split its own termination in two (a date's maps over a
    // million entries end the batch alone otherwise); the build's workers
    // bound every thread, those of the split included.
    ZodTaskAwake bound(threads);
    ZodTaskPool::get().run(todo.size(), std::min(threads, int(todo.size())), [&](size_t k) {
      const int i = todo[k];
      FieldTermination& end = ends[size_t(i)];
      end.ran = true;
      ZodTaskBudget split(2);
      try {
        DastBaseField::EntryField* f = entry_stats->get_field(i);
        end.missing = f == nullptr;
        if (end.missing) return;
        end.rc = fieldComp[i]->terminate(f, numRecords, &writer[i], rep ? &end.reports : nullptr);
        // The state is not read again: its memory goes as early as it would.
        if (end.rc >= 0) entry_stats->destroy_field(i);
      } catch (...) {
        end.error = std::current_exception();
      }
    });
  }

  DastProgressSection arrays(rep, 100, "Building Arrays");
  ZodReporter::pscale(rep, numFields, "Building Arrays");
  for (int p = 0; p < numFields; p++) {
    int i = order[p];
    if (ignore_fields & field_bit(i)) continue;
    DastBaseField* bfield = fieldComp[i];
    const char* name = bfield->fieldName ? bfield->fieldName : "";
    DastProgressSection field_section(rep, p + 1, name);
    FieldWriter* cur_writer = &writer[i];
    if (!ends.empty()) {
      FieldTermination& end = ends[size_t(i)];
      if (!end.ran || end.missing) return ZOD_ERROR("f = entry_stats->get_field(i)", -1, -1);
      end.reports.pass_on(rep);
      if (end.error) std::rethrow_exception(end.error);
      if (end.rc < 0) return ZOD_ERROR("bfield->terminate(f,numRecords,cur_writer, rep)", -1, -1);
    } else {
      DastBaseField::EntryField* f = entry_stats->get_field(i);
      if (f == nullptr) return ZOD_ERROR("f = entry_stats->get_field(i)", -1, -1);
      if (bfield->terminate(f, numRecords, cur_writer, rep) < 0)
        return ZOD_ERROR("bfield->terminate(f,numRecords,cur_writer, rep)", -1, -1);
    }
    int closed = cur_writer->close();
    if (closed < 0) return ZOD_ERROR("cur_writer->close()", closed, -1);
    if (closed > 0)
      ZodReporter::print_conf_opt(rep,
                                  "No data in field %d: %s. Recommended: set Index Generation to "
                                  "NONE as long as the field will not be filled by INCREMENTAL or "
                                  "INSTANT updates.\n",
                                  i, name);
    entry_stats->destroy_field(i);
  }
  return 0;
}
