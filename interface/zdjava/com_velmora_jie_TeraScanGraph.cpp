// Natives of the Java class com.velmora.jie.TeraScanGraph: the handle natives of
// the scan graph of a query.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_scan_graph.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(TeraScanGraph, "TeraScanGraph")

// Through the graph's own count: deleted now unless another kernel holder
// still shares it.
void jie_delete_object(TeraScanGraph* obj) { obj->unref(); }

extern "C" {

JNIEXPORT int jie_load_TeraScanGraph_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanGraph_copyInstance(JNIEnv* env, jobject obj,
                                                                       jobject other_obj) {
  jie_copy_instance<TeraScanGraph>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanGraph_destroy(JNIEnv* env, jobject obj,
                                                                  jboolean synced) {
  jie_destroy<TeraScanGraph>(env, obj, synced);
}

}  // extern "C"
