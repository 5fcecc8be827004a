#include "support/jie/jie_handle.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/jie/jie_convert.h"

namespace {

// The reasons without their last line feed.
std::string trimmed_reasons() {
  std::string text = ZodReasonScope::reasons();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Raises `cls` with `msg` and, when the class has a (String, Throwable)
// constructor and `cause_text` is not empty, a cause of the same class
// carrying that text. Falls back to the message alone.
void throw_with_cause(JNIEnv* env, jclass cls, const char* msg, const std::string& cause_text) {
  if (!cause_text.empty()) {
    jmethodID with_cause = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V");
    jmethodID plain = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (with_cause != nullptr && plain != nullptr) {
      jstring cause_msg = jie_new_string(env, cause_text.c_str());
      jobject cause = cause_msg == nullptr ? nullptr : env->NewObject(cls, plain, cause_msg);
      jstring main_msg = cause == nullptr ? nullptr : jie_new_string(env, msg);
      jobject ex = main_msg == nullptr ? nullptr : env->NewObject(cls, with_cause, main_msg, cause);
      if (cause_msg != nullptr) env->DeleteLocalRef(cause_msg);
      if (cause != nullptr) env->DeleteLocalRef(cause);
      if (main_msg != nullptr) env->DeleteLocalRef(main_msg);
      if (ex != nullptr) {
        env->Throw(static_cast<jthrowable>(ex));
        env->DeleteLocalRef(ex);
        return;
      }
    }
    env->ExceptionClear();
  }
  env->ThrowNew(cls, msg);
}

}  // namespace

JieHandle::JieHandle(JNIEnv* env, const char* class_name, const char* method_name, JieWrap* parent)
    : envPtr(env), className(class_name), methodName(method_name), parentObj(parent) {}

JieHandle::~JieHandle() = default;

void JieHandle::set_enum_type(const char* path) { enumType = attach(path); }

char* JieHandle::arg_string(jstring s, const char* name) {
  check_null(s, name);
  return jie_get_string(envPtr, s, this);
}

char* JieHandle::opt_string(jstring s) { return jie_get_string(envPtr, s, this); }

void JieHandle::throw_destroyed() {
  throw ZodException(nullptr, "%s.%s: Object already destroyed", className, methodName);
}

void JieHandle::raise_runtime(const char* msg) {
  isError = 1;
  // A Java exception already pending (a failed JNI call inside the native)
  // would make further JNI calls invalid: the new one replaces it.
  if (envPtr->ExceptionCheck()) envPtr->ExceptionClear();
  jclass cls = envPtr->FindClass(JIE_RUNTIME_EXCEPTION);
  if (cls == nullptr) return;
  throw_with_cause(envPtr, cls, msg, trimmed_reasons());
  envPtr->DeleteLocalRef(cls);
}

void JieHandle::throw_exception(const char* msg) { raise_runtime(msg == nullptr ? "" : msg); }

void JieHandle::throw_exception(const char* msg, const char* clazz, const char* method) {
  int n = snprintf(nullptr, 0, "%s.%s: %s", clazz, method, msg);
  char* text = static_cast<char*>(alloc(static_cast<size_t>(n) + 1));
  snprintf(text, static_cast<size_t>(n) + 1, "%s.%s: %s", clazz, method, msg);
  raise_runtime(text);
}

void JieHandle::exception(const ZodNullpointerException& e) {
  isError = 1;
  if (envPtr->ExceptionCheck()) envPtr->ExceptionClear();
  jclass cls = envPtr->FindClass("java/lang/NullPointerException");
  if (cls == nullptr) return;
  envPtr->ThrowNew(cls, e.get_name() == nullptr ? "" : e.get_name());
  envPtr->DeleteLocalRef(cls);
}

void JieHandle::exception(const ZodException& e) {
  const char* text = e.what(this);
  exception(text);
}

void JieHandle::exception(const std::bad_alloc* e) { exception(e == nullptr ? nullptr : e->what()); }

void JieHandle::exception(const std::exception* e) { exception(e == nullptr ? nullptr : e->what()); }

void JieHandle::exception(const char* msg) {
  throw_exception(msg == nullptr || *msg == '\0' ? "Unknown exception occurred" : msg);
}

jint JieHandle::check_call_jint(int value) {
  if (isCheckCall && value < 0) throw_exception("Negative value returned", className, methodName);
  return value;
}

jint JieHandle::check_and_convert_jint(unsigned long value) {
  return check_call_jint(value > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(value));
}

jint JieHandle::check_and_convert_jint(unsigned long long value) {
  return check_call_jint(value > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(value));
}

jstring JieHandle::check_and_convert_jstring(const char* text) {
  if (text == nullptr) {
    if (isCheckCall) throw_exception("No string returned", className, methodName);
    return nullptr;
  }
  return jie_new_string(envPtr, text);
}

jobject JieHandle::check_and_convert_jobject(const char* name) {
  if (name == nullptr || enumType == nullptr) return nullptr;
  return jie_enum_from_string(envPtr, enumType, name);
}

jobject JieHandle::check_and_convert_jobject(jobject obj) {
  if (obj == nullptr && isCheckCall) throw_exception("No object returned", className, methodName);
  return obj;
}

jintArray JieHandle::check_and_convert_jintArray(jintArray arr) {
  if (arr == nullptr && isCheckCall) throw_exception("No array returned", className, methodName);
  return arr;
}

jbyteArray JieHandle::check_and_convert_jbyteArray(jbyteArray arr) {
  if (arr == nullptr && isCheckCall) throw_exception("No array returned", className, methodName);
  return arr;
}

jobjectArray JieHandle::check_and_convert_jobjectArray(jobjectArray arr) {
  if (arr == nullptr && isCheckCall) throw_exception("No array returned", className, methodName);
  return arr;
}
