// Test-only natives of com.velmora.jie.WordProbe: they hand kernel objects of
// the word classes to Java, owned or borrowed, so the tests can exercise
// conversion, attachment, parent chains, destroy and copyInstance before the
// classes' own natives exist.
#include <jni.h>

#include <cstring>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_alias.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/tera_words.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_handle.h"

// The bindings of the word classes' native files, repeated for this library.
JIE_BIND_TYPE(TeraAuto, "TeraAuto")
JIE_BIND_TYPE(TeraEdit, "TeraEdit")
JIE_BIND_TYPE(TeraIndex, "TeraIndex")
JIE_BIND_TYPE(TeraMulti, "TeraMulti")
JIE_BIND_TYPE(TeraMultiAlias, "TeraMultiAlias")
JIE_BIND_TYPE(TeraScanGraph, "TeraScanGraph")
JIE_BIND_TYPE(TeraStandardQuery, "TeraStandardQuery")
JIE_BIND_TYPE(TeraTransform, "TeraTransform")
void jie_delete_object(TeraScanGraph::Edge* obj);
void jie_delete_object(TeraScanGraph::Node* obj);
template <>
struct JieClassInfo<TeraScanGraph::Edge> {
  static constexpr const char* shortName = "TeraScanEdge";
  static constexpr const char* path = "com/velmora/jie/TeraScanEdge";
};
template <>
struct JieClassInfo<TeraScanGraph::Node> {
  static constexpr const char* shortName = "TeraScanNode";
  static constexpr const char* path = "com/velmora/jie/TeraScanNode";
};

namespace {

// Runs `body` in a frame of WordProbe.<method>; failures become Java exceptions.
template <class F>
jobject probe_frame(JNIEnv* env, const char* method, F&& body) {
  JieHandle h(env, "WordProbe", method);
  return jie_frame(h, jobject(nullptr), [&]() -> jobject { return body(h); });
}

template <class T>
jobject give(JNIEnv* env, T* obj, int del, JieWrap* parent) {
  return jie_convert_type_jobject(env, obj, del, parent);
}

// A new kernel object of the named word class, owned by the new Java object.
jobject make_owned(JNIEnv* env, const char* name) {
  const TeraMap* map = TeraMap::get_ident_map();
  if (std::strcmp(name, "TeraAuto") == 0) return give(env, new TeraAuto(map, nullptr), 1, nullptr);
  if (std::strcmp(name, "TeraEdit") == 0) return give(env, new TeraEdit(), 1, nullptr);
  if (std::strcmp(name, "TeraIndex") == 0) return give(env, new TeraIndex(), 1, nullptr);
  if (std::strcmp(name, "TeraMulti") == 0) return give(env, new TeraMulti(), 1, nullptr);
  if (std::strcmp(name, "TeraMultiAlias") == 0)
    return give(env, new TeraMultiAlias(map, nullptr, nullptr, 10, nullptr, 1, 200), 1, nullptr);
  if (std::strcmp(name, "TeraScanGraph") == 0)
    return give(env, new TeraScanGraph(0, "q", 128, 10, 2, 0), 1, nullptr);
  if (std::strcmp(name, "TeraScanEdge") == 0)
    return give(env, new TeraScanGraph::Edge(1, nullptr, 0, 0, 0), 1, nullptr);
  if (std::strcmp(name, "TeraScanNode") == 0) return give(env, new TeraScanGraph::Node(), 1, nullptr);
  if (std::strcmp(name, "TeraStandardQuery") == 0)
    return give(env, new TeraStandardQuery("query", TeraEval::LEVENSHTEIN, TeraEval::QUERY, map, 0), 1,
                nullptr);
  if (std::strcmp(name, "TeraTransform") == 0)
    return give(env, TeraTransform::factory("TRIM_ALL", nullptr), 1, nullptr);
  if (std::strcmp(name, "TeraWord") == 0) return give(env, new TeraWord("word", map, false), 1, nullptr);
  if (std::strcmp(name, "TeraWords") == 0) return give(env, new TeraWords("two words", ' ', map, false), 1, nullptr);
  throw ZodException("Unknown word class", "%s", name);
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_TeraAuto_module();
JNIEXPORT int jie_load_TeraEdit_module();
JNIEXPORT int jie_load_TeraIndex_module();
JNIEXPORT int jie_load_TeraMulti_module();
JNIEXPORT int jie_load_TeraMultiAlias_module();
JNIEXPORT int jie_load_TeraScanEdge_module();
JNIEXPORT int jie_load_TeraScanNode_module();
JNIEXPORT int jie_load_TeraScanGraph_module();
JNIEXPORT int jie_load_TeraStandardQuery_module();
JNIEXPORT int jie_load_TeraTransform_module();
JNIEXPORT int jie_load_TeraWord_module();
JNIEXPORT int jie_load_TeraWords_module();
JNIEXPORT int jie_load_WriteFileCache_module();

JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_makeOwned(JNIEnv* env, jclass, jstring name) {
  return probe_frame(env, "makeOwned", [&](JieHandle& h) { return make_owned(env, h.arg_string(name, "name")); });
}

// A graph of `nodes` nodes; node i has i + 1 edges (no results), to i + 1.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_makeGraph(JNIEnv* env, jclass, jint nodes) {
  return probe_frame(env, "makeGraph", [&](JieHandle&) {
    TeraScanGraph* g = new TeraScanGraph(0, "q", 128, 10, 2, 0);
    g->init(nodes);
    for (int i = 0; i < nodes; ++i)
      for (int e = 0; e <= i; ++e) g->nodeArray[i].add(new TeraScanGraph::Edge(i + 1, nullptr, e, 0, 0));
    return give(env, g, 1, nullptr);
  });
}

// Borrowed: node i of the graph, keeping the graph's handle.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_node(JNIEnv* env, jclass, jobject graph, jint i) {
  return probe_frame(env, "node", [&](JieHandle& h) {
    TeraScanGraph* g = h.self<TeraScanGraph>(graph);
    return give(env, &g->nodeArray[i], 0, h.get_parent());
  });
}

// Borrowed: the node's first edge, keeping the node's handle.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_firstEdge(JNIEnv* env, jclass, jobject node) {
  return probe_frame(env, "firstEdge", [&](JieHandle& h) {
    TeraScanGraph::Node* n = h.self<TeraScanGraph::Node>(node);
    return give(env, n->get_first_edge(), 0, h.get_parent());
  });
}

// Borrowed: the next edge, keeping the asked edge's handle.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_nextEdge(JNIEnv* env, jclass, jobject edge) {
  return probe_frame(env, "nextEdge", [&](JieHandle& h) {
    TeraScanGraph::Edge* e = h.self<TeraScanGraph::Edge>(edge);
    return give(env, e->get_next(), 0, h.get_parent());
  });
}

// Owned: the node's edge list, converted with the node's handle as parent.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_detachEdges(JNIEnv* env, jclass, jobject node) {
  return probe_frame(env, "detachEdges", [&](JieHandle& h) {
    TeraScanGraph::Node* n = h.self<TeraScanGraph::Node>(node);
    return give(env, n->detach_edge_list(), 1, h.get_parent());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_WordProbe_numEdges(JNIEnv* env, jclass, jobject node) {
  JieHandle h(env, "WordProbe", "numEdges");
  return jie_frame(h, jint(-1), [&] { return jint(h.self<TeraScanGraph::Node>(node)->get_num_edges()); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_WordProbe_edgeOrigin(JNIEnv* env, jclass, jobject edge) {
  JieHandle h(env, "WordProbe", "edgeOrigin");
  return jie_frame(h, jint(-1), [&] { return jint(h.self<TeraScanGraph::Edge>(edge)->get_origin()); });
}

// Attachment: a new TeraIndex owned by `target`, keeping `parent`'s graph
// handle (forced parent, as the createInstance natives do).
JNIEXPORT void JNICALL Java_com_velmora_jie_WordProbe_attachIndex(JNIEnv* env, jclass, jobject target,
                                                                 jobject parent) {
  JieHandle h(env, "WordProbe", "attachIndex");
  jie_frame_void(h, [&] {
    JieTypeWrap<TeraScanGraph>* p = h.arg_wrap<TeraScanGraph>(parent, "parent");
    JieTypeWrap<TeraIndex>::init_obj(env, target, new TeraIndex(), 1, p, 1, JieClassInfo<TeraIndex>::path);
  });
}

// Conversion of a null kernel object.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_convertNull(JNIEnv* env, jclass) {
  return jie_convert_type_jobject(env, static_cast<TeraAuto*>(nullptr), 1, nullptr);
}

// Conversion of an owned TeraIndex while an IllegalStateException is pending.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_WordProbe_convertPending(JNIEnv* env, jclass) {
  jclass ise = env->FindClass("java/lang/IllegalStateException");
  env->ThrowNew(ise, "pending");
  try {
    return jie_convert_type_jobject(env, new TeraIndex(), 1, nullptr);
  } catch (...) {
    return nullptr;
  }
}

// The reference count of the handle at `ref` (a live handle only).
JNIEXPORT jint JNICALL Java_com_velmora_jie_WordProbe_handleCount(JNIEnv*, jclass, jlong ref) {
  return reinterpret_cast<JieWrap*>(static_cast<intptr_t>(ref))->get_ref_count();
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_WordProbe_handleOwns(JNIEnv*, jclass, jlong ref) {
  return reinterpret_cast<JieWrap*>(static_cast<intptr_t>(ref))->is_delete_ref();
}

JNIEXPORT jlong JNICALL Java_com_velmora_jie_WordProbe_handleParent(JNIEnv*, jclass, jlong ref) {
  JieWrap* p = reinterpret_cast<JieWrap*>(static_cast<intptr_t>(ref))->get_parent();
  return static_cast<jlong>(reinterpret_cast<intptr_t>(p));
}

// The answers of the twelve module functions.
JNIEXPORT jintArray JNICALL Java_com_velmora_jie_WordProbe_moduleAnswers(JNIEnv* env, jclass) {
  jint v[] = {jie_load_TeraAuto_module(),         jie_load_TeraEdit_module(),
              jie_load_TeraIndex_module(),        jie_load_TeraMulti_module(),
              jie_load_TeraMultiAlias_module(),   jie_load_TeraScanEdge_module(),
              jie_load_TeraScanNode_module(),     jie_load_TeraScanGraph_module(),
              jie_load_TeraStandardQuery_module(), jie_load_TeraTransform_module(),
              jie_load_TeraWord_module(),         jie_load_TeraWords_module(),
              jie_load_WriteFileCache_module()};
  jsize n = static_cast<jsize>(sizeof(v) / sizeof(v[0]));
  jintArray arr = env->NewIntArray(n);
  if (arr != nullptr) env->SetIntArrayRegion(arr, 0, n, v);
  return arr;
}

}  // extern "C"
