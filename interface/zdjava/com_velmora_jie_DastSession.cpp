// Natives of the Java class com.velmora.jie.DastSession: the lifecycle of a
// search session held by a Java object, and `clone`. A session made by
// `createInstance` keeps the handle of its Java base as parent, so the base's
// Java object may be destroyed first; a clone is owned by its new Java object
// and keeps no parent (the kernel session counts its base itself).
#include <jni.h>

#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"

void jie_delete_object(DastSession* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_DastSession_module() { return 0; }

// A session without instant updates on `base`, which must be live.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_createInstance(JNIEnv* env, jobject jobj,
                                                                      jobject base) {
  jie_create_instance<DastSession>(env, jobj, [&](JieHandle& h) {
    JieTypeWrap<DastBase>* bw = h.arg_wrap<DastBase>(base, "base");
    h.set_parent(bw);
    return new DastSession(bw->get_obj(), false);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_copyInstance(JNIEnv* env, jobject obj,
                                                                    jobject other_obj) {
  jie_copy_instance<DastSession>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_destroy(JNIEnv* env, jobject obj,
                                                               jboolean synced) {
  jie_destroy<DastSession>(env, obj, synced);
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_clone(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastSession", "clone");
  return jie_frame(h, jobject(nullptr), [&]() -> jobject {
    DastSession* session = h.self<DastSession>(jobj);
    DastSession* copy = session->clone(true, ZodReporter::use_default());
    jobject out = nullptr;
    try {
      out = h.check_and_convert_jobject(copy);
    } catch (...) {
      delete copy;
      throw;
    }
    // No Java object took the copy (an exception was pending): drop it.
    if (out == nullptr) delete copy;
    return out;
  });
}

}  // extern "C"
