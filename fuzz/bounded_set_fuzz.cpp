// Fuzz target: the spill files of a bounded set, merged by its reader with
// the set's in-memory tree. The first byte gives the number of files (1 to
// 4); the rest is cut into their contents at the bytes ff fe fd fc. The
// merge must end, hand out every key once in a stable order, and give the
// same keys and counts when read a second time.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bounded_set.h"

namespace {

const char kCut[] = "\xff\xfe\xfd\xfc";

// A private directory for the spill files, removed at exit.
const std::string& prefix() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/dev/shm/zandrel-bset-XXXXXX";
    char fallback[] = "/tmp/zandrel-bset-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) made = mkdtemp(fallback);
    zod_fuzz::check(made != nullptr, "mkdtemp");
    dir = std::string(made) + "/set";
    static std::string to_remove = made;
    atexit([] {
      for (int n = 0; n < 4; ++n) {
        ZodAttach at;
        unlink(ZodBoundedSet::spill_name(dir.c_str(), n, &at));
      }
      rmdir(to_remove.c_str());
    });
  }
  return dir;
}

typedef std::vector<std::pair<std::string, VInt>> Merged;

Merged merge(int num_files, ZodBigTree<unsigned long>* tree, size_t max_keys) {
  Merged out;
  BoundedSetReader reader(prefix().c_str(), num_files, tree);
  const char* key = nullptr;
  VInt count = 0;
  while (reader.read_line(&key, &count) != 0) {
    zod_fuzz::check(key != nullptr, "a key without text");
    out.emplace_back(key, count);
    zod_fuzz::check(out.size() <= max_keys, "more keys than the sources hold");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  int num_files = 1 + data[0] % 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t lines = 0;
  for (int n = 0; n < num_files; ++n) {
    size_t cut = rest.find(kCut, 0, 4);
    std::string part = rest.substr(0, cut);
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 4);
    for (char c : part) lines += c == '\n' || c == '\r';
    lines += 1;
    ZodAttach at;
    FILE* f = fopen(ZodBoundedSet::spill_name(prefix().c_str(), n, &at), "wb");
    zod_fuzz::check(f != nullptr, "spill file");
    zod_fuzz::check(fwrite(part.data(), 1, part.size(), f) == part.size(), "fwrite");
    fclose(f);
  }
  ZodBigTree<unsigned long> tree;
  *tree.insert("") += 1;
  *tree.insert("m") = 2;
  *tree.insert("zz") = 3;
  size_t max_keys = lines + (size_t)tree.size();
  Merged first = merge(num_files, &tree, max_keys);
  Merged again = merge(num_files, &tree, max_keys);
  zod_fuzz::check(first == again, "a second merge differs");
  return 0;
}
