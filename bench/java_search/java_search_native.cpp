// The C++ twin of the Java search benchmark, a bench-only JNI library: the
// same queries through the kernel's DastSession::search on the kernel base
// behind the Java program's DastBase, configured from the same session file,
// timed the same way (the search call alone; building the query, reading and
// deleting the result and clearing the session are not timed). The Java
// program calls it query by query, between its own searches, so both see
// the same machine.
#include <jni.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/session_persons.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"

namespace {

using session_persons::kNumBaseFields;
using session_persons::multi_query;

std::vector<std::vector<std::string>> read_queries(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields.size() == (size_t)kNumBaseFields) out.push_back(fields);
  }
  return out;
}

std::string utf(JNIEnv* env, jstring s) {
  if (s == nullptr) return "";
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c == nullptr ? "" : c;
  if (c != nullptr) env->ReleaseStringUTFChars(s, c);
  return out;
}

void raise(JNIEnv* env, const char* text) {
  jclass c = env->FindClass("java/lang/IllegalStateException");
  if (c != nullptr) env->ThrowNew(c, text);
}

}  // namespace

// The C++ session and the queries, between cppOpen and cppClose.
struct Twin {
  std::unique_ptr<DastSession> session;
  std::vector<std::vector<std::string>> queries;
};

extern "C" {

// A C++ session on the kernel base behind `jbase`, configured from `ses_file`,
// with the queries of `query_file`; 0 (an exception pending) on failure.
JNIEXPORT jlong JNICALL Java_JavaSearchBench_cppOpen(JNIEnv* env, jclass, jobject jbase,
                                                    jstring ses_file, jstring query_file) {
  DastBase* base = nullptr;
  try {
    base = JieTypeWrap<DastBase>::get_obj(env, jbase, JieClassInfo<DastBase>::path);
  } catch (const std::exception& e) {
    raise(env, e.what());
    return 0;
  }
  if (base == nullptr) {
    raise(env, "no base");
    return 0;
  }
  std::ifstream in(utf(env, ses_file), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::unique_ptr<Twin> twin(new Twin);
  twin->queries = read_queries(utf(env, query_file));
  twin->session.reset(new DastSession(base, false));
  if (twin->queries.empty() ||
      twin->session->config_session(text.str().c_str(), ZodReporter::null()) != 0) {
    raise(env, "no queries, or the session configuration was refused");
    return 0;
  }
  return (jlong)(intptr_t)twin.release();
}

// Query `q` through DastSession::search: answers the milliseconds of the
// search call alone; `answer` receives the number of suggestions and the
// first record id (-1 for none), -1 and -1 when the search failed.
JNIEXPORT jdouble JNICALL Java_JavaSearchBench_cppSearch(JNIEnv* env, jclass, jlong jtwin, jint q,
                                                        jintArray answer) {
  Twin* twin = (Twin*)(intptr_t)jtwin;
  if (twin == nullptr || q < 0 || (size_t)q >= twin->queries.size() ||
      env->GetArrayLength(answer) < 2) {
    raise(env, "no session, a query out of range or a short answer array");
    return -1;
  }
  std::unique_ptr<DareMultiQuery> m = multi_query(twin->queries[(size_t)q]);
  auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<DastResult> res(twin->session->search(m.get(), 0));
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  jint got[2] = {-1, -1};
  if (res != nullptr) {
    got[0] = res->get_num_suggs();
    if (got[0] > 0) got[1] = (jint)res->get_sugg(0)->get_record_id();
  }
  res.reset();
  twin->session->clear_all();
  env->SetIntArrayRegion(answer, 0, 2, got);
  return millis;
}

JNIEXPORT void JNICALL Java_JavaSearchBench_cppClose(JNIEnv*, jclass, jlong jtwin) {
  delete (Twin*)(intptr_t)jtwin;
}

}  // extern "C"
