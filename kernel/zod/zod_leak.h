// ZodSnapShot: a leak detector for long-running processes.
//
// While the trace switch "CHECK_SCRIPT_MEMLEAK" is on, every tenth call of
// `check_leaks` counts the pooled blocks in use of each size class of the
// calling thread's allocator administration. A total above the highest seen
// so far is a new maximum; from the eleventh maximum on, each new one is
// reported: two warning events with the gain, then one line per size class
// with its change since the previous maximum. Nothing in the library calls
// it; a host calls it between repeated operations.
//
// Ownership: the snapshot lists belong to their ZodSnapShot and are kept
// outside the block allocator, so that they do not count themselves.
//
// Threads: `check_leaks` reads the calling thread's administration only; the
// detector's own fields are guarded by its mutex.
#ifndef ZOD_LEAK_H
#define ZOD_LEAK_H

#include <mutex>
#include <string>

#include "kernel/zod/zod_types.h"

class ZodReporter;

// The blocks in use of one size class.
class ZodSnapList {
public:
  ZodSnapList* nextMem;   // next class
  std::string memName;    // the class's name
  long memSize;           // its user size in bytes
  long currCount;         // blocks in use, or in a report their change

  // "%20s\t%ld\t%ld" with name, size and count; 1.
  int report(ZodReporter* rep) const;
  // By size, then by name; 0 for the same class.
  int cmp(const ZodSnapList* other) const;
  static void destroy(ZodSnapList* list);
};

class ZodSnapShot {
public:
  Huge maxCount;          // highest total of blocks in use seen so far
  Huge maxSize;           // the user bytes of those blocks
  int lastCheck;          // calls since the last report
  int numIncrease;        // new maxima found
  ZodSnapList* snapList;  // per-class counts at the last maximum

  // Takes the first snapshot from the calling thread's administration.
  ZodSnapShot();
  ~ZodSnapShot();
  ZodSnapShot(const ZodSnapShot&) = delete;
  ZodSnapShot& operator=(const ZodSnapShot&) = delete;

  static ZodSnapShot* instance() { return &singletonObj; }

  // 1 when this call found a new maximum, else 0 (always 0 while the
  // switch is off). Reports go to `rep` (null: nowhere).
  int check_leaks(ZodReporter* rep);

private:
  static ZodSnapShot singletonObj;
  std::mutex snapMutex;
};

#endif
