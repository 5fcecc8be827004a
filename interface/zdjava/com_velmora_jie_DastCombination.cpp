// Natives of the Java class com.velmora.jie.DastCombination: the lifecycle of
// a combination held by a Java object. A session's combinations reach Java as
// views into the session; `createInstance` makes an empty fixed-form one owned
// by its Java object.
#include <jni.h>

#include "kernel/dare/dare_combination.h"
#include "support/jie/jie_class.h"

void jie_delete_object(DastCombination* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_DastCombination_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCombination_createInstance(JNIEnv* env,
                                                                          jobject jobj) {
  jie_create_instance<DastCombination>(env, jobj, [&](JieHandle&) { return new DastCombination(); });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCombination_copyInstance(JNIEnv* env, jobject obj,
                                                                        jobject other_obj) {
  jie_copy_instance<DastCombination>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCombination_destroy(JNIEnv* env, jobject obj,
                                                                   jboolean synced) {
  jie_destroy<DastCombination>(env, obj, synced);
}

}  // extern "C"
