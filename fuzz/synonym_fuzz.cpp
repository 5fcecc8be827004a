// Fuzz target: an alias map as the word index keeps it (the id map image of
// word pairs ID, penalty), read from the input and then walked by the alias
// reader and used to widen a word result and a scan graph. Any target id and
// any penalty (anti-aliases down to the smallest int) must give answers, not
// a crash or an overflow.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_file.h"

namespace {

constexpr int kMaxPairs = 4096;
constexpr Large kProbe = 16;

const char* name_of(unsigned entry, ZodAttach* at) {
  return at->attach(("e" + std::to_string(entry)).c_str());
}

void expand(const TeraAliasMap& map) {
  GetAlias hook = map.get_alias_hook();
  GetString names = name_of;
  TeraResult result("q", 0, 1000, 255, nullptr);
  for (Large e = 0; e < map.numKeys && e < kProbe; ++e)
    result.add(static_cast<int>(255 - e * 7), new TeraCand(static_cast<int>(e), nullptr, "s"));
  TeraAliasMap::add_aliases(&result, hook, names, 3);
  zod_fuzz::check(result.num_cands() >= 0, "result lost its count");

  TeraScanGraph* graph = new TeraScanGraph(0, "abcd", 0, 1000, 255, 0);
  graph->init(4);
  for (Large e = 0; e < map.numKeys && e < kProbe; ++e) {
    int from = static_cast<int>(e % 3);
    TeraScanGraph::Edge* edge = graph->get_edge(from, 3, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (edge == nullptr) edge = graph->create_edge(from, 3, nullptr, TeraScanGraph::NO_ORIGIN, 0, 0);
    edge->add_cand(static_cast<int>(255 - e * 5), new TeraCand(static_cast<int>(e), nullptr, "s"));
  }
  TeraAliasMap::add_aliases(graph, hook, names, -20);
  graph->unref();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  // A size of 0 would make the buffer reader take the input for a text.
  if (size == 0) return 0;
  ZodFile file;
  file.init_read(reinterpret_cast<const char*>(data), static_cast<VInt>(size));
  TeraAliasMap map;
  if (map.read(&file) != 0) return 0;
  AliasMapReader reader(&map, name_of);
  const char* to;
  const char* from;
  int penalty;
  VInt line;
  int pairs = 0;
  while (pairs < kMaxPairs && reader.read_entry(&to, &from, &penalty, &line) == 1) {
    zod_fuzz::check(to != nullptr && from != nullptr && line == pairs, "pair out of order");
    ++pairs;
  }
  expand(map);
  return 0;
}
