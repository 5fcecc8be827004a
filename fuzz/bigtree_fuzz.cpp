// Fuzz target: the saved form of ZodBigTree<long>, read from a buffer, a
// stream and a mapping. Every source must agree on the outcome and on the
// entries kept; the tree must walk strictly ascending; a tree read cleanly
// must save an image that reads back to the same entries.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_file.h"

namespace {

typedef std::vector<std::pair<std::string, long>> Entries;

Entries walk(ZodBigTree<long>* tree) {
  Entries out;
  ZodBigTree<long>::Iter it(tree);
  for (; it.more(); it.next()) out.emplace_back(it.key(), *it.value());
  zod_fuzz::check((int)out.size() == tree->size(), "iterator count differs from size()");
  for (size_t i = 1; i < out.size(); ++i)
    zod_fuzz::check(strcmp(out[i - 1].first.c_str(), out[i].first.c_str()) < 0,
                    "keys not strictly ascending");
  return out;
}

Entries round_trip(const ZodBigTree<long>& tree) {
  ZodFile count;
  count.scan();
  tree.save(&count);
  std::vector<char> image((size_t)count.get_pos() + 1);
  ZodFile out;
  out.init_write(image.data(), count.get_pos());
  tree.save(&out);
  ZodFile in;
  in.init_read(image.data(), count.get_pos());
  ZodBigTree<long> back;
  zod_fuzz::check(back.read(&in) == 0, "a saved tree does not read back");
  zod_fuzz::check(in.is_fully_read(), "a saved tree leaves bytes over");
  return walk(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  bool first = true;
  bool first_ok = false;
  Entries first_entries;
  zod_fuzz::each_source(data, size, [&](ZodFile* file, zod_fuzz::Source) {
    ZodBigTree<long> tree;
    bool ok = tree.read(file) == 0;
    Entries entries = walk(&tree);
    if (first) {
      first = false;
      first_ok = ok;
      first_entries = entries;
      if (ok) zod_fuzz::check(round_trip(tree) == entries, "round trip changed the entries");
      return;
    }
    zod_fuzz::check(ok == first_ok, "sources disagree on the outcome");
    zod_fuzz::check(entries == first_entries, "sources disagree on the entries");
  });
  return 0;
}
