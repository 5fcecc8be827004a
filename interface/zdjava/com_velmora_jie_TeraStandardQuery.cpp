// Natives of the Java class com.velmora.jie.TeraStandardQuery: the handle natives of
// a prepared query word.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_query_std.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraStandardQuery, "TeraStandardQuery")

void jie_delete_object(TeraStandardQuery* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraStandardQuery_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraStandardQuery_copyInstance(JNIEnv* env, jobject obj,
                                                                           jobject other_obj) {
  jie_copy_instance<TeraStandardQuery>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraStandardQuery_destroy(JNIEnv* env, jobject obj,
                                                                      jboolean synced) {
  jie_destroy<TeraStandardQuery>(env, obj, synced);
}

}  // extern "C"
