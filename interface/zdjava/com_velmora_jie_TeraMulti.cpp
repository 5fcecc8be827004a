// Natives of the Java class com.velmora.jie.TeraMulti: the handle natives of
// the multi-word index.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_multi.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraMulti, "TeraMulti")

void jie_delete_object(TeraMulti* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraMulti_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraMulti_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<TeraMulti>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraMulti_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<TeraMulti>(env, obj, synced);
}

}  // extern "C"
