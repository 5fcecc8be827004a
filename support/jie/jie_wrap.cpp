#include "support/jie/jie_wrap.h"

#include <cstdlib>
#include <new>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

JieStatistics jie_statistics;
JieSnapShot JieSnapShot::singletonObj;
// Constant-initialised, so usable from any static initialiser; its destructor
// (the last flush) runs at exit while the library's allocator still lives:
// the allocator keeps no state that a destructor tears down.
JieGarbageCollector jie_garbage_collector;

namespace {

// Holds the queue's lock for a scope.
class JieLockScope {
public:
  explicit JieLockScope(ZodLock* lock) : lockPtr(lock) { lockPtr->lock(); }
  ~JieLockScope() { lockPtr->unlock(); }
  JieLockScope(const JieLockScope&) = delete;
  JieLockScope& operator=(const JieLockScope&) = delete;

private:
  ZodLock* lockPtr;
};

// Runs the taken entries (newest first) and frees them.
void run_garbage(JieGarbageCollector::Garbage* head) {
  while (head != nullptr) {
    JieGarbageCollector::Garbage* next = head->next;
    head->handler(head->obj);
    free(head);
    head = next;
  }
}

void release_life(JieLife* cell) {
  if (cell == nullptr) return;
  if (__atomic_sub_fetch(&cell->holders, 1, __ATOMIC_SEQ_CST) == 0) free(cell);
}

}  // namespace

// ---- JieWrap ----

JieWrap::JieWrap(int del, JieWrap* parent, int force_parent)
    : parentObj(nullptr), refCount(1), delRef(del) {
  if (parent != nullptr && (del == 0 || force_parent != 0)) {
    parent->ref();
    parentObj = parent;
  }
  if (del != 0) jie_garbage_collector.clean_if_full();
}

JieWrap::~JieWrap() { release_life(lifeCell); }

int JieWrap::clean(int synced) {
  JieWrap* p = parentObj;
  parentObj = nullptr;
  if (p != nullptr) p->unref(synced);
  return 0;
}

void JieWrap::ref() {
  for (;;) {
    int seen = __atomic_load_n(&refCount, __ATOMIC_SEQ_CST);
    if (seen <= 0) throw ZodException("Cannot reference a deleted Jie object!");
    if (zod_compare_and_swap(&refCount, seen + 1, seen) == seen) return;
  }
}

int JieWrap::unref(int synced) {
  int seen;
  for (;;) {
    seen = __atomic_load_n(&refCount, __ATOMIC_SEQ_CST);
    if (seen < 1) throw ZodException("Cannot unreference a deleted Jie object!");
    if (zod_compare_and_swap(&refCount, seen - 1, seen) == seen) break;
  }
  if (seen != 1) return 0;
  if (clean(synced) < 0) throw ZodException("Cleanup of JieWrap failed!");
  delete this;
  return 1;
}

void JieWrap::set_parent(JieWrap* p) {
  if (p != nullptr) p->ref();
  JieWrap* old = parentObj;
  parentObj = p;
  if (old != nullptr) old->unref(0);
}

int JieWrap::is_object_alive() const {
  return lifeCell == nullptr || __atomic_load_n(&lifeCell->alive, __ATOMIC_SEQ_CST) != 0;
}

void JieWrap::share_life(JieWrap* other) {
  if (other->lifeCell == nullptr) {
    JieLife* cell = static_cast<JieLife*>(malloc(sizeof(JieLife)));
    if (cell == nullptr) throw std::bad_alloc();
    cell->holders = 1;
    cell->alive = 1;
    other->lifeCell = cell;
  }
  __atomic_add_fetch(&other->lifeCell->holders, 1, __ATOMIC_SEQ_CST);
  release_life(lifeCell);
  lifeCell = other->lifeCell;
}

void JieWrap::end_life() {
  if (lifeCell != nullptr) __atomic_store_n(&lifeCell->alive, 0, __ATOMIC_SEQ_CST);
}

void* JieWrap::operator new(size_t size) {
  void* p = malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* JieWrap::operator new[](size_t size) { return JieWrap::operator new(size); }

void JieWrap::operator delete(void* p) noexcept { free(p); }

void JieWrap::operator delete[](void* p) noexcept { free(p); }

// ---- JieStatistics ----

void JieStatistics::synchronized_add(volatile int* counter, int delta) {
  if (delta == 0) return;
  for (;;) {
    int seen = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
    if (zod_compare_and_swap(counter, seen + delta, seen) == seen) return;
  }
}

void JieStatistics::modify(int references, int alive, int dead) {
  synchronized_add(&numReferences, references);
  synchronized_add(&numObjectsAlive, alive);
  synchronized_add(&numObjectsDead, dead);
}

void JieStatistics::retrieve(int* references, int* alive, int* dead) const {
  if (references != nullptr) *references = __atomic_load_n(&numReferences, __ATOMIC_SEQ_CST);
  if (alive != nullptr) *alive = __atomic_load_n(&numObjectsAlive, __ATOMIC_SEQ_CST);
  if (dead != nullptr) *dead = __atomic_load_n(&numObjectsDead, __ATOMIC_SEQ_CST);
}

// ---- JieGarbageCollector ----

JieGarbageCollector::~JieGarbageCollector() { clean(); }

void JieGarbageCollector::add(JieFunc handler, void* obj) {
  Garbage* g = static_cast<Garbage*>(malloc(sizeof(Garbage)));
  if (g == nullptr) throw std::bad_alloc();
  g->handler = handler;
  g->obj = obj;
  JieLockScope scope(&lockObj);
  g->next = garbageHead;
  garbageHead = g;
  __atomic_store_n(&garbageCount, garbageCount + 1, __ATOMIC_SEQ_CST);
}

int JieGarbageCollector::clean() {
  Garbage* head;
  int taken;
  {
    JieLockScope scope(&lockObj);
    if (garbageHead == nullptr) return 0;
    head = garbageHead;
    taken = garbageCount;
    garbageHead = nullptr;
    __atomic_store_n(&garbageCount, 0, __ATOMIC_SEQ_CST);
  }
  jie_statistics.modify(0, 0, -taken);
  run_garbage(head);
  return taken;
}

int JieGarbageCollector::clean_if_full() {
  // The unlocked read is only an early exit; `clean` takes list and count
  // together under the lock.
  if (count() < FLUSH_THRESHOLD) return 0;
  return clean();
}

// ---- JieSnapShot ----

void JieSnapShot::reset(int alive) {
  firstVal = lastVal = preLastVal = maxVal = prevVal = alive;
  curAvg = maxAvg = alive * 100;
  numGc = 0;
  numWarnings = 0;
}

int JieSnapShot::check_leaks(ZodReporter* reporter) {
  int cur = 0;
  jie_statistics.retrieve(nullptr, &cur, nullptr);
  return check_leaks(reporter, cur);
}

int JieSnapShot::check_leaks(ZodReporter* reporter, int cur) {
  static int check_memleak = ZodTracer::announce("CHECK_SCRIPT_MEMLEAK", &check_memleak, __FILE__, __LINE__);
  if (check_memleak == 0) return 0;
  bool fell = cur < prevVal;
  if (fell && numGc == 0) {
    firstVal = lastVal = preLastVal = maxVal = cur;
    curAvg = maxAvg = cur * 100;
    numGc = 1;
  } else if (fell || numGc == 0) {
    preLastVal = lastVal;
    lastVal = cur;
    if (cur > maxVal) maxVal = cur;
    if (fell && numGc != 2147483647) ++numGc;
  }
  curAvg = cur + curAvg * 99 / 100;
  prevVal = cur;
  static int max_warnings = ZodTracer::announce("MAX_JIE_LEAK_WARNINGS", &max_warnings, __FILE__, __LINE__);
  if (numGc <= 1 || lastVal <= preLastVal || maxAvg >= curAvg) return 0;
  if (!fell) return 1;
  static int no_warning = ZodTracer::announce("JIE_NO_LEAK_WARNING", &no_warning, __FILE__, __LINE__);
  if (no_warning == 0 && (max_warnings == 0 || max_warnings > numWarnings)) {
    ZodReporter::ev_wprintf(reporter,
                            "Potential Leak: Gained %d scripting objects since beginning and %d since "
                            "last (assumed) garbage collection.",
                            lastVal - firstVal, lastVal - preLastVal);
    ZodReporter::ev_wprintf(reporter, "Average value of scripting objects increased to %d scripting objects",
                            curAvg / 100);
    if (cur == maxVal) {
      ZodReporter::ev_wprintf(reporter, "Potential Leak: New maximum of %d scripting objects reached", cur);
    }
    ++numWarnings;
  }
  maxAvg = curAvg;
  return 1;
}
