// Natives of the Java class com.velmora.jie.ZodReporter: the lifecycle of a
// reporter held by a Java object. `createInstance` makes a standard reporter
// (standard output) owned by its Java object.
#include <jni.h>

#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"

void jie_delete_object(ZodReporter* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_ZodReporter_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_createInstance(JNIEnv* env, jobject jobj,
                                                                      jboolean add_time_stamps) {
  jie_create_instance<ZodReporter>(env, jobj, [&](JieHandle&) {
    return new ZodReporter(add_time_stamps ? 1 : 0);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_copyInstance(JNIEnv* env, jobject obj,
                                                                    jobject other_obj) {
  jie_copy_instance<ZodReporter>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ZodReporter_destroy(JNIEnv* env, jobject obj,
                                                               jboolean synced) {
  jie_destroy<ZodReporter>(env, obj, synced);
}

}  // extern "C"
