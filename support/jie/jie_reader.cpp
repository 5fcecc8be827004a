#include "support/jie/jie_reader.h"

#include <exception>

#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_except.h"
#include "support/jie/jie_convert.h"
#include "support/jie/jie_handle.h"

#define JIE_ALIAS_CLASS "com/velmora/jie/JieAlias"

namespace {

// Deletes a local reference at scope end: the readers may see arrays far
// longer than the virtual machine's local reference capacity.
class ScopedLocal {
public:
  ScopedLocal(JNIEnv* env, jobject obj) : envPtr(env), objRef(obj) {}
  ~ScopedLocal() {
    if (objRef != nullptr) envPtr->DeleteLocalRef(objRef);
  }
  ScopedLocal(const ScopedLocal&) = delete;
  ScopedLocal& operator=(const ScopedLocal&) = delete;
  jobject get() const { return objRef; }

private:
  JNIEnv* envPtr;
  jobject objRef;
};

jfieldID alias_field(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID fid = env->GetFieldID(cls, name, sig);
  if (fid == nullptr) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    throw ZodException("Could not get Java field ID!", "Field: '%s.%s'", JIE_ALIAS_CLASS, name);
  }
  return fid;
}

char* alias_string(JNIEnv* env, jobject alias, jfieldID fid, ZodAttach* at) {
  ScopedLocal s(env, env->GetObjectField(alias, fid));
  return jie_get_string(env, static_cast<jstring>(s.get()), at);
}

}  // namespace

// ---- JieArrayReader ----

JieArrayReader::JieArrayReader(JNIEnv* env, ZodAttach* at, jobjectArray array)
    : jniEnv(env),
      memAt(at),
      numEntries(array != nullptr ? env->GetArrayLength(array) : 0),
      entryArray(array) {}

JieArrayReader::~JieArrayReader() = default;

int JieArrayReader::get_line(const char** string, Large* info, VInt* line_num) {
  if (currentIndex >= numEntries) return 0;
  ScopedLocal elem(jniEnv, jniEnv->GetObjectArrayElement(entryArray, currentIndex));
  *string = jie_get_string(jniEnv, static_cast<jstring>(elem.get()), memAt);
  *info = static_cast<Large>(currentIndex);
  if (line_num != nullptr) *line_num = currentIndex;
  ++currentIndex;
  return 1;
}

int JieArrayReader::rewind() {
  currentIndex = 0;
  return 0;
}

VInt JieArrayReader::get_estimate() { return numEntries; }

// ---- JieAliasReader ----

JieAliasReader::JieAliasReader(JNIEnv* env, jobjectArray array) {
  int n = array != nullptr ? env->GetArrayLength(array) : 0;
  // No cached class: the reader lives for one call.
  ScopedLocal cls(env, env->FindClass(JIE_ALIAS_CLASS));
  if (cls.get() == nullptr) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    throw ZodException("Could not get Java class ID!", "Class: '%s'", JIE_ALIAS_CLASS);
  }
  jclass alias_class = static_cast<jclass>(cls.get());
  jfieldID to_id = alias_field(env, alias_class, "to", "Ljava/lang/String;");
  jfieldID from_id = alias_field(env, alias_class, "from", "Ljava/lang/String;");
  jfieldID penalty_id = alias_field(env, alias_class, "penalty", "B");
  toArray = static_cast<char**>(memAt.calloc(sizeof(char*) * (static_cast<size_t>(n) + 1)));
  fromArray = static_cast<char**>(memAt.calloc(sizeof(char*) * (static_cast<size_t>(n) + 1)));
  penaltyArray = static_cast<signed char*>(memAt.calloc(static_cast<size_t>(n) + 1));
  for (int i = 0; i < n; ++i) {
    ScopedLocal alias(env, env->GetObjectArrayElement(array, i));
    if (alias.get() == nullptr) continue;  // stays a pair of nulls
    toArray[i] = alias_string(env, alias.get(), to_id, &memAt);
    fromArray[i] = alias_string(env, alias.get(), from_id, &memAt);
    penaltyArray[i] = static_cast<signed char>(env->GetByteField(alias.get(), penalty_id));
  }
  numEntries = n;
}

JieAliasReader::~JieAliasReader() = default;  // memAt frees every copy

int JieAliasReader::read_entry(const char** to, const char** from, int* penalty, VInt* line_num) {
  if (currentIndex >= numEntries) return 0;
  *to = toArray[currentIndex];
  *from = fromArray[currentIndex];
  if (penalty != nullptr) *penalty = penaltyArray[currentIndex];
  if (line_num != nullptr) *line_num = currentIndex;
  ++currentIndex;
  return 1;
}

int JieAliasReader::rewind() {
  currentIndex = 0;
  return 0;
}

// ---- JieWatch<TeraResult> ----

JieWatch<TeraResult>::JieWatch(JieHandle* handle)
    : jieHandle(handle), unwindDepth(std::uncaught_exceptions()) {}

JieWatch<TeraResult>::~JieWatch() {
  if (objPtr == nullptr) return;
  // Unwinding counts as failure too, for a watch placed inside the body.
  bool failed = jieHandle->is_error() != 0 || std::uncaught_exceptions() > unwindDepth;
  if (!failed) return;
  // The natives build results with zod_alloc and placement new.
  objPtr->~TeraResult();
  zod_delete(objPtr);
}
