// Fuzz target: a whole saved multi-word index (the version magic and a
// "MULTI" section), read from the input as a buffer, a stream and a mapping.
// The sources must agree on the outcome; an index read cleanly must decode
// every record inside its heap and buffers (ASan watches them), answer its
// record and word look-ups and listings, and save an image that reads back
// to the same answers, and take queries made of its own records through the
// recall roads (multi and single road, exact recall, both detections)
// without a crash. A refused file gives no object.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr Large kProbe = 300;

std::vector<std::string> answers(const TeraMulti& m) {
  std::vector<std::string> out{std::to_string(m.num_records()), std::to_string(m.numWords),
                               std::to_string(m.get_max_words()), std::to_string(m.get_max_line())};
  ZodAttach at;
  for (Large r = 0; r < m.num_records() + 2 && r < kProbe; ++r) {
    const char* text = m.get_multiword(r, &at);
    out.push_back(text ? text : "<null>");
    out.push_back(std::to_string(m.get_token_length(r)));
    const char* shown = m.show(r, &at);
    out.push_back(shown ? shown : "<null>");
    Large* items = nullptr;
    int n = m.get_word_ids((int)r, &items, &at);
    out.push_back("#" + std::to_string(n));
    for (int i = 0; i < n; ++i) {
      const char* w = m.get_line(items[i], &at);
      out.push_back(w ? w : "<null>");
    }
  }
  for (Large w = 0; w < (Large)m.numWords && w < kProbe; ++w) {
    const char* text = m.get_word(w, &at);
    out.push_back(text ? text : "<null>");
  }
  m.stat(ZodReporter::null());
  m.print_multiword();
  return out;
}

// The record listing written to a file.
void write_listing(const TeraMulti& m) {
  std::string path = "/tmp/tera_multi_fuzz_" + std::to_string(getpid()) + ".txt";
  m.write(path.c_str(), 1);
  m.write(path.c_str(), 0);
  unlink(path.c_str());
}

std::vector<std::string> round_trip(const TeraMulti& m) {
  VInt size = m.size();
  zod_fuzz::check(size > 0, "a read index does not save");
  std::vector<char> image((size_t)size);
  zod_fuzz::check(m.collect(image.data(), size) == size, "collect");
  TeraMulti back;
  zod_fuzz::check(back.read_with_magic(image.data(), image.size()) >= 0, "a saved index does not read back");
  return answers(back);
}

// Queries from the index's own records (whole, first word, a typo) through
// every road; the answers may be anything a damaged index gives.
void run_roads(const TeraMulti& m) {
  ZodReporter* rep = ZodReporter::null();
  ZodAttach at;
  std::vector<std::string> queries{"a", ""};
  for (Large r = 1; r < m.num_records() && r < 4; ++r) {
    const char* text = m.get_multiword(r, &at);
    if (text == nullptr) continue;
    std::string q(text);
    queries.push_back(q);
    queries.push_back(q.substr(0, q.find(' ')));
    if (q.size() > 2) queries.push_back(q.substr(1));
  }
  for (const std::string& q : queries) {
    const char* t = q.c_str();
    {
      TeraResult res(t, 100, 50, 255, nullptr);
      m.recall(&res, 0, TeraEval::QUERY, rep, -1, 2, 100, nullptr);
    }
    {
      TeraResult res(t, 100, 50, 255, nullptr);
      m.recall(&res, TeraMulti::COMPLETE | TeraMulti::REEVALUATE, TeraEval::MEAN, rep, -1, 2, 100, "*");
    }
    {
      TeraResult res(t, 150, 50, 255, nullptr);
      m.recall(&res, TeraMulti::SINGLE, TeraEval::QUERY, rep, -1, 2, 100, nullptr);
    }
    delete m.exact(t, 0, rep);
    {
      TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, t, 150, 50, 255, -1);
      m.multi_detect(&graph, 0, TeraEval::QUERY, rep, -1, 2, 100, nullptr);
    }
    {
      TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, t, 150, 50, 255, -1);
      m.single_detect(&graph, 0, 2, 100, nullptr, rep);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    const char* type = nullptr;
    std::unique_ptr<ZodWrap> made(ZodWrap::factory(file, &type));
    TeraMulti* m = dynamic_cast<TeraMulti*>(made.get());
    // A mutated magic may name another saved type, which its own target
    // checks; here it only has to read or refuse alike from every source.
    std::vector<std::string> got = m ? answers(*m) : std::vector<std::string>{made ? "other" : "refused"};
    if (first && m != nullptr) {
      write_listing(*m);
      run_roads(*m);
      zod_fuzz::check(round_trip(*m) == got, "round trip changed the answers");
    }
    return got;
  });
  return 0;
}
