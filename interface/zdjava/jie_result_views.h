// The views a result's natives hand out (candidates, suggestions, field
// states) point into the result's arrays. Natives that edit a result drop its
// views; natives that read through a view check it first, so a view taken
// before an edit is refused instead of read.
//
// A view is known by its handle together with the entry it shows, so a view
// taken before an edit stays refused even when a later view shows an entry at
// the same address. Every view accepted shows an entry of the result's
// current arrays: registrations are dropped on each edit and when the result
// is deleted. Threads: one lock guards the registrations.
#ifndef JIE_RESULT_VIEWS_H
#define JIE_RESULT_VIEWS_H

#include <jni.h>

#include <exception>

#include "support/jie/jie_class.h"

class DastResult;
class JieWrap;

// Every view of `res` handed out so far stops being valid.
void jie_result_edited(const DastResult* res);
// True when `view` still shows `entry`: its result is alive and not edited
// since the view was made; true as well for a handle that is no view of a
// result.
bool jie_result_view_current(const JieWrap* view, const void* entry);
// Registers `view`, a handle whose parent is a result's handle, as a current
// view of `entry` (an element of that result's arrays). Nothing for a handle
// without a result parent.
void jie_result_view_add(const JieWrap* view, const void* entry);
// Forgets `view` before its handle is released.
void jie_result_view_drop(const JieWrap* view);

// The called object of a view class's native: refused with "<Class>.<method>:
// View not valid after an edit of its result" when its result was edited since
// the view was made.
template <class T>
T* jie_current_view(JieHandle& h, jobject jobj) {
  T* obj = h.self<T>(jobj);
  if (!jie_result_view_current(h.get_parent(), obj))
    throw ZodException(nullptr, "%s.%s: View not valid after an edit of its result",
                       h.get_class_name(), h.get_method_name());
  return obj;
}

// `copyInstance` of a class whose objects may be result views: the new handle
// is a current view when its source was one. The handle the copy replaces is
// forgotten first, so no later handle made at its address inherits it.
template <class T>
void jie_copy_view(JNIEnv* env, jobject obj, jobject other_obj) {
  bool current = false;
  const void* entry = nullptr;
  try {
    JieTypeWrap<T>* from = JieTypeWrap<T>::get_wrap(env, other_obj, JieClassInfo<T>::path);
    if (from != nullptr && from->get_obj() != nullptr && from->is_object_alive()) {
      entry = from->get_obj();
      current = jie_result_view_current(from, entry);
      // Only a copy that will go through replaces the handle.
      if (obj != nullptr)
        jie_result_view_drop(JieTypeWrap<T>::get_wrap(env, obj, JieClassInfo<T>::path));
    }
  } catch (...) {
    jie_raise_unframed(env, JieClassInfo<T>::shortName, "copyInstance", std::current_exception());
    return;
  }
  // The source's handle may be released by the copy (a copy onto itself):
  // only the new handle is reached afterwards.
  jie_copy_instance<T>(env, obj, other_obj);
  if (!current || obj == nullptr || env->ExceptionCheck()) return;
  try {
    JieTypeWrap<T>* to = JieTypeWrap<T>::get_wrap(env, obj, JieClassInfo<T>::path);
    if (to != nullptr && to->get_obj() == entry) jie_result_view_add(to, entry);
  } catch (...) {
    jie_raise_unframed(env, JieClassInfo<T>::shortName, "copyInstance", std::current_exception());
  }
}

// `destroy` of such a class: the handle is forgotten before it is released.
template <class T>
void jie_destroy_view(JNIEnv* env, jobject obj, jboolean synced) {
  try {
    if (obj != nullptr)
      jie_result_view_drop(JieTypeWrap<T>::get_wrap(env, obj, JieClassInfo<T>::path));
  } catch (...) {
    jie_raise_unframed(env, JieClassInfo<T>::shortName, "destroy", std::current_exception());
    return;
  }
  jie_destroy<T>(env, obj, synced);
}

#endif
