#include "support/jie/jie_jvm.h"

#include <dlfcn.h>

#include <cstdlib>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

typedef jint JNICALL GetDefaultArgsFunc(void* args);
typedef jint JNICALL CreateVmFunc(JavaVM** pvm, void** penv, void* args);

// Relative places of the machine's library under JAVA_HOME, in trial order.
const char* const jvm_paths[] = {
    "lib/amd64/server/libjvm.so",
    "jre/lib/amd64/server/libjvm.so",
    "lib/server/libjvm.so",
};

void* load_jvm_library() {
  const char* home = secure_getenv("JAVA_HOME");
  // Only an absolute JAVA_HOME is trusted; anything else is as if unset.
  if (home && home[0] == '/') {
    ZodAttach at;  // owns the joined paths on every way out
    for (const char* rel : jvm_paths) {
      char* path = strjoin(home, rel, '/', &at);
      if (!path) continue;
      if (void* lib = dlopen(path, RTLD_LAZY)) return lib;
    }
  }
  return dlopen("libjvm.so", RTLD_LAZY);
}

}  // namespace

int zd_create_jvm(JavaVMInitArgs* vm_args, JavaVM** jvm, JNIEnv** env, ZodReporter* zod_rep) {
  void* lib = load_jvm_library();
  if (!lib) throw ZodException("Java library 'libjvm.so' not available. Java Scripting not possible");

  auto* get_default = reinterpret_cast<GetDefaultArgsFunc*>(dlsym(lib, "JNI_GetDefaultJavaVMInitArgs"));
  auto* create_vm = reinterpret_cast<CreateVmFunc*>(dlsym(lib, "JNI_CreateJavaVM"));
  if (!get_default || !create_vm) {
    dlclose(lib);
    throw ZodException("Needed Java Environment functions not available. Java Scripting not possible");
  }

  static const struct {
    jint version;
    const char* line;
  } versions[] = {
      {JNI_VERSION_1_6, "Using JNI_VERSION_1_6 for Java SSS\n"},
      {JNI_VERSION_1_4, "Using JNI_VERSION_1_4 for Java SSS\n"},
      {JNI_VERSION_1_2, "Using JNI_VERSION_1_2 for Java SSS\n"},
  };
  const char* chosen = nullptr;
  for (const auto& v : versions) {
    vm_args->version = v.version;
    if (get_default(vm_args) == 0) {
      chosen = v.line;
      break;
    }
  }
  if (!chosen) {
    dlclose(lib);
    throw ZodException("ZandrelJavaScripting constructor. No compatible Java Virtual Machine found");
  }
  ZodReporter::print(zod_rep, chosen);

  return create_vm(jvm, reinterpret_cast<void**>(env), vm_args);
}
