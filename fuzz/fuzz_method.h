// Shared helpers of the field-method fuzz targets: the saved image of a
// method (counted, then written into an aligned buffer), the image of a
// method read back from bytes and saved again, and the answers of a scan
// graph as comparable lines.
//
// Test-only; one thread per process.
#ifndef ZANDREL_FUZZ_METHOD_H
#define ZANDREL_FUZZ_METHOD_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"

namespace zod_fuzz {

template <class T>
std::string saved(const T& obj) {
  ZodFile count;
  count.scan();
  check(obj.save(&count) >= 0, "a read object does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  check(obj.save(&out) >= 0, "a read object does not save");
  return std::string(reinterpret_cast<const char*>(image.data()), (size_t)count.get_pos());
}

// `bytes`, a saved T, read into a fresh T and saved again.
template <class T>
std::string resaved(const std::string& bytes) {
  std::vector<uint64_t> image(bytes.size() / 8 + 1);
  std::memcpy(image.data(), bytes.data(), bytes.size());
  ZodFile in;
  check(in.init_read(reinterpret_cast<const char*>(image.data()), (VInt)bytes.size()) == 0, "init_read");
  T back;
  check(back.read(&in) >= 0, "a saved object does not read back");
  return saved(back);
}

// One line per candidate of every edge ("quality:text"); "null" for no
// graph. Takes the graph's reference.
inline void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          out->push_back(std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString));
    }
  g->unref();
}

}  // namespace zod_fuzz

#endif
