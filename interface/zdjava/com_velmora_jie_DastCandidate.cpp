// Natives of the Java class com.velmora.jie.DastCandidate: one candidate
// value of a field. Candidates handed out by a result are views into it;
// `createInstance` makes a free-standing one (every member 0) owned by its
// Java object, taken from the library allocator.
//
// A view taken before an edit of its result may point into a released array:
// every accessor tests it first (`jie_result_view_current`) and refuses a
// stale one without reading through it.
#include <jni.h>

#include "interface/zdjava/jie_result_views.h"
#include "kernel/dare/dare_result.h"
#include "support/jie/jie_class.h"

// Back to the library allocator (the class's own operator delete).
void jie_delete_object(DastCandidate* obj) { delete obj; }

namespace {

template <class R, class F>
R cand_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, "DastCandidate", method);
  return jie_frame(h, fail, [&]() -> R {
    return body(h, jie_current_view<DastCandidate>(h, jobj));
  });
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastCandidate_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_createInstance(JNIEnv* env,
                                                                        jobject jobj) {
  jie_create_instance<DastCandidate>(env, jobj, [&](JieHandle&) { return new DastCandidate(); });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_copyInstance(JNIEnv* env, jobject obj,
                                                                      jobject other_obj) {
  jie_copy_view<DastCandidate>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_destroy(JNIEnv* env, jobject obj,
                                                                 jboolean synced) {
  jie_destroy_view<DastCandidate>(env, obj, synced);
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastCandidate_getNumHits(JNIEnv* env, jobject jobj) {
  return cand_call(env, "getNumHits", jint(-1), jobj, [](JieHandle& h, DastCandidate* c) {
    return h.check_and_convert_jint(c->get_num_hits());
  });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastCandidate_getRep(JNIEnv* env, jobject jobj) {
  return cand_call(env, "getRep", jstring(nullptr), jobj, [](JieHandle& h, DastCandidate* c) {
    return h.check_and_convert_jstring(c->get_rep());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastCandidate_getQuality(JNIEnv* env, jobject jobj) {
  return cand_call(env, "getQuality", jint(-1), jobj, [](JieHandle& h, DastCandidate* c) {
    return h.check_and_convert_jint(c->get_quality());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastCandidate_getStatus(JNIEnv* env, jobject jobj) {
  return cand_call(env, "getStatus", jint(-1), jobj, [](JieHandle& h, DastCandidate* c) {
    return h.check_and_convert_jint(c->get_status());
  });
}

// A negative count is reported and not stored, so the candidate keeps a value
// its readers accept.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastCandidate_setNumHits(JNIEnv* env, jobject jobj,
                                                                    jint numHits) {
  return cand_call(env, "setNumHits", jint(-1), jobj, [&](JieHandle& h, DastCandidate* c) {
    if (numHits >= 0) c->set_num_hits(numHits);
    return h.check_and_convert_jint(numHits);
  });
}

// Any status of 0 and above is stored; a negative one is reported, not stored.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastCandidate_setStatus(JNIEnv* env, jobject jobj,
                                                                   jint status) {
  return cand_call(env, "setStatus", jint(-1), jobj, [&](JieHandle& h, DastCandidate* c) {
    if (status >= 0) c->set_status(status);
    return h.check_and_convert_jint(status);
  });
}

}  // extern "C"
