// Shared helpers of the fuzz targets whose input is a saved image or a text
// file: the input is offered to a reader as a caller's buffer, as a stdio
// stream and as a read-only mapping of one in-memory file (memfd), so no
// target touches the disk on its hot path.
//
// A reader must answer a code for any input; an exception that escapes it
// (the file layer's ZodException included) reaches libFuzzer as a finding.
// Reporters are silenced: failure lines of corrupt images are expected.
//
// Test-only; one thread per process.
#ifndef ZANDREL_FUZZ_IMAGE_H
#define ZANDREL_FUZZ_IMAGE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"

namespace zod_fuzz {

// Stops the program with a message: libFuzzer keeps the input as a crasher.
[[noreturn]] inline void fail(const char* what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Silences the default reporter once per process.
inline void quiet() {
  static bool done = false;
  if (!done) {
    ZodReporter::clear_default();
    done = true;
  }
}

// One in-memory file whose contents are replaced by every `set`; its path
// opens like any file (stdio, open, mmap).
class MemFile {
public:
  MemFile() {
    fd = memfd_create("zandrel-fuzz", 0);
    check(fd >= 0, "memfd_create");
    snprintf(pathText, sizeof pathText, "/proc/self/fd/%d", fd);
  }
  ~MemFile() { ::close(fd); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const char* set(const uint8_t* data, size_t size) {
    check(ftruncate(fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd, data + done, size - done, (off_t)done);
      check(n > 0, "pwrite");
      done += (size_t)n;
    }
    return pathText;
  }
  const char* path() const { return pathText; }

private:
  int fd;
  char pathText[64];
};

// The process's one in-memory file.
inline MemFile& mem_file() {
  static MemFile file;
  return file;
}

enum Source { BUFFER, STREAM, MAPPING };

// Calls read(file, source) with the bytes as a buffer, a stream and a
// mapping (a mapping only for a non-empty input, an empty one being refused).
template <class Read>
void each_source(const uint8_t* data, size_t size, Read&& read) {
  const char* path = mem_file().set(data, size);
  if (size > 0) {  // a size of 0 would mean "a NUL-terminated text"
    // A buffer of saved structures must start where a mapping would.
    std::vector<uint64_t> aligned(size / 8 + 1);
    std::memcpy(aligned.data(), data, size);
    ZodFile buffer;
    check(buffer.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)size) == 0, "init_read");
    read(&buffer, BUFFER);
  }
  ZodFile stream;
  check(stream.prep(path, nullptr) == 0, "prep");
  read(&stream, STREAM);
  if (size > 0) {
    ZodFile mapping;
    check(mapping.map(path) == 0, "map");
    read(&mapping, MAPPING);
  }
}

// Reads the input from every source with `read(file, first)`, which answers
// what it found (`first` is true for the first source only, for checks that
// need doing once); every source must find the same.
template <class Read>
void same_from_every_source(const uint8_t* data, size_t size, Read&& read) {
  using Found = decltype(read(static_cast<ZodFile*>(nullptr), true));
  std::optional<Found> expect;
  each_source(data, size, [&](ZodFile* file, Source) {
    Found got = read(file, !expect.has_value());
    if (!expect)
      expect = std::move(got);
    else
      check(got == *expect, "sources disagree");
  });
}

// Saves `obj` into memory, reads the bytes into a fresh T and answers
// `answers` of that copy: a section that read must save and read again.
template <class T, class Answers>
auto round_trip(const T& obj, Answers&& answers) {
  ZodFile count;
  count.scan();
  check(obj.save(&count) >= 0, "a read object does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  check(obj.save(&out) >= 0, "a read object does not save");
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos());
  T back;
  check(back.read(&in) >= 0, "a saved object does not read back");
  return answers(back);
}

// Reads one saved section, its magic code first, from every source into a
// fresh T: "short" when the input holds no code, "other" for another code,
// "refused" when `read` refuses it (a read that throws counts as refusing
// when `throw_refuses`), after which `left_empty(obj)` must hold; otherwise
// `answers(obj)`, checked once against a copy saved and read again.
template <class T, class Answers, class Empty>
void read_section(const uint8_t* data, size_t size, const char* magic, bool throw_refuses, Answers&& answers,
                  Empty&& left_empty) {
  same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    T obj;
    int code = 0;
    try {
      code = file->get_int();
      // A stream that ends early answers 0 where a buffer throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (code != magic_number(magic)) return std::vector<std::string>{"other"};
    VInt rc = -1;
    if (throw_refuses) {
      try {
        rc = obj.read(file);
      } catch (const ZodException&) {
        rc = -1;
      }
    } else {
      rc = obj.read(file);
    }
    if (rc < 0) {
      check(left_empty(obj), "a refused section left data");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(obj);
    if (first) check(round_trip(obj, answers) == got, "round trip changed the answers");
    return got;
  });
}

}  // namespace zod_fuzz

#endif
