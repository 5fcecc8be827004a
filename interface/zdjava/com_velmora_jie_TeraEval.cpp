// Natives of the Java class com.velmora.jie.TeraEval: the handle natives of
// the class whose Java enumerations carry the comparison modes and score
// models. The kernel object holds no data; no native hands one out yet.
#include <jni.h>

#include "kernel/tera/tera_eval.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraEval, "TeraEval")

void jie_delete_object(TeraEval* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraEval_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraEval_copyInstance(JNIEnv* env, jobject obj,
                                                                 jobject other_obj) {
  jie_copy_instance<TeraEval>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraEval_destroy(JNIEnv* env, jobject obj,
                                                            jboolean synced) {
  jie_destroy<TeraEval>(env, obj, synced);
}

}  // extern "C"
