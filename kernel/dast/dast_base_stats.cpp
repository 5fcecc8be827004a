// The statistics pass of a base build: chunk providers, the bounded-set
// manager, word statistics on worker threads with their merge, and the
// entry-state records of the fields.
#include "kernel/dast/dast_base_stats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/dast_string_slots.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Longest spill prefix: its spill files' names must stay short enough to be
// made without cutting.
constexpr size_t kMaxSpillPrefix = 254;

// "<basename>.<field>.aliases" or "<basename>.<field>.aliases.<suffix>",
// owned by `at`. Throws ZodException when it cannot be a sound prefix.
char* spill_prefix(const char* basename, const char* field, const char* suffix, ZodAttach* at) {
  if (basename == nullptr || *basename == '\0')
    throw ZodException("Error: No base name for the statistics files");
  if (!dast_path_component_ok(field))
    throw ZodException("Error: Field name cannot be part of a file name", "'%s'",
                       field ? field : "");
  if (suffix != nullptr && !dast_path_component_ok(suffix))
    throw ZodException("Error: Bad suffix of a statistics file", "'%s'", suffix);
  size_t len = strlen(basename) + 1 + strlen(field) + strlen(".aliases") +
               (suffix ? 1 + strlen(suffix) : 0);
  if (len > kMaxSpillPrefix)
    throw ZodException("Error: Statistics file name too long",
                       "%zu characters for field '%s' (at most %zu)", len, field, kMaxSpillPrefix);
  char* prefix = static_cast<char*>(at->alloc(len + 1));
  if (suffix)
    snprintf(prefix, len + 1, "%s.%s.aliases.%s", basename, field, suffix);
  else
    snprintf(prefix, len + 1, "%s.%s.aliases", basename, field);
  return prefix;
}

// Splits `line` in place at TAB into at most `max` values, each ended at its
// TAB; what follows the last kept value is ignored. The number of values.
int split_fields(char* line, char** values, int max) {
  int n = 0;
  char* p = line;
  while (n < max) {
    values[n++] = p;
    char* tab = strchr(p, '\t');
    if (tab == nullptr)
      break;
    *tab = '\0';
    p = tab + 1;
  }
  return n;
}

Huge as_huge(VUint v) { return v > VUint(INT64_MAX) ? INT64_MAX : Huge(v); }

// Frees what a statistics object holds (also for a constructor that throws).
void free_stats(DastBaseStats* s) {
  if (s->fieldStats != nullptr) {
    for (int i = 0; i < s->numFields; i++) {
      DastBaseStats::Field* f = &s->fieldStats[i];
      delete f->fullStrings;
      delete f->aliasStrings;
      delete f->entryHeap;
      f->fullStrings = nullptr;
      f->aliasStrings = nullptr;
      f->entryHeap = nullptr;
    }
    delete[] s->fieldStats;
    s->fieldStats = nullptr;
  }
  delete s->bsetManager;
  s->bsetManager = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- BoundedSetManager

int BoundedSetManager::add_set(ZodBSInterface* set) {
  if (numSets >= MAX_SETS)
    return -1;
  boundedSets[numSets++] = set;
  return 0;
}

int BoundedSetManager::check_memory_usage() {
  Huge sum = 0;
  int largest = -1;
  Huge largest_mem = -1;
  for (int i = 0; i < numSets; i++) {
    if (boundedSets[i] == nullptr)
      continue;
    Huge m = boundedSets[i]->get_current_memory();
    sum += m;
    if (m > largest_mem) {
      largest_mem = m;
      largest = i;
    }
  }
  if (largest < 0 || sum < memLimit)
    return 0;
  if (boundedSets[largest]->flush() < 0)
    return ZOD_ERROR("boundedSets[largest]->flush()", -1, -1);
  return 0;
}

Huge BoundedSetManager::default_limit() {
  static int gib = ZodTracer::announce("BOUNDED_SET_LIMIT", &gib, __FILE__, __LINE__);
  if (gib <= 0)
    return 4294967295LL;
  return Huge(gib) << 30;
}

// ---------------------------------------------------------------- chunks

RecordChunk::RecordChunk(VInt size) : inputSize(size > 0 ? size : 1), numLines(0), startRec(0) {
  inputLines = static_cast<char**>(zod_alloc(size_t(inputSize) * sizeof(char*)));
}

RecordChunk::~RecordChunk() { zod_delete(inputLines); }

void RecordChunk::release_lines() {
  release();
  lineRoom.rewind();
  numLines = 0;
}

VInt IterChunkProvider::provide(RecordChunk* chunk) {
  std::lock_guard<std::mutex> guard(mutEx);
  chunk->release_lines();
  chunk->startRec = curLine;
  if (input == nullptr)
    return 0;
  while (chunk->numLines < chunk->inputSize) {
    size_t len;
    char* line = input->get_next_in(&chunk->lineRoom, chunk, &len);
    if (line == nullptr)
      break;
    chunk->inputLines[chunk->numLines++] = line;
  }
  curLine += chunk->numLines;
  if (chunk->numLines > 0)
    ZodReporter::pset(zodRep, curLine, "");
  return chunk->numLines;
}

FileChunkProvider::FileChunkProvider(const char* filename, ZodReporter* rep) : input(new ZodFile) {
  if (input->prep(filename, rep) < 0) {
    delete input;
    input = nullptr;
  }
}

FileChunkProvider::~FileChunkProvider() {
  if (input == nullptr)
    return;
  try {
    input->close();
  } catch (...) {  // a read-only stream: nothing is lost
  }
  delete input;
}

VInt FileChunkProvider::provide(RecordChunk* chunk) {
  std::lock_guard<std::mutex> guard(mutEx);
  chunk->release_lines();
  chunk->startRec = curLine;
  if (input == nullptr)
    return 0;
  char* line = nullptr;
  while (chunk->numLines < chunk->inputSize && input->get_line(&line, &chunk->lineRoom, chunk) >= 0)
    chunk->inputLines[chunk->numLines++] = line;
  curLine += chunk->numLines;
  if (chunk->numLines > 0 && input->zodRep != nullptr)
    ZodReporter::pset(input->zodRep, input->get_pos(), "");
  return chunk->numLines;
}

// ---------------------------------------------------------------- DastBaseStats

DastBaseStats::DastBaseStats(const DastBase* base, int options, const char* basename,
                             const int* fth, ZodReporter* rep)
    : fieldToHierarchy(fth), repObj(rep) {
  try {
    numFields = base->numFields;
    baseName = memAt.attach(basename);
    fieldType = static_cast<int*>(memAt.calloc(size_t(numFields > 0 ? numFields : 1) * sizeof(int)));
    fieldNames = static_cast<char**>(memAt.calloc(size_t(numFields > 0 ? numFields : 1) * sizeof(char*)));
    for (int i = 0; i < numFields; i++) {
      fieldType[i] = base->fieldComp[i]->get_type();
      fieldNames[i] = memAt.attach(base->fieldComp[i]->get_name());
    }
    bsetManager = new BoundedSetManager(BoundedSetManager::default_limit());
    fieldStats = new Field[numFields > 0 ? numFields : 1];
    bool has_tree = false;
    for (int i = 0; i < numFields; i++) {
      int parts = fieldType[i] & options;
      Field* f = &fieldStats[i];
      if (parts & FIELD_OPTIMIZED) {
        f->fullStrings = new ZodBigTree<Huge>();
        has_tree = true;
      }
      if (parts & FIELD_ADVANCED) {
        ZodAttach at;
        char* prefix = spill_prefix(baseName, fieldNames[i], nullptr, &at);
        f->aliasStrings = new ZodBoundedSet(prefix, bsetManager->memLimit);
        if (bsetManager->add_set(f->aliasStrings) < 0)
          throw ZodException("Error: Too many value sets");
      }
    }
    if ((options & FIELD_OPTIMIZED) && !has_tree)
      throw ZodException("Error: No sort field specified!");
  } catch (...) {
    free_stats(this);
    throw;
  }
}

DastBaseStats::DastBaseStats(const DastBaseStats* main, const char* file_suffix, int num_parallel)
    : numFields(main->numFields) {
  try {
    baseName = memAt.attach(main->baseName);
    fieldType = static_cast<int*>(memAt.calloc(size_t(numFields > 0 ? numFields : 1) * sizeof(int)));
    fieldNames = static_cast<char**>(memAt.calloc(size_t(numFields > 0 ? numFields : 1) * sizeof(char*)));
    for (int i = 0; i < numFields; i++) {
      fieldType[i] = main->fieldType[i];
      fieldNames[i] = memAt.attach(main->fieldNames[i]);
    }
    bsetManager = new BoundedSetManager(main->bsetManager->memLimit / (num_parallel > 0 ? num_parallel : 1));
    fieldStats = new Field[numFields > 0 ? numFields : 1];
    for (int i = 0; i < numFields; i++) {
      Field* f = &fieldStats[i];
      if (main->fieldStats[i].fullStrings)
        f->fullStrings = new ZodBigTree<Huge>();
      if (main->fieldStats[i].aliasStrings) {
        ZodAttach at;
        char* prefix = spill_prefix(baseName, fieldNames[i], file_suffix, &at);
        f->aliasStrings = new ZodBoundedSet(prefix, bsetManager->memLimit);
        if (bsetManager->add_set(f->aliasStrings) < 0)
          throw ZodException("Error: Too many value sets");
      }
    }
  } catch (...) {
    free_stats(this);
    throw;
  }
}

DastBaseStats::~DastBaseStats() { free_stats(this); }

// ---- word statistics ----

int DastBaseStats::collect_field_stat(const char* value, Field* field, Huge count) {
  if (field->fullStrings)
    *field->fullStrings->insert(value) += count;
  Large k = 0;
  for (const char* p = strchr(value, '|'); p; p = strchr(p + 1, '|'))
    k++;
  field->numLocalAliases += Large(k * count);
  if (k > 0)
    field->numWithAliases += Large(count);
  field->numSingleWords += Large((k + 1) * count);
  auto single = [field, count](const char* word) {
    Huge num = as_huge(strtonum_v(word, nullptr));
    if (num > field->maxNumeric)
      field->maxNumeric = num;
    if (field->aliasStrings && field->aliasStrings->update(word, VUint(count)) < 0)
      return ZOD_ERROR("aliasStrings->update(word, 1)", -1, -1);
    return 0;
  };
  if (k == 0)
    return single(value);
  ZodAttach at;
  char* copy = at.attach(value);
  for (char* word = copy;;) {
    char* bar = strchr(word, '|');
    if (bar)
      *bar = '\0';
    if (single(word) < 0)
      return -1;
    if (bar == nullptr)
      break;
    word = bar + 1;
  }
  return 0;
}

int DastBaseStats::process_fields(char** fields) {
  for (int i = 0; i < numFields; i++)
    if (collect_field_stat(fields[i], &fieldStats[i]) < 0)
      return -1;
  numRecords++;
  return 0;
}

namespace {

// Copies of a tally's texts, in blocks freed together.
class TallyTexts {
public:
  const char* copy(const char* text) {
    const size_t n = strlen(text) + 1;
    if (n > left) {
      const size_t size = n > kBlock ? n : kBlock;
      blocks.emplace_back(new char[size]);
      next = blocks.back().get();
      left = size;
    }
    char* out = next;
    memcpy(out, text, n);
    next += n;
    left -= n;
    return out;
  }
  void clear() {
    blocks.clear();
    next = nullptr;
    left = 0;
  }

private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  char* next = nullptr;
  size_t left = 0;
};

// Distinct values a field's tally holds before the statistics take them.
constexpr size_t kTallyValues = size_t(1) << 15;

}  // namespace

int DastBaseStats::process_input(ChunkProvider* provider, VInt chunk_lines) {
  RecordChunk chunk(chunk_lines);
  ZodAttach at;
  char** values = static_cast<char**>(at.alloc(size_t(numFields > 0 ? numFields : 1) * sizeof(char*)));
  // Per field the values read with how often each came: the statistics'
  // trees then take each distinct value once for many chunks instead of
  // once per record, as most values repeat. A value stays in its chunk's
  // line while the chunk is read, then the tally keeps a copy; a tally of
  // many values is handed over early, so its memory stays small.
  const size_t nf = size_t(numFields > 0 ? numFields : 0);
  std::vector<DastStringSlots<Huge>> tallies(nf);
  std::vector<TallyTexts> texts(nf);
  std::vector<size_t> copied(nf, 0);  // entries whose texts are copies
  auto hand_over = [&](size_t i) {
    int rc = 0;
    tallies[i].for_each([&](const char* value, Huge count) {
      if (rc >= 0)
        rc = collect_field_stat(value, &fieldStats[i], count);
    });
    tallies[i].clear();
    texts[i].clear();
    copied[i] = 0;
    return rc;
  };
  while (!provider->stopReading.load(std::memory_order_relaxed)) {
    VInt n = provider->provide(&chunk);
    if (n <= 0)
      break;
    for (VInt j = 0; j < n; j++) {
      char* line = chunk.inputLines[j];
      VInt len = VInt(strlen(line)) + 1;
      if (len > maxLine)
        maxLine = len;
      if (split_fields(line, values, numFields) != numFields) {
        failedLine = chunk.startRec + j;
        provider->stopReading.store(true, std::memory_order_relaxed);
        throw ZodException(nullptr, "Wrong number of fields in line %zu", size_t(failedLine));
      }
      for (int i = 0; i < numFields; i++)
        tallies[size_t(i)].at(values[i])++;
      numRecords++;
    }
    // Counted or copied before the chunk's lines go.
    for (size_t i = 0; i < nf; i++) {
      if (tallies[i].size() >= kTallyValues) {
        if (hand_over(i) < 0) {
          provider->stopReading.store(true, std::memory_order_relaxed);
          return -1;
        }
        continue;
      }
      tallies[i].rebind_texts(copied[i], [&](const char* t) { return texts[i].copy(t); });
      copied[i] = tallies[i].size();
    }
    if (bsetManager->check_memory_usage() < 0) {
      provider->stopReading.store(true, std::memory_order_relaxed);
      return ZOD_ERROR("bsetManager->check_memory_usage()", -1, -1);
    }
    chunk.release_lines();
  }
  for (size_t i = 0; i < nf; i++)
    if (hand_over(i) < 0) {
      provider->stopReading.store(true, std::memory_order_relaxed);
      return -1;
    }
  return 0;
}

namespace {

// Lines per chunk with several readers. A million lines in chunks of
// 100,000 make ten chunks, and the reader that takes one of the last ones
// works on alone for a tenth of the input; chunks this small keep the
// readers finishing together while the provider's lock stays rare.
constexpr VInt kSharedChunkLines = 10000;

// What one reader of collect_word_stat ended with.
struct ReaderOutcome {
  int result = 0;
  std::exception_ptr failure;
};

// The failure to raise: one that is not a line fault first (it says more),
// else the earliest bad line, which is the one a single reader would meet.
int first_failure(const std::vector<ReaderOutcome>& outcomes, const std::vector<const DastBaseStats*>& readers) {
  int chosen = -1;
  for (size_t i = 0; i < outcomes.size(); i++) {
    if (!outcomes[i].failure)
      continue;
    if (chosen < 0) {
      chosen = int(i);
      continue;
    }
    VInt line = readers[i]->failedLine;
    VInt best = readers[chosen]->failedLine;
    if (best >= 0 && (line < 0 || line < best))
      chosen = int(i);
  }
  return chosen;
}

// The worker threads of one call: joined in order of creation, on every way
// out, with the calling thread in time-analysis thread mode meanwhile.
class ThreadGroup {
public:
  explicit ThreadGroup(int n) : handles(size_t(n)) { time_analysis_thread_mode(1); }
  ~ThreadGroup() { join_all(nullptr); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Whether the thread started.
  bool start(std::function<void()> fn, ZodAttach* at) {
    bool ok = false;
    try {
      ok = zod_create_thread(&handles[size_t(started)], std::move(fn), 0, at) == 0;
    } catch (...) {  // no memory for the start argument
    }
    if (ok)
      started++;
    return ok;
  }

  void join_all(const char* message) {
    while (joined < started) {
      pthread_join(handles[size_t(joined++)], nullptr);
      if (message)
        build_analysis_message(message, 0, 0, 0);
    }
    if (inThreadMode) {
      time_analysis_thread_mode(0);
      inThreadMode = false;
    }
  }

private:
  std::vector<pthread_t> handles;
  int started = 0;
  int joined = 0;
  bool inThreadMode = true;
};

}  // namespace

Huge DastBaseStats::collect_word_stat(ChunkProvider* provider) {
  int n = DastParallelResource::get_build_worker_threads();
  if (n < 2) {
    if (process_input(provider) < 0)
      return ZOD_ERROR("process_input(provider)", -1, -1);
    merge(nullptr, 0);
  } else {
    std::vector<std::unique_ptr<DastBaseStats>> parts;
    for (int i = 0; i < n - 1; i++) {
      char suffix[32];
      snprintf(suffix, sizeof suffix, "thread_%d", i);
      parts.emplace_back(new DastBaseStats(this, suffix, n));
    }
    // Slot i < n - 1: worker i; slot n - 1: this thread.
    std::vector<ReaderOutcome> outcomes(static_cast<size_t>(n));
    std::vector<const DastBaseStats*> readers;
    for (auto& p : parts)
      readers.push_back(p.get());
    readers.push_back(this);

    ZodAttach at;
    ThreadGroup group(n - 1);
    for (int i = 0; i < n - 1; i++) {
      DastBaseStats* part = parts[size_t(i)].get();
      ReaderOutcome* out = &outcomes[size_t(i)];
      auto work = [part, provider, out] {
        try {
          out->result = part->process_input(provider, kSharedChunkLines);
        } catch (...) {
          out->failure = std::current_exception();
          provider->stopReading.store(true, std::memory_order_relaxed);
        }
      };
      // A reader that could not start leaves its chunks to the others.
      if (group.start(work, &at))
        build_analysis_message("Collect word stat thread spawned", 0, 0, 0);
    }
    ReaderOutcome* own = &outcomes[size_t(n - 1)];
    try {
      own->result = process_input(provider, kSharedChunkLines);
    } catch (...) {
      own->failure = std::current_exception();
      provider->stopReading.store(true, std::memory_order_relaxed);
    }
    group.join_all("Collect word stat thread joined");

    int failed = first_failure(outcomes, readers);
    if (failed >= 0) {
      std::exception_ptr e = outcomes[size_t(failed)].failure;
      outcomes.clear();
      parts.clear();
      std::rethrow_exception(e);
    }
    for (const ReaderOutcome& o : outcomes)
      if (o.result < 0)
        return ZOD_ERROR("process_input(provider)", -1, -1);
    std::vector<DastBaseStats*> raw;
    for (auto& p : parts)
      raw.push_back(p.get());
    merge(raw.data(), int(raw.size()));
  }
  zod_release_thread_local_mem();
  zod_alloc_clean();
  return numRecords;
}

Huge DastBaseStats::merge(DastBaseStats** stats, int num) {
  build_analysis_message("Merge Statistics", 0, 0, 0);
  for (int t = 0; t < num; t++) {
    DastBaseStats* s = stats[t];
    numRecords += s->numRecords;
    if (s->maxLine > maxLine)
      maxLine = s->maxLine;
    for (int i = 0; i < numFields; i++) {
      Field* f = &fieldStats[i];
      const Field* g = &s->fieldStats[i];
      f->numSingleWords += g->numSingleWords;
      f->numLocalAliases += g->numLocalAliases;
      f->numWithAliases += g->numWithAliases;
      if (g->maxNumeric > f->maxNumeric)
        f->maxNumeric = g->maxNumeric;
    }
  }
  for (int i = 0; i < numFields; i++) {
    Field* f = &fieldStats[i];
    if (f->fullStrings) {
      for (int t = 0; t < num; t++) {
        ZodBigTree<Huge>* other = stats[t]->fieldStats[i].fullStrings;
        if (other == nullptr)
          continue;
        other->remove([f](const char* key, Huge* count) -> long {
          *f->fullStrings->insert(key) += *count;
          return 0;
        });
      }
    }
    if (f->aliasStrings) {
      std::vector<ZodBSInterface*> sets;
      for (int t = 0; t < num; t++) {
        Field* g = &stats[t]->fieldStats[i];
        if (g->aliasStrings)
          sets.push_back(g->aliasStrings);
      }
      sets.push_back(f->aliasStrings);
      MultiBoundedSet* multi = new MultiBoundedSet(int(sets.size()), sets.data());
      // The parts now belong to the multi set.
      for (int t = 0; t < num; t++) {
        Field* g = &stats[t]->fieldStats[i];
        for (int k = 0; k < stats[t]->bsetManager->numSets; k++)
          if (stats[t]->bsetManager->boundedSets[k] == g->aliasStrings)
            stats[t]->bsetManager->boundedSets[k] = nullptr;
        g->aliasStrings = nullptr;
      }
      for (int k = 0; k < bsetManager->numSets; k++)
        if (bsetManager->boundedSets[k] == f->aliasStrings)
          bsetManager->boundedSets[k] = multi;
      f->aliasStrings = multi;
    }
  }
  return numRecords;
}

// ---------------------------------------------------------------- DastValueIds

DastValueIds::Slot* DastValueIds::place(Slot* table, size_t size, const char* value, uint64_t hash) {
  for (size_t i = hash & (size - 1);; i = (i + 1) & (size - 1)) {
    Slot& s = table[i];
    if (s.value[0] == 0 || (s.hash == hash && strcmp(s.value, value) == 0))
      return &s;
  }
}

VInt DastValueIds::find(const char* value, uint64_t hash) const {
  if (value[0] == 0)
    return emptyId;
  if (table == nullptr)
    return -2;
  const Slot* s = place(table.get(), numSlots, value, hash);
  return s->value[0] != 0 ? s->id : -2;
}

void DastValueIds::keep(const char* value, uint64_t hash, VInt id) {
  size_t len = strlen(value);
  if (len == 0)
    emptyId = id;
  if (len == 0 || len >= sizeof(Slot::value))
    return;
  if (table == nullptr) {
    numSlots = 1024;
    table.reset(new Slot[numSlots]());
  }
  Slot* s = place(table.get(), numSlots, value, hash);
  if (s->value[0] != 0) {
    s->id = id;
    return;
  }
  // At most half full: probes stay short, and a free slot ends every search.
  if (2 * (numKept + 1) > numSlots) {
    if (numSlots >= kMaxSlots)
      return;
    const size_t size = 2 * numSlots;
    std::unique_ptr<Slot[]> grown(new Slot[size]());
    for (size_t i = 0; i < numSlots; ++i)
      if (table[i].value[0] != 0)
        *place(grown.get(), size, table[i].value, table[i].hash) = table[i];
    table = std::move(grown);
    numSlots = size;
    s = place(table.get(), numSlots, value, hash);
  }
  ++numKept;
  s->hash = hash;
  s->id = id;
  memcpy(s->value, value, len + 1);
}

// ---------------------------------------------------------------- DastBaseEntryStats

DastBaseEntryStats::Field::Field() = default;

DastBaseEntryStats::Field::~Field() {
  delete generatedAliases;
  delete aliasGenerator;
  delete intervalArray;
  delete generatedArray;
  delete aliasArray;
  delete bulkMem;
  // The arrays are blocks of this record: the ZodAttach base frees them.
}

DastBaseEntryStats::DastBaseEntryStats(int num_fields) : numFields(num_fields > 0 ? num_fields : 0) {
  fieldStats = static_cast<Field**>(memAt.calloc(size_t(numFields > 0 ? numFields : 1) * sizeof(Field*)));
  try {
    for (int i = 0; i < numFields; i++) {
      fieldStats[i] = new Field();
      fieldStats[i]->bulkMem = new ZodBulk(100000);
    }
  } catch (...) {
    for (int i = 0; i < numFields; i++)
      destroy_field(i);
    throw;
  }
}

DastBaseEntryStats::~DastBaseEntryStats() {
  for (int i = 0; i < numFields; i++)
    destroy_field(i);
}

void DastBaseEntryStats::destroy_field(int i) {
  if (i < 0 || i >= numFields)
    return;
  delete fieldStats[i];
  fieldStats[i] = nullptr;
}
