// Natives of the Java class com.velmora.jie.TeraIndex: the handle natives of
// the word-to-records index.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_index.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraIndex, "TeraIndex")

void jie_delete_object(TeraIndex* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraIndex_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraIndex_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<TeraIndex>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraIndex_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<TeraIndex>(env, obj, synced);
}

}  // extern "C"
