// Fuzz target: the saved form of ZodIdMap ("IDMAP"), read from the input as
// a buffer, a stream and a mapping. The sources must agree on the outcome
// and on every look-up; a map read cleanly must answer every key and index
// inside its arrays (ASan watches them) and save an image that reads back
// to the same answers.
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr Large kProbe = 256;

void add_list(std::vector<VInt>* out, Large n, const Large* values) {
  out->push_back(n);
  zod_fuzz::check(n == 0 || values != nullptr, "ids without an array");
  for (Large i = 0; i < n && i < kProbe; ++i) out->push_back(values[i]);
  if (n > kProbe) out->push_back(values[n - 1]);
}

std::vector<VInt> answers(const ZodIdMap& map) {
  std::vector<VInt> out{map.numKeys, map.arraySize, map.maxValue, map.totalValues};
  auto key_probe = [&](Large key) {
    const Large* values = nullptr;
    Large n = map.get_array(key, &values);
    add_list(&out, n, values);
    IdList list = map.get(key);
    zod_fuzz::check(list.length == n && list.values == values, "get and get_array disagree");
    out.push_back(map.get_first(key));
  };
  for (Large key = 0; key < map.numKeys && key < kProbe; ++key) key_probe(key);
  if (map.numKeys > kProbe) key_probe(map.numKeys - 1);
  key_probe(map.numKeys);
  key_probe(0xFFFFFFFFu);
  for (Large index = 0; index <= map.arraySize && index < kProbe; ++index) {
    Large key = 0;
    const Large* values = nullptr;
    VInt n = map.get_by_index(index, &key, &values);
    out.push_back(n);
    if (n >= 0) {
      out.push_back(key);
      add_list(&out, (Large)n, values);
    }
    out.push_back(map.get_key(index));
  }
  Large ids[] = {0, 1, map.maxValue, map.maxValue + 1u, 0xFFFFFFFFu};
  for (Large id : ids) out.push_back(map.get_index(id));
  // Many ids at once answer as one by one: the first ids ascending, then
  // the probes above in their order.
  std::vector<Large> batch;
  for (Large id = 0; id < kProbe; ++id) batch.push_back(id);
  batch.insert(batch.end(), std::begin(ids), std::end(ids));
  std::vector<Large> keys(batch.size());
  map.get_indexes(batch.data(), (VInt)batch.size(), keys.data());
  for (size_t i = 0; i < batch.size(); ++i)
    zod_fuzz::check(keys[i] == map.get_index(batch[i]), "get_indexes and get_index disagree");
  return out;
}

std::vector<VInt> round_trip(const ZodIdMap& map) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(map.save(&count) == 0, "a read map does not save");
  std::vector<char> image((size_t)count.get_pos() + 8);
  ZodFile out;
  out.init_write(image.data(), count.get_pos());
  map.save(&out);
  ZodFile in;
  in.init_read(image.data(), count.get_pos());
  ZodIdMap back;
  zod_fuzz::check(back.read(&in) == 0, "a saved map does not read back");
  zod_fuzz::check(in.is_fully_read(), "a saved map leaves bytes over");
  return answers(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    ZodIdMap map;
    int rc = map.read(file);
    std::vector<VInt> got = answers(map);
    got.push_back(rc);
    got.push_back(map.reverseInfo != nullptr);
    if (first && rc == 0) {
      std::vector<VInt> again = round_trip(map);
      again.push_back(rc);
      again.push_back(map.reverseInfo != nullptr);
      zod_fuzz::check(again == got, "round trip changed the answers");
    }
    return got;
  });
  return 0;
}
