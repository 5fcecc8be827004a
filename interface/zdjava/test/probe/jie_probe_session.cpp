// Test-only natives of com.velmora.jie.SessionProbe: readers of the state of
// a session and of a result that the Java classes do not show. Built into the
// probe library only.
#include <jni.h>

#include <string>
#include <vector>

#include "interface/zdjava/test/probe/jie_probe.h"
#include "interface/zdjava/jie_session_enums.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "support/jie/jie_class.h"

namespace {

jintArray int_array(JNIEnv* env, const std::vector<jint>& v) {
  jintArray arr = env->NewIntArray(static_cast<jsize>(v.size()));
  if (arr != nullptr && !v.empty())
    env->SetIntArrayRegion(arr, 0, static_cast<jsize>(v.size()), v.data());
  return arr;
}

}  // namespace

extern "C" {

JNIEXPORT jintArray JNICALL Java_com_velmora_jie_SessionProbe_recordIds(JNIEnv* env, jclass,
                                                                       jobject jr) {
  DastResult* r = jie_probe::bound_object<DastResult>(env, jr);
  if (r == nullptr) return nullptr;
  std::vector<jint> v;
  for (int i = 0; i < r->get_num_suggs(); ++i)
    v.push_back(static_cast<jint>(r->get_sugg(i)->get_record_id()));
  return int_array(env, v);
}

JNIEXPORT jintArray JNICALL Java_com_velmora_jie_SessionProbe_qualities(JNIEnv* env, jclass,
                                                                       jobject jr) {
  DastResult* r = jie_probe::bound_object<DastResult>(env, jr);
  if (r == nullptr) return nullptr;
  std::vector<jint> v;
  for (int i = 0; i < r->get_num_suggs(); ++i) v.push_back(r->get_sugg(i)->get_quality());
  return int_array(env, v);
}

JNIEXPORT jobjectArray JNICALL Java_com_velmora_jie_SessionProbe_values(JNIEnv* env, jclass,
                                                                       jobject jr, jint f) {
  DastResult* r = jie_probe::bound_object<DastResult>(env, jr);
  if (r == nullptr) return nullptr;
  jclass str = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(r->get_num_suggs(), str, nullptr);
  for (int i = 0; out != nullptr && i < r->get_num_suggs(); ++i) {
    const char* v = r->get_sugg(i)->get_field(f);
    if (v == nullptr) continue;
    jstring s = env->NewStringUTF(v);
    env->SetObjectArrayElement(out, i, s);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(str);
  return out;
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_rawSuggestions(JNIEnv* env, jclass,
                                                                       jobject jr) {
  DastResult* r = jie_probe::bound_object<DastResult>(env, jr);
  if (r == nullptr) return -1;
  for (int i = 0; i < r->get_num_suggs(); ++i)
    if (r->get_sugg(i)->is_raw_strings()) return 1;
  return 0;
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_hasCached(JNIEnv* env, jclass,
                                                                  jobject js) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return -1;
  return s->currentResult != nullptr ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_contextSize(JNIEnv* env, jclass,
                                                                    jobject js) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return -1;
  return static_cast<jint>(s->get_context_size());
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_inhibited(JNIEnv* env, jclass,
                                                                  jobject js, jstring field) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return -1;
  std::string name = jie_probe::text_of(env, field);
  DareSessionField* f = s->get_field(name.c_str());
  return f == nullptr ? -1 : (f->is_inhibit_select() ? 1 : 0);
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_SessionProbe_query(JNIEnv* env, jclass, jobject js,
                                                                 jstring field) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return nullptr;
  std::string name = jie_probe::text_of(env, field);
  int i = s->get_field_index(name.c_str());
  const char* q = i < 0 ? nullptr : s->get_field_query(i);
  return q == nullptr ? nullptr : env->NewStringUTF(q);
}

// Read through the exported mappers, found by their symbol names at link
// time: the "cEnum" value of a constant of either enumeration.
JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_modeCode(JNIEnv* env, jclass,
                                                                 jobject mode) {
  return jie_session_mode_enum2enum.get(env, mode);
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_SessionProbe_aliasDisplayCode(JNIEnv* env, jclass,
                                                                         jobject display) {
  return jie_session_alias_display_enum2enum.get(env, display);
}

// The class path a mapper reads: 0 the call modes, 1 the alias displays.
JNIEXPORT jstring JNICALL Java_com_velmora_jie_SessionProbe_mapperClass(JNIEnv* env, jclass,
                                                                       jint which) {
  const JieEnumToEnum& m =
      which == 0 ? jie_session_mode_enum2enum : jie_session_alias_display_enum2enum;
  return env->NewStringUTF(m.enumClass);
}

}  // extern "C"
