// Natives of the Java class com.velmora.jie.TeraAuto: the handle natives of
// the automaton word index.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_auto.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraAuto, "TeraAuto")

void jie_delete_object(TeraAuto* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraAuto_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraAuto_copyInstance(JNIEnv* env, jobject obj,
                                                                  jobject other_obj) {
  jie_copy_instance<TeraAuto>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraAuto_destroy(JNIEnv* env, jobject obj,
                                                             jboolean synced) {
  jie_destroy<TeraAuto>(env, obj, synced);
}

}  // extern "C"
