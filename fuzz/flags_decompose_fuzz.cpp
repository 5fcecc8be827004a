// Fuzz target of the flag-string grammar, both parsers.
//
// Input: one control byte, then lines of flag strings. Control bits:
//   1: the recall parser (else the build parser);
//   2: fixed label positions "p", "q" and "d:r";
//   4: skip empty labels (recall);
//   8: report invalid flags (recall).
// The build side parses every line into one fresh registry, as a build
// does, with "n" and "size" numeric and "a" configured for domain "d"; the
// recall side parses every line with a fresh parser over a small FLAGS
// method built once from fixed records (fixed positions: a second method
// with the labels p, q, d:r).
//
// Checked besides the sanitizers: a build string that parses yields a list
// of exactly the flags counted, sorted descending, and bits no higher than
// 30; a query that parses holds exactly the values counted, each well
// formed, and copies into another owner unchanged.
//
// Seeds are written by hand (fuzz/corpus/flags_decompose).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_lines.h"
#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_flags_grammar.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kMaxLines = 64;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "flags_decompose: %s\n", what);
    abort();
  }
}

std::unique_ptr<TeraIndex> numeric_table() {
  auto table = std::make_unique<TeraIndex>(0, 0);
  const char* labels[] = {"n", "size"};
  table->make(2, labels, false, 0, nullptr);
  table->resort("ascii");
  return table;
}

// A FLAGS method over fixed records; null when it cannot be built.
std::unique_ptr<DimeFlagsMethod> build_method(bool fixed) {
  char dir_template[] = "/tmp/flags_decompose_XXXXXX";
  if (mkdtemp(dir_template) == nullptr)
    return nullptr;
  std::string dir = dir_template;
  std::string numeric = dir + "/numeric.txt";
  std::ofstream(numeric) << "# numeric\nsize\nn\n";
  std::string opts = "-optimization NOT_AT_ALL -numeric_labels " + numeric;
  if (fixed)
    opts += " -labels p&q&d:r";
  auto m = std::make_unique<DimeFlagsMethod>();
  int rc = m->configure_build_options(opts.c_str(), nullptr);
  if (rc >= 0) {
    if (fixed) {
      zod_fuzz::TextLines lines({"u&v&w", "u&x&w", "&v&", "x&&w"}, 0);
      rc = m->make(&lines, 0, ZodReporter::null(), nullptr);
    } else {
      zod_fuzz::TextLines lines({"color=red&size=3", "color=blue&size=7&n=0", "x", "dom:y",
                                 "color=green&shape=round", "shape=square&n=12", "a\\&b=c"},
                                0);
      rc = m->make(&lines, 0, ZodReporter::null(), nullptr);
    }
  }
  std::filesystem::remove_all(dir);
  if (rc < 0)
    return nullptr;
  return m;
}

const DimeFlagsMethod* method(bool fixed) {
  static std::unique_ptr<DimeFlagsMethod> free_labels = build_method(false);
  static std::unique_ptr<DimeFlagsMethod> fixed_labels = build_method(true);
  // Without a built method the parser still runs: every flag is unknown.
  static DimeFlagsMethod empty;
  const DimeFlagsMethod* m = fixed ? fixed_labels.get() : free_labels.get();
  return m ? m : &empty;
}

void run_build(const std::vector<std::string>& lines, bool fixed) {
  FlagStats stats(TeraMap::get_ident_map());
  std::unique_ptr<TeraIndex> numeric = numeric_table();
  int max_bit[2] = {0, 0};
  StrAvlTree<char*> domains(nullptr);
  char domain_d[] = "d";
  domains.insert("a") = domain_d;
  const char* fixed_names[] = {"p", "q", "d:r"};
  for (const std::string& line : lines) {
    FlagsDecomposeBuild parser(&stats, fixed ? 1 : 0, fixed ? 3 : 0, fixed ? fixed_names : nullptr,
                               &domains, numeric.get(), max_bit);
    int rc = parser.decompose_string(line.c_str(), ZodReporter::null());
    FlagRef* list = parser.get_flags_list();
    if (rc >= 0) {
      int count = 0;
      for (FlagRef* r = list; r; r = r->get_next()) {
        ++count;
        if (r->get_next())
          check(FlagRef::cmp_label(r, r->get_next()) >= 0, "build list not descending");
      }
      check(count == rc, "build count differs from list");
    }
    delete list;
    check(max_bit[0] <= 30 && max_bit[1] <= 30, "numeric bit beyond 30");
  }
}

void check_value(const FlagsValue* v, bool numeric) {
  if (!numeric) {
    check(v->cmpType == FlagsValue::NOT_NUMERIC && v->valNum == -1, "plain value with a number");
    check(v->rangeValue == nullptr, "plain value in a range");
    check(v->flagStr != nullptr && v->valStr != nullptr, "plain value without text");
    return;
  }
  check(v->cmpType != FlagsValue::NOT_NUMERIC && v->valNum >= 0, "numeric value without number");
  if (v->rangeValue) {
    check(v->rangeValue->rangeValue == nullptr, "range of more than two ends");
    check(v->rangeValue->cmpType != FlagsValue::NOT_NUMERIC, "range end not numeric");
  }
}

void run_recall(const std::vector<std::string>& lines, bool fixed, bool skip_empty, bool report) {
  const DimeFlagsMethod* m = method(fixed);
  for (const std::string& line : lines) {
    FlagsDecomposeRecall parser(m, skip_empty, report);
    int rc = parser.decompose_string(line.c_str(), ZodReporter::null());
    const FlagsRecall* query = parser.get_flags_list();
    check(query->numInvalid >= 0 && query->numLabels >= 0, "negative counts");
    if (rc < 0)
      continue;
    int values = 0;
    for (int l = 0; l < query->numLabels; ++l) {
      const FlagsLabel* label = query->flagLabels[l];
      if (skip_empty)
        check(label->numValues > 0, "empty label kept");
      values += label->numValues;
      for (int i = 0; i < label->numValues; ++i)
        check_value(label->flagValues[i], label->numericIdx >= 0);
    }
    check(values == rc, "query count differs from values");
    ZodAttach at;
    FlagsRecall copy(*query, &at);
    check(copy.numLabels == query->numLabels && copy.numInvalid == query->numInvalid,
          "copy differs");
    for (int l = 0; l < copy.numLabels; ++l) {
      const FlagsLabel* a = copy.flagLabels[l];
      const FlagsLabel* b = query->flagLabels[l];
      check(a->numValues == b->numValues && a->numericIdx == b->numericIdx, "label copy differs");
      for (int i = 0; i < a->numValues; ++i)
        check(a->flagValues[i]->valID == b->flagValues[i]->valID &&
                  a->flagValues[i]->valNum == b->flagValues[i]->valNum &&
                  strcmp(a->flagValues[i]->flagStr, b->flagValues[i]->flagStr) == 0,
              "value copy differs");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const int control = data[0];
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 1; i < size && lines.size() < kMaxLines; ++i) {
    if (data[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (data[i] != 0) {
      current += (char)data[i];
    }
  }
  if (lines.size() < kMaxLines)
    lines.push_back(current);
  // Messages of refused strings are expected; keep the output quiet.
  ZodReporter* before = ZodReporter::use_default();
  ZodReporter::clear_default();
  if (control & 1)
    run_recall(lines, (control & 2) != 0, (control & 4) != 0, (control & 8) != 0);
  else
    run_build(lines, (control & 2) != 0);
  if (before != ZodReporter::null())
    before->set_as_default();
  return 0;
}
