// Natives of the Java class com.velmora.jie.TeraWords: the handle natives of
// a list of compiled words.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_words.h"
#include "support/jie/jie_class.h"

// Bound in support/jie/jie_class.h.

void jie_delete_object(TeraWords* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraWords_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraWords_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<TeraWords>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraWords_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<TeraWords>(env, obj, synced);
}

}  // extern "C"
