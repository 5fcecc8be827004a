#include "support/jie/jie_convert.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_string.h"
#include "kernel/zod/zod_wrap.h"

namespace {

bool is_high(jchar u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(jchar u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the sequence a UTF-8 lead byte starts; 0 for a byte to skip.
int utf8_lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Bytes present behind a lead of `len` bytes before the terminating NUL.
bool sequence_complete(const unsigned char* p, int len) {
  for (int i = 1; i < len; ++i) {
    if (p[i] == 0) return false;
  }
  return true;
}

// Holds a local reference for a scope.
class LocalRef {
public:
  LocalRef(JNIEnv* env, jobject obj) : envPtr(env), objRef(obj) {}
  ~LocalRef() {
    if (objRef != nullptr) envPtr->DeleteLocalRef(objRef);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return objRef; }

private:
  JNIEnv* envPtr;
  jobject objRef;
};

}  // namespace

// ---- the two passes ----

size_t jie_utf16_to_utf8_length(const jchar* units, size_t n) {
  size_t bytes = 0;
  for (size_t i = 0; i < n && units[i] != 0; ++i) {
    jchar u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (is_high(u) && i + 1 < n && is_low(units[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

size_t jie_utf16_to_utf8(const jchar* units, size_t n, char* out) {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  size_t k = 0;
  for (size_t i = 0; i < n && units[i] != 0; ++i) {
    unsigned u = units[i];
    if (u < 0x80) {
      o[k++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      o[k++] = static_cast<unsigned char>(0xC0 | (u >> 6));
      o[k++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (is_high(static_cast<jchar>(u)) && i + 1 < n && is_low(units[i + 1])) {
      unsigned c = 0x10000 + (((u - 0xD800) << 10) | (units[i + 1] - 0xDC00u));
      ++i;
      o[k++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      o[k++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      if (is_high(static_cast<jchar>(u))) u = 0xFFFD;
      o[k++] = static_cast<unsigned char>(0xE0 | (u >> 12));
      o[k++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  o[k] = 0;
  return k;
}

char* jie_utf16_to_utf8(const jchar* units, size_t n, ZodAttach* owner) {
  size_t len = jie_utf16_to_utf8_length(units, n);
  char* out = static_cast<char*>(owner->alloc(len + 1));
  jie_utf16_to_utf8(units, n, out);
  return out;
}

size_t jie_utf8_to_utf16_length(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t units = 0;
  while (*p != 0) {
    int len = utf8_lead_length(*p);
    if (len == 0) {
      ++p;
      continue;
    }
    if (!sequence_complete(p, len)) break;
    if (len == 4) {
      unsigned c = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      units += c > 0xFFFF ? 2 : 1;
    } else {
      units += 1;
    }
    p += len;
  }
  return units;
}

size_t jie_utf8_to_utf16(const char* text, jchar* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t k = 0;
  while (*p != 0) {
    int len = utf8_lead_length(*p);
    if (len == 0) {
      ++p;
      continue;
    }
    if (!sequence_complete(p, len)) break;
    switch (len) {
      case 1:
        out[k++] = p[0];
        break;
      case 2:
        out[k++] = static_cast<jchar>(((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu));
        break;
      case 3:
        out[k++] = static_cast<jchar>(((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
        break;
      default: {
        unsigned c = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (c > 0xFFFF) {
          out[k++] = static_cast<jchar>(0xD800 | (((c - 0x10000) >> 10) & 0x3FF));
          out[k++] = static_cast<jchar>(0xDC00 | ((c - 0x10000) & 0x3FF));
        } else {
          out[k++] = static_cast<jchar>(c);
        }
      }
    }
    p += len;
  }
  return k;
}

// ---- strings and arrays ----

char* jie_get_string(JNIEnv* env, jstring s, ZodAttach* owner) {
  if (s == nullptr) return nullptr;
  jsize n = env->GetStringLength(s);
  const jchar* units = env->GetStringChars(s, nullptr);
  if (units == nullptr) {
    env->ExceptionClear();
    return owner->attach("");
  }
  char* out = nullptr;
  try {
    out = jie_utf16_to_utf8(units, static_cast<size_t>(n), owner);
  } catch (...) {
    env->ReleaseStringChars(s, units);
    throw;
  }
  env->ReleaseStringChars(s, units);
  return out;
}

char** jie_get_strings(JNIEnv* env, jobjectArray arr, int* length, ZodAttach* owner) {
  if (arr == nullptr) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  jsize n = env->GetArrayLength(arr);
  char** texts = static_cast<char**>(owner->alloc(sizeof(char*) * (static_cast<size_t>(n) + 1)));
  for (jsize i = 0; i < n; ++i) {
    LocalRef elem(env, env->GetObjectArrayElement(arr, i));
    texts[i] = jie_get_string(env, static_cast<jstring>(elem.get()), owner);
  }
  texts[n] = nullptr;
  if (length != nullptr) *length = n;
  return texts;
}

int* jie_get_int_arr(JNIEnv* env, jintArray arr, int* length, ZodAttach* owner) {
  if (arr == nullptr) return nullptr;
  jsize n = env->GetArrayLength(arr);
  int* values = static_cast<int*>(owner->alloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
  if (n > 0) env->GetIntArrayRegion(arr, 0, n, reinterpret_cast<jint*>(values));
  if (length != nullptr) *length = n;
  return values;
}

int* jie_get_bool_arr(JNIEnv* env, jbooleanArray arr, int* length, ZodAttach* owner) {
  if (arr == nullptr) return nullptr;
  jsize n = env->GetArrayLength(arr);
  int* values = static_cast<int*>(owner->alloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
  if (n > 0) {
    std::vector<jboolean> flags(static_cast<size_t>(n));
    env->GetBooleanArrayRegion(arr, 0, n, flags.data());
    for (jsize i = 0; i < n; ++i) values[i] = flags[static_cast<size_t>(i)] ? 1 : 0;
  }
  if (length != nullptr) *length = n;
  return values;
}

jstring jie_new_string(JNIEnv* env, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = jie_utf8_to_utf16_length(text);
  std::vector<jchar> units(n + 1);
  jie_utf8_to_utf16(text, units.data());
  return env->NewString(units.data(), static_cast<jsize>(n));
}

jobjectArray jie_new_strings(JNIEnv* env, int n, const char* const* texts) {
  if (n < 1 || texts == nullptr) return nullptr;
  LocalRef cls(env, env->FindClass("java/lang/String"));
  if (cls.get() == nullptr) return nullptr;
  jobjectArray arr = env->NewObjectArray(n, static_cast<jclass>(cls.get()), nullptr);
  if (arr == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) {
    if (texts[i] == nullptr) continue;
    LocalRef s(env, jie_new_string(env, texts[i]));
    if (s.get() == nullptr) {
      env->DeleteLocalRef(arr);
      return nullptr;
    }
    env->SetObjectArrayElement(arr, i, s.get());
  }
  return arr;
}

jintArray jie_new_integers(JNIEnv* env, int n, const int* values) {
  if (n < 1 || values == nullptr) return nullptr;
  jintArray arr = env->NewIntArray(n);
  if (arr == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) {
    jint v = values[i];
    env->SetIntArrayRegion(arr, i, 1, &v);
  }
  return arr;
}

// ---- enumerations ----

char* jie_get_enum_string(JNIEnv* env, jobject e, ZodAttach* owner) {
  if (e == nullptr) return nullptr;
  jclass cls = env->FindClass("java/lang/Enum");
  if (cls == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jmethodID name = env->GetMethodID(cls, "name", "()Ljava/lang/String;");
  env->DeleteLocalRef(cls);
  if (name == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jobject s = env->CallObjectMethod(e, name);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    if (s != nullptr) env->DeleteLocalRef(s);
    return nullptr;
  }
  LocalRef ref(env, s);
  return jie_get_string(env, static_cast<jstring>(s), owner);
}

char* jie_get_enum_arg(JNIEnv* env, jobject e, const char* name, ZodAttach* owner, const char* file,
                       int line) {
  if (e == nullptr) throw ZodNullpointerException(name);
  char* text = jie_get_enum_string(env, e, owner);
  if (text == nullptr) throw ZodException("Error in ZD Java API for  variable !", "%s:%i", file, line);
  return text;
}

jobject jie_enum_from_string(JNIEnv* env, const char* enum_class, const char* value) {
  if (value == nullptr || *value == '\0' || enum_class == nullptr) return nullptr;
  jclass cls = env->FindClass(enum_class);
  if (cls == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  std::string sig = std::string("(Ljava/lang/String;)L") + enum_class + ";";
  jmethodID value_of = env->GetStaticMethodID(cls, "valueOf", sig.c_str());
  if (value_of == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  std::string upper(value);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  jstring s = jie_new_string(env, upper.c_str());
  jobject result = s == nullptr ? nullptr : env->CallStaticObjectMethod(cls, value_of, s);
  env->ExceptionClear();
  if (s != nullptr) env->DeleteLocalRef(s);
  env->DeleteLocalRef(cls);
  return result;
}

void JieEnumToEnum::init(JNIEnv* env) {
  if (fieldId.load() != nullptr) return;
  lockObj.lock();
  try {
    if (fieldId.load() == nullptr) {
      jclass cls = env->FindClass(enumClass);
      if (cls == nullptr) {
        env->ExceptionClear();
        throw ZodException("Enum class not found", "%s", enumClass);
      }
      jfieldID id = env->GetFieldID(cls, fieldName, "I");
      env->DeleteLocalRef(cls);
      if (id == nullptr) {
        env->ExceptionClear();
        throw ZodException("Enum field not found", "%s.%s", enumClass, fieldName);
      }
      fieldId.store(id);
    }
  } catch (...) {
    lockObj.unlock();
    throw;
  }
  lockObj.unlock();
}

int JieEnumToEnum::get(JNIEnv* env, jobject obj) {
  if (obj == nullptr) return -1;
  init(env);
  return env->GetIntField(obj, fieldId.load());
}

// ---- saved kernel objects ----

jbyteArray wrap_to_buffer(JNIEnv* env, const ZodWrap* wrap) {
  if (wrap == nullptr) return nullptr;
  VInt n = wrap->size();
  // A Java array length is 32-bit: an image of 2 GiB or more has no array.
  if (n < 0 || n > static_cast<VInt>(0x7FFFFFFF) - 1) return nullptr;
  jbyteArray arr = env->NewByteArray(static_cast<jsize>(n));
  if (arr == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jbyte* bytes = env->GetByteArrayElements(arr, nullptr);
  if (bytes == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(arr);
    return nullptr;
  }
  VInt written = -1;
  try {
    written = wrap->collect(reinterpret_cast<char*>(bytes), n);
  } catch (...) {
    env->ReleaseByteArrayElements(arr, bytes, JNI_ABORT);
    env->DeleteLocalRef(arr);
    throw;
  }
  env->ReleaseByteArrayElements(arr, bytes, written == n ? 0 : JNI_ABORT);
  if (written != n) {
    env->DeleteLocalRef(arr);
    return nullptr;
  }
  return arr;
}

long jie_read_buffer(JNIEnv* env, jbyteArray arr, long (*read)(void* obj, const char*, size_t), void* obj) {
  jsize n = env->GetArrayLength(arr);
  jbyte* bytes = env->GetByteArrayElements(arr, nullptr);
  if (bytes == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  long rc;
  try {
    rc = read(obj, reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  } catch (...) {
    env->ReleaseByteArrayElements(arr, bytes, JNI_ABORT);
    throw;
  }
  env->ReleaseByteArrayElements(arr, bytes, JNI_ABORT);
  return rc;
}

// ---- for the Java script engine ----

void jie_delete_global_ref(JNIEnv* env, jobject ref) {
  if (ref == nullptr) return;
  if (env == nullptr) {
    ZodReporter::print(ZodReporter::use_default(),
                       "Global reference is existing, but Java environment is not. Cannot remove reference.");
    return;
  }
  env->DeleteGlobalRef(ref);
}

namespace {

// Appends the text of a Java string through its modified UTF-8 chars.
void append_java_string(JNIEnv* env, jstring s, ZodString* out, const char* format) {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) return;
  out->print(format, chars);
  env->ReleaseStringUTFChars(s, chars);
}

}  // namespace

int jie_print_exception(JNIEnv* env, ZodString* out) {
  jthrowable ex = env->ExceptionOccurred();
  if (ex == nullptr) return 0;
  // Calls below need no exception pending; it is thrown again at the end.
  env->ExceptionClear();
  LocalRef ex_ref(env, ex);
  LocalRef ex_class(env, env->GetObjectClass(ex));
  LocalRef class_class(env, env->FindClass("java/lang/Class"));
  if (ex_class.get() == nullptr || class_class.get() == nullptr) {
    env->ExceptionClear();
    env->Throw(ex);
    return -1;
  }
  jmethodID get_name = env->GetMethodID(static_cast<jclass>(class_class.get()), "getName", "()Ljava/lang/String;");
  LocalRef throwable(env, env->FindClass("java/lang/Throwable"));
  jmethodID get_message = throwable.get() == nullptr ? nullptr
      : env->GetMethodID(static_cast<jclass>(throwable.get()), "getMessage", "()Ljava/lang/String;");
  if (get_name == nullptr || get_message == nullptr) {
    env->ExceptionClear();
    env->Throw(ex);
    return -1;
  }
  LocalRef name(env, env->CallObjectMethod(ex_class.get(), get_name));
  LocalRef message(env, env->CallObjectMethod(ex, get_message));
  env->ExceptionClear();
  if (name.get() != nullptr) append_java_string(env, static_cast<jstring>(name.get()), out, "%s");
  if (message.get() != nullptr) append_java_string(env, static_cast<jstring>(message.get()), out, ": %s");
  out->append('\n');
  env->Throw(ex);
  return 1;
}

int jie_print_exception_trace(JNIEnv* env, ZodString* out) {
  int rc = jie_print_exception(env, out);
  if (rc < 1) return rc;
  jthrowable ex = env->ExceptionOccurred();
  env->ExceptionClear();
  LocalRef ex_ref(env, ex);
  out->append("Stack trace:\n");
  LocalRef throwable(env, env->FindClass("java/lang/Throwable"));
  LocalRef element_class(env, env->FindClass("java/lang/StackTraceElement"));
  jmethodID get_trace = throwable.get() == nullptr ? nullptr
      : env->GetMethodID(static_cast<jclass>(throwable.get()), "getStackTrace", "()[Ljava/lang/StackTraceElement;");
  jmethodID to_string = element_class.get() == nullptr ? nullptr
      : env->GetMethodID(static_cast<jclass>(element_class.get()), "toString", "()Ljava/lang/String;");
  if (get_trace != nullptr && to_string != nullptr) {
    LocalRef trace(env, env->CallObjectMethod(ex, get_trace));
    if (trace.get() != nullptr && !env->ExceptionCheck()) {
      jsize n = env->GetArrayLength(static_cast<jobjectArray>(trace.get()));
      for (jsize i = 0; i < n; ++i) {
        LocalRef elem(env, env->GetObjectArrayElement(static_cast<jobjectArray>(trace.get()), i));
        LocalRef text(env, elem.get() == nullptr ? nullptr : env->CallObjectMethod(elem.get(), to_string));
        if (text.get() != nullptr) append_java_string(env, static_cast<jstring>(text.get()), out, "%s\n");
      }
    }
  }
  env->ExceptionClear();
  env->Throw(ex);
  return 1;
}
