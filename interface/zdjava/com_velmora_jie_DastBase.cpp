// Natives of the Java class com.velmora.jie.DastBase: the lifecycle of a
// record base held by a Java object. The kernel base counts its own
// references; the Java handle holds one, and deleting through the handle drops
// that one (`DastBaseRecall::destroy`), so sessions on the base keep it.
#include <jni.h>

#include "kernel/dast/dast_base.h"
#include "support/jie/jie_class.h"

// The handle holds one of the base's own references; the base goes with the last.
void jie_delete_object(DastBase* obj) { obj->destroy(); }
#include "support/jie/jie_convert.h"

namespace {
// The record model holds at most this many fields.
constexpr int kMaxFields = 64;
}  // namespace

extern "C" {

JNIEXPORT int jie_load_DastBase_module() { return 0; }

// An empty base of the named fields (a null name leaves its field unnamed).
// A null `fields` array and more than 64 names are refused.
JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_createInstance(JNIEnv* env, jobject jobj,
                                                                   jstring version,
                                                                   jobjectArray fields,
                                                                   jstring access_dir) {
  jie_create_instance<DastBase>(env, jobj, [&](JieHandle& h) {
    const char* ver = h.arg_string(version, "version");
    check_null(fields, "fields");
    int n = env->GetArrayLength(fields);
    if (n > kMaxFields)
      throw ZodException(nullptr, "%s.%s: Too many fields: %d", h.get_class_name(),
                         h.get_method_name(), n);
    int length = 0;
    char** names = jie_get_strings(env, fields, &length, &h);
    const char* dir = h.arg_string(access_dir, "access_dir");
    return new DastBase(length, names, nullptr, nullptr, dir, nullptr, 0, 0, ver, 0, 0);
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_copyInstance(JNIEnv* env, jobject obj,
                                                                 jobject other_obj) {
  jie_copy_instance<DastBase>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_DastBase_destroy(JNIEnv* env, jobject obj,
                                                            jboolean synced) {
  jie_destroy<DastBase>(env, obj, synced);
}

}  // extern "C"
