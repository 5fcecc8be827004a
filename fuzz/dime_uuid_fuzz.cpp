// Fuzz target of the UUID field method's readers, two kinds of input:
//
// - A saved section as a field stores it (the magic "MUUID", then the
//   section), read as a buffer, a stream and a mapping. The sources must
//   agree; a method read cleanly answers every call mode, shows its values
//   and saves a section that reads back to the same answers. A refused
//   section leaves a method without values.
// - Anything else: lines of UUID texts. A text that reads must write in
//   every form to a text that reads back to the same value; equal, compare
//   and the re-evaluation query must agree with each other.
//
// Seeds come from the library's own writers: build this file alone with
// -DDIME_UUID_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_uuid_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

// Entries and stored values the harness visits, whatever the counts say.
constexpr Large kProbe = 40;
constexpr Large kMaxLines = 200;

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
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          out->push_back(std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString) + ":" +
                         std::to_string(n > 0 ? ids[0] : 0));
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimeUuidMethod& m) {
  std::vector<std::string> out{std::to_string(m.uuidFeatures), std::to_string(m.optionFlags),
                               std::to_string(m.numEntries), std::to_string(m.sortArray != nullptr)};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
  }
  std::vector<std::string> queries{"01234567-89ab-cdef-fedc-ba9876543210", "00000000000000000000000000000000"};
  for (Large pos = 0; pos < m.numEntries && pos < 4; ++pos) {
    char text[Uuid::TEXT_LENGTH + 1];
    if (m.valueArray[pos].write(false, true, text)) queries.push_back(text);
  }
  for (const std::string& q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q.c_str(), (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeUuidMethod>(data, size, "MUUID", true, answers,
                               [](const DimeUuidMethod& m) { return m.valueArray == nullptr && m.numEntries == 0; });
}

void read_texts(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  ZodAttach at;
  for (Large n = 0; n < kMaxLines && from <= all.size(); ++n) {
    size_t end = all.find('\n', from);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(from, end - from);
    from = end + 1;
    Uuid u;
    if (u.init(line.c_str()) < 0) {
      zod_fuzz::check(!Uuid().equal(line.c_str()), "a text that does not read equals");
      continue;
    }
    zod_fuzz::check(u.equal(line.c_str()), "a read text does not equal its value");
    zod_fuzz::check(u.compare(u) == 0, "a value is not equal to itself");
    UuidQuery q(u);
    q.refCount = -1;  // on the stack
    zod_fuzz::check(q.compare(line.c_str()) == 255, "the query does not find its text");
    for (int form = 0; form < 4; ++form) {
      const char* text = u.show(form & 1, form & 2, &at);
      if (u.is_nil()) {
        zod_fuzz::check(text == nullptr, "nil has a text");
        continue;
      }
      zod_fuzz::check(text != nullptr, "a value has no text");
      Uuid back;
      zod_fuzz::check(back.init(text) == 0 && back.equal(u), "a written text does not read back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  int magic = 0;
  if (size >= 4) memcpy(&magic, data, 4);
  if (magic == magic_number("MUUID"))
    read_section(data, size);
  else
    read_texts(data, size);
  return 0;
}

#ifdef DIME_UUID_WRITE_SEEDS
#include <filesystem>
#include <fstream>

#include "kernel/tera/tera_reader.h"

namespace {

class LinesReader : public TeraReader {
public:
  explicit LinesReader(std::vector<std::pair<std::string, Large>> lines) : data(std::move(lines)) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= data.size()) return 0;
    *string = data[pos].first.c_str();
    *info = data[pos].second;
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)data.size(); }

private:
  std::vector<std::pair<std::string, Large>> data;
  size_t pos = 0;
};

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

void section_seed(const std::string& name, const std::vector<std::pair<std::string, Large>>& lines,
                  const char* build, const char* recall) {
  DimeUuidMethod m;
  if (m.configure_build_options(build, nullptr) < 0 || m.configure_recall_options(recall) < 0) abort();
  LinesReader reader(lines);
  if (m.make(&reader, 0, ZodReporter::null(), nullptr) < 0) abort();
  ZodFile count;
  count.scan();
  count.put_int(m.magic());
  m.save(&count);
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  out.put_int(m.magic());
  m.save(&out);
  write_file(name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  const char* a = "01234567-89ab-cdef-fedc-ba9876543210";
  const char* b = "11111111-2222-4333-8444-555555555555";
  const char* c = "ffffffff-ffff-ffff-ffff-fffffffffffe";
  section_seed("section-sorted", {{a, 0}, {c, 1}, {b, 2}, {a, 3}, {c, 7}}, "-sorted", "-capital");
  section_seed("section-plain", {{b, 0}, {a, 2}, {"", 3}, {c, 4}}, "", "-no_sep");
  section_seed("section-empty", {{"", 0}}, "-sorted", "");
  std::vector<std::pair<std::string, Large>> sparse;
  for (Large i = 0; i < 30; ++i) sparse.emplace_back(i % 3 ? a : b, i * 1000 + (i % 4));
  section_seed("section-sparse", sparse, "-sorted", "");
  std::vector<std::pair<std::string, Large>> blocks;
  for (Large i = 0; i < 40; ++i)
    if (i % 8 != 5) blocks.emplace_back(i % 2 ? c : "bad", 500 + i + (i / 8) * 1000);
  section_seed("section-blocks", blocks, "-sorted -skip_invalid", "-capital -no_sep");
  write_file("texts", std::string(a) + "\n0123456789ABCDEFFEDCBA9876543210\n{" + b +
                          "}\n{" + b + "\n00000000-0000-0000-0000-000000000000\n01234567-89ab-0def-0000-000000000005\n"
                          "0123\nxyz\n" + a + "0\n\n");
  return 0;
}
#endif
