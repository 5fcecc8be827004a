// Test-only natives of com.velmora.jie.ThreadProbe, for the tests that run
// sessions on several Java threads. Built into the probe library, never into
// libzandrel.so.
#include <jni.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

extern "C" {

// The kernel's count of registered threads.
JNIEXPORT jint JNICALL Java_com_velmora_jie_ThreadProbe_registeredThreads(JNIEnv*, jclass) {
  return zod_num_threads();
}

// Starts `threads` kernel threads (unknown to the virtual machine), each
// printing `lines` lines "worker <t> line <i>" through the default reporter,
// and joins them: 0, or -1 when a thread could not be started.
JNIEXPORT jint JNICALL Java_com_velmora_jie_ThreadProbe_printFromWorkers(JNIEnv*, jclass,
                                                                       jint threads,
                                                                       jint lines) {
  ZodAttach at;
  std::vector<pthread_t> handles(static_cast<size_t>(threads));
  int started = 0;
  for (int t = 0; t < threads; ++t) {
    auto work = [t, lines] {
      for (int i = 0; i < lines; ++i)
        ZodReporter::print(ZodReporter::use_default(),
                           ("worker " + std::to_string(t) + " line " + std::to_string(i)).c_str());
    };
    if (zod_create_thread(&handles[static_cast<size_t>(t)], work, 0, &at) < 0) break;
    ++started;
  }
  zod_join_threads(started, handles.data());
  return started == threads ? 0 : -1;
}

}  // extern "C"
