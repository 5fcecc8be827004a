// Loading a Java virtual machine into the library's own process.
//
// The library does not link against a Java runtime: `zd_create_jvm` finds the
// machine's shared library at run time (under "JAVA_HOME", read with
// `secure_getenv` and used only when it is an absolute path, else by the
// dynamic linker's own search for "libjvm.so"), picks the newest JNI version
// of 1.6, 1.4 and 1.2 that the library accepts, reports it through `zod_rep`
// and creates the machine. Everything else in `vm_args` (options, class path)
// is the caller's.
//
// Returns the result of `JNI_CreateJavaVM` (0 on success, a negative JNI error
// code otherwise; then nothing is closed). Throws `ZodException` when no
// library loads, when one of the two entry points is missing, or when no JNI
// version is accepted (the library is closed in the last two cases). A loaded
// library stays loaded for the rest of the process.
//
// Threads: one call per process; a process can hold only one machine.
#ifndef JIE_JVM_H
#define JIE_JVM_H

#include <jni.h>

class ZodReporter;

int zd_create_jvm(JavaVMInitArgs* vm_args, JavaVM** jvm, JNIEnv** env, ZodReporter* zod_rep);

#endif
