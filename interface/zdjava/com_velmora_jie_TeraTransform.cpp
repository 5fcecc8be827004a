// Natives of the Java class com.velmora.jie.TeraTransform: the handle natives of
// a text transformation.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_transform.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraTransform, "TeraTransform")

void jie_delete_object(TeraTransform* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraTransform_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraTransform_copyInstance(JNIEnv* env, jobject obj,
                                                                       jobject other_obj) {
  jie_copy_instance<TeraTransform>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraTransform_destroy(JNIEnv* env, jobject obj,
                                                                  jboolean synced) {
  jie_destroy<TeraTransform>(env, obj, synced);
}

}  // extern "C"
