// Natives of the Java class com.velmora.jie.DastSuggestion: one suggested
// record of a result. Suggestions come only as views into a result
// (`DastResult.getSugg`); the natives read and change the result's element in
// place.
//
// A view taken before an edit of its result may point into a released array:
// every native tests it first (`jie_result_view_current`) and refuses a stale
// one without reading through it.
#include <jni.h>

#include "interface/zdjava/jie_result_views.h"
#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_alloc.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"

// Back to the library allocator; the suggestion owns none of its record.
void jie_delete_object(DastSuggestion* obj) { zod_delete(obj); }

namespace {

template <class R, class F>
R sugg_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, "DastSuggestion", method);
  return jie_frame(h, fail, [&]() -> R { return body(h, jie_current_view<DastSuggestion>(h, jobj)); });
}

// The suggestion of a `copy` source; null for a destroyed Java object, which
// the kernel refuses as a missing source.
const DastSuggestion* copy_source(JieHandle& h, jobject source) {
  check_null(source, "source");
  auto* w = JieTypeWrap<DastSuggestion>::get_wrap(h.get_env(), source,
                                                  JieClassInfo<DastSuggestion>::path);
  if (w == nullptr || w->get_obj() == nullptr || !w->is_object_alive()) return nullptr;
  if (!jie_result_view_current(w, w->get_obj()))
    throw ZodException(nullptr, "%s.%s: Source not valid after an edit of its result",
                       h.get_class_name(), h.get_method_name());
  return w->get_obj();
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastSuggestion_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSuggestion_copyInstance(JNIEnv* env, jobject obj,
                                                                       jobject other_obj) {
  jie_copy_view<DastSuggestion>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSuggestion_destroy(JNIEnv* env, jobject obj,
                                                                  jboolean synced) {
  jie_destroy_view<DastSuggestion>(env, obj, synced);
}

// A deep copy of the source's record, id and flag; the suggestion stays the
// result's element, so the copy changes the result in place.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_copy(JNIEnv* env, jobject jobj,
                                                               jobject source) {
  return sugg_call(env, "copy", jint(-1), jobj, [&](JieHandle& h, DastSuggestion* s) {
    const DastSuggestion* from = copy_source(h, source);
    return h.check_and_convert_jint(s->copy(from));
  });
}

// ---- field strings ----

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSuggestion_getFieldRep(JNIEnv* env,
                                                                         jobject jobj,
                                                                         jint field) {
  return sugg_call(env, "getFieldRep", jstring(nullptr), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     return h.check_and_convert_jstring(s->get_field(field));
                   });
}

// A field without a string gives ""; a record without strings gives nulls.
JNIEXPORT jobjectArray JNICALL Java_com_velmora_jie_DastSuggestion_getRep(JNIEnv* env,
                                                                         jobject jobj) {
  return sugg_call(env, "getRep", jobjectArray(nullptr), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     const DastRecord* rec = s->get_rep();
                     if (rec == nullptr) return h.check_and_convert_jobjectArray(nullptr);
                     int n = rec->get_num_strings();
                     auto** texts = static_cast<const char**>(
                         h.alloc(sizeof(const char*) * static_cast<size_t>(n > 0 ? n : 1)));
                     for (int i = 0; i < n; ++i) texts[i] = (*rec)[i];
                     return h.check_and_convert_jobjectArray(jie_new_strings(env, n, texts));
                   });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_setRep(JNIEnv* env, jobject jobj,
                                                                 jint fieldIdx, jstring rep) {
  return sugg_call(env, "setRep", jint(-1), jobj, [&](JieHandle& h, DastSuggestion* s) {
    const char* text = h.arg_string(rep, "rep");
    return h.check_and_convert_jint(s->set_rep(fieldIdx, text));
  });
}

// ---- qualities ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_getQuality(JNIEnv* env,
                                                                     jobject jobj) {
  return sugg_call(env, "getQuality", jint(-1), jobj, [](JieHandle& h, DastSuggestion* s) {
    return h.check_and_convert_jint(s->get_quality());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_setQuality(JNIEnv* env, jobject jobj,
                                                                     jint quality) {
  return sugg_call(env, "setQuality", jint(-1), jobj, [&](JieHandle& h, DastSuggestion* s) {
    return h.check_and_convert_jint(s->set_quality(quality));
  });
}

// -1 without per-field qualities or for an index outside the record.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_getFieldQuality(JNIEnv* env,
                                                                          jobject jobj,
                                                                          jint field) {
  return sugg_call(env, "getFieldQuality", jint(-1), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     return h.check_and_convert_jint(s->get_field_quality(field));
                   });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_setFieldQuality(JNIEnv* env,
                                                                          jobject jobj,
                                                                          jint fieldIdx,
                                                                          jint quality) {
  return sugg_call(env, "setFieldQuality", jint(-1), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     return h.check_and_convert_jint(s->set_field_quality(fieldIdx, quality));
                   });
}

JNIEXPORT jintArray JNICALL Java_com_velmora_jie_DastSuggestion_getQualities(JNIEnv* env,
                                                                            jobject jobj) {
  return sugg_call(env, "getQualities", jintArray(nullptr), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     const DastRecord* rec = s->get_rep();
                     if (rec == nullptr || !rec->has_qualities())
                       return h.check_and_convert_jintArray(nullptr);
                     int n = rec->get_num_strings();
                     auto* values = static_cast<int*>(
                         h.alloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 1)));
                     for (int i = 0; i < n; ++i) values[i] = rec->get_quality(i);
                     return h.check_and_convert_jintArray(jie_new_integers(env, n, values));
                   });
}

// Ids of 2^31 and above (the invalid id included) come back negative.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_getRecordId(JNIEnv* env,
                                                                      jobject jobj) {
  return sugg_call(env, "getRecordId", jint(-1), jobj, [](JieHandle& h, DastSuggestion* s) {
    return h.check_and_convert_jint(static_cast<unsigned>(s->get_record_id()));
  });
}

// ---- infos ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_setRecordInfo(JNIEnv* env,
                                                                        jobject jobj,
                                                                        jstring info) {
  return sugg_call(env, "setRecordInfo", jint(-1), jobj, [&](JieHandle& h, DastSuggestion* s) {
    const char* text = h.arg_string(info, "info");
    if (s->get_rep() == nullptr) return h.check_and_convert_jint(-1);
    return h.check_and_convert_jint(s->set_record_info(text));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_appendRecordInfo(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring info) {
  return sugg_call(env, "appendRecordInfo", jint(-1), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     const char* text = h.arg_string(info, "info");
                     if (s->get_rep() == nullptr) return h.check_and_convert_jint(-1);
                     return h.check_and_convert_jint(s->append_record_info(text));
                   });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSuggestion_getRecordInfo(JNIEnv* env,
                                                                           jobject jobj) {
  return sugg_call(env, "getRecordInfo", jstring(nullptr), jobj,
                   [](JieHandle& h, DastSuggestion* s) {
                     if (s->get_rep() == nullptr) return h.check_and_convert_jstring(nullptr);
                     return h.check_and_convert_jstring(s->get_record_info());
                   });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSuggestion_getFieldInfo(JNIEnv* env,
                                                                          jobject jobj,
                                                                          jint field) {
  return sugg_call(env, "getFieldInfo", jstring(nullptr), jobj,
                   [&](JieHandle& h, DastSuggestion* s) {
                     return h.check_and_convert_jstring(s->get_field_info(field));
                   });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSuggestion_setFieldInfo(JNIEnv* env,
                                                                       jobject jobj, jint field,
                                                                       jstring info) {
  return sugg_call(env, "setFieldInfo", jint(-1), jobj, [&](JieHandle& h, DastSuggestion* s) {
    const char* text = h.arg_string(info, "info");
    if (s->get_rep() == nullptr) return h.check_and_convert_jint(-1);
    return h.check_and_convert_jint(s->set_field_info(field, text));
  });
}

}  // extern "C"
