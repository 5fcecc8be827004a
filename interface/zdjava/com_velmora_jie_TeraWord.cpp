// Natives of the Java class com.velmora.jie.TeraWord: the handle natives of
// one compiled word.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_word.h"
#include "support/jie/jie_class.h"

// Bound in support/jie/jie_class.h.

void jie_delete_object(TeraWord* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraWord_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraWord_copyInstance(JNIEnv* env, jobject obj,
                                                                  jobject other_obj) {
  jie_copy_instance<TeraWord>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraWord_destroy(JNIEnv* env, jobject obj,
                                                             jboolean synced) {
  jie_destroy<TeraWord>(env, obj, synced);
}

}  // extern "C"
