#include "support/jie/jie_class.h"

namespace {

// Holds a lock for a scope.
class CacheLock {
public:
  explicit CacheLock(ZodLock* lock) : lockPtr(lock) { lockPtr->lock(); }
  ~CacheLock() { lockPtr->unlock(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

private:
  ZodLock* lockPtr;
};

// The call log's class and method, looked up once.
struct CallLogCache {
  std::atomic<jclass> classId{nullptr};
  std::atomic<jmethodID> methodId{nullptr};
  ZodLock lockObj;
};

CallLogCache call_log_cache;

void describe_and_clear(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

}  // namespace

// ---- caches ----

jclass JieClassCache::get_class(JNIEnv* env, const char* path) {
  jclass cls = classId.load();
  if (cls != nullptr) return cls;
  CacheLock scope(&lockObj);
  cls = classId.load();
  if (cls != nullptr) return cls;
  jclass local = env->FindClass(path);
  if (local == nullptr) {
    describe_and_clear(env);
    throw ZodException("Could not get Java class ID!", "Class: '%s'", path);
  }
  cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (cls == nullptr) {
    describe_and_clear(env);
    throw ZodException("Could not get Java class ID!", "Class: '%s'", path);
  }
  classId.store(cls);
  return cls;
}

jfieldID JieClassCache::get_field(JNIEnv* env, const char* path) {
  jfieldID fid = fieldId.load();
  if (fid != nullptr) return fid;
  jclass cls = get_class(env, path);
  CacheLock scope(&lockObj);
  fid = fieldId.load();
  if (fid != nullptr) return fid;
  fid = env->GetFieldID(cls, "ref", "J");
  if (fid == nullptr) {
    describe_and_clear(env);
    throw ZodException("Could not get Java reference ID!", "Class: '%s'", path);
  }
  fieldId.store(fid);
  return fid;
}

jobject jie_new_bound_object(JNIEnv* env, JieClassCache* cache, const char* path) {
  jclass cls = cache->get_class(env, path);
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(J)V");
  if (ctor == nullptr) {
    describe_and_clear(env);
    throw ZodException("Could not get method ID of Java class constructor!", "Class: '%s'", path);
  }
  jvalue arg;
  arg.j = 0;
  jobject obj = env->NewObjectA(cls, ctor, &arg);
  if (obj == nullptr) {
    describe_and_clear(env);
    throw ZodException("Could not create new object of Java class!", "Class: '%s'", path);
  }
  return obj;
}

// ---- the call log ----

jobject JieWrap::wrap_call_log(JNIEnv* env, jobject obj) {
  jclass cls = call_log_cache.classId.load();
  jmethodID mid = call_log_cache.methodId.load();
  if (mid == nullptr) {
    CacheLock scope(&call_log_cache.lockObj);
    cls = call_log_cache.classId.load();
    if (cls == nullptr) {
      jclass local = env->FindClass("com/velmora/jie/LVCallLog");
      if (local == nullptr) {
        describe_and_clear(env);
        throw ZodException("Could not get Java class ID of LVCallLog!");
      }
      cls = static_cast<jclass>(env->NewGlobalRef(local));
      env->DeleteLocalRef(local);
      call_log_cache.classId.store(cls);
    }
    mid = call_log_cache.methodId.load();
    if (mid == nullptr) {
      mid = env->GetStaticMethodID(cls, "logObject", "(Ljava/lang/Object;)Ljava/lang/Object;");
      if (mid == nullptr) {
        describe_and_clear(env);
        throw ZodException("Could not get Java method ID for LVCallLog!");
      }
      call_log_cache.methodId.store(mid);
    }
  }
  jobject logged = env->CallStaticObjectMethod(cls, mid, obj);
  if (env->ExceptionCheck()) {
    describe_and_clear(env);
    if (logged != nullptr) env->DeleteLocalRef(logged);
    throw ZodException("Could not get new Java object for LVCallLog!");
  }
  if (logged == nullptr) throw ZodException("Could not get new Java object for LVCallLog!");
  if (obj != nullptr && !env->IsSameObject(logged, obj)) env->DeleteLocalRef(obj);
  return logged;
}

// ---- failures of the natives without a frame ----

ZodReporter* jie_reporter_arg(JNIEnv* env, jobject report) {
  if (report == nullptr) return nullptr;
  JieTypeWrap<ZodReporter>* w =
      JieTypeWrap<ZodReporter>::get_wrap(env, report, JieClassInfo<ZodReporter>::path);
  if (w == nullptr || w->get_obj() == nullptr || !w->is_object_alive()) return nullptr;
  return w->get_obj();
}

void jie_raise_unframed(JNIEnv* env, const char* class_name, const char* method_name,
                        std::exception_ptr failure) {
  JieHandle h(env, class_name, method_name);
  jie_frame_void(h, [&] { std::rethrow_exception(failure); });
}
