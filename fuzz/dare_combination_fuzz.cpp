// Fuzz target: the combination blocks of a session configuration file. The
// input (to its first NUL) is read as the lines of one combination block of
// the "COMBINATIONS" block, once over a small base of named fields and once
// without a base. Whatever the text, the reader must answer 0 or -1, leave
// the combination within its bounds (weights, sums and masks agreeing,
// field, output and input ids inside their tables), and its copies must
// read alike and outlive it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dare/dare_combination.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_input.h"

namespace {

const char* const kSessionFields[] = {"name", "street", "city", "zip", "free", nullptr};
constexpr int kNumSessionFields = 5;
const char* const kBaseFields[] = {"NAME", "STREET", "CITY", "ZIP"};
constexpr int kNumBaseFields = 4;

const DastBaseRecall* small_base() {
  // Named fields are all the readers look up; the base is never built.
  static DastBase* base = new DastBase(kNumBaseFields, kBaseFields, nullptr, "fuzz", "/nonexistent",
                                       "utf-8", 0, 0, "v1", 0, 0);
  return base;
}

std::string text_of(const char* s) { return s ? "+" + std::string(s) : "-"; }

void check_fixed(const DareFixedConfig& f) {
  zod_fuzz::check(f.numFields == kNumSessionFields, "the reader changed the number of fields");
  int sum = 0;
  Mask mask = 0;
  for (int i = 0; i < f.numFields; ++i) {
    const DareFixedConfig::InputField& in = f.inputFields[i];
    zod_fuzz::check(in.fieldName != nullptr, "a field without name");
    zod_fuzz::check(in.fieldWeight >= 0 && in.fieldWeight <= 255, "a weight outside 0..255");
    zod_fuzz::check(in.defaultMode >= DastOptions::NOOP && in.defaultMode < DastOptions::NUM_CALLS,
                    "default mode out of range");
    sum += in.fieldWeight;
    if (in.fieldWeight) mask |= Mask(1) << (i & 63);
  }
  zod_fuzz::check(sum == f.sumWeights, "sumWeights differs from the weights");
  zod_fuzz::check(mask == f.fieldMask, "fieldMask differs from the weights");
  zod_fuzz::check(f.contextField >= -1 && f.contextField < kNumSessionFields,
                  "context field out of range");
  zod_fuzz::check(f.booleanLogic.numNodes >= 1, "a logic without nodes");
  if (f.logicString) {
    DareLogicConfig again;
    zod_fuzz::check(again.parse(f.logicString, false, ZodReporter::null()) == 0,
                    "a kept logic string does not parse");
    zod_fuzz::check(again.numNodes == f.booleanLogic.numNodes, "the kept logic differs");
  }
}

void check_flex(const DareFlexConfig& f, const DastBaseRecall* base) {
  zod_fuzz::check(f.numOutputs >= 0 && f.numOutputs <= DareFlexConfig::MAX_OUTPUTS,
                  "too many outputs");
  zod_fuzz::check(f.numInputs >= 0 && f.numInputs <= DareFlexConfig::MAX_INPUTS, "too many inputs");
  zod_fuzz::check(base != nullptr || f.numOutputs == 0, "an output without a base");
  for (int i = 0; i < f.numOutputs; ++i) {
    const DareFlexConfig::OutputConfig& o = f.outputArray[i];
    zod_fuzz::check(o.baseId >= 0 && o.baseId < kNumBaseFields, "output base id out of range");
    zod_fuzz::check(o.fieldName && strcmp(o.fieldName, kBaseFields[o.baseId]) == 0,
                    "output named otherwise than its base field");
    zod_fuzz::check(o.relevanceLevel >= 0 && o.relevanceLevel <= 2, "relevance out of range");
    zod_fuzz::check(o.evaluationType >= 0 && o.evaluationType <= 2, "evaluation type out of range");
  }
  for (int i = 0; i < f.numInputs; ++i) {
    const DareFlexConfig::InputConfig& in = f.inputArray[i];
    zod_fuzz::check(in.fieldName != nullptr, "an input without name");
    zod_fuzz::check(in.arrayId >= -1 && in.arrayId < kNumSessionFields, "input id out of range");
  }
  zod_fuzz::check(f.contextField >= -1 && f.contextField < kNumSessionFields,
                  "flex context out of range");
  zod_fuzz::check(f.evalModel >= 0 && f.evalModel < TeraEval::NUM_MODELS, "model out of range");
}

// Everything a copy takes, through the copy's own strings.
std::string describe(const DastCombination& c) {
  std::string d = std::string(c.get_type()) + text_of(c.get_name()) +
                  std::to_string(c.get_collect_thresh()) + "/" + std::to_string(c.get_min_conf()) +
                  "/" + std::to_string(c.get_max_dist()) + "/" + std::to_string(c.get_num_suggs());
  if (c.combinationType == DastCombination::FIXED_FORM) {
    const DareFixedConfig& f = c.fixedConfig;
    d += text_of(f.logicString) + text_of(f.contextString) + std::to_string(f.contextField);
    for (int i = 0; i < f.numFields; ++i)
      d += text_of(f.inputFields[i].fieldName) + text_of(f.inputFields[i].defaultString) +
           std::to_string(f.inputFields[i].fieldWeight) +
           std::to_string(f.inputFields[i].defaultMode);
  } else {
    const DareFlexConfig& f = c.flexConfig;
    d += std::to_string(f.flexFlags) + "/" + std::to_string(f.evalModel) + text_of(f.contextName) +
         text_of(f.contextString) + std::to_string(f.contextField);
    for (int i = 0; i < f.numOutputs; ++i)
      d += text_of(f.outputArray[i].fieldName) + std::to_string(f.outputArray[i].outputWeight);
    for (int i = 0; i < f.numInputs; ++i)
      d += text_of(f.inputArray[i].fieldName) + text_of(f.inputArray[i].defaultString);
  }
  // Room for every output of a flexform and every node of a fixed form's
  // logic, as the reader asks: a combination may name more than 256 fields.
  const size_t room = (size_t)std::max({c.flexConfig.numOutputs, c.fixedConfig.booleanLogic.numNodes, 1});
  std::vector<const char*> names(room, nullptr);
  int n = c.get_logic_fields(names.data());
  zod_fuzz::check(n >= 0 && (size_t)n <= room, "logic field count out of range");
  for (int i = 0; i < n; ++i) d += text_of(names[i]);
  return d;
}

void read_once(const std::string& text, const DastBaseRecall* base) {
  std::string buffer = text;
  ZodBufferInput input(buffer.data(), false);
  auto c = std::make_unique<DastCombination>();
  c->set_name("fuzz");
  c->init_fields(kNumSessionFields, kSessionFields);
  int rc = c->configure(&input, base, kSessionFields, ZodReporter::null());
  zod_fuzz::check(rc == 0 || rc == -1, "configure answer");
  check_fixed(c->fixedConfig);
  check_flex(c->flexConfig, base);

  std::string expected = describe(*c);
  DastCombination copied;
  copied.copy(c.get(), ZodReporter::null());
  DastCombination constructed(c.get(), ZodReporter::null());
  constructed.set_name("fuzz");
  c.reset();
  zod_fuzz::check(describe(copied) == expected, "a copy reads otherwise");
  zod_fuzz::check(describe(constructed) == expected, "a constructed copy reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));
  read_once(text, small_base());
  read_once(text, nullptr);
  return 0;
}
