// Natives of the Java class com.velmora.jie.DastCandidate: the lifecycle of a
// candidate held by a Java object. Candidates handed out by a result are views
// into it; `createInstance` makes a free-standing one (every member 0) owned
// by its Java object, taken from the library allocator.
#include <jni.h>

#include "kernel/dare/dare_result.h"
#include "support/jie/jie_class.h"

// Back to the library allocator (the class's own operator delete).
void jie_delete_object(DastCandidate* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_DastCandidate_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_createInstance(JNIEnv* env,
                                                                        jobject jobj) {
  jie_create_instance<DastCandidate>(env, jobj, [&](JieHandle&) { return new DastCandidate(); });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_copyInstance(JNIEnv* env, jobject obj,
                                                                      jobject other_obj) {
  jie_copy_instance<DastCandidate>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastCandidate_destroy(JNIEnv* env, jobject obj,
                                                                 jboolean synced) {
  jie_destroy<DastCandidate>(env, obj, synced);
}

}  // extern "C"
