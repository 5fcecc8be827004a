// Fuzz target: the saved full-text index block, read from the input as a
// buffer, a stream and a mapping. The sources must agree; an index read
// cleanly must resolve every hit to a document below N, list the words of
// every document, answer its stored texts, and save bytes that read back to
// the same bytes. A refused block leaves an index that only cleans.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_fulltext.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

std::string saved(const DimeFulltext& ft) {
  ZodFile counter;
  counter.scan();
  if (ft.save(&counter) < 0) return "<save failed>";
  Huge size = counter.get_pos();
  std::vector<uint64_t> buf((size_t)size / 8 + 1);
  ZodFile writer;
  writer.init_write(reinterpret_cast<char*>(buf.data()), size);
  ft.save(&writer);
  return std::string(reinterpret_cast<const char*>(buf.data()), (size_t)size);
}

std::vector<std::string> answers(DimeFulltext& ft) {
  std::vector<std::string> out{std::to_string(ft.numBuckets), std::to_string(ft.lengthMappingLen),
                               std::to_string(ft.fulltextFeatures)};
  const ZodIdMap* words = ft.singleIndex.get_info_handle();
  for (Large k = 0; words && k < words->numKeys; ++k) {
    const Large* infos = nullptr;
    Large n = words->get_array(k, &infos);
    for (Large i = 0; i < n; ++i) {
      const Large* hits = nullptr;
      int b = 0;
      Large nh = ft.sub_resolve(infos[i], &hits, &b);
      for (Large h = 0; h < nh; ++h) {
        if (hits[h] == 0) continue;
        Large doc = ft.get_ft_bits((Large)b)->document(hits[h]);
        zod_fuzz::check(doc < ft.lengthMappingLen, "hit beyond the documents");
        out.push_back(std::to_string(k) + ":" + std::to_string(doc));
      }
    }
  }
  ZodAttach at;
  for (Large d = 0; d < ft.lengthMappingLen && d < 64; ++d) {
    const Large* items = nullptr;
    out.push_back(std::to_string(ft.get_items(d, &items)));
    const char* id = ft.get_id_string(d, &at);
    const char* text = id ? ft.get_plain_text(id, &at) : nullptr;
    out.push_back(text ? text : "<none>");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [](ZodFile* file, bool) {
    std::vector<std::string> found;
    DimeFulltext ft;
    VInt rc = -1;
    try {
      rc = ft.read(file);
    } catch (const ZodException&) {
      rc = -1;
    }
    found.push_back(rc < 0 ? "refused" : "read");
    if (rc < 0) {
      ft.clean();
      return found;
    }
    std::vector<std::string> got = answers(ft);
    found.insert(found.end(), got.begin(), got.end());
    const std::string bytes = saved(ft);
    std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
    memcpy(aligned.data(), bytes.data(), bytes.size());
    ZodFile again;
    zod_fuzz::check(again.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)bytes.size()) == 0,
                    "init_read");
    DimeFulltext back;
    zod_fuzz::check(back.read(&again) >= 0, "saved index does not read back");
    zod_fuzz::check(saved(back) == bytes, "saved index does not save the same bytes");
    return found;
  });
  return 0;
}
