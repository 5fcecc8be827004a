// Handles of the Java face: the record behind the `long` field "ref" of every
// Java object that stands for a kernel object, the queue of kernel objects
// whose deletion is deferred, the process-wide object counters and the leak
// watch over them.
//
// Ownership: a handle either owns its kernel object (`delRef` non-zero: it
// deletes the object when it is cleaned, at once or through the queue) or
// points to an object owned elsewhere (a view, which holds one count on the
// handle of its owner so the owner outlives it). Handles live on the system
// heap (`malloc`/`free`), never on the library's allocator, so a handle can be
// released on any thread.
//
// Threads: `refCount` and the three counters change only by compare-and-swap
// loops; the queue changes only under its recursive lock; queued objects are
// deleted after the lock is released, on the thread that flushes. The kernel
// object behind a handle is driven by one caller at a time.
//
// Invariants:
// 1. A handle's count falls from 1 to 0 exactly once; that call cleans and
//    frees it, and no later `ref`/`unref` can revive it.
// 2. A parent's count includes one count for each live child handle.
// 3. Handles that share one kernel object through `copyInstance` share one
//    life cell; the owner marks it dead when it deletes or gives up the
//    object, so the others never reach freed memory.
#ifndef JIE_WRAP_H
#define JIE_WRAP_H

#include <jni.h>

#include <cstddef>

#include "kernel/zod/zod_parallel.h"

class ZodReporter;

// The life of one kernel object shared by the handles that took it over from
// each other (`copyInstance`). Counted by its handles; `alive` goes from 1 to
// 0 once, when the owning handle deletes, queues or unwraps the object.
struct JieLife {
  volatile int holders;  // handles that refer to this cell
  volatile int alive;    // 1 until the object is gone for the holders
};

class JieWrap {
public:
  // Requires: a given `parent` is a live handle (count above 0).
  // Throws ZodException "Cannot reference a deleted Jie object!" when it is
  // not and the new handle would keep it.
  JieWrap(int del, JieWrap* parent, int force_parent);
  virtual ~JieWrap();
  JieWrap(const JieWrap&) = delete;
  JieWrap& operator=(const JieWrap&) = delete;

  // Releases the parent (if any) with `unref(synced)`; 0, or the parent's
  // negative answer.
  virtual int clean(int synced);
  // Detaches the kernel object: the caller keeps it.
  virtual void unwrap() = 0;

  // One more holder; ZodException "Cannot reference a deleted Jie object!"
  // when the count is 0 or less.
  void ref();
  // One holder less; the call that takes the count to 0 cleans and frees the
  // handle (answer 1, the handle must not be reached again); otherwise 0.
  // ZodException "Cannot unreference a deleted Jie object!" when the count is
  // below 1, "Cleanup of JieWrap failed!" when `clean` answers negative.
  int unref(int synced);

  int is_delete_ref() const { return delRef; }
  void set_delete_ref(int del) { delRef = del; }
  JieWrap* get_parent() const { return parentObj; }
  // Releases the current parent (unref(0)), keeps `p` and takes a count on it.
  void set_parent(JieWrap* p);
  int get_ref_count() const { return __atomic_load_n(&refCount, __ATOMIC_SEQ_CST); }

  // 0 when the kernel object this handle names was deleted or given up by the
  // handle that owned it after a copy; 1 otherwise.
  int is_object_alive() const;

  // Passes a new Java object through the static method "logObject" of
  // "com/velmora/jie/LVCallLog" and answers what that returns.
  static jobject wrap_call_log(JNIEnv* env, jobject obj);

  static void* operator new(size_t size);
  static void* operator new[](size_t size);
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;

protected:
  // Joins `other`'s life cell (made on first use); used by the take-over.
  void share_life(JieWrap* other);
  // Marks the shared object dead for every handle of the cell.
  void end_life();

  JieWrap* parentObj;
  volatile int refCount;
  volatile int delRef;
  JieLife* lifeCell = nullptr;
};

// Deletes one kernel object of a bound type as that type requires. Each bound
// type declares its overload (support/jie/jie_class.h); `clean_hook` finds it
// by argument-dependent lookup.
template <class T>
class JieTypeWrap : public JieWrap {
public:
  // Handle for `obj`; counts one reference and, when owning, one live object.
  JieTypeWrap(T* obj, int del, JieWrap* parent, int force_parent);
  // Takes over `other`: its object, ownership (other becomes a view) and parent.
  explicit JieTypeWrap(JieTypeWrap<T>* other);
  ~JieTypeWrap() override {}

  int clean(int synced) override;
  void unwrap() override;
  T* get_obj() const { return refObj; }

  static void clean_hook(void* obj) {
    if (obj != nullptr) jie_delete_object(static_cast<T*>(obj));
  }

  // ---- Java side (defined in support/jie/jie_class.h) ----
  // `name` is the class path, e.g. "com/velmora/jie/DastSession".
  static jclass get_class_id(JNIEnv* env, const char* name);
  static jfieldID get_field_id(JNIEnv* env, const char* name);
  // Null for a null object or a "ref" of 0.
  static JieTypeWrap<T>* get_wrap(JNIEnv* env, jobject jobj, const char* name);
  // The kernel object, null when there is no handle or no object.
  static T* get_obj(JNIEnv* env, jobject jobj, const char* name);
  static void unset_wrap(JNIEnv* env, jobject jobj, const char* name);
  // Stores `wrap` into "ref", releasing the handle found there. Nothing is
  // stored for a null object or a pending Java exception (answer 0; the
  // caller still holds `wrap`); 1 when stored.
  static int init_obj(JNIEnv* env, jobject jobj, JieTypeWrap<T>* wrap, const char* name);
  // With `del`, `obj` is taken: deleted when it cannot be attached.
  static int init_obj(JNIEnv* env, jobject jobj, T* obj, int del, JieWrap* parent,
                      int force_parent, const char* name);
  // The same ownership rule: an owned object that gets no Java object (a
  // pending exception, a failed lookup) is deleted before the answer.
  static jobject create_obj(JNIEnv* env, T* obj, int del, JieWrap* parent, const char* name);
  static void copy_obj(JNIEnv* env, jobject obj, jobject other_obj, const char* name);

private:
  T* refObj;
};

// Process-wide object counters; every change is a compare-and-swap addition.
class JieStatistics {
public:
  volatile int numReferences = 0;    // handles in existence
  volatile int numObjectsAlive = 0;  // kernel objects owned by live handles
  volatile int numObjectsDead = 0;   // owned objects waiting in the queue

  static void synchronized_add(volatile int* counter, int delta);
  void modify(int references, int alive, int dead);
  void retrieve(int* references, int* alive, int* dead) const;
};

extern JieStatistics jie_statistics;

typedef void (*JieFunc)(void*);

// The queue of kernel objects whose deletion is deferred.
class JieGarbageCollector {
public:
  struct Garbage {
    Garbage* next;
    JieFunc handler;  // the clean_hook of the object's type
    void* obj;
  };

  constexpr JieGarbageCollector() = default;
  // Flushes what is left (the last flush at exit), then destroys the lock.
  ~JieGarbageCollector();
  JieGarbageCollector(const JieGarbageCollector&) = delete;
  JieGarbageCollector& operator=(const JieGarbageCollector&) = delete;

  // Queues one deletion; std::bad_alloc when no entry can be allocated.
  void add(JieFunc handler, void* obj);
  // Runs every queued deletion (newest first) outside the lock; the number
  // taken, 0 for an empty queue.
  int clean();
  // The flush of a new owning handle: `clean()` when 100 or more wait.
  int clean_if_full();
  int count() const { return __atomic_load_n(&garbageCount, __ATOMIC_SEQ_CST); }

  static constexpr int FLUSH_THRESHOLD = 100;

private:
  ZodLock lockObj;
  Garbage* garbageHead = nullptr;
  volatile int garbageCount = 0;
};

extern JieGarbageCollector jie_garbage_collector;

// Leak watch over the live-object count, for the Java script engine. No lock:
// one thread calls `check_leaks`.
class JieSnapShot {
public:
  int firstVal = 0;
  int lastVal = 0;
  int preLastVal = 0;
  int maxVal = 0;
  int numGc = 0;
  int prevVal = 0;
  int curAvg = 0;
  int maxAvg = 0;
  int numWarnings = 0;

  static JieSnapShot singletonObj;
  static JieSnapShot* instance() { return &singletonObj; }

  // Sets every count to `alive` and the averages to 100 times it.
  void reset(int alive);
  // 1 when the leak condition holds at this check, else 0. A null reporter
  // suppresses the warnings, not the answer.
  int check_leaks(ZodReporter* reporter);
  // The same with `cur` given instead of read from the counters.
  int check_leaks(ZodReporter* reporter, int cur);
};

// ---- template members ----

template <class T>
JieTypeWrap<T>::JieTypeWrap(T* obj, int del, JieWrap* parent, int force_parent)
    : JieWrap(del, parent, force_parent), refObj(obj) {
  jie_statistics.modify(1, (del != 0 && obj != nullptr) ? 1 : 0, 0);
}

template <class T>
JieTypeWrap<T>::JieTypeWrap(JieTypeWrap<T>* other) : JieWrap(0, nullptr, 0), refObj(other->refObj) {
  delRef = other->delRef;
  other->delRef = 0;
  share_life(other);
  set_parent(other->get_parent());
  jie_statistics.modify(1, 0, 0);
}

template <class T>
int JieTypeWrap<T>::clean(int synced) {
  int rc = JieWrap::clean(synced);
  if (rc < 0) return rc;
  bool owns = refObj != nullptr && delRef != 0;
  jie_statistics.modify(-1, owns ? -1 : 0, (owns && synced == 0) ? 1 : 0);
  if (!owns) return 0;
  T* obj = refObj;
  refObj = nullptr;
  end_life();
  if (synced != 0) {
    clean_hook(obj);
    return 0;
  }
  try {
    jie_garbage_collector.add(&JieTypeWrap<T>::clean_hook, obj);
  } catch (...) {
    // No queue entry to be had: delete now rather than lose the object.
    jie_statistics.modify(0, 0, -1);
    clean_hook(obj);
  }
  return 0;
}

template <class T>
void JieTypeWrap<T>::unwrap() {
  if (refObj != nullptr && delRef != 0) {
    jie_statistics.modify(0, -1, 0);
    end_life();
  }
  refObj = nullptr;
}

#endif
