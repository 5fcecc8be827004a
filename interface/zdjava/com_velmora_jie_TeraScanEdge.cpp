// Natives of the Java class com.velmora.jie.TeraScanEdge: the handle natives of
// an edge of a scan graph.
// The class's other natives come with their own work.
#include <jni.h>

#include "kernel/tera/tera_scan_graph.h"
#include "support/jie/jie_class.h"

// A nested kernel type cannot be forward-declared, so no JIE_BIND_TYPE.
void jie_delete_object(TeraScanGraph::Edge* obj);
template <>
struct JieClassInfo<TeraScanGraph::Edge> {
  static constexpr const char* shortName = "TeraScanEdge";
  static constexpr const char* path = "com/velmora/jie/TeraScanEdge";
};

// An owned edge is the head of a list taken from its node (each edge's
// destructor deletes only its result), so the whole list goes with it.
void jie_delete_object(TeraScanGraph::Edge* obj) {
  while (obj != nullptr) {
    TeraScanGraph::Edge* next = obj->get_next();
    delete obj;
    obj = next;
  }
}

extern "C" {

JNIEXPORT int jie_load_TeraScanEdge_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanEdge_copyInstance(JNIEnv* env, jobject obj,
                                                                      jobject other_obj) {
  jie_copy_instance<TeraScanGraph::Edge>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_TeraScanEdge_destroy(JNIEnv* env, jobject obj,
                                                                 jboolean synced) {
  jie_destroy<TeraScanGraph::Edge>(env, obj, synced);
}

}  // extern "C"
