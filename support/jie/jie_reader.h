// Readers over Java data for the word-index builds, and the guard that frees
// a recall native's own result when the native fails.
//
// All three live for one native call on its Java thread: they hold that
// call's environment and local references, take no locks and are never
// shared.
//
// - JieArrayReader: the word list of a String[]; entry i is element i with
//   info i. Converts lazily, one element per `get_line`, into the frame's
//   owner (the strings live until the native returns).
// - JieAliasReader: the pairs of a JieAlias[], copied at construction into
//   its own owner, so the Java objects are not needed afterwards.
// - JieWatch<TeraResult>: deletes the recorded result when the native
//   failed; a result handed on (or never recorded) is left alone. Declare it
//   beside the frame, outside `jie_frame`'s body, so it decides after the
//   catch ladder has set the frame's error state:
//
//     JieHandle h(env, "TeraAuto", "recall");
//     JieWatch<TeraResult> watch(&h);
//     return jie_frame(h, jobject(nullptr), [&] {
//       TeraResult* res = watch.init(new TeraResult(...));
//       ...                                   // may fail: res is freed
//       return h.check_and_convert_jobject(watch.release());
//     });
//
//   `release` comes before the conversion because the conversion takes the
//   result in every case (it deletes an owned object it cannot hand out).
#ifndef JIE_READER_H
#define JIE_READER_H

#include <jni.h>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"

class JieHandle;
class TeraResult;

class JieArrayReader : public TeraReader {
public:
  // `at` (borrowed) receives the converted strings; `array` may be null
  // (read as empty).
  JieArrayReader(JNIEnv* env, ZodAttach* at, jobjectArray array);
  ~JieArrayReader() override;

  // 1 with an entry (a null element gives a null string), 0 at the end;
  // never -1. The info and line number are the element's position.
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override;

private:
  JNIEnv* jniEnv;
  ZodAttach* memAt;
  int numEntries;
  jobjectArray entryArray;
  int currentIndex = 0;
};

class JieAliasReader : public TeraAliasReader {
public:
  // Reads the whole JieAlias[] now; a null array gives no pairs, a null
  // element a pair of null strings with penalty 0 (the build skips it with
  // a warning). ZodException "Could not get Java class ID!" or "Could not
  // get Java field ID!" (the Java exception cleared) when the class or a
  // field cannot be found.
  JieAliasReader(JNIEnv* env, jobjectArray array);
  ~JieAliasReader() override;

  // 1 with a pair, 0 at the end; never negative.
  int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override;
  int rewind() override;

  int get_num_entries() const { return numEntries; }

private:
  ZodAttach memAt;
  int numEntries = 0;
  char** toArray = nullptr;
  char** fromArray = nullptr;
  signed char* penaltyArray = nullptr;
  int currentIndex = 0;
};

template <class T>
class JieWatch;

template <>
class JieWatch<TeraResult> {
public:
  explicit JieWatch(JieHandle* handle);
  ~JieWatch();
  JieWatch(const JieWatch&) = delete;
  JieWatch& operator=(const JieWatch&) = delete;

  // Records the native's own result; answers it.
  TeraResult* init(TeraResult* result) {
    objPtr = result;
    return result;
  }
  // Forgets the result, now someone else's; answers it.
  TeraResult* release() {
    TeraResult* result = objPtr;
    objPtr = nullptr;
    return result;
  }

private:
  JieHandle* jieHandle;
  TeraResult* objPtr = nullptr;
  int unwindDepth;  // exceptions in flight at construction
};

#endif
