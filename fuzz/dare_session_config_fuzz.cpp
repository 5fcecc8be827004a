// Fuzz target: the session configuration text reader. The input (to its
// first NUL) is read as a whole session configuration over a small base of
// typed fields. Whatever the text, the reader must answer 0 or -1 or throw
// one of its two exceptions, and leave the configuration within its bounds
// (fields at their array ids, sort criteria on existing fields, an active
// fixed-form default combination after success); a clone must read alike
// and outlive its template, and the sort preparation and field getters must
// hold on whatever was read.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_session_config.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_except.h"

namespace {

const char* const kBaseFields[] = {"FIRST", "LAST", "STREET", "CITY", "ZIP"};
const char* const kBaseTypes[] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|PARTIAL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "BASIC|CHANGING|FULL|NUMERIC",
};
constexpr int kNumBaseFields = 5;

DastBase* small_base() {
  // Named and typed fields are all the readers look up; the base is never built.
  static DastBase* base = [] {
    DastBase* b = new DastBase(kNumBaseFields, kBaseFields, nullptr, "fuzz", "/nonexistent", "utf-8", 0,
                               0, "v1", 0, 0);
    for (int i = 0; i < kNumBaseFields; ++i)
      b->assign(kBaseFields[i], kBaseTypes[i], 30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, -1, ZodReporter::null(), 0);
    return b;
  }();
  return base;
}

std::string text_of(const char* s) { return s ? "+" + std::string(s) : "-"; }

void check_bounds(const DareSessionConfig& c, int rc) {
  const int n = c.numSesFields;
  zod_fuzz::check(n <= DareSessionConfig::MAX_SESSION_FIELDS, "too many fields");
  for (int i = 0; i < DareSessionConfig::MAX_SESSION_FIELDS; ++i) {
    const DareSessionField* f = c.fieldArr[i];
    if (i >= n) {
      zod_fuzz::check(f == nullptr, "a field beyond the count");
      continue;
    }
    zod_fuzz::check(f != nullptr && f->get_array_id() == i, "a field off its array id");
    zod_fuzz::check(f->get_name() != nullptr, "a field without name");
    zod_fuzz::check(f->get_base_id() >= -1 && f->get_base_id() < kNumBaseFields, "base id out of range");
    zod_fuzz::check(f->get_num_dyn_fields() >= 1 && f->get_num_dyn_fields() <= 1 + DareSessionField::MAX_FREE_SEARCH,
                    "evaluation field count out of range");
  }
  zod_fuzz::check(c.numSortFields >= 0 && c.numSortFields <= DareSessionConfig::MAX_SORT_FIELDS,
                  "too many sort criteria");
  for (int k = 0; k < c.numSortFields; ++k) {
    zod_fuzz::check(c.sortFields[k] >= 0 && c.sortFields[k] < n, "a criterion on no field");
    zod_fuzz::check(c.sortModes[k] >= 2 && c.sortModes[k] <= 4, "criterion mode out of range");
  }
  for (int i = 0; i < c.numCombinations; ++i) {
    zod_fuzz::check(c.combinationList[i] != nullptr, "a missing combination");
    zod_fuzz::check(c.combinationList[i]->get_num_fields() >= 0, "a negative field count");
  }
  if (rc == 0) {
    zod_fuzz::check(c.numCombinations > 0 && c.activeCombination == c.combinationList[0],
                    "no active default combination");
    zod_fuzz::check(c.activeCombination->combinationType == DastCombination::FIXED_FORM,
                    "a flexform default combination");
  }
}

// What a clone copies, through its own objects.
std::string describe(const DareSessionConfig& c) {
  std::string d = std::to_string(c.runTime) + "/" + std::to_string(c.randomMode) + text_of(c.ruleFile) +
                  text_of(c.scriptSearchFunction) + text_of(c.assessIdField);
  for (int i = 0; i < c.numSesFields; ++i) {
    const DareSessionField* f = c.fieldArr[i];
    d += text_of(f->get_name()) + std::to_string(f->get_base_id()) + "/" + std::to_string(f->get_options()) +
         "/" + std::to_string(f->get_alias_display()) + "/" + std::to_string(f->get_num_dyn_fields()) + "/" +
         std::to_string(c.get_field_properties(i)) + text_of(c.get_field_method(i));
  }
  // A copied combination takes the configuration of its own type only.
  for (int i = 0; i < c.numCombinations; ++i) {
    const DastCombination* comb = c.combinationList[i];
    d += text_of(comb->get_name()) + std::string(comb->get_type());
    if (comb->combinationType == DastCombination::FIXED_FORM)
      d += std::to_string(comb->get_num_fields()) + text_of(comb->get_logic());
  }
  for (int k = 0; k < c.numSortFields; ++k)
    d += std::to_string(c.sortFields[k]) + ":" + std::to_string(c.sortModes[k]);
  return d;
}

void exercise(DareSessionConfig* c) {
  DareSessionSort sort;
  zod_fuzz::check(c->prepare_sorting(&sort) == 0, "prepare_sorting failed");
  zod_fuzz::check(sort.numSortFuncs <= c->numSortFields, "more functions than criteria");
  ZodAttach at;
  zod_fuzz::check(c->get_summary(&at) != nullptr, "no summary");
  for (int i = -1; i <= c->numCombinations; ++i) c->switch_combination(i, nullptr);
  check_bounds(*c, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));
  auto c = std::make_unique<DareSessionConfig>(small_base());
  int rc = -1;
  try {
    rc = c->config_session(text.c_str(), ZodReporter::null());
    zod_fuzz::check(rc == 0 || rc == -1, "config_session answer");
  } catch (const ZodException& e) {
    const char* cond = e.get_cond();
    zod_fuzz::check(cond && (strcmp(cond, "wrong value type") == 0 || strcmp(cond, "missing value") == 0 ||
                             strcmp(cond, "Field index out of range") == 0),
                    "an unexpected exception");
  }
  check_bounds(*c, rc);
  const std::string expected = describe(*c);
  auto clone = std::make_unique<DareSessionConfig>(c.get(), ZodReporter::null());
  c.reset();
  zod_fuzz::check(describe(*clone) == expected, "a clone reads otherwise");
  exercise(clone.get());
  return 0;
}
