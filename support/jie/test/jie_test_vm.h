// The virtual machine the frame and reader tests share: one per process,
// with jie.jar on its class path and the build directory as library path
// (the bound classes load the library this test links). Without the jar, or
// under AddressSanitizer (the machine's own signal use), JIE_HAVE_VM stays
// undefined and the tests skip.
#ifndef JIE_TEST_VM_H
#define JIE_TEST_VM_H

#if defined(ZANDREL_JIE_JAR) && !defined(__SANITIZE_ADDRESS__)
#define JIE_HAVE_VM 1

#include <jni.h>

#include <string>

// The calling thread's environment of the process's machine, made on first
// use; null when it cannot be made.
inline JNIEnv* jie_test_vm_env() {
  static JNIEnv* env = [] {
    JavaVM* vm = nullptr;
    JNIEnv* e = nullptr;
    jsize made = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &made) == JNI_OK && made > 0)
      return vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_8) == JNI_OK ? e : nullptr;
    static std::string class_path = std::string("-Djava.class.path=") + ZANDREL_JIE_JAR;
    static std::string library_path = std::string("-Djava.library.path=") + ZANDREL_LIBRARY_DIR;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>(class_path.c_str());
    options[1].optionString = const_cast<char*>(library_path.c_str());
    options[2].optionString = const_cast<char*>("-Xrs");
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = 3;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    return JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args) == JNI_OK ? e : nullptr;
  }();
  return env;
}

#endif
#endif
