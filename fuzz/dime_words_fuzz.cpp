// Fuzz target: the saved section of the WORDS field method as a field stores
// it (the method's magic, then the section: multi-word index, features, the
// "WOROP" recall options, build settings and option strings), read from the
// input as a buffer, a stream and a mapping. The sources must agree on the
// outcome; a method read cleanly must answer every call mode and show its
// values inside its arrays (ASan watches them), and save a section that
// reads back to the same bytes and answers.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_words_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kProbe = 24;

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  out->push_back("n" + std::to_string(g->get_num_nodes()));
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

std::vector<std::string> answers(DimeWordsMethod& m) {
  std::vector<std::string> out{std::to_string(m.wordsFeatures), std::string(1, m.sepChar),
                               m.addSep ? m.addSep : "<none>"};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
  }
  const char* queries[] = {"ab", "abc de", "x y z"};
  for (const char* q : queries) {
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
      TeraQuery* tq = m.eval((DastOptions::Call)mode, q, ZodReporter::null());
      out.push_back(tq ? "query" : "no query");
      delete tq;
    }
    add_graph(&out, m.detect_single(q, DastOptions::FS_DETECT, ZodReporter::null()));
  }
  return out;
}

std::string image(const DimeWordsMethod& m) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) >= 0, "a read method does not save");
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  zod_fuzz::check(m.save(&out) >= 0, "a read method does not save");
  return bytes;
}

std::vector<std::string> round_trip(const DimeWordsMethod& m) {
  std::string bytes = image(m);
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  memcpy(aligned.data(), bytes.data(), bytes.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)bytes.size());
  DimeWordsMethod back;
  zod_fuzz::check(back.read(&in) == 0, "a saved method does not read back");
  zod_fuzz::check(image(back) == bytes, "a saved method saves other bytes");
  return answers(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeWordsMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
      // A stream answers a short read with 0 where memory throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("WORDS")) return std::vector<std::string>{"other"};
    if (m.read(file) < 0) return std::vector<std::string>{"refused"};
    std::vector<std::string> got = answers(m);
    if (first) zod_fuzz::check(round_trip(m) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
