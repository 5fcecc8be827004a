// Fuzz target: saved object files (version magic, then the object's image),
// re-created through the factory registry and loaded into a string trie
// ("ATRIE"; other registered classes may take an image too) from a buffer,
// a stream and a mapping, by every loader: factory over an open file,
// factory by file name, load in the stream and mapping modes, and
// read_with_magic. The loaders must agree on success and on the pairs; a
// trie loaded cleanly must find each of its keys, answer scans of its own
// keys, and save an image that loads back to the same pairs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_trie.h"
#include "kernel/zod/zod_wrap.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs pairs_of(const ZodStringTrie& trie) {
  Pairs out;
  ZodAttach at;
  trie.save(
      [](const char* key, const char* value, void* arg) {
        static_cast<Pairs*>(arg)->emplace_back(key, value ? value : "");
        return 0;
      },
      trie.rootNode, nullptr, &at, &out);
  return out;
}

void exercise(const ZodStringTrie& trie, const Pairs& pairs) {
  zod_fuzz::check(trie.numKeys >= pairs.size(), "fewer keys than pairs");
  std::string text;
  int non_empty = 0;
  for (const auto& [key, value] : pairs) {
    non_empty += !key.empty();
    const char* found = trie.search(key.c_str());
    zod_fuzz::check(found && value == found, "a loaded key is not found with its value");
    text += key;
    text += ' ';
  }
  ZodAttach at;
  int num_matches = 0;
  trie.localize(text.c_str(), &at, nullptr, nullptr, &num_matches);
  zod_fuzz::check(num_matches >= non_empty, "a scan of the keys misses one");
  int query = 0;
  if (!pairs.empty()) trie.sequence(pairs[0].first.c_str(), 1, &at, &query);
}

Pairs round_trip(const ZodStringTrie& trie) {
  VInt size = trie.size();
  zod_fuzz::check(size > 0, "a loaded trie does not measure");
  std::vector<char> image((size_t)size);
  zod_fuzz::check(trie.collect(image.data(), size) == size, "collect of a loaded trie");
  ZodStringTrie back;
  zod_fuzz::check(back.read_with_magic(image.data(), image.size()) >= 0, "a saved trie does not load");
  return pairs_of(back);
}

// One loader's outcome: null pairs when it failed.
struct Outcome {
  bool ok;
  Pairs pairs;
};

Outcome from_trie(const ZodStringTrie& trie, VInt rc) {
  if (rc < 0) return {false, {}};
  return {true, pairs_of(trie)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const char* trie_type = typeid(ZodStringTrie*).name();
  std::vector<Outcome> whole;  // loaders that insist on the whole file

  ZodStringTrie copied;
  whole.push_back(from_trie(copied, copied.read_with_magic(reinterpret_cast<const char*>(data), size)));

  const char* path = zod_fuzz::mem_file().set(data, size);
  for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP, ZodWrap::FROM_TOUCHED_MAP}) {
    ZodStringTrie loaded;
    whole.push_back(from_trie(loaded, loaded.load(path, mode, nullptr)));
  }
  {
    std::unique_ptr<ZodWrap> made(ZodWrap::factory(path, trie_type));
    auto* trie = dynamic_cast<ZodStringTrie*>(made.get());
    zod_fuzz::check(!made || trie, "factory by name made another class");
    whole.push_back(trie ? from_trie(*trie, 0) : Outcome{false, {}});
  }
  for (const Outcome& o : whole) {
    zod_fuzz::check(o.ok == whole[0].ok, "loaders disagree on the outcome");
    zod_fuzz::check(o.pairs == whole[0].pairs, "loaders disagree on the pairs");
  }
  if (whole[0].ok) {
    exercise(copied, whole[0].pairs);
    zod_fuzz::check(round_trip(copied) == whole[0].pairs, "round trip changed the pairs");
  }

  // The factory over an open file may leave bytes over: it must agree with
  // the whole-file loaders whenever they succeed.
  zod_fuzz::each_source(data, size, [&](ZodFile* file, zod_fuzz::Source) {
    const char* type_name = nullptr;
    std::unique_ptr<ZodWrap> made(ZodWrap::factory(file, &type_name));
    if (!made) {
      zod_fuzz::check(!whole[0].ok, "factory refused what the loaders took");
      return;
    }
    zod_fuzz::check(type_name != nullptr, "factory type name");
    // The library registers more classes than the trie (edit dictionaries,
    // indexes, automata): an image of one of them is no trie to any loader.
    if (strcmp(type_name, trie_type) != 0) {
      zod_fuzz::check(!whole[0].ok, "another class took a trie image");
      return;
    }
    auto* trie = dynamic_cast<ZodStringTrie*>(made.get());
    zod_fuzz::check(trie != nullptr, "factory made another class");
    Pairs pairs = pairs_of(*trie);
    exercise(*trie, pairs);
    if (whole[0].ok) zod_fuzz::check(pairs == whole[0].pairs, "factory and loaders disagree");
  });
  return 0;
}
