// Fuzz target of the VOTE strategy, two readers per input:
//  - the saved section as a field stores it (the magic "VOTE", then the
//    features, the count, the "VSROP" options, the secondary mask, the
//    transformations and every sub-method behind its own magic), read as a
//    buffer, a stream and a mapping. The sources must agree; a strategy read
//    cleanly recalls, re-evaluates, shows and detects, and saves a section
//    that reads back to the same answers; a refused section leaves no
//    sub-method.
//  - the input as an option string and as list texts (up to 256 bytes): an
//    accepted string saves a "VSROP" block that reads back to the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxText = 256;

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  out->push_back("nodes " + std::to_string(g->get_num_nodes()));
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::string cand = std::to_string(i) + ">" + std::to_string(e->get_target()) + " " +
                             std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString);
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          for (int k = 0; k < n && k < 16; ++k) cand += "," + std::to_string(ids[k]);
          out->push_back(cand);
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimeVoteStrategy& s) {
  std::vector<std::string> out{std::to_string(s.voteFeatures), std::to_string(s.numMethods),
                               std::to_string(s.isSecMethod), std::to_string(s.is_parallelizable())};
  ZodAttach at;
  for (Large id = 0; id < 8; ++id) {
    const char* shown = s.show(id, &at);
    out.push_back(shown ? shown : "<null>");
  }
  const DastOptions::Call modes[] = {DastOptions::EMPTY, DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT2,
                                     DastOptions::FS_DETECT};
  for (const char* q : {"anna", "x", "meyer berta"})
    for (DastOptions::Call mode : modes) {
      add_graph(&out, s.lookup(q, mode, ZodReporter::null()));
      TeraQuery* eval = s.eval(mode, q, ZodReporter::null());
      zod_fuzz::check(eval != nullptr, "no re-evaluation query");
      for (const char* ref : {"anna", "x", ""}) {
        const int quality = eval->compare(ref);
        zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
        out.push_back(std::to_string(quality));
      }
      eval->unref();
    }
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeVoteStrategy>(data, size, "VOTE", false, answers,
                               [](const DimeVoteStrategy& m) { return m.numMethods == 0 && m.subMethods == nullptr; });
}

void read_options(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  const char* t = text.c_str();
  std::vector<int> ints;
  std::vector<DastOptions::Call> modes;
  const int num_ints = DimeVoteRecallOptions::string_to_ints(t, &ints);
  zod_fuzz::check(num_ints < 0 || num_ints == 0 || num_ints == (int)ints.size(), "int list count");
  const int num_modes = DimeVoteRecallOptions::string_to_modes(t, &modes);
  zod_fuzz::check(num_modes < 0 || num_modes == 0 || num_modes == (int)modes.size(), "mode list count");
  for (DastOptions::Call m : modes)
    zod_fuzz::check(m >= DastOptions::NOOP && m < DastOptions::NUM_CALLS, "mode out of range");
  DimeVoteRecallOptions o;
  if (o.apply(t, ZodReporter::null()) < 0) return;
  ZodFile count;
  count.scan();
  o.save(&count);
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  o.save(&out);
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos());
  DimeVoteRecallOptions back;
  zod_fuzz::check(back.read(&in) == 0, "saved options do not read back");
  zod_fuzz::check(back.useWeights == o.useWeights && back.stopThreshold == o.stopThreshold &&
                      back.subModes == o.subModes && back.weights == o.weights && back.biases == o.biases &&
                      back.penalties == o.penalties,
                  "options changed in a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  read_options(data, size);
  return 0;
}
