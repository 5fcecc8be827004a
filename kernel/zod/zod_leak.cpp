// Leak snapshots over the allocator's per-class counts.
#include "kernel/zod/zod_leak.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

struct Totals {
  ZodSnapList* list = nullptr;
  Huge count = 0;
  Huge bytes = 0;
};

// Classes come newest first; prepending leaves the list oldest first, the
// same order in every snapshot, which the report's merge relies on.
void add_class(void* arg, const char* name, long size, long count) {
  Totals* totals = static_cast<Totals*>(arg);
  totals->list = new ZodSnapList{totals->list, name, size, count};
  totals->count += count;
  totals->bytes += (Huge)size * count;
}

Totals take_snapshot() {
  Totals totals;
  try {
    zod_alloc_in_use(add_class, &totals);
  } catch (...) {
    ZodSnapList::destroy(totals.list);
    throw;
  }
  return totals;
}

// Walks both lists together; an old entry matched by a new one is reported
// with the change of its count.
void report_changes(ZodReporter* rep, ZodSnapList* old_list, ZodSnapList* new_list) {
  ZodSnapList* old_entry = old_list;
  for (ZodSnapList* entry = new_list; entry != nullptr; entry = entry->nextMem) {
    ZodSnapList* match = old_entry;
    while (match != nullptr && entry->cmp(match) != 0) match = match->nextMem;
    if (match == nullptr) {
      entry->report(rep);
      continue;
    }
    for (; old_entry != match; old_entry = old_entry->nextMem) old_entry->report(rep);
    match->currCount = entry->currCount - match->currCount;
    match->report(rep);
    old_entry = match->nextMem;
  }
  for (; old_entry != nullptr; old_entry = old_entry->nextMem) old_entry->report(rep);
}

}  // namespace

int ZodSnapList::report(ZodReporter* rep) const {
  ZodReporter::printf(rep, "%20s\t%ld\t%ld\n", memName.c_str(), memSize, currCount);
  return 1;
}

int ZodSnapList::cmp(const ZodSnapList* other) const {
  if (memSize != other->memSize) return memSize < other->memSize ? -1 : 1;
  return memName.compare(other->memName);
}

void ZodSnapList::destroy(ZodSnapList* list) {
  while (list != nullptr) {
    ZodSnapList* next = list->nextMem;
    delete list;
    list = next;
  }
}

ZodSnapShot ZodSnapShot::singletonObj;

ZodSnapShot::ZodSnapShot() : lastCheck(0), numIncrease(0) {
  Totals first = take_snapshot();
  maxCount = first.count;
  maxSize = first.bytes;
  snapList = first.list;
}

ZodSnapShot::~ZodSnapShot() { ZodSnapList::destroy(snapList); }

int ZodSnapShot::check_leaks(ZodReporter* rep) {
  static int enabled = ZodTracer::announce("CHECK_SCRIPT_MEMLEAK", &enabled, __FILE__, __LINE__);
  if (!enabled) return 0;
  std::lock_guard<std::mutex> guard(snapMutex);
  if (++lastCheck % 10 != 0) return 0;
  Totals now = take_snapshot();
  if (now.count <= maxCount) {
    ZodSnapList::destroy(now.list);
    return 0;
  }
  Huge gained = now.count - maxCount;
  Huge grown = now.bytes - maxSize;
  maxCount = now.count;
  maxSize = now.bytes;
  if (++numIncrease > 10) {
    ZodReporter::ev_wprintf(
        rep, "Potential Leak: Gained %ld zod objects since last maximum (%d calls ago)\n",
        (long)gained, lastCheck);
    ZodReporter::ev_wprintf(rep, "Total size of allocated object changed by %ld bytes\n",
                            (long)grown);
    ZodReporter::printf(rep, "%20s\tsize\tchange\n", "Object Type");
    lastCheck = 0;
    report_changes(rep, snapList, now.list);
  }
  ZodSnapList::destroy(snapList);
  snapList = now.list;
  return 1;
}
