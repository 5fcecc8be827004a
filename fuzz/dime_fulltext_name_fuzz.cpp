// Fuzz target: document names of the full-text build ("name#offset"). The
// split must describe the input exactly, and whatever the name, a file
// opened through it (directly or through the stream cache) must lie inside
// the document directory: a private directory with a file, a subdirectory,
// a link to a file outside and a link to the subdirectory.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_fulltext_reader.h"

namespace {

struct Tree {
  std::string dir;
  std::string outside;
  Tree() {
    char tmpl[] = "/tmp/ft_name_fuzzXXXXXX";
    outside = mkdtemp(tmpl);
    dir = outside + "/docs";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/s").c_str(), 0700);
    write_file(outside + "/secret", "secret");
    write_file(dir + "/a", std::string("one two") + '\0' + "three");
    write_file(dir + "/s/b", "four");
    (void)!symlink((outside + "/secret").c_str(), (dir + "/l").c_str());
    (void)!symlink((dir + "/s").c_str(), (dir + "/sl").c_str());
  }
  ~Tree() {
    const char* names[] = {"/docs/s/b", "/docs/a", "/docs/l", "/docs/sl", "/secret"};
    for (const char* n : names) unlink((outside + n).c_str());
    rmdir((dir + "/s").c_str());
    rmdir(dir.c_str());
    rmdir(outside.c_str());
  }
  static void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// Whether the open descriptor names a file inside the document directory.
bool inside(int fd) {
  char link[64];
  char target[PATH_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, PATH_MAX);
  if (n < 0) return false;
  target[n] = 0;
  const std::string& dir = tree().dir;
  return strncmp(target, dir.c_str(), dir.size()) == 0 && (target[dir.size()] == '/' || target[dir.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const std::string id(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  size_t name_len = 0;
  Huge offset = -1;
  int rc = dime_fulltext_split_offset(id.c_str(), &name_len, &offset);
  zod_fuzz::check(rc >= -1 && rc <= 1, "split result");
  zod_fuzz::check(name_len <= id.size(), "name longer than the identifier");
  const size_t hash = id.rfind('#');
  zod_fuzz::check(hash == std::string::npos ? name_len == id.size() : name_len == hash, "name ends at the last '#'");
  if (rc == 1) {
    zod_fuzz::check(offset >= 0, "negative offset");
    std::string digits = id.substr(hash + 1);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    zod_fuzz::check(digits == std::to_string(offset), "offset differs from its digits");
  }
  const std::string name = id.substr(0, name_len);
  int fd = dime_fulltext_open_below(tree().dir.c_str(), name.c_str());
  if (fd >= 0) {
    zod_fuzz::check(inside(fd), "opened a file outside the directory");
    close(fd);
  }
  ReadFileCache cache(tree().dir.c_str());
  FILE* f = cache.get_stream(name.c_str());
  if (f != nullptr) zod_fuzz::check(inside(fileno(f)), "cached a file outside the directory");
  return 0;
}
