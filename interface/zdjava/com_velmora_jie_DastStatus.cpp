// Natives of the Java class com.velmora.jie.DastStatus: the state of one
// session field in a result. Statuses handed out by a result are views into
// it; `createInstance` makes an empty one owned by its Java object, in a block
// of the library allocator.
//
// A view taken before an edit of its result may point into a released array:
// every getter tests it first (`jie_result_view_current`) and refuses a stale
// one without reading through it.
#include <jni.h>

#include <new>

#include "interface/zdjava/jie_result_views.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "support/jie/jie_class.h"

// Back to the library allocator; the status owns none of its texts.
void jie_delete_object(DastStatus* obj) { zod_delete(obj); }

namespace {

template <class R, class F>
R status_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, "DastStatus", method);
  return jie_frame(h, fail, [&]() -> R {
    return body(h, jie_current_view<DastStatus>(h, jobj));
  });
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastStatus_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_createInstance(JNIEnv* env, jobject jobj) {
  jie_create_instance<DastStatus>(env, jobj, [&](JieHandle&) {
    void* block = zod_alloc(sizeof(DastStatus));
    if (block == nullptr) throw std::bad_alloc();
    return new (block) DastStatus();
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_view<DastStatus>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy_view<DastStatus>(env, obj, synced);
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastStatus_getStatus(JNIEnv* env, jobject jobj) {
  return status_call(env, "getStatus", jint(-1), jobj, [](JieHandle& h, DastStatus* s) {
    return h.check_and_convert_jint(s->get_status());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastStatus_numRecords(JNIEnv* env, jobject jobj) {
  return status_call(env, "numRecords", jint(-1), jobj, [](JieHandle& h, DastStatus* s) {
    return h.check_and_convert_jint(s->num_records());
  });
}

// An unsigned byte: never negative.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastStatus_bestCandidate(JNIEnv* env, jobject jobj) {
  return status_call(env, "bestCandidate", jint(-1), jobj, [](JieHandle& h, DastStatus* s) {
    return h.check_and_convert_jint(static_cast<int>(s->best_cand()));
  });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastStatus_getString(JNIEnv* env, jobject jobj) {
  return status_call(env, "getString", jstring(nullptr), jobj, [](JieHandle& h, DastStatus* s) {
    return h.check_and_convert_jstring(s->get_string());
  });
}

// The constant named as the kernel names the mode; null, without an
// exception, for a mode without a name.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastStatus_getMode(JNIEnv* env, jobject jobj) {
  return status_call(env, "getMode", jobject(nullptr), jobj, [](JieHandle& h, DastStatus* s) {
    h.set_enum_type("com/velmora/jie/DastSession$Mode");
    int mode = static_cast<signed char>(s->get_mode());
    return h.check_and_convert_jobject(DastOptions::get_call_string(mode));
  });
}

}  // extern "C"
