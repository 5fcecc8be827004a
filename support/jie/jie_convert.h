// Conversion of values between Java and the kernel.
//
// Kernel text is UTF-8; Java strings are UTF-16. The two passes between them
// are done here (never by JNI's modified UTF-8 functions) and are exposed as
// plain functions on code units, so they can be tested without a virtual
// machine:
// - UTF-16 to UTF-8: a unit 0 ends the text; a surrogate pair becomes one
//   4-byte sequence; an unpaired high surrogate becomes U+FFFD; every other
//   unit (a lone low surrogate too) is written as its own 3-byte value.
// - UTF-8 to UTF-16: lead bytes decide the length (2, 3 or 4 bytes); the
//   bytes behind a lead are not tested, only their low 6 bits are used; a
//   stray continuation byte or 11111xxx is skipped; a sequence cut short by
//   the terminating 0 ends the text. Code points above 0xFFFF become pairs.
//
// Ownership: every converted value is allocated from the `ZodAttach` the
// caller gives (in natives the call frame); callers never free it.
// Threads: any Java thread, with that thread's environment.
#ifndef JIE_CONVERT_H
#define JIE_CONVERT_H

#include <jni.h>

#include <atomic>
#include <cstddef>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"

class ZodString;
class ZodWrap;

// ---- the two passes on code units ----
// Bytes of the UTF-8 form of `n` units (up to a unit 0), without the NUL.
size_t jie_utf16_to_utf8_length(const jchar* units, size_t n);
// Writes that form and a NUL into `out` (length + 1 bytes); the length.
size_t jie_utf16_to_utf8(const jchar* units, size_t n, char* out);
// The same into a block of `owner`.
char* jie_utf16_to_utf8(const jchar* units, size_t n, ZodAttach* owner);
// Units of the UTF-16 form of the NUL-terminated `text`.
size_t jie_utf8_to_utf16_length(const char* text);
// Writes that form into `out` (length units); the length.
size_t jie_utf8_to_utf16(const char* text, jchar* out);

// ---- strings and arrays ----
// New UTF-8 text; null for a null string, empty when the units cannot be had.
char* jie_get_string(JNIEnv* env, jstring s, ZodAttach* owner);
// Texts of a String[] (a null element gives a null entry); null and length 0
// for a null array.
char** jie_get_strings(JNIEnv* env, jobjectArray arr, int* length, ZodAttach* owner);
// Copies of an int[] / boolean[] (1 true, 0 false); null for a null array
// (length unwritten).
int* jie_get_int_arr(JNIEnv* env, jintArray arr, int* length, ZodAttach* owner);
int* jie_get_bool_arr(JNIEnv* env, jbooleanArray arr, int* length, ZodAttach* owner);
// New Java string; null for a null text.
jstring jie_new_string(JNIEnv* env, const char* text);
// New String[] / int[]; null when n < 1 or the values are null.
jobjectArray jie_new_strings(JNIEnv* env, int n, const char* const* texts);
jintArray jie_new_integers(JNIEnv* env, int n, const int* values);

// ---- enumerations ----
// The constant's name() as UTF-8 owned by `owner`; null on a null constant or
// any failure (no exception left pending).
char* jie_get_enum_string(JNIEnv* env, jobject e, ZodAttach* owner);
// The name of a required enumeration argument: NullPointerException with
// `name` for a null constant; ZodException "Error in ZD Java API for  variable
// !" ("%s:%i" with `file` and `line`) when the name cannot be had.
char* jie_get_enum_arg(JNIEnv* env, jobject e, const char* name, ZodAttach* owner,
                       const char* file, int line);
// The constant of the enumeration class `enum_class` named `value`
// (upper-cased); null on any failure, no exception left pending.
jobject jie_enum_from_string(JNIEnv* env, const char* enum_class, const char* value);

// Maps a Java enumeration to kernel numbers through its int field.
class JieEnumToEnum {
public:
  JieEnumToEnum(const char* enum_class, const char* field_name)
      : enumClass(enum_class), fieldName(field_name) {}
  // Looks the field id up once; ZodException "Enum class not found" ("%s")
  // or "Enum field not found" ("%s.%s").
  void init(JNIEnv* env);
  // The constant's field value; -1 for a null constant.
  int get(JNIEnv* env, jobject obj);

  const char* enumClass;
  const char* fieldName;
  std::atomic<jfieldID> fieldId{nullptr};

private:
  ZodLock lockObj;
};

// ---- saved kernel objects ----
// New byte[] with the object's saved form with its magic; null when the form
// is 2 GiB or more, or cannot be written.
jbyteArray wrap_to_buffer(JNIEnv* env, const ZodWrap* wrap);
// Pins the bytes of `arr` and calls `read(bytes, length)`; its answer, or -1
// when the bytes cannot be had.
long jie_read_buffer(JNIEnv* env, jbyteArray arr, long (*read)(void* obj, const char*, size_t),
                     void* obj);
// A new T (default-constructed) read from the array; null when it does not
// hold a saved T. The caller owns the object.
template <class T>
T* buffer_to_wrap(JNIEnv* env, jbyteArray arr) {
  if (arr == nullptr) return nullptr;
  T* obj = new T();
  long rc;
  try {
    rc = jie_read_buffer(
        env, arr,
        [](void* o, const char* bytes, size_t n) -> long {
          return static_cast<long>(static_cast<T*>(o)->read_with_magic(bytes, n));
        },
        obj);
  } catch (...) {
    jie_delete_object(obj);
    throw;
  }
  if (rc < 0) {
    jie_delete_object(obj);  // the type's own deletion (support/jie/jie_class.h)
    return nullptr;
  }
  return obj;
}

// ---- for the Java script engine ----
// Deletes a global reference; without an environment prints a warning.
void jie_delete_global_ref(JNIEnv* env, jobject ref);
// Appends "<class>: <message>\n" of the pending exception (left pending);
// 1, 0 when none is pending, -1 when its class is not available.
int jie_print_exception(JNIEnv* env, ZodString* out);
// The same followed by "Stack trace:\n" and one line per element.
int jie_print_exception_trace(JNIEnv* env, ZodString* out);

#endif
