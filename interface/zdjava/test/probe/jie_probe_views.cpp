// Test-only natives of com.velmora.jie.ViewProbe: they give suggestions and
// statuses values the face's own natives never write (an invalid record id,
// a missing record, any query mode). Built into the probe library only.
#include <jni.h>

#include <cstdint>

#include "interface/zdjava/test/probe/jie_probe.h"
#include "kernel/dare/dare_result.h"
#include "support/jie/jie_wrap.h"

extern "C" {

JNIEXPORT void JNICALL Java_com_velmora_jie_ViewProbe_setRecordId(JNIEnv* env, jclass,
                                                                  jobject sugg, jlong id) {
  DastSuggestion* s = jie_probe::kernel_object<DastSuggestion>(env, sugg);
  if (s != nullptr) s->set_record_id(static_cast<Large>(id));
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ViewProbe_dropRecord(JNIEnv* env, jclass,
                                                                 jobject sugg) {
  DastSuggestion* s = jie_probe::kernel_object<DastSuggestion>(env, sugg);
  if (s != nullptr) s->delete_rep();
}

JNIEXPORT void JNICALL Java_com_velmora_jie_ViewProbe_setStatus(JNIEnv* env, jclass,
                                                                jobject status, jint match,
                                                                jint num, jint mode, jint best,
                                                                jboolean with_query) {
  DastStatus* s = jie_probe::kernel_object<DastStatus>(env, status);
  if (s == nullptr) return;
  s->set_status(match);
  s->set_num_records(num);
  s->queryMode = static_cast<char>(mode);
  s->bestCand = static_cast<Tiny>(best);
  // A literal: the status keeps the pointer, not a copy.
  s->set_string(with_query ? "Mayer" : nullptr);
}

}  // extern "C"
