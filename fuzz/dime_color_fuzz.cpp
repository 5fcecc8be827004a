// Fuzz target of the COLOR field method's saved section: the magic "COLOR",
// then the section (features, colour space, the "CTRE1" colour tree, the
// dictionary automaton, the "COROP" options), read as a buffer, a stream
// and a mapping. The sources must agree; a method read cleanly answers
// every call mode, shows records and items, and saves a section that reads
// back to the same answers. A refused section leaves a method without a
// tree. Other inputs are ignored.
//
// Seeds come from the library's own writers: build this file alone with
// -DDIME_COLOR_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_color_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"

namespace {

// Records and colour indexes the harness visits, whatever the counts say.
constexpr Large kProbe = 40;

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

std::vector<std::string> answers(DimeColorMethod& m) {
  std::vector<std::string> out{std::to_string(m.colorFeatures), std::to_string(m.internalCS),
                               std::to_string(m.get_num_items())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    Large* items = nullptr;
    out.push_back(std::to_string(m.get_items(id, &items, &at)));
    const char* item = m.get_item(id, &at);
    out.push_back(item ? item : "<null>");
  }
  std::vector<std::string> queries{"#808080", "^120,50,50", "red", "no colour"};
  for (Large k = 0; k < 3; ++k) {
    const char* item = m.get_item(k, &at);
    if (item != nullptr && item[0] == '#') queries.push_back(item);
  }
  for (const std::string& q : queries) {
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q.c_str(), (DastOptions::Call)mode, ZodReporter::null()));
    TeraQuery* tq = m.eval(DastOptions::APPROX, q.c_str(), ZodReporter::null());
    out.push_back(std::to_string(tq->compare("#808080")));
    tq->unref();
  }
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeColorMethod>(data, size, "COLOR", true, answers,
                               [](const DimeColorMethod& m) { return m.colTree.infoHandle == nullptr && m.colorDict == nullptr; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  int magic = 0;
  if (size >= 4) memcpy(&magic, data, 4);
  if (magic == magic_number("COLOR")) read_section(data, size);
  return 0;
}

#ifdef DIME_COLOR_WRITE_SEEDS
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
                  const std::string& build, const char* recall) {
  DimeColorMethod m;
  if (m.configure_build_options(build.c_str(), nullptr) < 0 || m.configure_recall_options(recall) < 0) abort();
  LinesReader reader(lines);
  if (m.make(&reader, 0, ZodReporter::null(), nullptr) == -1) abort();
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
  const std::string dict = std::filesystem::temp_directory_path() / "dime_color_seed.dict";
  write_file(dict, "#ff0000\tred\n#00ff00\tgreen|lime\n^240,100,100\tcone\n");
  section_seed("section-rgb", {{"#102030", 1}, {"#102030", 2}, {"#102040", 4}, {"#ffffff", 9}}, "-internal_cs 1",
               "-min_value 100");
  section_seed("section-hsv", {{"^0,100,100", 1}, {"#00ffff", 2}, {"bad", 3}, {"^180,50,50", 3}}, "", "");
  section_seed("section-dict", {{"red", 1}, {"lime", 2}, {"#0000ff", 3}}, "-filename " + dict, "-lum_weight 0");
  section_seed("section-secondary", {{"#102030", 1}}, "-secondary", "");
  section_seed("section-empty", {{"", 1}}, "-internal_cs 1", "");
  std::vector<std::pair<std::string, Large>> many;
  for (Large i = 0; i < 300; ++i) {
    char t[16];
    snprintf(t, sizeof t, "#%02x%02x%02x", (i * 37) & 255, (i * 11) & 255, (i * 5) & 255);
    many.emplace_back(t, 1 + i * 2);
  }
  section_seed("section-many", many, "", "-half_approx 60");
  std::filesystem::remove(dict);
  return 0;
}
#endif
