// Fuzz target of the GEOMETRIC field method, two readers per input:
//  - the saved section as a field stores it (the method's magic, then the
//    features and the "GOROP" options), read as a buffer, a stream and a
//    mapping. The sources must agree; a method read cleanly has positive
//    grid units, scores in every call mode and saves a section that reads
//    back to the same bytes; a refused section leaves the method as it was.
//  - the input as a coordinate text (up to 256 bytes), once as a query in
//    every call mode and once as a stored value: qualities stay in 0..255,
//    and a text that does not read scores 0 either way.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_geo_method.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxText = 256;

const char* const kQueries[] = {"0,0", "-500,20;300,900", "1000000,-1000000", "12,"};
const char* const kStored[] = {"0,0", "150,-20", "2147483647,-2147483648", "77,77", ",5"};

std::vector<std::string> answers(DimeGeoMethod& m) {
  const DimeGeoRecallOptions& o = m.recallOpts;
  zod_fuzz::check(o.unitCord.xPos > 0 && o.unitCord.yPos > 0, "a read grid unit is not positive");
  std::vector<std::string> out{std::to_string(m.geoFeatures), std::to_string(o.unitCord.xPos),
                               std::to_string(o.unitCord.yPos)};
  for (const DimeGeoHit& h : {o.approxHit, o.completeHit, o.detectHit}) {
    out.push_back(std::to_string(h.hitCircle));
    out.push_back(std::to_string(h.halfVal));
  }
  uint64_t lat = 0;
  memcpy(&lat, &o.lattitude, sizeof lat);
  out.push_back(std::to_string(lat));
  for (const char* q : kQueries)
    for (int mode = DastOptions::NOOP; mode < DastOptions::NUM_CALLS; ++mode) {
      TeraQuery* query = m.eval((DastOptions::Call)mode, q, ZodReporter::null());
      for (const char* s : kStored) {
        const int quality = query->compare(s);
        zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
        out.push_back(std::to_string(quality));
      }
      query->unref();
    }
  return out;
}

std::string image_of(const DimeGeoMethod& m) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) == 0, "a read method does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(m.save(&out) == 0, "a read method does not save");
  return std::string(reinterpret_cast<const char*>(image.data()), (size_t)count.get_pos());
}

void round_trip(const DimeGeoMethod& m, const std::vector<std::string>& got) {
  const std::string bytes = image_of(m);
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  memcpy(aligned.data(), bytes.data(), bytes.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)bytes.size());
  DimeGeoMethod back;
  zod_fuzz::check(back.read(&in) == 0, "a saved method does not read back");
  zod_fuzz::check(image_of(back) == bytes, "save, read, save changed the bytes");
  zod_fuzz::check(answers(back) == got, "round trip changed the answers");
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeGeoMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("GEO2")) return std::vector<std::string>{"other"};
    if (m.read(file) < 0) {
      zod_fuzz::check(m.recallOpts.unitCord == DimeCord(100, 100) && m.geoFeatures == 0,
                      "a refused section changed the method");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(m);
    if (first) round_trip(m, got);
    return got;
  });
}

void read_text(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  const char* t = text.c_str();
  DimeBox box;
  DimeCord point;
  const bool query_reads = DimeBox::parse(t, &box, ZodReporter::null()) == 0;
  const bool value_reads = DimeCord::parse(t, DimeCord::QUERY_BASE, &point, ZodReporter::null()) == 0;
  if (query_reads) zod_fuzz::check(box.blCord.xPos <= box.trCord.xPos && box.blCord.yPos <= box.trCord.yPos,
                                   "box corners out of order");
  static DimeGeoMethod* m = [] {
    auto* made = new DimeGeoMethod();
    zod_fuzz::check(made->configure_recall_options("-xunit 3 -yunit 7 -hitcircle_detect 2") == 0, "options");
    return made;
  }();
  for (int mode = DastOptions::NOOP; mode < DastOptions::NUM_CALLS; ++mode) {
    TeraQuery* query = m->eval((DastOptions::Call)mode, t, ZodReporter::null());
    for (const char* s : kStored) {
      const int quality = query->compare(s);
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      if (!query_reads) zod_fuzz::check(quality == 0, "a query that does not read scored");
    }
    query->unref();
    for (const char* q : kQueries) {
      TeraQuery* fixed = m->eval((DastOptions::Call)mode, q, ZodReporter::null());
      const int quality = fixed->compare(t);
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      if (!value_reads) zod_fuzz::check(quality == 0, "a value that does not read scored");
      ZodAttach at;
      const char* shown = fixed->display(t, &at);
      zod_fuzz::check((shown != nullptr) == (value_reads && strcmp(q, "12,") != 0), "display without a point");
      fixed->unref();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  read_text(data, size);
  return 0;
}
