// Natives of the Java class com.velmora.jie.DastSuggestion: the lifecycle of
// a suggestion held by a Java object. Suggestions come only as views into a
// result.
#include <jni.h>

#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_alloc.h"
#include "support/jie/jie_class.h"

// Back to the library allocator; the suggestion owns none of its record.
void jie_delete_object(DastSuggestion* obj) { zod_delete(obj); }

extern "C" {

JNIEXPORT int jie_load_DastSuggestion_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSuggestion_copyInstance(JNIEnv* env, jobject obj,
                                                                       jobject other_obj) {
  jie_copy_instance<DastSuggestion>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSuggestion_destroy(JNIEnv* env, jobject obj,
                                                                  jboolean synced) {
  jie_destroy<DastSuggestion>(env, obj, synced);
}

}  // extern "C"
