// Test-only natives of com.velmora.jie.JieTestProbe: the Java tests read the
// core's counters and deletion queue through them. Built into its own
// library, never into libzandrel.so.
#include <jni.h>

#include "support/jie/jie_wrap.h"

extern "C" {

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_clone(JNIEnv* env, jobject jobj);

JNIEXPORT jintArray JNICALL Java_com_velmora_jie_JieTestProbe_statistics(JNIEnv* env, jclass) {
  jint values[3];
  int refs = 0, alive = 0, dead = 0;
  jie_statistics.retrieve(&refs, &alive, &dead);
  values[0] = refs;
  values[1] = alive;
  values[2] = dead;
  jintArray arr = env->NewIntArray(3);
  if (arr != nullptr) env->SetIntArrayRegion(arr, 0, 3, values);
  return arr;
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_JieTestProbe_queued(JNIEnv*, jclass) {
  return jie_garbage_collector.count();
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_JieTestProbe_flush(JNIEnv*, jclass) {
  return jie_garbage_collector.clean();
}

// A Java caller cannot call an instance native on null; this can.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_JieTestProbe_cloneNullSession(JNIEnv* env, jclass) {
  return Java_com_velmora_jie_DastSession_clone(env, nullptr);
}

}  // extern "C"
