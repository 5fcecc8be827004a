// Natives of the Java class com.velmora.jie.ZodReporter: the library's message
// sinks seen from Java. `createInstance` makes a standard reporter (standard
// output), `getNullReporter` a reporter that discards everything, `factory` a
// `JieReporter` that hands every text to the method `print(String)` of a Java
// object; `getDefaultReporter` answers a non-owning view of the process-wide
// default reporter.
//
// Threads: a `JieReporter` calls into Java through the environment of the
// thread that reports. A kernel worker thread that is not known to the Java
// virtual machine queues its text and attaches itself (as a daemon, detached
// again when the thread ends) to deliver the queue; deliveries are serialised
// by the reporter's lock, so texts reach Java in the order they were
// reported, before the native that started the workers returns. A pending
// Java exception stops calls into Java: the texts of that thread are dropped
// until it is cleared (a Java thread) or are described and cleared (a worker).
//
// Pending global references: each deleted `JieReporter` appends its global
// reference to a growable list under a lock; `cleanGlobalRef` releases them.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"
#include "support/jie/jie_handle.h"

namespace {

// ---- pending global references ----
// Plain storage on the system heap, never freed, so deletions during the
// process's exit (the last flush of the deferred-deletion queue) find it.
ZodLock globalRefLock;
jobject* globalRefList = nullptr;
int globalRefNum = 0;
int globalRefCap = 0;

void append_global_ref(jobject ref) {
  globalRefLock.lock();
  if (globalRefNum == globalRefCap) {
    int cap = globalRefCap == 0 ? 1000 : globalRefCap * 2;
    void* grown = realloc(globalRefList, sizeof(jobject) * static_cast<size_t>(cap));
    if (grown == nullptr) {
      // Out of memory: the reference stays with the virtual machine.
      globalRefLock.unlock();
      return;
    }
    globalRefList = static_cast<jobject*>(grown);
    globalRefCap = cap;
  }
  globalRefList[globalRefNum++] = ref;
  globalRefLock.unlock();
}

int clean_global_refs(JNIEnv* env) {
  int n = 0;
  for (;;) {
    globalRefLock.lock();
    if (globalRefNum == 0) {
      globalRefLock.unlock();
      return n;
    }
    jobject ref = globalRefList[--globalRefNum];
    globalRefLock.unlock();
    if (ref != nullptr) env->DeleteGlobalRef(ref);
    ++n;
  }
}

// ---- attachment of kernel worker threads ----
// Detaches the thread from the virtual machine when the thread ends.
struct JieAttachment {
  JavaVM* vm = nullptr;
  ~JieAttachment() {
    if (vm != nullptr) vm->DetachCurrentThread();
  }
};
thread_local JieAttachment jieAttachment;

// The environment of the calling thread; a thread unknown to the machine is
// attached as a daemon. Null when that fails.
JNIEnv* current_env(JavaVM* vm, bool* attached) {
  *attached = false;
  if (vm == nullptr) return nullptr;
  void* env = nullptr;
  jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
  if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
  if (rc != JNI_EDETACHED) return nullptr;
  if (vm->AttachCurrentThreadAsDaemon(&env, nullptr) != JNI_OK) return nullptr;
  jieAttachment.vm = vm;
  *attached = true;
  return static_cast<JNIEnv*>(env);
}

}  // namespace

// A reporter that hands every text to `print(String)` of a Java object.
class JieReporter : public ZodReporter {
public:
  JieReporter(JNIEnv* env, jobject target, jboolean time_stamp)
      : ZodReporter(time_stamp ? 1 : 0), jniEnv(env) {
    if (env->GetJavaVM(&javaVm) != JNI_OK) javaVm = nullptr;
    if (target == nullptr) return;
    jieReporter = env->NewGlobalRef(target);
    if (jieReporter == nullptr) return;
    jclass cls = env->GetObjectClass(target);
    if (cls == nullptr) return;
    printMethod = env->GetMethodID(cls, "print", "(Ljava/lang/String;)V");
    env->DeleteLocalRef(cls);
  }

  ~JieReporter() override {
    if (!targetDropped) append_global_ref(jieReporter);
    // Texts never delivered are dropped.
    for (Pending* p = pendHead; p != nullptr;) {
      Pending* next = p->next;
      free(p);
      p = next;
    }
  }

  JieReporter(const JieReporter&) = delete;
  JieReporter& operator=(const JieReporter&) = delete;

  // Releases the target at once (a `factory` that fails); nothing is left
  // pending for `cleanGlobalRef`.
  void drop_target(JNIEnv* env) {
    if (jieReporter != nullptr) env->DeleteGlobalRef(jieReporter);
    jieReporter = nullptr;
    targetDropped = true;
  }

  bool has_print() const { return jieReporter != nullptr && printMethod != nullptr; }

  // The greeting of `factory`, straight to the target without time stamp.
  void greet() {
    char buffer[100];
    snprintf(buffer, sizeof buffer, "Initializing JieReporter, pointer: %p",
             static_cast<void*>(jieReporter));
    call_print(jniEnv, buffer);
  }

  int report_func(const char* text) override {
    if (!has_print() || text == nullptr) return 0;
    bool attached = false;
    JNIEnv* env = current_env(javaVm, &attached);
    deliverLock.lock();
    enqueue(text);
    if (env != nullptr) drain(env, attached);
    deliverLock.unlock();
    return 0;
  }

  int event_func(const char* text, const char* /*event_code*/) override { return report_func(text); }

private:
  struct Pending {
    Pending* next;
    char text[1];
  };

  // Under deliverLock.
  void enqueue(const char* text) {
    size_t n = strlen(text);
    Pending* p = static_cast<Pending*>(malloc(sizeof(Pending) + n));
    if (p == nullptr) return;
    p->next = nullptr;
    memcpy(p->text, text, n + 1);
    if (pendTail == nullptr) {
      pendHead = p;
    } else {
      pendTail->next = p;
    }
    pendTail = p;
  }

  // Under deliverLock: hands the queued texts to Java in order.
  void drain(JNIEnv* env, bool worker) {
    while (pendHead != nullptr) {
      if (env->ExceptionCheck()) {
        if (!worker) return;  // reaches Java when the native returns
        env->ExceptionDescribe();
        env->ExceptionClear();
      }
      Pending* p = pendHead;
      pendHead = p->next;
      if (pendHead == nullptr) pendTail = nullptr;
      call_print(env, p->text);
      free(p);
    }
    if (worker && env->ExceptionCheck()) {
      // A worker has no Java caller to receive it.
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
  }

  void call_print(JNIEnv* env, const char* text) {
    if (!has_print() || env->ExceptionCheck()) return;
    jstring s = jie_new_string(env, text);
    if (s == nullptr) return;
    env->CallVoidMethod(jieReporter, printMethod, s);
    env->DeleteLocalRef(s);
  }

  JNIEnv* jniEnv;                 // the environment of the `factory` call
  jobject jieReporter = nullptr;  // global reference to the target
  jmethodID printMethod = nullptr;
  JavaVM* javaVm = nullptr;
  bool targetDropped = false;
  ZodLock deliverLock;
  Pending* pendHead = nullptr;  // texts not yet handed to Java
  Pending* pendTail = nullptr;
};

// Deleting the process-wide default reporter clears the default first.
void jie_delete_object(ZodReporter* obj) {
  if (obj == nullptr) return;
  if (ZodReporter::use_default() == obj) ZodReporter::clear_default();
  delete obj;
}

namespace {

// The reporter behind this object's handle; null for a destroyed object.
ZodReporter* self_or_null(JieHandle& h, jobject jobj) {
  check_null(jobj, "jobj");
  JieTypeWrap<ZodReporter>* w =
      JieTypeWrap<ZodReporter>::get_wrap(h.get_env(), jobj, JieClassInfo<ZodReporter>::path);
  if (w == nullptr || w->get_obj() == nullptr || !w->is_object_alive()) return nullptr;
  return w->get_obj();
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_ZodReporter_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_createInstance(JNIEnv* env, jobject jobj,
                                                                      jboolean add_time_stamps) {
  jie_create_instance<ZodReporter>(env, jobj, [&](JieHandle&) {
    return new ZodReporter(add_time_stamps ? 1 : 0);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_copyInstance(JNIEnv* env, jobject obj,
                                                                    jobject other_obj) {
  jie_copy_instance<ZodReporter>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_destroy(JNIEnv* env, jobject obj,
                                                               jboolean synced) {
  jie_destroy<ZodReporter>(env, obj, synced);
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_ZodReporter_factory(JNIEnv* env, jclass,
                                                                  jobject jie_reporter,
                                                                  jboolean add_time_stamp) {
  JieHandle h(env, "ZodReporter", "factory");
  return jie_frame(h, nullptr, [&]() -> jobject {
    JieReporter* rep = new JieReporter(env, jie_reporter, add_time_stamp);
    if (jie_reporter != nullptr && !rep->has_print()) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      rep->drop_target(env);
      delete rep;
      h.throw_exception("Object has no method print(String)", h.get_class_name(),
                        h.get_method_name());
      return nullptr;
    }
    if (jie_reporter != nullptr) {
      rep->greet();
      if (env->ExceptionCheck()) {
        rep->drop_target(env);
        delete rep;
        return nullptr;
      }
    }
    return jie_convert_type_jobject<ZodReporter>(env, rep, 1, nullptr);
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_ZodReporter_getDefaultReporter(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodReporter", "getDefaultReporter");
  return jie_frame(h, nullptr, [&]() -> jobject {
    h.set_ref();
    return h.check_and_convert_jobject(ZodReporter::use_default());
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_ZodReporter_getNullReporter(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodReporter", "getNullReporter");
  return jie_frame(h, nullptr, [&]() -> jobject {
    return jie_convert_type_jobject<ZodReporter>(env, new NullReporter(), 1, nullptr);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_setAsDefault(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "ZodReporter", "setAsDefault");
  return jie_frame(h, jint(-1), [&] {
    ZodReporter* rep = self_or_null(h, jobj);
    if (rep == nullptr) {
      ZodReporter::clear_default();
      return h.check_and_convert_jint(0);
    }
    rep->set_as_default();
    return h.check_and_convert_jint(0);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_print(JNIEnv* env, jobject jobj, jstring string) {
  JieHandle h(env, "ZodReporter", "print");
  return jie_frame(h, jint(-1), [&] {
    ZodReporter* rep = self_or_null(h, jobj);
    const char* text = h.arg_string(string, "string");
    return h.check_and_convert_jint(ZodReporter::print(rep, text));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_setProgress(JNIEnv* env, jclass, jboolean value) {
  JieHandle h(env, "ZodReporter", "setProgress");
  return jie_frame(h, jint(-1), [&] {
    return h.check_and_convert_jint(ZodReporter::set_progress(value ? 1 : 0));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_setNumConfOptLimit(JNIEnv* env, jclass, jint limit) {
  JieHandle h(env, "ZodReporter", "setNumConfOptLimit");
  return jie_frame(h, jint(-1), [&] {
    h.no_check();
    return h.check_and_convert_jint(ZodReporter::set_num_conf_opt_limit(limit));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_getNumConfOptLimit(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodReporter", "getNumConfOptLimit");
  return jie_frame(h, jint(-1), [&] {
    h.no_check();
    return h.check_and_convert_jint(ZodReporter::get_num_conf_opt_limit());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodReporter_cleanGlobalRef(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodReporter", "cleanGlobalRef");
  return jie_frame(h, jint(-1), [&] { return h.check_and_convert_jint(clean_global_refs(env)); });
}

}  // extern "C"
