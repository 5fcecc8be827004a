// A stand-in for the Java virtual machine's library: its default-arguments
// entry accepts only JNI 1.2, and creating a machine always fails with
// JNI_ENOMEM so that the caller's pass-through of the result is visible.
#include <jni.h>

extern "C" {

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
  auto* init = static_cast<JavaVMInitArgs*>(args);
  return init && init->version == JNI_VERSION_1_2 ? JNI_OK : JNI_EVERSION;
}

JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* args) {
  (void)args;
  if (pvm) *pvm = nullptr;
  if (penv) *penv = nullptr;
  return JNI_ENOMEM;
}

}  // extern "C"
