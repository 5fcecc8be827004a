// Class bindings of the Java face: how a Java object of a bound class finds
// its handle, how a kernel object gets a new Java object, and the shared
// bodies of the lifecycle natives `createInstance`, `copyInstance` and
// `destroy` that every class file instantiates.
//
// Every bound Java class (in "com/velmora/jie") has a `long` field "ref"
// holding its handle (0 when none) and a constructor "(J)V", called with 0.
// Every Java object made here passes through "LVCallLog.logObject".
//
// Caches: per bound type, the class (a global reference, never deleted) and
// the field id of "ref", each looked up once under a lock on first use. The
// constructor id is looked up at each conversion. There is no JNI load hook.
//
// Ownership: `jie_convert_type_jobject(env, obj, 1, ...)` makes the new Java
// object the owner of `obj`; with del 0 it is a view that keeps `parent`'s
// handle (and so its object) alive. Threads: any Java thread; one thread at a
// time works on a given Java object.
//
// A class file instantiates the lifecycle natives like this:
//
//   JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_destroy(JNIEnv* env, jobject obj, jboolean synced) {
//     jie_destroy<DastStatus>(env, obj, synced);
//   }
#ifndef JIE_CLASS_H
#define JIE_CLASS_H

#include <jni.h>

#include <atomic>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_wrap.h"

// ---- the bound kernel types of the core ----
// Each declares its class paths and `jie_delete_object`, how its kernel
// object is deleted (the same for a synchronous release and for the queue);
// the class's own native file defines that function.
#define JIE_BIND_TYPE(Type, JavaName)                                        \
  class Type;                                                                \
  void jie_delete_object(Type* obj);                                         \
  template <>                                                                \
  struct JieClassInfo<Type> {                                                \
    static constexpr const char* shortName = JavaName;                       \
    static constexpr const char* path = "com/velmora/jie/" JavaName;         \
  };

JIE_BIND_TYPE(ZodReporter, "ZodReporter")
JIE_BIND_TYPE(DareFlexConfig, "DareFlexConfig")
JIE_BIND_TYPE(DastBase, "DastBase")
JIE_BIND_TYPE(DastCandidate, "DastCandidate")
JIE_BIND_TYPE(DastCombination, "DastCombination")
JIE_BIND_TYPE(DastRecord, "DastRecord")
JIE_BIND_TYPE(DastResult, "DastResult")
JIE_BIND_TYPE(DastSession, "DastSession")
JIE_BIND_TYPE(DastStatus, "DastStatus")
JIE_BIND_TYPE(DastSuggestion, "DastSuggestion")
JIE_BIND_TYPE(TeraWord, "TeraWord")
JIE_BIND_TYPE(TeraWords, "TeraWords")

// The lookups of a Java class and its field "ref", each made once.
struct JieClassCache {
  std::atomic<jclass> classId{nullptr};
  std::atomic<jfieldID> fieldId{nullptr};
  ZodLock lockObj;

  // The cached global class; ZodException "Could not get Java class ID!"
  // ("Class: '%s'") when it cannot be found.
  jclass get_class(JNIEnv* env, const char* path);
  // The cached id of "ref" ("J"); "Could not get Java reference ID!".
  jfieldID get_field(JNIEnv* env, const char* path);
};

// Makes a new Java object of the class `path` through its constructor "(J)V"
// with 0 and answers it (a local reference); the failures of the conversion.
jobject jie_new_bound_object(JNIEnv* env, JieClassCache* cache, const char* path);

// ---- JieTypeWrap<T>: the Java side ----

template <class T>
JieClassCache* jie_class_cache() {
  static JieClassCache cache;
  return &cache;
}

template <class T>
jclass JieTypeWrap<T>::get_class_id(JNIEnv* env, const char* name) {
  return jie_class_cache<T>()->get_class(env, name);
}

template <class T>
jfieldID JieTypeWrap<T>::get_field_id(JNIEnv* env, const char* name) {
  return jie_class_cache<T>()->get_field(env, name);
}

template <class T>
JieTypeWrap<T>* JieTypeWrap<T>::get_wrap(JNIEnv* env, jobject jobj, const char* name) {
  if (jobj == nullptr) return nullptr;
  jlong ref = env->GetLongField(jobj, get_field_id(env, name));
  return reinterpret_cast<JieTypeWrap<T>*>(static_cast<intptr_t>(ref));
}

template <class T>
T* JieTypeWrap<T>::get_obj(JNIEnv* env, jobject jobj, const char* name) {
  JieTypeWrap<T>* w = get_wrap(env, jobj, name);
  return w == nullptr ? nullptr : w->get_obj();
}

template <class T>
void JieTypeWrap<T>::unset_wrap(JNIEnv* env, jobject jobj, const char* name) {
  if (jobj == nullptr) return;
  env->SetLongField(jobj, get_field_id(env, name), 0);
}

template <class T>
int JieTypeWrap<T>::init_obj(JNIEnv* env, jobject jobj, JieTypeWrap<T>* wrap, const char* name) {
  if (jobj == nullptr || env->ExceptionCheck()) return 0;
  jfieldID fid = get_field_id(env, name);
  jlong old = env->GetLongField(jobj, fid);
  env->SetLongField(jobj, fid, static_cast<jlong>(reinterpret_cast<intptr_t>(wrap)));
  if (old != 0) reinterpret_cast<JieWrap*>(static_cast<intptr_t>(old))->unref(0);
  return 1;
}

template <class T>
int JieTypeWrap<T>::init_obj(JNIEnv* env, jobject jobj, T* obj, int del, JieWrap* parent,
                             int force_parent, const char* name) {
  JieTypeWrap<T>* w = nullptr;
  try {
    if (jobj == nullptr || env->ExceptionCheck()) {
      if (del != 0 && obj != nullptr) jie_delete_object(obj);
      return 0;
    }
    w = new JieTypeWrap<T>(obj, del, parent, force_parent);
  } catch (...) {
    if (del != 0 && obj != nullptr) jie_delete_object(obj);
    throw;
  }
  int stored = 0;
  try {
    stored = init_obj(env, jobj, w, name);
  } catch (...) {
    w->unref(1);
    throw;
  }
  if (!stored) w->unref(1);
  return stored;
}

template <class T>
jobject JieTypeWrap<T>::create_obj(JNIEnv* env, T* obj, int del, JieWrap* parent, const char* name) {
  if (obj == nullptr) return nullptr;
  bool settled = false;  // the object was deleted or handed to a handle
  jobject jobj = nullptr;
  try {
    if (env->ExceptionCheck()) {
      settled = true;
      if (del != 0) jie_delete_object(obj);
      return nullptr;
    }
    jobj = jie_new_bound_object(env, jie_class_cache<T>(), name);
    if (env->ExceptionCheck()) {
      settled = true;
      if (del != 0) jie_delete_object(obj);
    } else {
      JieTypeWrap<T>* made = new JieTypeWrap<T>(obj, del, parent, 0);
      settled = true;
      try {
        if (!init_obj(env, jobj, made, name)) made->unref(1);
      } catch (...) {
        made->unref(1);
        throw;
      }
    }
  } catch (...) {
    if (!settled && del != 0) jie_delete_object(obj);
    if (jobj != nullptr) env->DeleteLocalRef(jobj);
    throw;
  }
  return JieWrap::wrap_call_log(env, jobj);
}

template <class T>
void JieTypeWrap<T>::copy_obj(JNIEnv* env, jobject obj, jobject other_obj, const char* name) {
  check_null(other_obj, "other_obj");
  JieTypeWrap<T>* other = get_wrap(env, other_obj, name);
  if (other == nullptr || other->get_obj() == nullptr || !other->is_object_alive()) {
    throw ZodException(nullptr, "%s.copyInstance: Object already destroyed",
                       JieClassInfo<T>::shortName);
  }
  if (obj == nullptr || env->ExceptionCheck()) return;
  JieTypeWrap<T>* w = new JieTypeWrap<T>(other);
  try {
    init_obj(env, obj, w, name);
  } catch (...) {
    // Give ownership back before dropping the new handle.
    other->set_delete_ref(w->is_delete_ref());
    w->set_delete_ref(0);
    w->unref(1);
    throw;
  }
}

// A kernel object of a bound type as a new Java object (see above); null for
// a null object or a pending Java exception.
template <class T>
jobject jie_convert_type_jobject(JNIEnv* env, T* obj, int del, JieWrap* parent) {
  return JieTypeWrap<T>::create_obj(env, obj, del, parent, JieClassInfo<T>::path);
}

// The kernel reporter of an optional reporter argument: null for a null
// object, one without a handle (destroyed) or one whose shared reporter is
// gone.
ZodReporter* jie_reporter_arg(JNIEnv* env, jobject report);

// ---- the lifecycle natives' bodies ----

// Raises the failure of a native without a frame as a frame would.
void jie_raise_unframed(JNIEnv* env, const char* class_name, const char* method_name,
                        std::exception_ptr failure);

// `createInstance`: `make(h)` builds the kernel object inside a frame named
// "<Class>.createInstance" (it may `h.set_parent` the handle the object
// depends on); the object gets an owning handle that keeps that parent. When
// the Java object cannot take it (null, or an exception pending), the object
// is deleted again.
template <class T, class F>
void jie_create_instance(JNIEnv* env, jobject jobj, F&& make) {
  JieHandle h(env, JieClassInfo<T>::shortName, "createInstance");
  jie_frame_void(h, [&] {
    check_null(jobj, "jobj");
    T* obj = make(h);
    if (obj == nullptr) {
      h.throw_exception("No object returned", h.get_class_name(), h.get_method_name());
      return;
    }
    JieTypeWrap<T>::init_obj(env, jobj, obj, 1, h.get_parent(), 1, JieClassInfo<T>::path);
  });
}

// `copyInstance`: this object shares other's kernel object and takes over its
// ownership. A null or destroyed source raises; failures become Java
// exceptions as in a frame.
template <class T>
void jie_copy_instance(JNIEnv* env, jobject obj, jobject other_obj) {
  try {
    JieTypeWrap<T>::copy_obj(env, obj, other_obj, JieClassInfo<T>::path);
  } catch (...) {
    jie_raise_unframed(env, JieClassInfo<T>::shortName, "copyInstance", std::current_exception());
  }
}

// `destroy`: releases the object's handle (deleting an owned object at once
// when `synced`, else queueing it) and writes 0 into "ref". A null object or
// a "ref" of 0 does nothing.
template <class T>
void jie_destroy(JNIEnv* env, jobject obj, jboolean synced) {
  try {
    if (obj == nullptr) return;
    JieTypeWrap<T>* w = JieTypeWrap<T>::get_wrap(env, obj, JieClassInfo<T>::path);
    if (w == nullptr) return;
    JieTypeWrap<T>::unset_wrap(env, obj, JieClassInfo<T>::path);
    w->unref(synced ? 1 : 0);
  } catch (...) {
    jie_raise_unframed(env, JieClassInfo<T>::shortName, "destroy", std::current_exception());
  }
}

#endif
