// Natives of the Java class com.velmora.jie.TeraEdit: the handle natives of
// the edit-distance dictionary.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_edit.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraEdit, "TeraEdit")

void jie_delete_object(TeraEdit* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraEdit_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraEdit_copyInstance(JNIEnv* env, jobject obj,
                                                                  jobject other_obj) {
  jie_copy_instance<TeraEdit>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraEdit_destroy(JNIEnv* env, jobject obj,
                                                             jboolean synced) {
  jie_destroy<TeraEdit>(env, obj, synced);
}

}  // extern "C"
