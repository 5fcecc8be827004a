// Natives of the Java class com.velmora.jie.DastStatus: the lifecycle of a
// field status held by a Java object. Statuses handed out by a result are
// views into it; `createInstance` makes an empty one owned by its Java object,
// in a block of the library allocator.
#include <jni.h>

#include <new>

#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_alloc.h"
#include "support/jie/jie_class.h"

// Back to the library allocator; the status owns none of its texts.
void jie_delete_object(DastStatus* obj) { zod_delete(obj); }

extern "C" {

JNIEXPORT int jie_load_DastStatus_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_createInstance(JNIEnv* env, jobject jobj) {
  jie_create_instance<DastStatus>(env, jobj, [&](JieHandle&) {
    void* block = zod_alloc(sizeof(DastStatus));
    if (block == nullptr) throw std::bad_alloc();
    return new (block) DastStatus();
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<DastStatus>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastStatus_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<DastStatus>(env, obj, synced);
}

}  // extern "C"
