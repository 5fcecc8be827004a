// Fuzz target: the saved section of the regular-expression detector as a
// base stores it (the magic "REGXD", then the section: options, the
// expressions, their transformations), read from the input as a buffer, a
// stream and a mapping. The sources must agree on the outcome; a detector
// read cleanly must look up a few queries (ASan watches the node and match
// arrays) and save a section that reads back to the same bytes and answers.
// A refused section leaves an empty detector.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  out->push_back("n" + std::to_string(g->get_num_nodes()));
  for (int i = 0; i < g->get_num_nodes(); ++i) {
    out->push_back("@" + std::to_string(g->get_node(i)->get_char_position()));
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      out->push_back(">" + std::to_string(e->get_target()));
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          out->push_back(std::to_string(grp->candValue) + ":" + std::to_string(c->infoValue) + ":" +
                         TeraCand::shown(c->repString));
    }
  }
  g->unref();
}

std::vector<std::string> answers(DimeRegexDetector& d) {
  std::vector<std::string> out{std::to_string(d.numRegex), std::to_string(d.detectorOptions),
                               std::to_string(d.compileOptions)};
  const char* queries[] = {"", "ab12-34cd x", "Hauptstr. 12a, 10115 Berlin", "aaaaaaaaaaaaaaaaaaaaaaab"};
  for (const char* q : queries) add_graph(&out, d.lookup(q, DastOptions::DETECT, ZodReporter::null()));
  return out;
}

std::string image_of(const DimeRegexDetector& d) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(d.save(&count) == 0, "a read detector does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(d.save(&out) == 0, "a read detector does not save");
  return std::string(reinterpret_cast<const char*>(image.data()), (size_t)count.get_pos());
}

std::vector<std::string> round_trip(const DimeRegexDetector& d) {
  std::string bytes = image_of(d);
  std::vector<uint64_t> image(bytes.size() / 8 + 1);
  memcpy(image.data(), bytes.data(), bytes.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), (VInt)bytes.size());
  DimeRegexDetector back;
  zod_fuzz::check(back.read(&in) == 0, "a saved detector does not read back");
  zod_fuzz::check(image_of(back) == bytes, "save, read, save changed the bytes");
  return answers(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeRegexDetector d;
    int magic = 0;
    try {
      magic = file->get_int();
      // A stream answers 0 where a buffer or mapping throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("REGXD")) return std::vector<std::string>{"other"};
    if (d.read(file) < 0) {
      zod_fuzz::check(d.numRegex == 0, "a refused section left expressions");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(d);
    if (first) zod_fuzz::check(round_trip(d) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
