// Natives of the Java class com.velmora.jie.DastBase: a record base held by a
// Java object, from its declaration (`createInstance`, `assignInternal`)
// through its build (`make`) to its saved forms (`dump`/`load`,
// `toBuffer`/`fromBuffer`).
//
// The kernel base counts its own references; the Java handle holds one, and
// deleting through the handle drops that one (`DastBaseRecall::destroy`), so
// sessions on the base keep it. A base made by `createInstance` or
// `fromBuffer` is owned by its Java object and keeps no parent handle.
//
// Reporter arguments may be null (the kernel operation then gets no
// reporter); a destroyed Java reporter counts as null, as everywhere else in
// this face.
#include <jni.h>

#include <cstring>
#include <memory>

#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"
#include "support/jie/jie_reader.h"

// The handle holds one of the base's own references; the base goes with the last.
void jie_delete_object(DastBase* obj) { obj->destroy(); }

namespace {

// The record model holds at most this many fields.
constexpr int kMaxFields = 64;

// Mode numbers of DastBase.Memory constants.
JieEnumToEnum memoryEnum("com/velmora/jie/DastBase$Memory", "cEnum");

// The kernel reporter of an optional reporter argument; `none` for a null or
// destroyed Java reporter. `make` and `assign_reader` would print to the
// default reporter when handed null, so those natives pass the null reporter
// as `none` to keep a null argument silent.
ZodReporter* opt_reporter(JieHandle& h, jobject report, ZodReporter* none) {
  ZodReporter* rep = jie_reporter_arg(h.get_env(), report);
  return rep != nullptr ? rep : none;
}

// Refuses an alias array with a null element before a reader is built over it
// (the reader would silently drop such an element).
void check_alias_elements(JNIEnv* env, jobjectArray aliases) {
  jsize n = env->GetArrayLength(aliases);
  for (jsize i = 0; i < n; i++) {
    jobject e = env->GetObjectArrayElement(aliases, i);
    bool missing = e == nullptr;
    env->DeleteLocalRef(e);
    if (missing) throw ZodNullpointerException("aliases");
  }
}

// Sessions (and other holders) keep pointers into a base's fields and
// methods: a base they hold is never rebuilt, reloaded or reassigned.
void refuse_held(JieHandle& h, const DastBase* base) {
  const int others = base->get_ref_count() - 1;
  if (others > 0)
    throw ZodException(nullptr,
                       "%s.%s: The base is held by %d other users (sessions); it cannot be rebuilt, "
                       "reloaded or reconfigured while they hold it",
                       h.get_class_name(), h.get_method_name(), others);
}

// The frame of an instance native: the base behind `jobj`, its handle the
// frame's parent.
template <class R, class F>
R base_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, "DastBase", method);
  return jie_frame(h, fail, [&]() -> R {
    DastBase* base = h.self<DastBase>(jobj);
    return body(h, base);
  });
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastBase_module() { return 0; }

// An empty base of the named fields (a null name leaves its field unnamed).
// A null `fields` array and more than 64 names are refused.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_createInstance(JNIEnv* env, jobject jobj,
                                                                   jstring version,
                                                                   jobjectArray fields,
                                                                   jstring access_dir) {
  jie_create_instance<DastBase>(env, jobj, [&](JieHandle& h) {
    const char* ver = h.arg_string(version, "version");
    check_null(fields, "fields");
    int n = env->GetArrayLength(fields);
    if (n > kMaxFields)
      throw ZodException(nullptr, "%s.%s: Too many fields: %d", h.get_class_name(),
                         h.get_method_name(), n);
    int length = 0;
    char** names = jie_get_strings(env, fields, &length, &h);
    const char* dir = h.arg_string(access_dir, "access_dir");
    return new DastBase(length, names, nullptr, nullptr, dir, nullptr, 0, 0, ver, 0, 0);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_copyInstance(JNIEnv* env, jobject obj,
                                                                 jobject other_obj) {
  jie_copy_instance<DastBase>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_destroy(JNIEnv* env, jobject obj,
                                                            jboolean synced) {
  jie_destroy<DastBase>(env, obj, synced);
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_assignInternal(JNIEnv* env, jobject jobj,
                                                                   jstring field_name,
                                                                   jstring type,
                                                                   jobjectArray aliases,
                                                                   jstring collation,
                                                                   jobject report) {
  return base_call(env, "assignInternal", jint(-1), jobj, [&](JieHandle& h, DastBase* base) {
    refuse_held(h, base);
    const char* name = h.arg_string(field_name, "field_name");
    const char* type_text = h.arg_string(type, "type");
    const char* coll = h.opt_string(collation);
    std::unique_ptr<JieAliasReader> reader;
    if (aliases != nullptr) {
      check_alias_elements(env, aliases);
      reader.reset(new JieAliasReader(env, aliases));
    }
    ZodReporter* rep = opt_reporter(h, report, ZodReporter::null());
    // The base takes the reader over, also when the assignment fails.
    int rc = base->assign_reader(name, type_text, 1000, coll, reader.release(), nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, -1, rep, 0);
    return h.check_and_convert_jint(rc);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_make(JNIEnv* env, jobject jobj,
                                                         jstring filename, jstring sort_type,
                                                         jobject report) {
  return base_call(env, "make", jint(-1), jobj, [&](JieHandle& h, DastBase* base) {
    refuse_held(h, base);
    const char* file = h.arg_string(filename, "filename");
    const char* sort = h.arg_string(sort_type, "sort_type");
    ZodReporter* rep = opt_reporter(h, report, ZodReporter::null());
    return h.check_and_convert_jint(base->make(file, sort, nullptr, nullptr, nullptr, rep));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_dump(JNIEnv* env, jobject jobj,
                                                         jstring filename, jobject report) {
  return base_call(env, "dump", jint(-1), jobj, [&](JieHandle& h, DastBase* base) {
    const char* file = h.arg_string(filename, "filename");
    ZodReporter* rep = opt_reporter(h, report, nullptr);
    const ZodWrap* wrap = base;
    return h.check_and_convert_jint(static_cast<long long>(wrap->dump(file, rep)));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_load(JNIEnv* env, jobject jobj,
                                                         jstring filename, jobject mode) {
  return base_call(env, "load", jint(-1), jobj, [&](JieHandle& h, DastBase* base) {
    refuse_held(h, base);
    const char* file = h.arg_string(filename, "filename");
    check_null(mode, "mode");
    memoryEnum.init(env);
    int number = memoryEnum.get(env, mode);
    ZodWrap* wrap = base;
    return h.check_and_convert_jint(static_cast<long long>(wrap->load(file, number, nullptr)));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_numRecords(JNIEnv* env, jobject jobj) {
  return base_call(env, "numRecords", jint(-1), jobj, [&](JieHandle& h, DastBase* base) {
    // Widened first, so a count of 2^31 or more saturates instead of failing.
    return h.check_and_convert_jint(static_cast<long long>(base->get_num_records()));
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_jie_DastBase_toBuffer(JNIEnv* env, jobject jobj) {
  return base_call(env, "toBuffer", jbyteArray(nullptr), jobj, [&](JieHandle& h, DastBase* base) {
    const ZodWrap* wrap = base;
    return h.check_and_convert_jbyteArray(wrap_to_buffer(env, wrap));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastBase_fromBuffer(JNIEnv* env, jclass,
                                                                  jbyteArray buffer) {
  JieHandle h(env, "DastBase", "fromBuffer");
  return jie_frame(h, jobject(nullptr), [&]() -> jobject {
    check_null(buffer, "buffer");
    return h.check_and_convert_jobject(buffer_to_wrap<DastBase>(env, buffer));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastBase_getMemMode(JNIEnv* env, jclass, jstring mode) {
  JieHandle h(env, "DastBase", "getMemMode");
  return jie_frame(h, jint(-1), [&] {
    const char* name = h.arg_string(mode, "mode");
    int number = ZodWrap::FROM_LOCKED_MAP;
    if (strcmp(name, "LOADED") == 0) {
      number = ZodWrap::FROM_FILE;
    } else if (strcmp(name, "MAPPED") == 0) {
      number = ZodWrap::FROM_MAP;
    }
    return h.check_and_convert_jint(number);
  });
}

}  // extern "C"
