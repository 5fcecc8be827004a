// Natives of the Java class com.velmora.jie.TeraMultiAlias: the handle natives of
// the finder of aliases spanning several words.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_multi_alias.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraMultiAlias, "TeraMultiAlias")

void jie_delete_object(TeraMultiAlias* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraMultiAlias_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraMultiAlias_copyInstance(JNIEnv* env, jobject obj,
                                                                        jobject other_obj) {
  jie_copy_instance<TeraMultiAlias>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraMultiAlias_destroy(JNIEnv* env, jobject obj,
                                                                   jboolean synced) {
  jie_destroy<TeraMultiAlias>(env, obj, synced);
}

}  // extern "C"
