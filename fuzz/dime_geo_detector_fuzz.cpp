// Fuzz target of the geometric detector. An input beginning with 'L' is a
// locations file (the rest of the input): a detector is built from it and
// must answer queries with hypotheses whose texts hold a coordinate part,
// and save a section that reads back to the same bytes and answers. Any
// other input is a saved section as a base stores it (the detector's magic,
// then "GEODE" data), read as a buffer, a stream and a mapping: the sources
// must agree, a refused section leaves a detector that still answers, and a
// read one saves the same bytes again. Every input also goes as a query
// text (up to 256 bytes) to a small built detector.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_geo_detector.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxQuery = 256;

const char* const kQueries[] = {"meet in Berlin at 12,34", "Berlni -5,+7", "Paris", "", "a|b\tc"};

std::vector<std::string> answers_for(DimeGeoDetector& d, const char* query) {
  std::vector<std::string> out;
  TeraScanGraph* g = d.lookup(query, DastOptions::DETECT, ZodReporter::null());
  zod_fuzz::check(g != nullptr, "a lookup failed");
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      zod_fuzz::check(e->get_target() > i && e->get_target() < g->get_num_nodes(), "edge out of the graph");
      for (TeraCandGroup* grp = e->get_result()->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          const std::string text = TeraCand::shown(c->repString);
          out.push_back(std::to_string(i) + ">" + std::to_string(e->get_target()) + ":" +
                        std::to_string(grp->candValue) + ":" + text);
        }
    }
  g->unref();
  return out;
}

std::vector<std::string> answers(DimeGeoDetector& d) {
  std::vector<std::string> out{std::to_string(d.minValue), std::to_string(d.maxDist), std::to_string(d.numCands),
                               std::to_string(d.translSources.numEntry)};
  for (const char* q : kQueries)
    for (const std::string& a : answers_for(d, q)) out.push_back(a);
  return out;
}

std::string image_of(const DimeGeoDetector& d) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(d.save(&count) == 0, "a detector does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(d.save(&out) == 0, "a detector does not save");
  return std::string(reinterpret_cast<const char*>(image.data()), (size_t)count.get_pos());
}

void round_trip(const DimeGeoDetector& d, const std::vector<std::string>& got) {
  const std::string bytes = image_of(d);
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  memcpy(aligned.data(), bytes.data(), bytes.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)bytes.size());
  DimeGeoDetector back(nullptr, nullptr);
  zod_fuzz::check(back.read(&in) == 0, "a saved detector does not read back");
  zod_fuzz::check(image_of(back) == bytes, "save, read, save changed the bytes");
  zod_fuzz::check(answers(back) == got, "round trip changed the answers");
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeGeoDetector d(nullptr, nullptr);
    int magic = 0;
    try {
      magic = file->get_int();
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("GEODE")) return std::vector<std::string>{"other"};
    if (d.read(file) < 0) {
      zod_fuzz::check(d.translSources.numEntry == 0 && d.translStrings.numEntry == 0,
                      "a refused section left tables");
      answers(d);
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(d);
    if (first) round_trip(d, got);
    return got;
  });
}

void build_locations(const uint8_t* data, size_t size) {
  const char* path = zod_fuzz::mem_file().set(data, size);
  DimeGeoDetector d(nullptr, path);
  zod_fuzz::check(d.make(nullptr, 0, ZodReporter::null(), nullptr) == 0, "a locations file did not build");
  zod_fuzz::check(d.translSources.numEntry == d.translStrings.numEntry, "tables out of step");
  std::vector<std::string> got = answers(d);
  round_trip(d, got);
}

DimeGeoDetector& query_detector() {
  static DimeGeoDetector* d = [] {
    static const char kPlaces[] = "Berlin|BERLIN\t13,52\nParis\t+2,+48|2,49\nNew York\t-74,40\n";
    const char* path = zod_fuzz::mem_file().set(reinterpret_cast<const uint8_t*>(kPlaces), sizeof kPlaces - 1);
    auto* made = new DimeGeoDetector(nullptr, path);
    zod_fuzz::check(made->make(nullptr, 0, ZodReporter::null(), nullptr) == 0, "build");
    return made;
  }();
  return *d;
}

void read_query(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxQuery ? size : kMaxQuery);
  for (const std::string& a : answers_for(query_detector(), text.c_str()))
    zod_fuzz::check(a.find('|') != std::string::npos, "a hypothesis without its coordinate part");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  query_detector();
  if (size > 0 && data[0] == 'L')
    build_locations(data + 1, size - 1);
  else
    read_section(data, size);
  read_query(data, size);
  return 0;
}
