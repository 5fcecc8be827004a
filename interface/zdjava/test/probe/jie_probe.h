// Helpers shared by the test-only probe natives (the probe library, never
// libzandrel.so): reaching the kernel object behind a Java object and
// reading Java strings.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "support/jie/jie_class.h"
#include "support/jie/jie_wrap.h"

namespace jie_probe {

// The kernel object behind a bound Java object's "ref", read straight from
// the field (no class or liveness check); null when it has none.
template <class T>
T* kernel_object(JNIEnv* env, jobject obj) {
  if (obj == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  jfieldID fid = env->GetFieldID(cls, "ref", "J");
  env->DeleteLocalRef(cls);
  if (fid == nullptr) return nullptr;
  jlong ref = env->GetLongField(obj, fid);
  auto* w = reinterpret_cast<JieTypeWrap<T>*>(static_cast<intptr_t>(ref));
  return w == nullptr ? nullptr : w->get_obj();
}

// The kernel object of a Java object of T's bound class, looked up as the
// face's natives look it up.
template <class T>
T* bound_object(JNIEnv* env, jobject obj) {
  return JieTypeWrap<T>::get_obj(env, obj, JieClassInfo<T>::path);
}

// A Java string as UTF-8; "" for null.
inline std::string text_of(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::string();
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out(c == nullptr ? "" : c);
  if (c != nullptr) env->ReleaseStringUTFChars(s, c);
  return out;
}

}  // namespace jie_probe
