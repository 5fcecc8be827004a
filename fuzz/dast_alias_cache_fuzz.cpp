// Fuzz target: the alias cache file of a script-defined generator. The input
// is the whole file. Reading must end without a crash; every cached value
// must answer its aliases; writing what was read into a fresh cache file and
// reading that gives the same cache; and opening the input for appending
// (which cuts an unfinished last line) leaves what it reads unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"

namespace {

// A private directory for the cache files, removed at exit.
const std::string& dir() {
  static std::string made_dir;
  if (made_dir.empty()) {
    char tmpl[] = "/dev/shm/zandrel-acache-XXXXXX";
    char fallback[] = "/tmp/zandrel-acache-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) made = mkdtemp(fallback);
    zod_fuzz::check(made != nullptr, "mkdtemp");
    made_dir = made;
    atexit([] {
      unlink((made_dir + "/in.alias.cache").c_str());
      unlink((made_dir + "/out.alias.cache").c_str());
      rmdir(made_dir.c_str());
    });
  }
  return made_dir;
}

typedef std::vector<std::pair<std::string, int>> Aliases;
typedef std::map<std::string, Aliases> Cached;

// Every value of the cache with its aliases in the order a lookup adds them.
Cached contents(DastAliasGenCache* cache) {
  std::vector<std::string> keys;
  cache->cacheTree->const_action([&](const char* key, AliasCacheResult* const* value) -> long {
    if (*value) keys.push_back(key);
    return 0;
  });
  Cached out;
  for (const std::string& key : keys) {
    DastAliasResult result;
    zod_fuzz::check(cache->lookup(key.c_str(), &result) == 0, "a cached value does not answer");
    zod_fuzz::check(result.get_num_aliases() <= (DastAliasGenCache::kMaxFields - 1) / 2,
                    "more aliases than a line holds");
    Aliases aliases;
    for (const GeneratedAlias* a = result.get_aliases(); a; a = a->next) {
      zod_fuzz::check(a->aliasString != nullptr && a->aliasPenalty >= 0, "a bad cached alias");
      aliases.insert(aliases.begin(), {a->aliasString, a->aliasPenalty});
    }
    out[key] = aliases;
  }
  return out;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  zod_fuzz::check(f != nullptr, "cache file");
  zod_fuzz::check(fwrite(data, 1, size, f) == size, "fwrite");
  fclose(f);
}

Cached read_file(const std::string& path) {
  ZodAttach owner;
  DastAliasGenCache cache;
  cache.read(path.c_str(), &owner);
  return contents(&cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const std::string in = dir() + "/in.alias.cache";
  const std::string out = dir() + "/out.alias.cache";
  write_file(in, data, size);
  Cached first = read_file(in);

  // The empty value is the tree's own key, never a cached value.
  zod_fuzz::check(first.count("") == 0, "the empty value is cached");
  const Cached& written = first;
  unlink(out.c_str());
  {
    DastAliasGenCache cache;
    zod_fuzz::check(cache.open_cache_file(out.c_str()) == 0, "open_cache_file");
    for (const auto& [value, aliases] : written) {
      DastAliasResult result;
      // Added in reverse, so the list (newest first) is in the read order.
      for (auto it = aliases.rbegin(); it != aliases.rend(); ++it)
        result.add_alias(it->first.c_str(), it->second);
      zod_fuzz::check(cache.add(value.c_str(), &result) == 1, "add");
    }
    zod_fuzz::check(cache.flush() == 0, "flush");
  }
  zod_fuzz::check(read_file(out) == written, "a written cache reads back otherwise");

  {
    DastAliasGenCache cache;
    cache.open_cache_file(in.c_str());
  }
  zod_fuzz::check(read_file(in) == first, "opening for appending changed what is read");
  return 0;
}
