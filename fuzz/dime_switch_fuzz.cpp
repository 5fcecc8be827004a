// Fuzz target of the SWITCH strategy, two readers per input:
//  - the saved section as a field stores it (the strategy's magic, then the
//    features, the "SWROP" options, the counts, thresholds and biases, the
//    classification, transformations, pattern map and index, and every
//    sub-method behind its own magic), read as a buffer, a stream and a
//    mapping. The sources must agree; a strategy read cleanly recalls in
//    every call mode, re-evaluates, and saves a section that reads back to
//    the same answers; a refused section leaves no sub-method.
//  - the input as a recall-option string (up to 512 bytes): an accepted
//    string saves an "SWROP" block that reads back to the same block, a
//    refused one leaves the options as they were.
//
// Seeds: the test SwitchSeeds.Write with ZANDREL_WRITE_SEEDS=fuzz/corpus.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_switch_recall_options.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxOptions = 512;

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::string cand = std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString);
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          for (int k = 0; k < n && ids != nullptr; ++k) cand += "," + std::to_string(ids[k]);
          out->push_back(cand);
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimeSwitchStrategy& s) {
  std::vector<std::string> out{std::to_string(s.switchFeatures), std::to_string(s.numMethods),
                               std::to_string(s.numBias)};
  for (Large id = 0; id < 12; ++id) out.push_back(std::to_string(s.get_bias(id, 100)));
  for (long c : {-1L, 0L, 50L, 150L, 300L}) out.push_back(std::to_string(s.get_submethod(c)));
  ZodAttach at;
  for (Large id = 0; id < 12; ++id) {
    const char* shown = s.show(id, &at);
    out.push_back(shown ? shown : "<null>");
  }
  for (const char* q : {"anna", "bertram", "10 carla", "x"}) {
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, s.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
    TeraQuery* eval = s.eval(DastOptions::APPROX, q, ZodReporter::null());
    if (eval != nullptr) {
      for (const char* ref : {"anna", "berta", ""}) {
        const int quality = eval->compare(ref);
        zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
        out.push_back(std::to_string(quality));
      }
      eval->unref();
    }
  }
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeSwitchStrategy>(data, size, "SWTCH", false, answers,
                               [](const DimeSwitchStrategy& m) { return m.numMethods == 0 && m.subMethods.empty(); });
}

std::string block(const DimeSwitchRecallOptions& o) {
  ZodFile count;
  count.scan();
  o.save(&count);
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  o.save(&out);
  return bytes;
}

void read_options(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxOptions ? size : kMaxOptions);
  DimeSwitchRecallOptions o;
  o.apply("-best_pattern_only", ZodReporter::null());
  const std::string before = block(o);
  if (o.apply(text.c_str(), ZodReporter::null()) < 0) {
    zod_fuzz::check(block(o) == before, "a refused string changed the options");
    return;
  }
  const std::string saved = block(o);
  std::vector<uint64_t> aligned(saved.size() / 8 + 1);
  std::memcpy(aligned.data(), saved.data(), saved.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)saved.size());
  DimeSwitchRecallOptions back;
  zod_fuzz::check(back.read(&in) == 0, "accepted options do not read back");
  zod_fuzz::check(block(back) == saved, "options changed in the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  read_options(data, size);
  return 0;
}
