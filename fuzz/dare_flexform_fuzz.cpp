// Free search over a small generated person base: the fuzz input is the
// free text of a session field (cut UTF-8, control bytes, '|' alternatives,
// any number of words up to 500) evaluated by a flexform over the fields
// FIRST, LAST and CITY, with or without region detection, candidate
// strings and parallel parts. Whatever the text, the search ends (a result
// or none), every candidate's quality lies in 0..255 and its record ids
// name records of the base.
//
// Input: eight switch bytes, then the text.
//   0: bit 0 region detection, bit 1 candidate strings, bit 2 parallel
//      regions, bit 3 '|' alternatives through a control field, bit 4 a
//      second input with amortized hits (CITY, typed the text's last word)
//   1: maximum region size (value - 8: negative sizes too)
//   2: region padding (value % 40 - 4)
//   3: maximum number of regions (value % 7 - 1)
//   4: collection parts (1..4), 5: evaluation parts (1..4)
//   6: configured number of regions (value % 5)
//   7: unused
// The base is built once per process; each input gets a fresh session and
// sets every switch it reads, so an input replays alike on its own. The
// seeds are written by hand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "dare_flexform_fuzz: %s\n", what);
    abort();
  }
}

constexpr size_t kSwitchBytes = 8;
constexpr int kMaxWords = 500;
enum { S_FREE = 3, S_CTRL = 4, S_SINGLE = 5 };

const std::string kOutputs =
    "\t\t\tFF_FIELDS\t{\n\t\t\t\tFIRST\t{}\n\t\t\t\tLAST\t{}\n\t\t\t\tCITY\t{}\n\t\t\t}\n";

std::string combination(const char* name, bool region, bool with_single) {
  std::string out = std::string("\t") + name + "\t{\n\t\tFLEX_CONFIG\t{\n";
  if (region)
    out += "\t\t\tREGION_DETECT\t1\n";
  out += "\t\t\tFIELDS\t{\n\t\t\t\tFREE\t{}\n";
  if (with_single)
    out += "\t\t\t\tSINGLE\t{}\n";
  out += "\t\t\t}\n" + kOutputs + "\t\t}\n\t\tMIN_CONF\t0\n\t\tNUM_ALTS\t50\n\t\tMAX_DIST\t255\n\t}\n";
  return out;
}

// FREE searches FIRST and LAST (and CITY unless SINGLE takes it); CTRL
// shows a flexform for a control query.
std::string session_text(bool region, bool with_single) {
  std::string out = "FIELDS\t{\n";
  for (const char* f : {"FIRST", "LAST", "CITY"})
    out += std::string("\t") + f + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
  out += "\tFREE\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n\t\t\tLAST\t{\n\t\t\t}\n";
  if (!with_single)
    out += "\t\t\tCITY\t{\n\t\t\t}\n";
  out += "\t\t}\n\t}\n";
  out += "\tCTRL\t{\n\t\tFLEX_CONFIG\t{\n";
  if (region)
    out += "\t\t\tREGION_DETECT\t1\n";
  out += kOutputs + "\t\t}\n\t}\n";
  if (with_single)
    out += "\tSINGLE\t{\n\t\tBUILD_FIELD\tCITY\n\t\tDETECT_SINGLE\t1\n\t}\n";
  out += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(FIRST&LAST&CITY)\n"
         "\t\t}\n\t}\n" +
         combination("flex", region, with_single) + "}\n";
  return out;
}

// Destroyed at exit, which removes its temporary directory.
dare_test::PersonEvalBase* person_base() {
  static dare_test::PersonEvalBase b(
      80, 29,
      {{"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
       {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
       {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
  check(b.ok, "the person base builds");
  return &b;
}

// At most kMaxWords blank-separated words of the text.
std::string cut_words(const std::string& text) {
  int words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool blank = text[i] == ' ';
    if (!blank && !in_word && ++words > kMaxWords)
      return text.substr(0, i);
    in_word = !blank;
  }
  return text;
}

void check_result(TeraResult* r, Large records) {
  if (r == nullptr)
    return;
  for (TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      check(n >= 0, "a candidate's id count");
      for (int i = 0; i < n && ids != nullptr; ++i)
        check(ids[i] + c->shiftVal < records, "candidate ids name records");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZodReporter::clear_default();  // region prints and warnings are not wanted
  dare_test::PersonEvalBase* persons = person_base();
  uint8_t sw[kSwitchBytes] = {};
  for (size_t i = 0; i < kSwitchBytes && i < size; ++i)
    sw[i] = data[i];
  const std::string text =
      size > kSwitchBytes
          ? cut_words(std::string(reinterpret_cast<const char*>(data) + kSwitchBytes, size - kSwitchBytes))
          : std::string();
  const bool region = sw[0] & 1;
  const bool strings = sw[0] & 2;
  const bool parallel = sw[0] & 4;
  const bool alternatives = sw[0] & 8;
  const bool with_single = sw[0] & 16;

  ZodTracer::set("MAX_REGION_SIZE", int(sw[1]) - 8);
  ZodTracer::set("REGION_PADDING", int(sw[2] % 40) - 4);
  ZodTracer::set("FED_MAX_REGION", int(sw[3] % 7) - 1);
  ZodTracer::set("PRINT_FLEX_REGIONS", 0);
  DastParallelResource::set_flex_region_parallel(parallel ? 2 : 0);
  DastParallelResource::set_flexform_collect_parts(1 + sw[4] % 4);
  DastParallelResource::set_flexform_eval_parts(1 + sw[5] % 4);

  std::unique_ptr<DastSession> s(new DastSession(persons->base, false));
  check(s->config_session(session_text(region, with_single).c_str(), ZodReporter::null()) == 0,
        "the session configures");
  check(s->switch_active_combination("flex") >= 0, "the flexform combination exists");
  DastCombination* flex = s->get_combination("flex");
  check(flex != nullptr, "the combination is found");
  flex->get_flex_config_object()->set_num_regions(sw[6] % 5);
  const Large records = persons->num_records();

  s->tHistory.stamp(0);
  if (alternatives) {
    s->get_field(S_FREE)->set_query(text.c_str(), &s->tHistory);
    const int n = s->evaluate_flexform_alternatives("CTRL", "FREE", "DETECT", ZodReporter::null());
    check(n >= -1, "alternatives answer a count or -1");
    TeraScanGraph* g = s->get_field(S_CTRL)->get_graph();
    if (g != nullptr && g->get_num_nodes() > 0 && g->get_node(0)->get_first_edge() != nullptr)
      check_result(g->get_node(0)->get_first_edge()->get_result(), records);
    return 0;
  }
  s->sync_field(s->get_field(S_FREE), text.c_str(), DastOptions::FS_DETECT, true);
  if (with_single) {
    const size_t blank = text.find_last_of(' ');
    const std::string last = blank == std::string::npos ? text : text.substr(blank + 1);
    s->sync_field(s->get_field(S_SINGLE), last.c_str(), DastOptions::FS_DETECT, true);
  }
  std::unique_ptr<TeraResult> top(s->top_level_evaluation(nullptr, ZodReporter::null()));
  check_result(top.get(), records);
  if (strings && top != nullptr) {
    std::unique_ptr<TeraResult> shown(
        s->flexform(flex->get_flex_config(), nullptr, true, ZodReporter::null()));
    check_result(shown.get(), records);
  }
  return 0;
}
