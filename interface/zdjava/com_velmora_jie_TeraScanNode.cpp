// Natives of the Java class com.velmora.jie.TeraScanNode: the handle natives of
// a node of a scan graph.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_scan_graph.h"
#include "support/jie/jie_class.h"

// A nested kernel type cannot be forward-declared, so no JIE_BIND_TYPE.
void jie_delete_object(TeraScanGraph::Node* obj);
template <>
struct JieClassInfo<TeraScanGraph::Node> {
  static constexpr const char* shortName = "TeraScanNode";
  static constexpr const char* path = "com/velmora/jie/TeraScanNode";
};

void jie_delete_object(TeraScanGraph::Node* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_TeraScanNode_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanNode_copyInstance(JNIEnv* env, jobject obj,
                                                                      jobject other_obj) {
  jie_copy_instance<TeraScanGraph::Node>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanNode_destroy(JNIEnv* env, jobject obj,
                                                                 jboolean synced) {
  jie_destroy<TeraScanGraph::Node>(env, obj, synced);
}

}  // extern "C"
