// Natives of the Java class com.velmora.jie.DastSession: the lifecycle of a
// search session held by a Java object, `clone`, the session commands, the
// commands that answer results, and the configuration and settings. A session
// made by `createInstance` keeps the handle of its Java base as parent, so the
// base's Java object may be destroyed first; a clone is owned by its new Java
// object and keeps no parent (the kernel session counts its base itself).
//
// Results: every result a native here answers is owned by its new Java object
// (`getCachedResult` and `view` too: the session forgets the result it hands
// out), so it stays usable after the session's object is destroyed.
// Natives that take a result in (`cache`, `transformRes`) edit it: they drop
// its views first, so a view taken before is refused afterwards.
//
// Refusals of the settings: a setter that names a session field tests the
// name itself before any kernel call that would use the field, and a refused
// value changes nothing; both answer -1 with the "Negative value returned"
// exception. Combinations handed to Java are views into the session (no
// ownership, one count on the session's handle).
#include <jni.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "interface/zdjava/jie_result_views.h"
#include "interface/zdjava/jie_session_enums.h"
#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"

JieEnumToEnum jie_session_mode_enum2enum("com/velmora/jie/DastSession$Mode", "cEnum");
JieEnumToEnum jie_session_alias_display_enum2enum("com/velmora/jie/DastSession$AliasDisplay",
                                                  "cEnum");

// Fills `mq` from one query string and one call-mode constant per session
// field (see the definition); 0, or -1 with no Java exception left pending.
int jie_populate_multi_query(JNIEnv* env, int session_len, jobjectArray strings,
                             jobjectArray modes, DareMultiQuery* mq, ZodAttach* at);

void jie_delete_object(DastSession* obj) { delete obj; }

namespace {

constexpr const char* kClass = "DastSession";

// A pending Java exception while an array element is read: printed, cleared.
int drop_pending(JNIEnv* env, jobject element) {
  env->ExceptionDescribe();
  env->ExceptionClear();
  if (element != nullptr) env->DeleteLocalRef(element);
  return -1;
}

// The frame of an instance native of this class: `body(h, session)`.
template <class R, class F>
R session_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, kClass, method);
  return jie_frame(h, fail, [&]() -> R {
    DastSession* session = h.self<DastSession>(jobj);
    return body(h, session);
  });
}

// The kernel call mode of a required `DastSession$Mode` argument.
DastOptions::Call mode_arg(JieHandle& h, jobject mode) {
  check_null(mode, "mode");
  return static_cast<DastOptions::Call>(jie_session_mode_enum2enum.get(h.get_env(), mode));
}

jint as_flag(jboolean b) { return b ? 1 : 0; }

// "MIN" and "MAX" pick those modes; any other name and null the first value.
AbstractionSortMode sort_mode_of(const char* name) {
  if (name != nullptr && strcmp(name, "MIN") == 0) return SORT_ABSTR_MIN;
  if (name != nullptr && strcmp(name, "MAX") == 0) return SORT_ABSTR_MAX;
  return SORT_ABSTR_FIRST;
}

// A flag array read by session-field index must cover every field; a shorter
// one would be read past its end.
int* flag_arg(JieHandle& h, jbooleanArray arr, int num_fields, const char* name) {
  int length = 0;
  int* flags = jie_get_bool_arr(h.get_env(), arr, &length, &h);
  if (flags != nullptr && length < num_fields)
    throw ZodException(nullptr, "%s.%s: %s has %d flags for %d session fields",
                       h.get_class_name(), h.get_method_name(), name, length, num_fields);
  return flags;
}

// `search` and `assess`: null arrays are refused; a query that cannot be
// filled answers null without a Java exception.
template <class F>
jobject query_call(JNIEnv* env, const char* method, jobject jobj, jobjectArray strings,
                   jobjectArray modes, F&& run) {
  return session_call(env, method, jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* session) -> jobject {
                        check_null(strings, "strings");
                        check_null(modes, "modes");
                        DareMultiQuery mq(session->get_num_fields());
                        if (jie_populate_multi_query(env, session->get_num_fields(), strings,
                                                     modes, &mq, &h) < 0)
                          return nullptr;
                        return h.check_and_convert_jobject(run(session, &mq));
                      });
}


constexpr const char* kAliasDisplayPath = "com/velmora/jie/DastSession$AliasDisplay";
constexpr int kAllResultTypes = DareSessionConfig::RESULT_STRINGS |
                                DareSessionConfig::RESULT_QUALITIES |
                                DareSessionConfig::RESULT_CANDS;

// The same for an int native whose body answers a kernel int (int check).
template <class F>
jint session_int(JNIEnv* env, const char* method, jobject jobj, F&& body) {
  return session_call(env, method, jint(-1), jobj, [&](JieHandle& h, DastSession* s) -> jint {
    return h.check_and_convert_jint(body(h, s));
  });
}

// The session field named by a required string argument; null, with the
// kernel's warning, when the session has none (the caller then refuses the
// call before a kernel operation uses the field).
DareSessionField* named_field(JieHandle& h, DastSession* s, jstring name, const char* arg,
                              const char** text) {
  *text = h.arg_string(name, arg);
  DareSessionField* f = s->sesConfig.get_session_field(*text);
  if (f == nullptr)
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Unrecognized session field: %s", *text);
  return f;
}


// The whole file as text owned by `owner`; ZodException naming the file when
// it cannot be opened or read.
char* read_file_content(const char* name, ZodAttach* owner) {
  FILE* f = fopen(name, "r");
  if (f == nullptr)
    throw ZodException(nullptr, "DastSession.configure: Cannot open session file '%s'", name);
  struct stat st;
  long n = -1;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && fseek(f, 0, SEEK_END) == 0) {
    n = ftell(f);
    if (n < 0 || fseek(f, 0, SEEK_SET) != 0) n = -1;
  }
  char* text = nullptr;
  if (n >= 0) {
    try {
      text = static_cast<char*>(owner->alloc(static_cast<size_t>(n) + 1));
    } catch (...) {
      fclose(f);
      throw;
    }
    if (fread(text, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n) || ferror(f)) n = -1;
  }
  fclose(f);
  if (n < 0)
    throw ZodException(nullptr, "DastSession.configure: Cannot read session file '%s'", name);
  text[n] = '\0';
  return text;
}

// setMinConf, setMaxDist, setNumSuggs: a negative value is the way back to
// the active combination's value, stored as -1 and answered without an
// exception.
template <class F>
jint session_limit(JNIEnv* env, const char* method, jobject jobj, jint value, F&& set) {
  return session_call(env, method, jint(-1), jobj, [&](JieHandle& h, DastSession* s) -> jint {
    if (value < 0) {
      set(s, -1);
      h.no_check();
      return -1;
    }
    return h.check_and_convert_jint(set(s, value));
  });
}

// setQueryTransform, setResultTransform: the session field takes over the new
// transformation (none for a description that makes none).
template <class F>
jint session_transform(JNIEnv* env, const char* method, jobject jobj, jstring field_name,
                       jstring transform, F&& set) {
  return session_int(env, method, jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = nullptr;
    DareSessionField* field = named_field(h, s, field_name, "fieldName", &name);
    const char* desc = h.arg_string(transform, "transform");
    if (field == nullptr) return -1;
    TeraTransform* t = TeraTransform::factory(desc, nullptr);
    int rc;
    try {
      rc = set(s, name, t);
    } catch (...) {
      delete t;
      throw;
    }
    if (rc < 0) delete t;  // not taken over
    return rc;
  });
}

}  // namespace

int jie_populate_multi_query(JNIEnv* env, int session_len, jobjectArray strings,
                             jobjectArray modes, DareMultiQuery* mq, ZodAttach* at) {
  if (strings == nullptr || modes == nullptr) return -1;
  if (env->GetArrayLength(strings) != session_len) return -1;
  if (env->GetArrayLength(modes) != session_len) return -1;
  for (int i = 0; i < session_len; ++i) {
    jobject m = env->GetObjectArrayElement(modes, i);
    if (env->ExceptionCheck()) return drop_pending(env, m);
    char* name = m == nullptr ? nullptr : jie_get_enum_string(env, m, at);
    if (m != nullptr) env->DeleteLocalRef(m);
    if (name == nullptr) return -1;
    int mode = DastOptions::get_call_mode(name);
    mq->set_mode(i, static_cast<DastOptions::Call>(mode));
    if (mode == DastOptions::EMPTY) {
      mq->set_query(i, nullptr);
      continue;
    }
    jobject s = env->GetObjectArrayElement(strings, i);
    if (env->ExceptionCheck()) return drop_pending(env, s);
    if (s == nullptr) return -1;
    char* text = jie_get_string(env, static_cast<jstring>(s), at);
    env->DeleteLocalRef(s);
    if (text == nullptr) return -1;
    mq->set_query(i, text);
  }
  return 0;
}

extern "C" {

JNIEXPORT int jie_load_DastSession_module() { return 0; }

// A session without instant updates on `base`, which must be live.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_createInstance(JNIEnv* env, jobject jobj,
                                                                      jobject base) {
  jie_create_instance<DastSession>(env, jobj, [&](JieHandle& h) {
    JieTypeWrap<DastBase>* bw = h.arg_wrap<DastBase>(base, "base");
    h.set_parent(bw);
    return new DastSession(bw->get_obj(), false);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_copyInstance(JNIEnv* env, jobject obj,
                                                                    jobject other_obj) {
  jie_copy_instance<DastSession>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastSession_destroy(JNIEnv* env, jobject obj,
                                                               jboolean synced) {
  jie_destroy<DastSession>(env, obj, synced);
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_clone(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastSession", "clone");
  return jie_frame(h, jobject(nullptr), [&]() -> jobject {
    DastSession* session = h.self<DastSession>(jobj);
    DastSession* copy = session->clone(true, ZodReporter::use_default());
    jobject out = nullptr;
    try {
      out = h.check_and_convert_jobject(copy);
    } catch (...) {
      delete copy;
      throw;
    }
    // No Java object took the copy (an exception was pending): drop it.
    if (out == nullptr) delete copy;
    return out;
  });
}

// ---- commands that answer a result ----

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_result(JNIEnv* env, jobject jobj) {
  return session_call(env, "result", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jobject(s->result());
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_generateSample(JNIEnv* env,
                                                                         jobject jobj,
                                                                         jstring field) {
  return session_call(env, "generateSample", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        const char* f = h.arg_string(field, "field");
                        return h.check_and_convert_jobject(s->generate_sample(f));
                      });
}

// A null `logic` is passed on: the form's own logic.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_suggest(JNIEnv* env, jobject jobj,
                                                                  jboolean delay_transform,
                                                                  jstring logic, jint from,
                                                                  jint to) {
  return session_call(env, "suggest", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    const char* l = h.opt_string(logic);
    return h.check_and_convert_jobject(s->suggest(as_flag(delay_transform), l, from, to));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_undo(JNIEnv* env, jobject jobj,
                                                               jboolean suggest) {
  return session_call(env, "undo", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jobject(s->undo(as_flag(suggest)));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_redo(JNIEnv* env, jobject jobj,
                                                               jboolean suggest) {
  return session_call(env, "redo", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jobject(s->redo(as_flag(suggest)));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_updateResult(JNIEnv* env,
                                                                       jobject jobj,
                                                                       jstring field,
                                                                       jstring query,
                                                                       jobject mode) {
  return session_call(env, "updateResult", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        const char* f = h.arg_string(field, "field");
                        const char* q = h.arg_string(query, "query");
                        DastOptions::Call m = mode_arg(h, mode);
                        return h.check_and_convert_jobject(s->update_result(f, q, m));
                      });
}

// Arrays that cannot be read into a query answer null without an exception;
// null arrays and flag arrays shorter than the session fields are refused.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_crossCount(
    JNIEnv* env, jobject jobj, jobjectArray queries, jobjectArray modes, jbooleanArray freqSort,
    jbooleanArray reverse, jint maxAlt, jboolean noBlank) {
  return session_call(env, "crossCount", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jobject {
                        check_null(queries, "queries");
                        check_null(modes, "modes");
                        const int n = s->get_num_fields();
                        DareMultiQuery mq(n);
                        if (jie_populate_multi_query(env, n, queries, modes, &mq, &h) < 0)
                          return nullptr;
                        int* freq = flag_arg(h, freqSort, n, "freqSort");
                        int* rev = flag_arg(h, reverse, n, "reverse");
                        return h.check_and_convert_jobject(
                            s->cross_count(&mq, freq, rev, maxAlt, as_flag(noBlank)));
                      });
}

// The session forgets the result it hands out, so the new Java object owns it
// (as `view`'s does) rather than leaving it to nobody.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_getCachedResult(JNIEnv* env,
                                                                          jobject jobj) {
  return session_call(env, "getCachedResult", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        return h.check_and_convert_jobject(s->get_cached_result());
                      });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_search(JNIEnv* env, jobject jobj,
                                                                 jobjectArray strings,
                                                                 jobjectArray modes,
                                                                 jboolean delay_transform) {
  return query_call(env, "search", jobj, strings, modes,
                    [&](DastSession* s, const DareMultiQuery* mq) {
                      return s->search(mq, as_flag(delay_transform));
                    });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_assess(JNIEnv* env, jobject jobj,
                                                                 jobjectArray strings,
                                                                 jobjectArray modes) {
  return query_call(env, "assess", jobj, strings, modes,
                    [&](DastSession* s, const DareMultiQuery* mq) { return s->assess(mq); });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_count(
    JNIEnv* env, jobject jobj, jstring field, jstring query, jobject mode, jboolean freqSort,
    jboolean reverse, jboolean group, jstring relation, jstring related, jboolean disableBlank,
    jboolean dedupAliases, jboolean groupEquidistant, jboolean collapse, jint enforceGroups,
    jboolean removeEmpty, jint minValue, jint maxAlt, jint maxDist) {
  return session_call(env, "count", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    const char* q = h.arg_string(query, "query");
    DastOptions::Call m = mode_arg(h, mode);
    const char* rel = h.opt_string(relation);
    const char* rel_field = h.opt_string(related);
    return h.check_and_convert_jobject(
        s->count(f, q, m, as_flag(freqSort), as_flag(reverse), as_flag(group), rel, rel_field,
                 as_flag(disableBlank), as_flag(dedupAliases), as_flag(groupEquidistant),
                 as_flag(collapse), enforceGroups, as_flag(removeEmpty), minValue, maxAlt,
                 maxDist));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_view(JNIEnv* env, jobject jobj,
                                                               jint fromVal, jint toVal) {
  return session_call(env, "view", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jobject(s->view(fromVal, toVal));
  });
}

// A negative `from` or `to` reaches the kernel as its "not given" (-1).
JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_getRow(JNIEnv* env, jobject jobj,
                                                                 jstring recordList,
                                                                 jboolean reverse,
                                                                 jstring sortField, jint from,
                                                                 jint to, jobject sortBy) {
  return session_call(env, "getRow", jobject(nullptr), jobj, [&](JieHandle& h, DastSession* s) {
    const char* list = h.opt_string(recordList);
    const char* sort_field = h.opt_string(sortField);
    const char* name = sortBy == nullptr ? nullptr : jie_get_enum_string(env, sortBy, &h);
    return h.check_and_convert_jobject(s->get_row(list, sort_field, static_cast<unsigned>(from),
                                                  static_cast<unsigned>(to), as_flag(reverse),
                                                  sort_mode_of(name)));
  });
}

// ---- commands that change the session ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_select(JNIEnv* env, jobject jobj,
                                                              jstring field) {
  return session_call(env, "select", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    return h.check_and_convert_jint(s->select(f));
  });
}

// Arrays that cannot be read into a query raise the API error.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_multiSelect(JNIEnv* env, jobject jobj,
                                                                   jobjectArray strings,
                                                                   jobjectArray modes) {
  return session_call(env, "multiSelect", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    check_null(strings, "strings");
    check_null(modes, "modes");
    const int n = s->get_num_fields();
    DareMultiQuery mq(n);
    if (jie_populate_multi_query(env, n, strings, modes, &mq, &h) < 0)
      throw ZodException("Error in ZD Java API for  variable !", "%s:%i", __FILE_NAME__,
                         __LINE__);
    return h.check_and_convert_jint(s->multi_select(&mq));
  });
}

// A null name is refused before any field is released.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_deselect(JNIEnv* env, jobject jobj,
                                                                jobjectArray fields) {
  return session_call(env, "deselect", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    check_null(fields, "fields");
    int n = 0;
    char** names = jie_get_strings(env, fields, &n, &h);
    for (int i = 0; i < n; ++i) {
      if (names[i] == nullptr)
        throw ZodException(nullptr, "%s.%s: Field name %d is null", h.get_class_name(),
                           h.get_method_name(), i);
    }
    return h.check_and_convert_jint(s->deselect(n, const_cast<const char**>(names)));
  });
}

// 1 whether the flag is set or cleared; an unknown field gives -1.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_inhibitSelect(JNIEnv* env, jobject jobj,
                                                                     jstring fieldName,
                                                                     jboolean value) {
  return session_call(env, "inhibitSelect", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(fieldName, "fieldName");
    int rc = s->sesConfig.inhibit_select(f, as_flag(value));
    return h.check_and_convert_jint(rc < 0 ? rc : 1);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_dedup(JNIEnv* env, jobject jobj,
                                                             jstring field, jboolean global) {
  return session_call(env, "dedup", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    return h.check_and_convert_jint(s->dedup_context(f, as_flag(global), nullptr));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_widen(JNIEnv* env, jobject jobj,
                                                             jstring field) {
  return session_call(env, "widen", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    return h.check_and_convert_jint(s->widen_context(f, nullptr));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_copyResult(JNIEnv* env, jobject jobj,
                                                                  jstring fieldFrom,
                                                                  jstring fieldTo) {
  return session_call(env, "copyResult", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* from = h.arg_string(fieldFrom, "fieldFrom");
    const char* to = h.arg_string(fieldTo, "fieldTo");
    return h.check_and_convert_jint(s->copy_result(from, to));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_persistResult(JNIEnv* env, jobject jobj,
                                                                     jstring field) {
  return session_call(env, "persistResult", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    return h.check_and_convert_jint(s->persist_result(f));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_update(JNIEnv* env, jobject jobj,
                                                              jstring field, jstring query,
                                                              jobject mode, jboolean force) {
  return session_call(env, "update", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    const char* q = h.arg_string(query, "query");
    DastOptions::Call m = mode_arg(h, mode);
    return h.check_and_convert_jint(s->update(f, q, m, as_flag(force)));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_clear(JNIEnv* env, jobject jobj,
                                                             jstring field,
                                                             jboolean reevalVolatile) {
  return session_call(env, "clear", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(field, "field");
    return h.check_and_convert_jint(s->clear(f, as_flag(reevalVolatile)));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_clearAll(JNIEnv* env, jobject jobj) {
  return session_call(env, "clearAll", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jint(s->clear_all());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_clearContext(JNIEnv* env, jobject jobj) {
  return session_call(env, "clearContext", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jint(s->clear_context());
  });
}

// The result moves into the session: its Java object keeps a handle without
// an object. A destroyed result, or one its Java object does not own (a
// view), is refused before anything changes.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_cache(JNIEnv* env, jobject jobj,
                                                             jobject result) {
  return session_call(env, "cache", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    JieTypeWrap<DastResult>* w = h.arg_wrap<DastResult>(result, "result");
    if (w->is_delete_ref() == 0)
      throw ZodException(nullptr, "%s.%s: Result is not owned by its object",
                         h.get_class_name(), h.get_method_name());
    DastResult* res = w->get_obj();
    jie_result_edited(res);
    w->unwrap();
    return h.check_and_convert_jint(s->cache(res));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_clearCachedResult(JNIEnv* env,
                                                                         jobject jobj) {
  return session_call(env, "clearCachedResult", jint(-1), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        return h.check_and_convert_jint(s->cache(nullptr));
                      });
}

// The kernel answers the number of alternatives; the Java answer is 1 when
// done.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_evaluateFlexformAlternatives(
    JNIEnv* env, jobject jobj, jstring cfield, jstring ifield, jstring mode) {
  return session_call(env, "evaluateFlexformAlternatives", jint(-1), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        const char* c = h.arg_string(cfield, "cfield");
                        const char* i = h.arg_string(ifield, "ifield");
                        const char* m = h.arg_string(mode, "mode");
                        int rc = s->evaluate_flexform_alternatives(c, i, m,
                                                                   ZodReporter::use_default());
                        return h.check_and_convert_jint(rc > 0 ? 1 : rc);
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_limitTime(JNIEnv* env, jobject jobj,
                                                                 jdouble percent) {
  return session_call(env, "limitTime", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jint(s->limit_time(percent));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_resetTimer(JNIEnv* env, jobject jobj,
                                                                  jint precisionLevel) {
  return session_call(env, "resetTimer", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    return h.check_and_convert_jint(s->reset_timer(precisionLevel));
  });
}

// ---- results passed in and totals ----

// Edits the result: its views are dropped first.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_transformRes(JNIEnv* env, jobject jobj,
                                                                    jobject res) {
  return session_call(env, "transformRes", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    DastResult* r = h.arg<DastResult>(res, "res");
    jie_result_edited(r);
    return h.check_and_convert_jint(s->transform_res(r));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_getTotalCount(JNIEnv* env, jobject jobj,
                                                                     jstring sessionFieldName,
                                                                     jstring entryString) {
  return session_call(env, "getTotalCount", jint(-1), jobj, [&](JieHandle& h, DastSession* s) {
    const char* f = h.arg_string(sessionFieldName, "sessionFieldName");
    const char* e = h.arg_string(entryString, "entryString");
    return h.check_and_convert_jint(s->get_total_count(f, e));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_getTotalCountByIdx(JNIEnv* env,
                                                                          jobject jobj,
                                                                          jint sessionFieldIdx,
                                                                          jstring entryString) {
  return session_call(env, "getTotalCountByIdx", jint(-1), jobj,
                      [&](JieHandle& h, DastSession* s) {
                        const char* e = h.arg_string(entryString, "entryString");
                        return h.check_and_convert_jint(s->get_total_count(sessionFieldIdx, e));
                      });
}


// ---- configuration and settings ----


// ---- static natives ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_getCallMode(JNIEnv* env, jclass,
                                                                   jstring mode) {
  JieHandle h(env, kClass, "getCallMode");
  h.no_check();  // -1 (NOOP) is an answer, not a failure
  return jie_frame(h, jint(-1), [&]() -> jint {
    return h.check_and_convert_jint(DastOptions::get_call_mode(h.arg_string(mode, "mode")));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_getAliasDisplay(JNIEnv* env, jclass,
                                                                       jstring mode) {
  JieHandle h(env, kClass, "getAliasDisplay");
  return jie_frame(h, jint(-1), [&]() -> jint {
    return h.check_and_convert_jint(
        static_cast<int>(DastOptions::get_alias_display(h.arg_string(mode, "mode"))));
  });
}

// ---- setting up ----

JNIEXPORT jboolean JNICALL Java_com_velmora_jie_DastSession_isAuto(JNIEnv* env, jobject jobj) {
  return session_call(env, "isAuto", jboolean(JNI_FALSE), jobj,
                      [&](JieHandle& h, DastSession* s) -> jboolean {
                        return h.check_and_convert_jboolean(s->sesConfig.isAuto);
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_configure(JNIEnv* env, jobject jobj,
                                                                 jstring ses_file) {
  return session_int(env, "configure", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* text = read_file_content(h.arg_string(ses_file, "ses_file"), &h);
    return s->config_session(text, nullptr);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_addSessionField(JNIEnv* env, jobject jobj,
                                                                       jstring fieldName,
                                                                       jstring indexField) {
  return session_int(env, "addSessionField", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(fieldName, "fieldName");
    const char* index = h.arg_string(indexField, "indexField");
    return s->add_session_field(name, index);
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_createDefaultCombination(JNIEnv* env,
                                                                                  jobject jobj,
                                                                                  jobject report) {
  return session_call(env, "createDefaultCombination", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jobject {
                        ZodReporter* rep = jie_reporter_arg(env, report);
                        h.set_ref();
                        return h.check_and_convert_jobject(s->create_default_combination(rep));
                      });
}

// ---- combinations and logic ----

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_getCombination(JNIEnv* env,
                                                                        jobject jobj,
                                                                        jstring comb) {
  return session_call(env, "getCombination", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jobject {
                        h.set_ref();
                        const char* name = h.arg_string(comb, "comb");
                        return h.check_and_convert_jobject(s->sesConfig.get_combination(name));
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_switchCombination(JNIEnv* env,
                                                                        jobject jobj, jint id) {
  return session_int(env, "switchCombination", jobj, [&](JieHandle&, DastSession* s) -> int {
    // The kernel falls back to the default combination for a bad index; a
    // refused call must leave the active one in force.
    if (id < 0 || id >= s->sesConfig.numCombinations) return -1;
    return s->switch_combination(id);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_switchActiveCombination(
    JNIEnv* env, jobject jobj, jstring combiName) {
  return session_int(env, "switchActiveCombination", jobj,
                     [&](JieHandle& h, DastSession* s) -> int {
                       return s->switch_active_combination(h.arg_string(combiName, "combiName"));
                     });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSession_getLogic(JNIEnv* env, jobject jobj) {
  return session_call(env, "getLogic", jstring(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jstring {
                        return h.check_and_convert_jstring(s->sesConfig.get_logic());
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setLogic(JNIEnv* env, jobject jobj,
                                                                jstring logic) {
  return session_int(env, "setLogic", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->set_logic(h.arg_string(logic, "logic"), ZodReporter::use_default());
  });
}

// ---- texts of the configuration ----

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSession_getAssessIdField(JNIEnv* env,
                                                                          jobject jobj) {
  return session_call(env, "getAssessIdField", jstring(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jstring {
                        h.no_check();
                        return h.check_and_convert_jstring(s->sesConfig.assessIdField);
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setAssessIdField(JNIEnv* env,
                                                                       jobject jobj,
                                                                       jstring field) {
  return session_int(env, "setAssessIdField", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->sesConfig.set_assess_id_field(h.arg_string(field, "field"));
  });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastSession_getRuleFile(JNIEnv* env, jobject jobj) {
  return session_call(env, "getRuleFile", jstring(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jstring {
                        h.no_check();
                        return h.check_and_convert_jstring(s->sesConfig.ruleFile);
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setScriptFunction(JNIEnv* env,
                                                                        jobject jobj,
                                                                        jstring function) {
  return session_int(env, "setScriptFunction", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->sesConfig.set_script_function(h.arg_string(function, "function"));
  });
}

// ---- per-field settings ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldWeight(JNIEnv* env, jobject jobj,
                                                                      jstring field,
                                                                      jint weight) {
  return session_int(env, "setFieldWeight", jobj, [&](JieHandle& h, DastSession* s) -> int {
    int index = s->sesConfig.get_field_index(h.arg_string(field, "field"));
    if (index < 0 || static_cast<unsigned>(weight) > 255u) return -1;
    s->set_field_weight(index, weight);
    return weight;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_getFieldWeight(JNIEnv* env, jobject jobj,
                                                                      jstring fieldName) {
  return session_int(env, "getFieldWeight", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->get_field_weight(h.arg_string(fieldName, "fieldName"));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldPenalty(JNIEnv* env,
                                                                       jobject jobj,
                                                                       jstring field,
                                                                       jint penalty) {
  return session_int(env, "setFieldPenalty", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = nullptr;
    if (named_field(h, s, field, "field", &name) == nullptr) return -1;
    return s->set_field_penalty(name, penalty);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldRescale(JNIEnv* env,
                                                                       jobject jobj,
                                                                       jstring field,
                                                                       jint rescale) {
  return session_int(env, "setFieldRescale", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->sesConfig.set_field_rescale(h.arg_string(field, "field"), rescale);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldShape(JNIEnv* env, jobject jobj,
                                                                     jstring field,
                                                                     jstring shape) {
  return session_int(env, "setFieldShape", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(field, "field");
    const char* text = h.arg_string(shape, "shape");
    return s->set_field_shape(name, text);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldDefValue(JNIEnv* env,
                                                                        jobject jobj,
                                                                        jstring field,
                                                                        jint value) {
  return session_int(env, "setFieldDefValue", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = nullptr;
    if (named_field(h, s, field, "field", &name) == nullptr) return -1;
    // Narrowing would store another value (70000 as 4464): refuse instead.
    if (value < -32768 || value > 32767) return -1;
    return s->set_field_def_value(name, static_cast<short>(value));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setQueryTransform(JNIEnv* env,
                                                                         jobject jobj,
                                                                         jstring fieldName,
                                                                         jstring transform) {
  return session_transform(env, "setQueryTransform", jobj, fieldName, transform,
                           [](DastSession* s, const char* name, TeraTransform* t) {
                             return s->set_query_transform(name, t);
                           });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setResultTransform(JNIEnv* env,
                                                                          jobject jobj,
                                                                          jstring fieldName,
                                                                          jstring transform) {
  return session_transform(env, "setResultTransform", jobj, fieldName, transform,
                           [](DastSession* s, const char* name, TeraTransform* t) {
                             return s->set_result_transform(name, t);
                           });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFieldDisplay(JNIEnv* env,
                                                                       jobject jobj,
                                                                       jstring fieldName,
                                                                       jobject display) {
  return session_int(env, "setFieldDisplay", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(fieldName, "fieldName");
    check_null(display, "display");
    int code = jie_session_alias_display_enum2enum.get(env, display);
    return s->set_alias_display(name, static_cast<DastOptions::AliasDisplay>(code));
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastSession_getFieldDisplay(JNIEnv* env,
                                                                         jobject jobj,
                                                                         jstring fieldName) {
  return session_call(env, "getFieldDisplay", jobject(nullptr), jobj,
                      [&](JieHandle& h, DastSession* s) -> jobject {
                        h.set_enum_type(kAliasDisplayPath);
                        const char* name = h.arg_string(fieldName, "fieldName");
                        // An unknown field answers null without an exception.
                        return h.check_and_convert_jobject(s->get_field_display(name));
                      });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_useDisplay(JNIEnv* env, jobject jobj,
                                                                  jstring fieldName,
                                                                  jint value) {
  return session_int(env, "useDisplay", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = nullptr;
    if (named_field(h, s, fieldName, "fieldName", &name) == nullptr) return -1;
    return s->sesConfig.use_display(name, value) < 0 ? -1 : 1;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFreeSearchFields(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring field,
                                                                           jobjectArray fields) {
  return session_int(env, "setFreeSearchFields", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(field, "field");
    check_null(fields, "fields");
    int n = 0;
    char** names = jie_get_strings(env, fields, &n, &h);
    // The kernel compares every name with the base's: a null one is refused.
    for (int i = 0; i < n; ++i)
      if (names[i] == nullptr) return -1;
    return s->set_flexform_fields(name, n, const_cast<const char**>(names));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFreeSearchRescale(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField, jint rescale) {
  return session_int(env, "setFreeSearchRescale", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(field, "field");
    const char* fs = h.arg_string(freeSearchField, "freeSearchField");
    return s->sesConfig.set_fs_rescale(name, fs, rescale);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFreeSearchShape(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField, jstring shape) {
  return session_int(env, "setFreeSearchShape", jobj, [&](JieHandle& h, DastSession* s) -> int {
    const char* name = h.arg_string(field, "field");
    const char* fs = h.arg_string(freeSearchField, "freeSearchField");
    const char* text = h.arg_string(shape, "shape");
    return s->sesConfig.set_fs_shape(name, fs, text);
  });
}

// The weight of one output field of a control field's own flexform settings;
// -1 for a field without them, an unknown output or a negative weight.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setFlexFormOutputWeight(
    JNIEnv* env, jobject jobj, jstring controlField, jstring outputField, jint weight) {
  return session_int(env, "setFlexFormOutputWeight", jobj,
                     [&](JieHandle& h, DastSession* s) -> int {
                       const char* name = nullptr;
                       DareSessionField* f = named_field(h, s, controlField, "controlField", &name);
                       const char* output = h.arg_string(outputField, "outputField");
                       if (f == nullptr || weight < 0) return -1;
                       DareFlexConfig* flex = s->get_flex_config(f->get_array_id());
                       if (flex == nullptr) return -1;
                       return flex->set_output_weight(output, weight);
                     });
}

// ---- session-wide settings ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setMinConf(JNIEnv* env, jobject jobj,
                                                                  jint conf) {
  return session_limit(env, "setMinConf", jobj, conf,
                       [](DastSession* s, int v) { return s->set_min_conf(v); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setMaxDist(JNIEnv* env, jobject jobj,
                                                                  jint dist) {
  return session_limit(env, "setMaxDist", jobj, dist,
                       [](DastSession* s, int v) { return s->set_max_dist(v); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setNumSuggs(JNIEnv* env, jobject jobj,
                                                                   jint suggs) {
  return session_limit(env, "setNumSuggs", jobj, suggs,
                       [](DastSession* s, int v) { return s->set_num_suggs(v); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setResultType(JNIEnv* env, jobject jobj,
                                                                     jint resultType) {
  return session_int(env, "setResultType", jobj, [&](JieHandle&, DastSession* s) -> int {
    return s->set_result_type(resultType);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setRunTime(JNIEnv* env, jobject jobj,
                                                                  jint value) {
  return session_int(env, "setRunTime", jobj,
                     [&](JieHandle&, DastSession* s) -> int { return s->set_run_time(value); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setSortOrder(JNIEnv* env, jobject jobj,
                                                                    jstring order) {
  return session_int(env, "setSortOrder", jobj, [&](JieHandle& h, DastSession* s) -> int {
    return s->set_sort_order(h.arg_string(order, "order"));
  });
}

// Every value is tested before the first is set: a refused call changes
// nothing. Negative limits and result type leave those settings as they are.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastSession_setGlobals(JNIEnv* env, jobject jobj,
                                                                  jint minConf, jint maxDist,
                                                                  jint maxAlt, jint resultType,
                                                                  jintArray weights) {
  return session_int(env, "setGlobals", jobj, [&](JieHandle& h, DastSession* s) -> int {
    check_null(weights, "weights");
    int n = 0;
    int* w = jie_get_int_arr(env, weights, &n, &h);
    const int fields = s->get_num_fields();
    if (w == nullptr || n != fields) return -1;
    for (int i = 0; i < n; ++i)
      if (w[i] < 0 || w[i] > 255) return -1;
    if (resultType >= 0 && (resultType & ~kAllResultTypes) != 0) return -1;
    if (minConf >= 0) s->set_min_conf(minConf);
    if (maxDist >= 0) s->set_max_dist(maxDist);
    if (maxAlt >= 0) s->set_num_suggs(maxAlt);
    if (resultType >= 0) s->set_result_type(resultType);
    for (int i = 0; i < fields; ++i) s->set_field_weight(i, w[i]);
    return 0;
  });
}

}  // extern "C"
