// The worker threads of a base build, kept apart from the fields they drive:
// `EnterChunkProvider` reads record lines in sets of 10,000 on the calling
// thread and hands each field's part of a set (a chunk) to worker threads;
// `dast_compile_fields` hands fields to the threads of the statistics
// compilation through an atomic field queue. The work on a chunk or on a
// field is a callable: the base passes the fields' own operations, tests
// pass recorders. `DastProgressSection` closes the progress sections of the
// build steps.
//
// Ownership: the provider owns its two chunk sets and the copies of the
// lines in them; the values handed to the work point into a set and live
// until the set is refilled. It neither owns nor rewinds the iterator.
//
// Threads: `run` is called by one thread, the producer, which starts, joins
// and outlives the workers. Per field, chunks are entered one at a time in
// record order (a field's chunk of the coming set only after its chunk of
// the current set); different fields are entered at once. `prioMutex`
// guards the set masks, `isReady`, the current/coming assignment and
// `status`; a set is filled only while it is not ready, so no worker reads
// a set being filled.
#ifndef DAST_BUILD_THREADS_H
#define DAST_BUILD_THREADS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"
#include "support/halm/halm_threads.h"

#include "kernel/dast/dast_progress.h"
#include "kernel/zod/zod_report.h"

class RecordIterator;

class EnterChunkProvider {
public:
  enum Status {
    OPEN = 0,    // records remain to be read
    READ = 1,    // the input is exhausted (or reading stopped)
    CLOSED = 2,  // every set handed out is entered; workers end
  };
  enum {
    MAX_LINES = 10000,        // lines of a set
    BLOCK_BYTES = 10000000,   // bytes of a buffer block of line copies
  };

  // Enters `num` values of `field`, the first with record id `first_id`:
  // 0, or -1 after reporting the failure.
  typedef std::function<int(int field, Large first_id, Large num, char** values)> ChunkWork;

  // One field of one set.
  struct Chunk {
    int fieldIdx = 0;
    char** chunkLines = nullptr;  // the field's value of each line, into the set's buffer
    Large numLines = 0;
    Large baseId = 0;             // record id of the first line
  };

  // A block of record lines, split into one chunk per field.
  class ChunkSet {
  public:
    ZodAttach memAt;           // lines too long for a buffer block
    ZodAttach arrayAt;         // the split and chunk arrays
    Large numLines = 0;
    Large maxLines;
    bool isReady = false;      // holds lines still being entered
    int numFields;
    char** fieldSplit;         // the split of the line being read
    Chunk* chunkList;          // one per field
    Mask allFields;
    Mask unprocessedChunks = 0;  // fields whose chunk nobody has taken yet
    Mask processedChunks = 0;    // fields whose chunk is entered
    ZodContainer readBuffer;     // copies of the lines

    ChunkSet(int num_fields, Mask all_fields, Large max_lines);
    ChunkSet(const ChunkSet&) = delete;
    ChunkSet& operator=(const ChunkSet&) = delete;
    // Drops the lines; the chunk arrays and the buffer's newest block stay.
    void release_lines();
  };

  int status = OPEN;
  Large baseId = 1;            // id of the next record to be read
  int numFields;
  ChunkSet* currentSet;
  ChunkSet* comingSet;
  RecordIterator* recIter;
  Mask allFields;              // fields to enter
  HalmVipLock prioMutex;
  HalmSemaphore refillSem;     // a finished current set, for the producer
  ZodReporter* zodRep;
  // Record ids must stay below this bound (0: no bound): a longer input than
  // the statistics counted is refused.
  Large idLimit = 0;

  // `all_fields` must not hold bits at or above `num_fields`.
  EnterChunkProvider(int num_fields, Mask all_fields, RecordIterator* iter, ZodReporter* rep,
                     Large max_lines = MAX_LINES);
  ~EnterChunkProvider();
  EnterChunkProvider(const EnterChunkProvider&) = delete;
  EnterChunkProvider& operator=(const EnterChunkProvider&) = delete;

  // Reads every line of `recIter` (from where it stands) and enters it with
  // up to `num_workers` worker threads. 0 when every line was entered; -1
  // when a line had the wrong field count, the input passed `idLimit` or a
  // chunk's work failed (the workers finish what was handed out and are
  // joined first); -2 when no worker thread could be started (nothing was
  // entered). An exception of the iterator or of the work is thrown on
  // after the workers are joined. `baseId` ends one past the last record
  // read.
  int run(int num_workers, const ChunkWork& work);

private:
  std::atomic<bool> workFailed{false};  // a chunk's work failed: skip the rest
  bool readFailed = false;              // a bad line stopped the producer
  std::exception_ptr firstError;        // guarded by prioMutex

  // Lines read into `set`, or -1 for a bad line (reported).
  VInt fill(ChunkSet* set);
  // The time each field's chunks took so far (guarded by prioMutex): the
  // field that takes longest is taken first, as its chunks follow one
  // another and it would otherwise end the entry alone.
  std::vector<int64_t> fieldNanos;

  // Requires prioMutex. Null when no chunk may be taken now.
  Chunk* take_chunk();
  // Requires prioMutex. `nanos`: the time its work took.
  void finish_chunk(Chunk* chunk, int64_t nanos);
  // Requires prioMutex: READ becomes CLOSED once no set is ready.
  void close_when_done();
  void worker_loop(const ChunkWork& work);
  void produce();
};

// Splits the `len` bytes of `line` (no NUL among them) in place at TAB into
// at most num_fields + 1 values, the last keeping any further TABs; their
// number.
int dast_split_record(char* line, size_t len, int num_fields, char** values);

// The worker threads of a threaded entry: one per three fields plus one, at
// most the build worker threads setting.
int dast_enter_workers(int build_threads, int num_fields);

// Compiles every field of 0 .. num_fields - 1 not in `ignore`: with worker
// threads, the fields of `parallel` are taken by `num_workers` threads from a
// queue (a counter decremented by compare-and-swap, so from the highest index
// down, each field once) while the calling thread compiles the others in
// ascending order; without workers (or when none could be started) the
// calling thread compiles them all, ascending. `compile(i)`: 0, or -1 after
// reporting. A failing field does not stop the others. 0, or -1 when any
// field failed; all threads are joined before it returns.
int dast_compile_fields(int num_fields, Mask ignore, Mask parallel, int num_workers,
                        const std::function<int(int field)>& compile);

#endif
