// Natives of the Java class com.velmora.jie.ZodThreadSafe: a Java thread
// other than the one that loaded the library registers with the kernel
// before its first other native and unregisters after its last one.
#include <jni.h>

#include "kernel/zod/zod_parallel.h"
#include "support/jie/jie_handle.h"

extern "C" {

JNIEXPORT int jie_load_ZodThreadSafe_module() { return 0; }

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodThreadSafe_makeThreadSafe(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodThreadSafe", "makeThreadSafe");
  return jie_frame(h, jint(-1), [&] { return h.check_and_convert_jint(ZodThreadSafe::make_thread_safe()); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_ZodThreadSafe_terminateThread(JNIEnv* env, jclass) {
  JieHandle h(env, "ZodThreadSafe", "terminateThread");
  return jie_frame(h, jint(-1), [&] { return h.check_and_convert_jint(ZodThreadSafe::terminate_thread()); });
}

}  // extern "C"
