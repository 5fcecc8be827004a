// Natives of the Java class com.velmora.jie.DastResult: the lifecycle of a
// session result held by a Java object. A result made here is owned by its
// Java object; one handed out by a session native comes through
// `jie_convert_type_jobject<DastResult>`.
#include <jni.h>

#include "kernel/dare/dare_result.h"
#include "support/jie/jie_class.h"

void jie_delete_object(DastResult* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_DastResult_module() { return 0; }

// An empty result of `value` fields. A field count outside 0..255 is refused
// rather than cut to its low 8 bits.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_createInstance(JNIEnv* env, jobject jobj,
                                                                     jint value) {
  jie_create_instance<DastResult>(env, jobj, [&](JieHandle& h) {
    if (value < 0 || value > 255)
      throw ZodException(nullptr, "%s.%s: Field count out of range: %d", h.get_class_name(),
                         h.get_method_name(), static_cast<int>(value));
    return new DastResult(static_cast<Tiny>(value), 0, 255, 2147483647);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<DastResult>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<DastResult>(env, obj, synced);
}

}  // extern "C"
