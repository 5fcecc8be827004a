// Natives of the Java class com.velmora.jie.DastResult: a session result held
// by a Java object. A result made here is owned by its Java object; one handed
// out by a session native comes through `jie_convert_type_jobject<DastResult>`.
//
// Views: `getAlt`, `getAltField`, `getSugg` and `getFieldStatus` hand out
// views into the result's arrays. Each view handed out is registered with its
// result by its handle and the entry it shows; every edit that moves or frees
// entries (and every reordering) drops the result's registrations, so a view
// taken before an edit is refused after it (`jie_result_view_current`)
// instead of being read, even when a later view shows an entry at the same
// address. The check compares addresses only; it never reads the entry
// behind a view.
#include <jni.h>

#include <mutex>
#include <unordered_map>

#include "interface/zdjava/jie_result_views.h"
#include "kernel/dare/dare_result.h"
#include "support/jie/jie_class.h"

namespace {

// Per result, the view handles registered since its last edit, each with the
// entry it shows. Made once and never destroyed: the last flush of the
// deletion queue runs at exit and may still delete results.
struct JieViewRegistry {
  std::mutex lockObj;
  std::unordered_map<const DastResult*, std::unordered_map<const JieWrap*, const void*>> views;
};

JieViewRegistry& view_registry() {
  static JieViewRegistry* registry = new JieViewRegistry();
  return *registry;
}

// The live result whose handle is `view`'s parent; null for any other handle.
const DastResult* viewed_result(const JieWrap* view) {
  if (view == nullptr) return nullptr;
  const auto* owner = dynamic_cast<const JieTypeWrap<DastResult>*>(view->get_parent());
  if (owner == nullptr || !owner->is_object_alive()) return nullptr;
  return owner->get_obj();
}

// Registers the handle of `jview`, a new Java view of `entry` of `res`.
template <class T>
void mark_view(JNIEnv* env, const DastResult* res, jobject jview, const T* entry) {
  if (jview == nullptr) return;
  const JieWrap* w = JieTypeWrap<T>::get_wrap(env, jview, JieClassInfo<T>::path);
  if (w == nullptr) return;
  JieViewRegistry& reg = view_registry();
  std::lock_guard<std::mutex> guard(reg.lockObj);
  reg.views[res][w] = entry;
}

}  // namespace

void jie_result_edited(const DastResult* res) {
  if (res == nullptr) return;
  JieViewRegistry& reg = view_registry();
  std::lock_guard<std::mutex> guard(reg.lockObj);
  reg.views.erase(res);
}

bool jie_result_view_current(const JieWrap* view, const void* entry) {
  if (view == nullptr || entry == nullptr) return false;
  if (view->is_delete_ref() != 0) return true;
  const auto* owner = dynamic_cast<const JieTypeWrap<DastResult>*>(view->get_parent());
  if (owner == nullptr) return true;
  const DastResult* res = owner->get_obj();
  if (res == nullptr || !owner->is_object_alive()) return false;
  JieViewRegistry& reg = view_registry();
  std::lock_guard<std::mutex> guard(reg.lockObj);
  auto it = reg.views.find(res);
  if (it == reg.views.end()) return false;
  auto at = it->second.find(view);
  return at != it->second.end() && at->second == entry;
}

void jie_result_view_add(const JieWrap* view, const void* entry) {
  const DastResult* res = viewed_result(view);
  if (res == nullptr || entry == nullptr) return;
  JieViewRegistry& reg = view_registry();
  std::lock_guard<std::mutex> guard(reg.lockObj);
  reg.views[res][view] = entry;
}

void jie_result_view_drop(const JieWrap* view) {
  const DastResult* res = viewed_result(view);
  if (res == nullptr) return;
  JieViewRegistry& reg = view_registry();
  std::lock_guard<std::mutex> guard(reg.lockObj);
  auto it = reg.views.find(res);
  if (it == reg.views.end()) return;
  it->second.erase(view);
  if (it->second.empty()) reg.views.erase(it);
}

void jie_delete_object(DastResult* obj) {
  jie_result_edited(obj);
  delete obj;
}

namespace {

// The frame of an instance native on this class.
template <class R, class F>
R result_call(JNIEnv* env, const char* method, R fail, jobject jobj, F&& body) {
  JieHandle h(env, "DastResult", method);
  return jie_frame(h, fail, [&]() -> R {
    DastResult* res = h.self<DastResult>(jobj);
    return body(h, res);
  });
}

// The same for an edit: the result's views are dropped first.
template <class F>
jint result_edit(JNIEnv* env, const char* method, jobject jobj, F&& body) {
  return result_call(env, method, jint(-1), jobj, [&](JieHandle& h, DastResult* res) -> jint {
    jie_result_edited(res);
    return h.check_and_convert_jint(body(res));
  });
}

// A quality of 0..255; anything else is refused.
Tiny checked_quality(JieHandle& h, jint value) {
  if (value < 0 || value > 255)
    throw ZodException(nullptr, "%s.%s: Quality out of range: %d", h.get_class_name(),
                       h.get_method_name(), static_cast<int>(value));
  return static_cast<Tiny>(value);
}

// The candidate behind `cand`, which must be a current view of `res`, or with
// `free_ok` also a candidate its Java object owns.
DastCandidate* checked_candidate(JieHandle& h, DastResult* res, jobject cand, bool free_ok) {
  JieTypeWrap<DastCandidate>* w = h.arg_wrap<DastCandidate>(cand, "cand");
  DastCandidate* c = w->get_obj();
  if (w->is_delete_ref() != 0) {
    if (free_ok) return c;
  } else {
    const auto* owner = dynamic_cast<const JieTypeWrap<DastResult>*>(w->get_parent());
    if (owner != nullptr && owner->get_obj() == res && jie_result_view_current(w, c)) return c;
  }
  throw ZodException(nullptr, "%s.%s: Candidate is not a current view of this result",
                     h.get_class_name(), h.get_method_name());
}

// `concat` and `merge`: the other result is tested before it is taken over, so
// a refused call leaves it with its Java object.
template <class F>
jint combine(JNIEnv* env, const char* method, jobject jobj, jobject other, F&& join) {
  return result_call(env, method, jint(-1), jobj, [&](JieHandle& h, DastResult* res) -> jint {
    JieTypeWrap<DastResult>* ow = h.arg_wrap<DastResult>(other, "other");
    DastResult* o = ow->get_obj();
    if (o == res || o->numFields != res->numFields) return h.check_and_convert_jint(-1);
    if (ow->is_delete_ref() == 0)
      throw ZodException(nullptr, "%s.%s: Other result is not owned by its object",
                         h.get_class_name(), h.get_method_name());
    jie_result_edited(res);
    jie_result_edited(o);
    ow->unwrap();
    return h.check_and_convert_jint(join(res, o));
  });
}

}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastResult_module() { return 0; }

// An empty result of `value` fields. A field count outside 0..255 is refused
// rather than cut to its low 8 bits.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_createInstance(JNIEnv* env, jobject jobj,
                                                                     jint value) {
  jie_create_instance<DastResult>(env, jobj, [&](JieHandle& h) {
    if (value < 0 || value > 255)
      throw ZodException(nullptr, "%s.%s: Field count out of range: %d", h.get_class_name(),
                         h.get_method_name(), static_cast<int>(value));
    return new DastResult(static_cast<Tiny>(value), 0, 255, 2147483647);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_copyInstance(JNIEnv* env, jobject obj,
                                                                   jobject other_obj) {
  jie_copy_instance<DastResult>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastResult_destroy(JNIEnv* env, jobject obj,
                                                              jboolean synced) {
  jie_destroy<DastResult>(env, obj, synced);
}

// ---- reading ----

JNIEXPORT jboolean JNICALL Java_com_velmora_jie_DastResult_canRedo(JNIEnv* env, jobject jobj) {
  return result_call(env, "canRedo", jboolean(JNI_FALSE), jobj,
                     [](JieHandle& h, DastResult* res) {
                       return h.check_and_convert_jboolean(res->can_redo());
                     });
}

JNIEXPORT jboolean JNICALL Java_com_velmora_jie_DastResult_canUndo(JNIEnv* env, jobject jobj) {
  return result_call(env, "canUndo", jboolean(JNI_FALSE), jobj,
                     [](JieHandle& h, DastResult* res) {
                       return h.check_and_convert_jboolean(res->can_undo());
                     });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastResult_getReason(JNIEnv* env, jobject jobj) {
  return result_call(env, "getReason", jstring(nullptr), jobj,
                     [](JieHandle& h, DastResult* res) {
                       return h.check_and_convert_jstring(res->get_reason());
                     });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_DastResult_getRule(JNIEnv* env, jobject jobj) {
  return result_call(env, "getRule", jstring(nullptr), jobj, [](JieHandle& h, DastResult* res) {
    h.no_check();
    return h.check_and_convert_jstring(res->get_rule());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getCurrField(JNIEnv* env, jobject jobj) {
  return result_call(env, "getCurrField", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    h.no_check();
    return h.check_and_convert_jint(res->get_curr_field());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getCategory(JNIEnv* env, jobject jobj) {
  return result_call(env, "getCategory", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(static_cast<int>(res->get_category()));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getNumAlts(JNIEnv* env, jobject jobj) {
  return result_call(env, "getNumAlts", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(res->get_num_alts());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getNumFields(JNIEnv* env, jobject jobj) {
  return result_call(env, "getNumFields", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(res->get_num_fields());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getNumSuggs(JNIEnv* env, jobject jobj) {
  return result_call(env, "getNumSuggs", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(res->get_num_suggs());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getSizeContext(JNIEnv* env,
                                                                     jobject jobj) {
  return result_call(env, "getSizeContext", jint(-1), jobj, [](JieHandle& h, DastResult* res) {
    h.no_check();
    return h.check_and_convert_jint(res->get_size_context());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setSizeContext(JNIEnv* env, jobject jobj,
                                                                     jint size) {
  return result_call(env, "setSizeContext", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    h.no_check();
    res->set_size_context(size);
    return h.check_and_convert_jint(0);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_getNumAltsField(JNIEnv* env,
                                                                      jobject jobj, jint field) {
  return result_call(env, "getNumAltsField", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(field < 0 ? 0 : res->get_num_alts(field));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_sumAltHits(JNIEnv* env, jobject jobj,
                                                                 jint field) {
  return result_call(env, "sumAltHits", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(res->sum_alt_hits(field));
  });
}

// ---- edits ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_addCands(JNIEnv* env, jobject jobj,
                                                               jint field, jint num) {
  return result_edit(env, "addCands", jobj,
                     [&](DastResult* res) { return res->add_cands(field, num); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_addFocusCands(JNIEnv* env, jobject jobj,
                                                                    jint num) {
  return result_edit(env, "addFocusCands", jobj,
                     [&](DastResult* res) { return res->add_cands(num); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_addSuggs(JNIEnv* env, jobject jobj,
                                                               jint num, jint pos) {
  return result_edit(env, "addSuggs", jobj,
                     [&](DastResult* res) { return res->add_suggs(num, pos); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_cut(JNIEnv* env, jobject jobj, jint num) {
  return result_edit(env, "cut", jobj, [&](DastResult* res) { return res->cut(num); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_cutCands(JNIEnv* env, jobject jobj,
                                                               jint field, jint n) {
  return result_edit(env, "cutCands", jobj,
                     [&](DastResult* res) { return res->cut_cands(field, n); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_moveSugg(JNIEnv* env, jobject jobj,
                                                               jint oldPos, jint newPos) {
  return result_edit(env, "moveSugg", jobj,
                     [&](DastResult* res) { return res->move_sugg(oldPos, newPos); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_removeCand(JNIEnv* env, jobject jobj,
                                                                 jint n) {
  return result_edit(env, "removeCand", jobj,
                     [&](DastResult* res) { return res->remove_cand(n); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_removeCandIdx(JNIEnv* env, jobject jobj,
                                                                    jint field, jint n) {
  return result_edit(env, "removeCandIdx", jobj,
                     [&](DastResult* res) { return res->remove_cand(field, n); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_removeSugg(JNIEnv* env, jobject jobj,
                                                                 jint n) {
  return result_edit(env, "removeSugg", jobj,
                     [&](DastResult* res) { return res->remove_sugg(n); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_resort(JNIEnv* env, jobject jobj) {
  return result_edit(env, "resort", jobj, [](DastResult* res) {
    res->resort();
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setCategory(JNIEnv* env, jobject jobj,
                                                                  jint category) {
  return result_call(env, "setCategory", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    return h.check_and_convert_jint(
        res->set_category(static_cast<DastResult::Category>(category)));
  });
}

// The range 0 <= from <= to <= number of suggestions is tested: -1 outside it.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_shuffleSuggs(JNIEnv* env, jobject jobj,
                                                                   jint from, jint to) {
  return result_edit(env, "shuffleSuggs", jobj, [&](DastResult* res) {
    if (from < 0 || to < from || to > res->get_num_suggs()) return -1;
    return res->shuffle_suggs(from, to);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_dedupCands(JNIEnv* env, jobject jobj,
                                                                 jint field) {
  return result_edit(env, "dedupCands", jobj,
                     [&](DastResult* res) { return res->dedup_cands(field); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_dedupSuggs(JNIEnv* env, jobject jobj,
                                                                 jint field) {
  return result_edit(env, "dedupSuggs", jobj,
                     [&](DastResult* res) { return res->dedup_suggs(field); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_groupSuggs(JNIEnv* env, jobject jobj,
                                                                 jint field) {
  return result_edit(env, "groupSuggs", jobj,
                     [&](DastResult* res) { return res->group_suggs(field); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_swapSuggs(JNIEnv* env, jobject jobj,
                                                                jint first, jint second) {
  return result_edit(env, "swapSuggs", jobj,
                     [&](DastResult* res) { return res->swap_suggs(first, second); });
}

// ---- views ----

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastResult_getAlt(JNIEnv* env, jobject jobj,
                                                                jint n) {
  return result_call(env, "getAlt", jobject(nullptr), jobj, [&](JieHandle& h, DastResult* res) {
    h.set_ref();
    DastCandidate* c = res->get_alt(n);
    jobject view = h.check_and_convert_jobject(c);
    mark_view(env, res, view, c);
    return view;
  });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastResult_getAltField(JNIEnv* env, jobject jobj,
                                                                     jint field, jint n) {
  return result_call(env, "getAltField", jobject(nullptr), jobj,
                     [&](JieHandle& h, DastResult* res) {
                       h.set_ref();
                       DastCandidate* c = field < 0 || n < 0 ? nullptr : res->get_alt(field, n);
                       jobject view = h.check_and_convert_jobject(c);
                       mark_view(env, res, view, c);
                       return view;
                     });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastResult_getFieldStatus(JNIEnv* env,
                                                                        jobject jobj, jint field) {
  return result_call(env, "getFieldStatus", jobject(nullptr), jobj,
                     [&](JieHandle& h, DastResult* res) {
                       h.set_ref();
                       DastStatus* s = res->get_field_status(field);
                       jobject view = h.check_and_convert_jobject(s);
                       mark_view(env, res, view, s);
                       return view;
                     });
}

JNIEXPORT jobject JNICALL Java_com_velmora_jie_DastResult_getSugg(JNIEnv* env, jobject jobj,
                                                                 jint n) {
  return result_call(env, "getSugg", jobject(nullptr), jobj, [&](JieHandle& h, DastResult* res) {
    h.set_ref();
    DastSuggestion* s = res->get_sugg(n);
    jobject view = h.check_and_convert_jobject(s);
    mark_view(env, res, view, s);
    return view;
  });
}

// ---- joining two results ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_concat(JNIEnv* env, jobject jobj,
                                                             jobject other) {
  return combine(env, "concat", jobj, other,
                 [](DastResult* res, DastResult* o) { return res->concat(o); });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_merge(JNIEnv* env, jobject jobj,
                                                            jobject other) {
  return combine(env, "merge", jobj, other,
                 [](DastResult* res, DastResult* o) { return res->merge(o); });
}

// ---- texts and qualities ----

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_filter(JNIEnv* env, jobject jobj,
                                                             jint field, jstring string) {
  return result_call(env, "filter", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    const char* text = h.arg_string(string, "string");
    jie_result_edited(res);
    return h.check_and_convert_jint(res->filter(field, text));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setQuality(JNIEnv* env, jobject jobj,
                                                                 jobject cand, jint newQual) {
  return result_call(env, "setQuality", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    DastCandidate* c = checked_candidate(h, res, cand, true);
    return h.check_and_convert_jint(res->set_quality(c, checked_quality(h, newQual)));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setQualityIdx(JNIEnv* env, jobject jobj,
                                                                    jint field, jint candIdx,
                                                                    jint newQual) {
  return result_call(env, "setQualityIdx", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    Tiny q = checked_quality(h, newQual);
    return h.check_and_convert_jint(res->set_quality(field, candIdx, q));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setReason(JNIEnv* env, jobject jobj,
                                                                jstring jreason) {
  return result_call(env, "setReason", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    h.no_check();
    const char* text = h.arg_string(jreason, "jreason");
    return h.check_and_convert_jint(res->set_reason(text));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setRule(JNIEnv* env, jobject jobj,
                                                              jstring jrule) {
  return result_call(env, "setRule", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    h.no_check();
    const char* text = h.arg_string(jrule, "jrule");
    return h.check_and_convert_jint(res->set_rule(text));
  });
}

// The text is copied into the result; a candidate its own Java object owns
// would outlive that copy, so only a current view of this result is taken.
JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setRep(JNIEnv* env, jobject jobj,
                                                             jobject cand, jstring newRep) {
  return result_call(env, "setRep", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    check_null(cand, "cand");
    const char* text = h.arg_string(newRep, "newRep");
    DastCandidate* c = checked_candidate(h, res, cand, false);
    return h.check_and_convert_jint(res->set_rep(c, text));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_DastResult_setRepIdx(JNIEnv* env, jobject jobj,
                                                                jint field, jint cand,
                                                                jstring newRep) {
  return result_call(env, "setRepIdx", jint(-1), jobj, [&](JieHandle& h, DastResult* res) {
    const char* text = h.arg_string(newRep, "newRep");
    return h.check_and_convert_jint(res->set_rep(field, cand, text));
  });
}

}  // extern "C"
