// Natives of the Java class com.velmora.jie.WriteFileCache: a set of output
// files kept open by name, into which strings are appended and answered by
// their start positions. The cache goes with its handle; deleting it closes
// every file it holds open.
#include <jni.h>

#include "kernel/dime/dime_fulltext.h"
#include "support/jie/jie_class.h"

JIE_BIND_TYPE(WriteFileCache, "WriteFileCache")

void jie_delete_object(WriteFileCache* obj) { delete obj; }

extern "C" {

JNIEXPORT int jie_load_WriteFileCache_module() { return 0; }

JNIEXPORT void JNICALL Java_com_velmora_jie_WriteFileCache_createInstance(JNIEnv* env, jobject jobj,
                                                                         jstring filename) {
  jie_create_instance<WriteFileCache>(env, jobj, [&](JieHandle& h) {
    // A name that cannot be opened throws before anything is stored.
    return new WriteFileCache(h.opt_string(filename));
  });
}

JNIEXPORT jstring JNICALL Java_com_velmora_jie_WriteFileCache_putString(JNIEnv* env, jobject jobj,
                                                                       jstring filename,
                                                                       jstring text) {
  JieHandle h(env, "WriteFileCache", "putString");
  return jie_frame(h, jstring(nullptr), [&] {
    WriteFileCache* cache = h.self<WriteFileCache>(jobj);
    const char* name = h.arg_string(filename, "filename");
    const char* str = h.arg_string(text, "text");
    return h.check_and_convert_jstring(cache->put_string(name, str, 0));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_WriteFileCache_close(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "WriteFileCache", "close");
  return jie_frame(h, jint(-1), [&] {
    WriteFileCache* cache = h.self<WriteFileCache>(jobj);
    return h.check_and_convert_jint(cache->close());
  });
}

JNIEXPORT void JNICALL Java_com_velmora_jie_WriteFileCache_copyInstance(JNIEnv* env, jobject obj,
                                                                       jobject other_obj) {
  jie_copy_instance<WriteFileCache>(env, obj, other_obj);
}

JNIEXPORT void JNICALL Java_com_velmora_jie_WriteFileCache_destroy(JNIEnv* env, jobject obj,
                                                                  jboolean synced) {
  jie_destroy<WriteFileCache>(env, obj, synced);
}

}  // extern "C"
