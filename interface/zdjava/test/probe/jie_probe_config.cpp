// Test-only natives of com.velmora.jie.ConfigProbe: a small built person base
// for the session configuration tests, and readers of the session settings
// the Java class has no getter for. Built into the probe library only.
#include <jni.h>

#include <cstring>
#include <string>

#include "interface/zdjava/test/probe/jie_probe.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"

namespace {

// Field types of the generated persons (PHONE without index).
const char* const kTypes[dast_test::kPersonMaxFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",    "ADVANCED|CHANGING|PARTIAL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",   "BASIC|CHANGING|FULL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|NUMERIC",    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "BASIC|CHANGING|FULL|ORIGINAL",       "BASIC|CHANGING|NONE|ORIGINAL",
};

}  // namespace

extern "C" {

// A base of `n` generated persons built in `dir`, owned by the new Java object;
// null when the build fails.
JNIEXPORT jobject JNICALL Java_com_velmora_jie_ConfigProbe_persons(JNIEnv* env, jclass, jstring dir,
                                                                  jint n, jlong seed) {
  std::string d = jie_probe::text_of(env, dir);
  std::string src = d + "/persons.txt", copy = d + "/copy.txt";
  if (!dast_test::write_person_file(src, static_cast<size_t>(n), static_cast<uint64_t>(seed)))
    return nullptr;
  DastBase* base = new DastBase(dast_test::kPersonMaxFields, dast_test::kPersonFieldNames, nullptr,
                                "unset", d.c_str(), "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < dast_test::kPersonMaxFields; ++i) {
    if (base->assign(dast_test::kPersonFieldNames[i], kTypes[i], 30, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0) != 0) {
      base->destroy();
      return nullptr;
    }
  }
  if (base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, ZodReporter::null()) != 0) {
    base->destroy();
    return nullptr;
  }
  return jie_convert_type_jobject(env, base, 1, nullptr);
}

// One setting of the session, by name; `field` names a session field where
// the setting is per field. -1000 for an unknown name or field.
JNIEXPORT jint JNICALL Java_com_velmora_jie_ConfigProbe_setting(JNIEnv* env, jclass, jobject js,
                                                               jstring jwhat, jstring jfield) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return -1000;
  const std::string what = jie_probe::text_of(env, jwhat), name = jie_probe::text_of(env, jfield);
  DareSessionField* f = jfield ? s->sesConfig.get_session_field(name.c_str()) : nullptr;
  DareField* primary = f ? f->get_primary() : nullptr;
  if (what == "minConf") return s->sesGlobals.minValue;
  if (what == "maxDist") return s->sesGlobals.maxDistance;
  if (what == "numSuggs") return s->sesGlobals.numSuggs;
  if (what == "runTime") return s->get_run_time();
  if (what == "resultType") return s->get_result_type();
  if (what == "cached") return s->currentResult != nullptr ? 1 : 0;
  if (what == "numSortFields") return s->sesConfig.numSortFields;
  if (what == "numCombinations") return s->sesConfig.numCombinations;
  if (what == "active") {
    DastCombination* a = s->get_active_combination();
    for (int i = 0; a && i < s->sesConfig.numCombinations; ++i)
      if (s->sesConfig.get_combination(i) == a) return i;
    return -1;
  }
  if (what == "numWeights") return s->sesGlobals.fieldWeights ? s->sesGlobals.numWeights : 0;
  if (what == "numFields") return s->get_num_fields();
  if (what == "isAuto") return s->sesConfig.isAuto;
  if (f == nullptr) return -1000;
  if (what == "weight") {
    int i = f->get_array_id();
    return s->sesGlobals.fieldWeights && i < s->sesGlobals.numWeights
               ? s->sesGlobals.fieldWeights[i]
               : -1;
  }
  if (what == "defValue") return primary ? primary->get_empty_qual() : -1000;
  if (what == "penalty") return s->sesConfig.get_field_penalty(name.c_str());
  if (what == "rescale") return primary ? primary->get_rescale_threshold() : -1000;
  if (what == "queryTransform") return f->get_query_transform() != nullptr ? 1 : 0;
  if (what == "resultTransform") return f->get_result_transform() != nullptr ? 1 : 0;
  if (what == "useDisplay") return f->is_use_display() ? 1 : 0;
  if (what == "display") return static_cast<int>(f->get_alias_display());
  if (what == "numDynFields") return f->get_num_dyn_fields();
  if (what.rfind("outputWeight:", 0) == 0) {
    DareFlexConfig* flex = s->get_flex_config(f->get_array_id());
    int i = flex ? flex->get_index(what.c_str() + strlen("outputWeight:")) : -1;
    return i >= 0 ? flex->get_output_weight(i) : -1000;
  }
  return -1000;
}

// A text setting: "script", "assess", "rules", "logic"; null for none.
JNIEXPORT jstring JNICALL Java_com_velmora_jie_ConfigProbe_text(JNIEnv* env, jclass, jobject js,
                                                               jstring jwhat) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return nullptr;
  const std::string what = jie_probe::text_of(env, jwhat);
  const char* t = nullptr;
  if (what == "script") t = s->sesConfig.scriptSearchFunction;
  if (what == "assess") t = s->sesConfig.assessIdField;
  if (what == "rules") t = s->sesConfig.ruleFile;
  if (what == "logic") t = s->sesConfig.get_logic();
  return t ? env->NewStringUTF(t) : nullptr;
}

// Puts a new statuses-only result into the session's cache; 0.
JNIEXPORT jint JNICALL Java_com_velmora_jie_ConfigProbe_cacheResult(JNIEnv* env, jclass,
                                                                   jobject js) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  if (s == nullptr) return -1;
  return s->cache(s->result());
}

// Sets the configuration's automatic mark.
JNIEXPORT jint JNICALL Java_com_velmora_jie_ConfigProbe_setAuto(JNIEnv* env, jclass, jobject js,
                                                               jint value) {
  DastSession* s = jie_probe::bound_object<DastSession>(env, js);
  return s ? s->sesConfig.set_auto(value) : -1;
}

}  // extern "C"
