// The call frame of every native of the Java face.
//
// A native builds one `JieHandle` on its stack, runs its work through
// `jie_frame` (the catch ladder) and returns what the frame hands back. The
// frame owns every text and array converted for the call (it is the call's
// `ZodAttach`), turns each failure into a pending Java exception, tests the
// results, and keeps the kernel's reasons (failure and warning lines printed
// on this thread during the call) to attach them as the Java exception's
// cause. The lines still reach the default reporter.
//
// A typical instance native:
//
//   JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getNumAlts(JNIEnv* env, jobject jobj) {
//     JieHandle h(env, "DastResult", "getNumAlts");
//     return jie_frame(h, jint(-1), [&] {
//       DastResult* res = h.self<DastResult>(jobj);
//       return h.check_and_convert_jint(res->get_num_alts());
//     });
//   }
//
// Threads: a frame belongs to one call on one Java thread.
#ifndef JIE_HANDLE_H
#define JIE_HANDLE_H

#include <jni.h>

#include <climits>
#include <exception>
#include <new>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "support/jie/jie_wrap.h"

// Path of the package's exception class.
#define JIE_RUNTIME_EXCEPTION "com/velmora/jie/RuntimeException"

// Throws ZodNullpointerException with `name` when `obj` is null.
template <class J>
inline void check_null(J obj, const char* name) {
  if (obj == nullptr) throw ZodNullpointerException(name);
}

// Per bound kernel type: its short Java class name and class path
// (specialised in support/jie/jie_class.h and by tests).
template <class T>
struct JieClassInfo;

template <class T>
jobject jie_convert_type_jobject(JNIEnv* env, T* obj, int del, JieWrap* parent);

class JieHandle : public ZodAttach {
public:
  JieHandle(JNIEnv* env, const char* class_name, const char* method_name,
            JieWrap* parent = nullptr);
  ~JieHandle() override;

  // ---- switches, before the result is converted ----
  void set_parent(JieWrap* p) { parentObj = p; }
  void set_ref() { delFlag = 0; }
  void no_check() { isCheckCall = 0; }
  // Keeps a copy of the enumeration class path a text result is turned into.
  void set_enum_type(const char* path);

  int is_error() const { return isError; }
  JNIEnv* get_env() const { return envPtr; }
  JieWrap* get_parent() const { return parentObj; }
  const char* get_enum_type() const { return enumType; }
  int get_del_flag() const { return delFlag; }
  int is_check_call() const { return isCheckCall; }
  const char* get_class_name() const { return className; }
  const char* get_method_name() const { return methodName; }

  // ---- the called object and the arguments ----
  // The kernel object of the called object: its handle becomes the frame's
  // parent. Null `jobj`: NullPointerException "jobj"; no handle or an object
  // that is gone: ZodException "<Class>.<method>: Object already destroyed".
  template <class T>
  T* self(jobject jobj);
  // The kernel object of an object argument of bound type T, tested as `self`
  // tests (NullPointerException with `name`).
  template <class T>
  T* arg(jobject obj, const char* name);
  // The handle of an object argument (live, with its object), tested as `arg`.
  template <class T>
  JieTypeWrap<T>* arg_wrap(jobject obj, const char* name);
  // UTF-8 copy of a required string argument, owned by the frame.
  char* arg_string(jstring s, const char* name);
  // UTF-8 copy of an optional string argument (null stays null).
  char* opt_string(jstring s);
  // Throws the "Object already destroyed" exception of this frame.
  [[noreturn]] void throw_destroyed();

  // ---- raising Java exceptions (the native goes on to its return) ----
  void throw_exception(const char* msg);
  void throw_exception(const char* msg, const char* clazz, const char* method);
  void exception(const ZodNullpointerException& e);
  void exception(const ZodException& e);
  void exception(const std::bad_alloc* e);
  void exception(const std::exception* e);
  void exception(const char* msg);

  // ---- result tests and conversions ----
  jint check_call_jint(int value);
  jint check_and_convert_jint(int value) { return check_call_jint(value); }
  // An unsigned value of 2^31 or more comes back negative (and fails).
  jint check_and_convert_jint(unsigned value) { return check_call_jint(static_cast<int>(value)); }
  // 64-bit values saturate to the 32-bit range.
  jint check_and_convert_jint(long value) { return check_call_jint(saturate(value)); }
  jint check_and_convert_jint(long long value) { return check_call_jint(saturate(value)); }
  jint check_and_convert_jint(unsigned long value);
  jint check_and_convert_jint(unsigned long long value);
  // True when the value is above 0.
  jboolean check_and_convert_jboolean(int value) { return value > 0 ? JNI_TRUE : JNI_FALSE; }
  // The byte widened with its sign.
  jchar check_and_convert_jchar(char value) {
    return static_cast<jchar>(static_cast<short>(static_cast<signed char>(value)));
  }
  jfloat check_and_convert_jfloat(float value) { return value; }
  jdouble check_and_convert_jdouble(double value) { return value; }
  jstring check_and_convert_jstring(const char* text);
  template <class T>
  jobject check_and_convert_jobject(T* obj);
  // An enumeration constant of `enumType` by name; no test.
  jobject check_and_convert_jobject(const char* name);
  jobject check_and_convert_jobject(char* name) {
    return check_and_convert_jobject(static_cast<const char*>(name));
  }
  jobject check_and_convert_jobject(jobject obj);
  jintArray check_and_convert_jintArray(jintArray arr);
  jbyteArray check_and_convert_jbyteArray(jbyteArray arr);
  jobjectArray check_and_convert_jobjectArray(jobjectArray arr);

  static jint saturate(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<jint>(value);
  }

private:
  // Raises RuntimeException `msg`, with the kernel's reasons as its cause
  // when there are any.
  void raise_runtime(const char* msg);

  ZodReasonScope reasonScope;  // opened first, closed last
  JNIEnv* envPtr;
  const char* className;
  const char* methodName;
  JieWrap* parentObj;
  int delFlag = 1;
  int isCheckCall = 1;
  int isError = 0;
  const char* enumType = nullptr;
};

// The catch ladder: runs `body` and maps every exception it throws to a
// pending Java exception; answers the body's value, or `fail` after a failure.
// The result type is the body's, so `nullptr` serves as `fail` of an object
// native.
template <class F, class R = std::invoke_result_t<F&>>
R jie_frame(JieHandle& h, std::type_identity_t<R> fail, F&& body) {
  try {
    return body();
  } catch (const ZodNullpointerException& e) {
    h.exception(e);
  } catch (const ZodException& e) {
    h.exception(e);
  } catch (std::bad_alloc* e) {
    h.exception(e);
    delete e;
  } catch (const std::bad_alloc& e) {
    h.exception(&e);
  } catch (std::exception* e) {
    h.exception(e);
    delete e;
  } catch (const std::exception& e) {
    h.exception(&e);
  } catch (...) {
    h.exception(static_cast<const char*>(nullptr));
  }
  return fail;
}

// The same for natives without a result.
template <class F>
void jie_frame_void(JieHandle& h, F&& body) {
  jie_frame(h, 0, [&] {
    body();
    return 0;
  });
}

// ---- template members ----

template <class T>
JieTypeWrap<T>* JieHandle::arg_wrap(jobject obj, const char* name) {
  check_null(obj, name);
  JieTypeWrap<T>* w = JieTypeWrap<T>::get_wrap(envPtr, obj, JieClassInfo<T>::path);
  if (w == nullptr || w->get_obj() == nullptr || !w->is_object_alive()) throw_destroyed();
  return w;
}

template <class T>
T* JieHandle::arg(jobject obj, const char* name) {
  return arg_wrap<T>(obj, name)->get_obj();
}

template <class T>
T* JieHandle::self(jobject jobj) {
  JieTypeWrap<T>* w = JieTypeWrap<T>::get_wrap(envPtr, jobj, JieClassInfo<T>::path);
  parentObj = w;
  check_null(jobj, "jobj");
  if (w == nullptr || w->get_obj() == nullptr || !w->is_object_alive()) throw_destroyed();
  return w->get_obj();
}

template <class T>
jobject JieHandle::check_and_convert_jobject(T* obj) {
  if (obj == nullptr) {
    if (isCheckCall) throw_exception("No object returned", className, methodName);
    return nullptr;
  }
  return jie_convert_type_jobject(envPtr, obj, delFlag, parentObj);
}

#endif
