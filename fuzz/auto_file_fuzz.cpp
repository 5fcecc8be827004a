// Fuzz target: a whole saved automaton word index (the version magic and an
// "AUTOC" block), read from the input as a buffer, a stream and a mapping.
// The sources must agree on the outcome; an index read cleanly must list its
// entries, answer exact, error-tolerant, interval and scan searches inside
// its arrays (ASan watches them), list and complete its entries, and save an
// image that reads back to the same answers. A refused file gives no object.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr VInt kProbe = 200;

void add_result(std::vector<std::string>* out, TeraResult& res) {
  out->push_back("#" + std::to_string(res.num_cands()));
  for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand)
      out->push_back(std::to_string(g->candValue) + ":" + TeraCand::shown(c->repString));
}

std::vector<std::string> answers(const TeraAuto& a) {
  std::vector<std::string> out{std::to_string(a.autoFeatures), std::to_string(a.get_num_paths())};
  ZodAttach at;
  for (VInt i = 0; i <= a.get_num_paths() && i < kProbe; ++i) {
    const char* e = a.get_entry((unsigned)i, &at);
    out.push_back(e ? e : "<null>");
    if (e) {
      int n = 0;
      const Large* ids = nullptr;
      out.push_back(std::to_string(a.get_infos(e, &n, &ids)));
    }
  }
  // The entry lister and the completion of the empty text walk every entry
  // (an index without data lists nothing).
  std::unique_ptr<TeraAutoReader> lister(const_cast<TeraAuto&>(a).build_reader());
  const char* line_text = nullptr;
  Large info = 0;
  VInt line = 0;
  for (VInt n = 0; n < kProbe && lister->get_line(&line_text, &info, &line) > 0; ++n)
    out.push_back(std::string(line_text ? line_text : "<null>") + "=" + std::to_string(info));
  char* completed[4] = {};
  int num_completed = a.complete("", 4, completed);
  for (int i = 0; i < num_completed; ++i) {
    out.push_back(completed[i]);
    free(completed[i]);
  }
  const char* queries[] = {"ab", "abc", "a b c", "x"};
  for (const char* q : queries) {
    for (int k = 0; k <= 2; ++k) {
      TeraResult res(q, 0, 1000, 255, nullptr);
      a.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE, k, 0, ZodReporter::null(), 90);
      add_result(&out, res);
    }
    TeraResult suffix(q, 0, 1000, 255, nullptr);
    a.recall(&suffix, TeraEval::SUFFIX, TeraEval::REDUNDANT, 0, 1, 0, ZodReporter::null(), 100);
    add_result(&out, suffix);
    TeraResult inter(q, 0, 1000, 255, nullptr);
    a.interval(&inter, 0, 1);
    add_result(&out, inter);
    TeraResult scan(q, 0, 1000, 255, nullptr);
    a.recall_s(&scan, TeraEval::REDUNDANT, 0, 2, 100, nullptr, nullptr);
    add_result(&out, scan);
  }
  return out;
}

std::vector<std::string> round_trip(const TeraAuto& a) {
  VInt size = a.size();
  zod_fuzz::check(size > 0, "a read index does not save");
  std::vector<char> image((size_t)size);
  zod_fuzz::check(a.collect(image.data(), size) == size, "collect");
  TeraAuto back(nullptr, nullptr);
  zod_fuzz::check(back.read_with_magic(image.data(), image.size()) >= 0, "a saved index does not read back");
  return answers(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    const char* type = nullptr;
    std::unique_ptr<ZodWrap> made(ZodWrap::factory(file, &type));
    TeraAuto* a = dynamic_cast<TeraAuto*>(made.get());
    // A mutated magic may name another saved type, which its own target
    // checks; here it only has to read or refuse alike from every source.
    std::vector<std::string> got = a ? answers(*a)
                                     : std::vector<std::string>{made ? "other" : "refused"};
    if (first && a != nullptr) zod_fuzz::check(round_trip(*a) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
