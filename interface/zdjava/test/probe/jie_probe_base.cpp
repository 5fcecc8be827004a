// Test-only natives of com.velmora.jie.BaseProbe: what the record-base tests
// need beyond DastBase's own natives. Field methods are configured here
// through the kernel because their Java natives are not built yet; the build
// worker count is the kernel's process-wide setting; `buildInCpp` runs the
// same build as a Java test straight in C++ and answers the lines it printed.
// Built into the probe library, never into libzandrel.so.
#include <jni.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "interface/zdjava/test/probe/jie_probe.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"
#include "support/jie/jie_wrap.h"

namespace {

// Keeps every text it is given, in order, from any thread.
class CaptureReporter : public ZodReporter {
public:
  int report_func(const char* text) override {
    std::lock_guard<std::mutex> guard(lockObj);
    lines.emplace_back(text == nullptr ? "" : text);
    return 0;
  }
  int event_func(const char* text, const char* /*event_code*/) override {
    return report_func(text);
  }

  std::mutex lockObj;
  std::vector<std::string> lines;
};

// The edit method every test field gets: no build filter, a low recall bar.
int configure_edit(DastBase* base, const char* field) {
  DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
  if (m == nullptr) return -1;
  if (m->configure_build_options("-filter 0", nullptr) < 0 ||
      m->configure_recall_options("-min_value 120") < 0) {
    delete m;
    return -1;
  }
  return base->configure_field(field, m);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmora_jie_BaseProbe_configureEdit(JNIEnv* env, jclass,
                                                                    jobject base, jstring field) {
  DastBase* b = jie_probe::kernel_object<DastBase>(env, base);
  if (b == nullptr) return -2;
  return configure_edit(b, jie_probe::text_of(env, field).c_str());
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_BaseProbe_setBuildWorkers(JNIEnv*, jclass, jint n) {
  return DastParallelResource::set_build_worker_threads(n);
}

JNIEXPORT jint JNICALL Java_com_velmora_jie_BaseProbe_getBuildWorkers(JNIEnv*, jclass) {
  return DastParallelResource::get_build_worker_threads();
}

// The records of the base a session searches; -1 without a session.
JNIEXPORT jint JNICALL Java_com_velmora_jie_BaseProbe_sessionRecords(JNIEnv* env, jclass,
                                                                     jobject session) {
  DastSession* s = jie_probe::kernel_object<DastSession>(env, session);
  if (s == nullptr || s->dataBase == nullptr) return -1;
  return static_cast<jint>(s->dataBase->get_num_records());
}

// The field names of a base, in order (null for an unnamed field).
JNIEXPORT jobjectArray JNICALL Java_com_velmora_jie_BaseProbe_fieldNames(JNIEnv* env, jclass,
                                                                        jobject base) {
  DastBase* b = jie_probe::kernel_object<DastBase>(env, base);
  if (b == nullptr) return nullptr;
  jclass str = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(b->numFields, str, nullptr);
  for (int i = 0; out != nullptr && i < b->numFields; i++) {
    const char* name = b->get_field_name(i);
    if (name == nullptr) continue;
    jstring s = env->NewStringUTF(name);
    env->SetObjectArrayElement(out, i, s);
    env->DeleteLocalRef(s);
  }
  return out;
}

// The global alias pairs of field `field` as "to|from|penalty", read through
// the field's reader; null when the field has no reader.
JNIEXPORT jobjectArray JNICALL Java_com_velmora_jie_BaseProbe_aliasPairs(JNIEnv* env, jclass,
                                                                        jobject base, jint field) {
  DastBase* b = jie_probe::kernel_object<DastBase>(env, base);
  if (b == nullptr || field < 0 || field >= b->numFields) return nullptr;
  TeraAliasReader* reader = b->fieldComp[field]->globalAlias;
  if (reader == nullptr) return nullptr;
  std::vector<std::string> pairs;
  reader->rewind();
  const char* to = nullptr;
  const char* from = nullptr;
  int penalty = 0;
  VInt line = 0;
  while (reader->read_entry(&to, &from, &penalty, &line) == 1) {
    pairs.push_back(std::string(to ? to : "(null)") + "|" + (from ? from : "(null)") + "|" +
                    std::to_string(penalty));
  }
  jclass str = env->FindClass("java/lang/String");
  jobjectArray arr = env->NewObjectArray(static_cast<jsize>(pairs.size()), str, nullptr);
  for (size_t i = 0; arr != nullptr && i < pairs.size(); i++) {
    jstring s = env->NewStringUTF(pairs[i].c_str());
    env->SetObjectArrayElement(arr, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return arr;
}

// Builds a base of `names` (each of storage `type` with the edit method) from
// `records` in C++, with a capturing reporter as default and as the build's
// reporter; answers {rc, records} followed by the captured texts.
JNIEXPORT jobjectArray JNICALL Java_com_velmora_jie_BaseProbe_buildInCpp(
    JNIEnv* env, jclass, jobjectArray names, jstring type, jstring records, jstring dir,
    jstring sort) {
  std::vector<std::string> keep;
  jsize n = env->GetArrayLength(names);
  for (jsize i = 0; i < n; i++) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    keep.push_back(jie_probe::text_of(env, s));
    env->DeleteLocalRef(s);
  }
  std::vector<const char*> fields;
  for (const std::string& s : keep) fields.push_back(s.c_str());
  std::string t = jie_probe::text_of(env, type), rec = jie_probe::text_of(env, records), d = jie_probe::text_of(env, dir), so = jie_probe::text_of(env, sort);

  CaptureReporter capture;
  ZodReporter* before = ZodReporter::use_default();
  capture.set_as_default();
  auto* base = new DastBase(n, fields.data(), nullptr, nullptr, d.c_str(), nullptr, 0, 0, "1.0",
                            0, 0);
  int rc = 0;
  for (jsize i = 0; i < n && rc >= 0; i++) {
    rc = base->assign_reader(fields[i], t.c_str(), 1000, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, -1, &capture, 0);
    if (rc >= 0) rc = configure_edit(base, fields[i]);
  }
  if (rc >= 0) rc = base->make(rec.c_str(), so.c_str(), nullptr, nullptr, nullptr, &capture);
  jint num = static_cast<jint>(base->get_num_records());
  base->destroy();
  if (before != nullptr && before != ZodReporter::null()) {
    before->set_as_default();
  } else {
    ZodReporter::clear_default();
  }

  std::vector<std::string> out{std::to_string(rc), std::to_string(num)};
  out.insert(out.end(), capture.lines.begin(), capture.lines.end());
  jclass str = env->FindClass("java/lang/String");
  jobjectArray arr = env->NewObjectArray(static_cast<jsize>(out.size()), str, nullptr);
  for (size_t i = 0; arr != nullptr && i < out.size(); i++) {
    jstring s = env->NewStringUTF(out[i].c_str());
    env->SetObjectArrayElement(arr, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return arr;
}

}  // extern "C"
