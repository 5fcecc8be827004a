// ZodFile: byte layouts, the three writers, the three readers, failures,
// mapping, text lines and the memory report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_md5.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::slurp;
using zod_test::spit;
using zod_test::temp_path;
using zod_test::TempDir;

std::string md5_hex(const std::string& bytes) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, bytes.data(), bytes.size());
  unsigned char sum[16];
  MD5_Final(sum, &ctx);
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// Keeps plain lines and events apart: the tests count each on its own.
class CollectReporter : public ZodReporter {
public:
  std::vector<std::string> lines;
  std::vector<std::string> events;
  int report_func(const char* text) override {
    lines.push_back(text);
    return 0;
  }
  int event_func(const char* text, const char*) override {
    events.push_back(text);
    return 0;
  }
};

// Makes a collector the default reporter for one scope.
struct DefaultCollector {
  CollectReporter rep;
  zod_test::ScopedDefault installed{&rep};
};

using Puts = std::function<void(ZodFile&)>;

std::string write_file(const Puts& puts, const std::string& path, ZodReporter* rep = nullptr) {
  ZodFile f;
  EXPECT_EQ(f.build(path.c_str(), rep), 0);
  puts(f);
  f.close();
  return slurp(path);
}

std::string write_buffer(const Puts& puts, size_t max) {
  std::vector<char> buffer(max);
  ZodFile f;
  EXPECT_EQ(f.init_write(buffer.data(), max), 0);
  puts(f);
  return std::string(buffer.data(), f.get_pos());
}

Huge count(const Puts& puts) {
  ZodFile f;
  f.scan();
  puts(f);
  return f.get_pos();
}

enum Mode { STREAMED, MAPPED, IN_MEMORY };
const Mode kModes[] = {STREAMED, MAPPED, IN_MEMORY};
const char* mode_name(Mode m) { return m == STREAMED ? "stream" : m == MAPPED ? "map" : "buffer"; }

// Opens `f` on the file at `path` (whose bytes are `bytes`, kept alive by the caller).
int open_reader(ZodFile& f, Mode mode, const std::string& path, const std::string& bytes) {
  switch (mode) {
    case STREAMED: return f.prep(path.c_str(), nullptr);
    case MAPPED: return f.map(path.c_str());
    default: return f.init_read(bytes.data(), bytes.size());
  }
}

std::string hex_bytes(const std::string& s) {
  std::string out;
  char two[4];
  for (unsigned char c : s) {
    snprintf(two, sizeof(two), "%02x ", c);
    out += two;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts and the three writers

TEST(ZodFileLayout, TwentyFourBytes) {
  Puts puts = [](ZodFile& f) {
    f.put_char('x');
    f.put_int(0x01020304);
    f.put_char('y');
    f.put_double(1.5);
  };
  std::string expect("x\0\0\0", 4);
  int v = 0x01020304;
  expect.append(reinterpret_cast<const char*>(&v), 4);
  expect.append("y\0\0\0\0\0\0\0", 8);
  double d = 1.5;
  expect.append(reinterpret_cast<const char*>(&d), 8);
  ASSERT_EQ(expect.size(), 24u);
  std::string path = temp_path("layout24");
  EXPECT_EQ(hex_bytes(write_file(puts, path)), hex_bytes(expect));
  EXPECT_EQ(hex_bytes(write_buffer(puts, 24)), hex_bytes(expect));
  EXPECT_EQ(count(puts), 24);
  unlink(path.c_str());
}

TEST(ZodFileLayout, NineteenBytes) {
  Puts puts = [](ZodFile& f) {
    f.put_int(ZodFile::get_version_magic());
    f.put_magic("TIDX");
    f.put_int(3);
    f.put_string("ab");
  };
  std::string expect("\x5a\x00\x08\xff", 4);
  int code = magic_number("TIDX");
  expect.append(reinterpret_cast<const char*>(&code), 4);
  expect.append("\x03\0\0\0\x03\0\0\0ab\0", 11);
  std::string path = temp_path("layout19");
  EXPECT_EQ(hex_bytes(write_file(puts, path)), hex_bytes(expect));
  EXPECT_EQ(hex_bytes(write_buffer(puts, 19)), hex_bytes(expect));
  EXPECT_EQ(count(puts), 19);
  unlink(path.c_str());
}

TEST(ZodFileLayout, VersionMagicBytes) {
  ZodFile::VersionMagic v;
  Large version = ZodFile::get_version_magic();
  memcpy(&v.magic, &version, sizeof v.magic);
  const Token file_order[4] = {0x5a, 0x00, 0x08, 0xff};
  EXPECT_EQ(memcmp(v.parts, file_order, 4), 0);
  EXPECT_EQ(sizeof(ZodFile::VersionMagic), 4u);
  Puts puts = [](ZodFile& f) { f.put_int(ZodFile::get_version_magic()); };
  EXPECT_EQ(write_buffer(puts, 4), std::string(reinterpret_cast<const char*>(file_order), 4));
}

TEST(ZodFileLayout, NullAndEmptyTexts) {
  Puts puts = [](ZodFile& f) {
    f.put_string(nullptr);
    f.put_string("");
  };
  std::string expect("\0\0\0\0\x01\0\0\0\0", 9);
  std::string path = temp_path("texts");
  std::string bytes = write_file(puts, path);
  EXPECT_EQ(hex_bytes(bytes), hex_bytes(expect));
  EXPECT_EQ(count(puts), 9);
  for (Mode mode : kModes) {
    ZodFile f;
    ZodAttach at;
    ASSERT_EQ(open_reader(f, mode, path, bytes), 0) << mode_name(mode);
    EXPECT_EQ(f.get_string(&at), nullptr);
    char* empty = f.get_string(&at);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_TRUE(f.is_fully_read()) << mode_name(mode);
  }
  unlink(path.c_str());
}

// One value of the random model test.
struct Item {
  int kind;
  int64_t num;
  double real;
  std::string text;
  bool null_text;
};

enum { K_BOOL, K_CHAR, K_SMALL, K_INT, K_LARGE, K_FLOAT, K_HUGE, K_MASK, K_DOUBLE, K_VINT,
       K_STRING, K_MAGIC, K_RAW1, K_RAW2, K_RAW4, K_RAW8, K_ARR, K_COUNT };

std::vector<Item> random_items(std::mt19937_64& rng, int n) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) {
    Item it{(int)(rng() % K_COUNT), (int64_t)rng(), (double)(int64_t)rng() / 7.0, "", false};
    if (it.kind == K_FLOAT) it.real = (float)it.real;
    if (it.kind == K_STRING || it.kind >= K_RAW1) {
      it.text.resize(rng() % 20);
      for (char& c : it.text) c = (char)('a' + rng() % 26);
      it.null_text = it.kind == K_STRING && rng() % 5 == 0;
    }
    if (it.kind == K_ARR) it.text.resize(it.text.size() / 4 * 4);
    items.push_back(it);
  }
  return items;
}

void put_item(ZodFile& f, const Item& it) {
  static const int raw_align[] = {1, 2, 4, 8};
  switch (it.kind) {
    case K_BOOL: f.put_bool(it.num & 1); break;
    case K_CHAR: f.put_char((char)it.num); break;
    case K_SMALL: f.put_small((Small)it.num); break;
    case K_INT: f.put_int((int)it.num); break;
    case K_LARGE: f.put_int((Large)it.num); break;
    case K_FLOAT: f.put_float((float)it.real); break;
    case K_HUGE: f.put_huge((Huge)it.num); break;
    case K_MASK: f.put_mask((Mask)it.num); break;
    case K_DOUBLE: f.put_double(it.real); break;
    case K_VINT: f.put_vint((VInt)it.num); break;
    case K_STRING: f.put_string(it.null_text ? nullptr : it.text.c_str()); break;
    case K_MAGIC: f.put_magic("TREER"); break;
    case K_ARR: {
      f.put_int((int)(it.text.size() / 4));
      f.put_arr((VInt)(it.text.size() / 4), reinterpret_cast<const int*>(it.text.data()));
      break;
    }
    default:
      f.put_int((int)it.text.size());
      f.write(it.text.size(), it.text.data(), raw_align[it.kind - K_RAW1]);
  }
}

// Reads one item back and checks it; pointers of a mapped read lie inside the data.
void check_item(ZodFile& f, const Item& it, ZodAttach* at, Mode mode) {
  static const int raw_align[] = {1, 2, 4, 8};
  auto inside = [&](const char* p, size_t len) {
    if (mode == STREAMED || !p) return;
    EXPECT_GE(p, f.get_address());
    EXPECT_LE(p + len, f.get_address() + f.get_size());
  };
  switch (it.kind) {
    case K_BOOL: EXPECT_EQ(f.get_bool(), (bool)(it.num & 1)); break;
    case K_CHAR: EXPECT_EQ(f.get_char(), (char)it.num); break;
    case K_SMALL: EXPECT_EQ(f.get_small(), (Small)it.num); break;
    case K_INT: EXPECT_EQ(f.get_int(), (int)it.num); break;
    case K_LARGE: EXPECT_EQ(f.get_large(), (Large)it.num); break;
    case K_FLOAT: EXPECT_EQ(f.get_float(), (float)it.real); break;
    case K_HUGE: EXPECT_EQ(f.get_huge(), (Huge)it.num); break;
    case K_MASK: EXPECT_EQ(f.get_mask(), (Mask)it.num); break;
    case K_DOUBLE: EXPECT_EQ(f.get_double(), it.real); break;
    case K_VINT: EXPECT_EQ(f.get_vint(), (VInt)it.num); break;
    case K_STRING: {
      char* s = f.get_string(at);
      if (it.null_text) {
        EXPECT_EQ(s, nullptr);
      } else {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), it.text);
        inside(s, it.text.size() + 1);
      }
      break;
    }
    case K_MAGIC: EXPECT_EQ(f.get_magic("TREER"), 0); break;
    case K_ARR: {
      int n = f.get_int();
      ASSERT_EQ(n, (int)(it.text.size() / 4));
      int* arr = nullptr;
      EXPECT_EQ(f.get_arr(n, &arr, at), 0);
      if (n > 0) {
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(memcmp(arr, it.text.data(), it.text.size()), 0);
        inside(reinterpret_cast<char*>(arr), it.text.size());
      }
      break;
    }
    default: {
      int n = f.get_int();
      ASSERT_EQ(n, (int)it.text.size());
      char* p = f.read(n, at, raw_align[it.kind - K_RAW1]);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::string(p, n), it.text);
      inside(p, n);
    }
  }
}

// The reads of check_item without checks: counts come from the data.
void read_item(ZodFile& f, const Item& it, ZodAttach* at) {
  static const int raw_align[] = {1, 2, 4, 8};
  switch (it.kind) {
    case K_BOOL: f.get_bool(); break;
    case K_CHAR: f.get_char(); break;
    case K_SMALL: f.get_small(); break;
    case K_INT: f.get_int(); break;
    case K_LARGE: f.get_large(); break;
    case K_FLOAT: f.get_float(); break;
    case K_HUGE: f.get_huge(); break;
    case K_MASK: f.get_mask(); break;
    case K_DOUBLE: f.get_double(); break;
    case K_VINT: f.get_vint(); break;
    case K_STRING: f.get_string(at); break;
    case K_MAGIC: f.get_magic("TREER"); break;
    case K_ARR: {
      int* arr;
      f.get_arr(f.get_int(), &arr, at);
      break;
    }
    default: f.read(f.get_int(), at, raw_align[it.kind - K_RAW1]);
  }
}

// Random sequences of puts: the file, the buffer and the count agree byte for
// byte, and every reader gives the values back.
TEST(ZodFileModel, RandomSequences) {
  std::mt19937_64 rng(2024);
  std::string path = temp_path("model");
  for (int round = 0; round < 40; ++round) {
    std::vector<Item> items = random_items(rng, 1 + rng() % 60);
    Puts puts = [&](ZodFile& f) {
      for (const Item& it : items) put_item(f, it);
    };
    std::string bytes = write_file(puts, path);
    ASSERT_EQ(count(puts), (Huge)bytes.size());
    ASSERT_EQ(write_buffer(puts, bytes.size()), bytes);
    for (Mode mode : kModes) {
      SCOPED_TRACE(mode_name(mode));
      ZodFile f;
      ZodAttach at;
      ASSERT_EQ(open_reader(f, mode, path, bytes), 0);
      EXPECT_EQ(f.is_mapped() != 0, mode != STREAMED);
      for (const Item& it : items) check_item(f, it, &at, mode);
      EXPECT_TRUE(f.is_fully_read());
      EXPECT_FALSE(f.has_failed());
    }
  }
  unlink(path.c_str());
}

// Every truncation of an image fails to load in every mode: a stream read
// runs short and stays failed, a memory read throws.
TEST(ZodFileModel, TruncatedImagesNeverLoad) {
  std::mt19937_64 rng(99);
  std::vector<Item> items = random_items(rng, 40);
  Puts puts = [&](ZodFile& f) {
    for (const Item& it : items) put_item(f, it);
  };
  std::string path = temp_path("trunc");
  std::string full = write_file(puts, path);
  for (size_t len = 0; len < full.size(); ++len) {
    std::string cut = full.substr(0, len);
    spit(path, cut);
    for (Mode mode : kModes) {
      if (len == 0 && mode == IN_MEMORY) continue;  // size 0 means "measure the text"
      ZodFile f;
      ZodAttach at;
      // An exact-size heap copy lets the sanitizer see any read past the end.
      std::unique_ptr<char[]> exact(new char[len + 1]);
      memcpy(exact.get(), cut.data(), len);
      int rc = mode == STREAMED ? f.prep(path.c_str(), nullptr)
               : mode == MAPPED ? f.map(path.c_str())
                                : f.init_read(exact.get(), len);
      if (rc != 0) {
        EXPECT_TRUE(mode == MAPPED && len == 0 && rc == -3);
        continue;
      }
      bool loaded = true;
      try {
        for (const Item& it : items) read_item(f, it, &at);
        loaded = f.is_fully_read();
      } catch (const ZodException& e) {
        EXPECT_NE(mode, STREAMED);
        EXPECT_STREQ(e.get_cond(), "Cannot read expected number of bytes from file.");
        loaded = false;
      }
      EXPECT_FALSE(loaded) << mode_name(mode) << " cut at " << len;
    }
  }
  unlink(path.c_str());
}

TEST(ZodFileBuffer, ImageLargerThanBufferIsRefused) {
  std::vector<unsigned char> buffer(32, 0xAB);
  ZodFile f;
  ASSERT_EQ(f.init_write(reinterpret_cast<char*>(buffer.data()), 20), 0);
  f.put_char('x');
  f.put_int(7);
  f.put_double(2.0);
  EXPECT_EQ(f.get_pos(), 16);
  try {
    f.put_string("abc");  // length at 16, text at 24: past 20
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Error writing buffer into file!");
  }
  EXPECT_EQ(f.get_pos(), 20);
  EXPECT_THROW(f.put_char('z'), ZodException);
  for (size_t i = 20; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAB) << i;
  EXPECT_EQ(f.init_write(nullptr, 10), -1);
}

// ---------------------------------------------------------------------------
// Failures of reading

TEST(ZodFileRead, PastTheEnd) {
  std::string path = temp_path("end");
  std::string bytes = write_file([](ZodFile& f) { f.put_int(5); }, path);
  {
    ZodFile f;
    ASSERT_EQ(f.map(path.c_str()), 0);
    EXPECT_EQ(f.get_int(), 5);
    EXPECT_TRUE(f.is_fully_read());
    try {
      f.get_char();
      FAIL() << "no exception";
    } catch (const ZodException& e) {
      EXPECT_STREQ(e.get_cond(), "Cannot read expected number of bytes from file.");
    }
    EXPECT_EQ(f.get_pos(), 4);
    EXPECT_FALSE(f.is_fully_read());
    EXPECT_THROW(f.read(1, 1), ZodException);
  }
  {
    ZodFile f;
    ZodAttach at;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    EXPECT_EQ(f.get_int(), 5);
    EXPECT_TRUE(f.is_fully_read());
    char c;
    EXPECT_EQ(f.copy(1, &c, 1), -1);
    EXPECT_EQ(f.read(1, 1), nullptr);
    EXPECT_EQ(f.read(1, &at, 1), nullptr);
    EXPECT_TRUE(f.has_failed());
    EXPECT_FALSE(f.is_fully_read());
    f.rewind();
    EXPECT_EQ(f.get_int(), 5);
    EXPECT_TRUE(f.is_fully_read());
  }
  {
    // A buffer of size 0 holds nothing to read.
    ZodFile f;
    ASSERT_EQ(f.init_read("", 0), 0);
    EXPECT_EQ(f.get_size(), 0);
    EXPECT_THROW(f.get_char(), ZodException);
  }
  unlink(path.c_str());
}

TEST(ZodFileRead, TrailingBytesAreNotFullyRead) {
  std::string path = temp_path("trailing");
  std::string bytes = write_file(
      [](ZodFile& f) {
        f.put_int(1);
        f.put_int(2);
      },
      path);
  for (Mode mode : kModes) {
    ZodFile f;
    ASSERT_EQ(open_reader(f, mode, path, bytes), 0);
    EXPECT_EQ(f.get_int(), 1);
    EXPECT_FALSE(f.is_fully_read()) << mode_name(mode);
    EXPECT_EQ(f.get_int(), 2);
    EXPECT_TRUE(f.is_fully_read()) << mode_name(mode);
  }
  unlink(path.c_str());
}

TEST(ZodFileRead, CorruptTextLengths) {
  std::string path = temp_path("corrupt");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"huge length", std::string("\xf0\xff\xff\x7f\0\0\0\0abc\0", 12)},
      {"negative length", std::string("\xfe\xff\xff\xff\0\0\0\0abc\0", 12)},
      {"missing NUL", std::string("\x03\0\0\0\0\0\0\0abc", 11)},
  };
  for (const Case& c : cases) {
    spit(path, c.bytes);
    for (Mode mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + " " + mode_name(mode));
      ZodFile f;
      ZodAttach at;
      ASSERT_EQ(open_reader(f, mode, path, c.bytes), 0);
      char* text = nullptr;
      try {
        text = f.get_string(&at);
      } catch (const ZodException&) {
        EXPECT_NE(mode, STREAMED);
      }
      EXPECT_EQ(text, nullptr);
      EXPECT_FALSE(f.is_fully_read());
    }
  }
  unlink(path.c_str());
}

// A stream of unknown size (a pipe) with a corrupt length: the read fails
// after the data ends instead of allocating the whole count first.
TEST(ZodFileRead, CorruptLengthOnPipe) {
  std::string path = temp_path("fifo");
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    FILE* out = fopen(path.c_str(), "wb");
    const char bytes[] = "\xf0\xff\xff\x7f\0\0\0\0abc";
    fwrite(bytes, 1, 11, out);
    fclose(out);
  });
  ZodFile f;
  ZodAttach at;
  ASSERT_EQ(f.prep(path.c_str(), nullptr, ZodFile::ANY_FILE), 0);
  EXPECT_EQ(f.get_string(&at), nullptr);
  EXPECT_FALSE(f.is_fully_read());
  f.close();
  writer.join();
  unlink(path.c_str());
}

TEST(ZodFileRead, ReadsFromCountingAndNegativeCounts) {
  ZodFile f;
  f.scan();
  EXPECT_EQ(f.get_int(), 0);
  EXPECT_EQ(f.read(10, 8), nullptr);
  EXPECT_EQ(f.get_pos(), 18);
  EXPECT_EQ(f.read(-1, 1), nullptr);
  EXPECT_TRUE(f.has_failed());
}

TEST(ZodFileRead, StreamCopiesAndMappedPointers) {
  std::string path = temp_path("copies");
  std::string bytes = write_file([](ZodFile& f) { f.put_string("hello"); }, path);
  ZodFile mapped;
  ASSERT_EQ(mapped.map(path.c_str()), 0);
  char* in_map = mapped.get_string();
  EXPECT_EQ(in_map, mapped.get_address() + 8);
  ZodFile streamed;
  ASSERT_EQ(streamed.prep(path.c_str(), nullptr), 0);
  char* copy = streamed.get_string();  // no owner: a new array for the caller
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, in_map);
  delete[] copy;
  unlink(path.c_str());
}

TEST(ZodFileRead, PreviewInt) {
  std::string path = temp_path("preview");
  std::string bytes = write_file(
      [](ZodFile& f) {
        f.put_char('c');
        f.put_int(42);
        f.put_int(43);
      },
      path);
  for (Mode mode : kModes) {
    ZodFile f;
    ASSERT_EQ(open_reader(f, mode, path, bytes), 0);
    EXPECT_EQ(f.get_char(), 'c');
    EXPECT_EQ(f.preview_int(), 42) << mode_name(mode);
    EXPECT_EQ(f.get_pos(), 1);
    EXPECT_EQ(f.get_int(), 42);
    EXPECT_EQ(f.preview_int(), 43);
    EXPECT_EQ(f.get_int(), 43);
    EXPECT_TRUE(f.is_fully_read());
  }
  unlink(path.c_str());
}

TEST(ZodFileRead, GetMagic) {
  std::string path = temp_path("magic");
  std::string bytes = write_file(
      [](ZodFile& f) {
        f.put_magic("TIDX");
        f.put_char('x');
        f.put_magic("AUTOC");
        f.put_magic("bad-word");
      },
      path);
  for (Mode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    ZodFile f;
    ASSERT_EQ(open_reader(f, mode, path, bytes), 0);
    EXPECT_EQ(f.get_magic("BASE6"), -1);
    EXPECT_EQ(f.get_pos(), 0);
    EXPECT_EQ(f.get_magic("BASE6", "EDITC", "TIDX"), 2);
    EXPECT_EQ(f.get_char(), 'x');
    // A mismatch after padding stays after the padding.
    EXPECT_EQ(f.get_magic("TIDX", nullptr, nullptr, "EDITC"), -1);
    EXPECT_EQ(f.get_pos(), 8);
    EXPECT_EQ(f.get_int(), magic_number("AUTOC"));
    EXPECT_EQ(f.get_magic("TIDX"), -1);  // an invalid word was stored as -1
    EXPECT_EQ(f.get_int(), -1);
    EXPECT_TRUE(f.is_fully_read());
    EXPECT_FALSE(f.has_failed());
  }
  unlink(path.c_str());
}

TEST(ZodFileRead, WritingIntoAReaderThrows) {
  std::string path = temp_path("ro");
  std::string bytes = write_file([](ZodFile& f) { f.put_int(1); }, path);
  ZodFile f;
  ASSERT_EQ(f.map(path.c_str()), 0);
  EXPECT_THROW(f.put_int(2), ZodException);
  unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// Opening, closing and the digest

TEST(ZodFileOpen, Failures) {
  DefaultCollector quiet;
  ZodFile f;
  std::string missing = temp_path("no/such/dir/file");
  EXPECT_EQ(f.build(missing.c_str(), nullptr), -1);
  EXPECT_EQ(f.prep(missing.c_str(), nullptr), -2);
  EXPECT_EQ(f.map(missing.c_str()), -2);
  EXPECT_EQ(f.fileFlags, 0);
  EXPECT_EQ(quiet.rep.lines.size(), 3u);
  EXPECT_NE(quiet.rep.lines[2].find("ERROR in fileObj = open_file(filename, O_RDONLY)"),
            std::string::npos);
  std::string empty = temp_path("empty");
  spit(empty, "");
  EXPECT_EQ(f.map(empty.c_str()), -3);
  EXPECT_EQ(f.fileFlags, 0);
  EXPECT_EQ(f.init_read(nullptr, 4), -1);
  EXPECT_EQ(f.fileFlags, 0);
  unlink(empty.c_str());
}

namespace {

// The names in a directory.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A built file takes the target's place only when it is closed: until then
// readers see the old file, and a mapping of the old file stays readable.
TEST(ZodFileBuild, ReplacesTheTargetOnClose) {
  TempDir dir;
  std::string path = dir.file("image");
  write_file([](ZodFile& f) { f.put_string("old image"); }, path);
  chmod(path.c_str(), 0640);
  ZodFile mapped;
  ASSERT_EQ(mapped.map(path.c_str()), 0);
  std::string old_bytes = slurp(path);

  ZodFile f;
  ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
  f.put_string("the new image, longer than the old one");
  f.flush();
  EXPECT_EQ(slurp(path), old_bytes);
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  EXPECT_EQ(f.close(), 0);

  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image"});
  ZodFile in;
  ASSERT_EQ(in.prep(path.c_str(), nullptr), 0);
  EXPECT_STREQ(std::unique_ptr<char[]>(in.get_string()).get(), "the new image, longer than the old one");
  EXPECT_STREQ(mapped.get_string(), "old image");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A write that fails, a failing close, `discard` and a writer that never
// closes all leave the old file whole and nothing beside it.
TEST(ZodFileBuild, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.file("kept");
  std::string old_bytes = write_file([](ZodFile& f) { f.put_string("kept"); }, path);
  std::string big(1 << 16, 'b');
  {
    zod_test::FileSizeLimit limit(8192);
    ZodFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    EXPECT_THROW(f.write((VInt)big.size(), big.data(), 1), ZodException);
    EXPECT_EQ(f.close(), -1);
    // A short write that only the buffer flush on close meets.
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    f.write(6000, big.data(), 1);
    f.write(6000, big.data(), 1);
    EXPECT_THROW(f.close(), ZodException);
  }
  EXPECT_EQ(slurp(path), old_bytes);
  {
    ZodFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    f.put_string("dropped");
    f.discard();
    EXPECT_EQ(f.fileFlags, 0);
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    f.put_string("never closed");
  }
  EXPECT_EQ(slurp(path), old_bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
}

// Files that no saved image can be are refused without waiting: a pipe
// with no writer, a directory, a link or pipe as the target of a build.
TEST(ZodFileOpen, OnlyRegularFilesWithoutWaiting) {
  DefaultCollector quiet;
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string plain = dir.file("plain");
  write_file([](ZodFile& f) { f.put_int(7); }, plain);
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
  int rc = zod_test::run_in_child([&] {
    ZodFile f;
    int wrong = 0;
    wrong += f.prep(fifo.c_str(), nullptr) != -2;
    wrong += f.map(fifo.c_str()) != -2;
    wrong += f.build(fifo.c_str(), nullptr) != -1;
    wrong += f.prep(dir.path().c_str(), nullptr) != -2;
    wrong += f.map(dir.path().c_str()) != -2;
    wrong += f.build(dir.path().c_str(), nullptr) != -1;
    wrong += f.build(link.c_str(), nullptr) != -1;
    wrong += ZodFile::open_regular(fifo.c_str(), O_RDONLY) != -1;
    wrong += ZodFile::exists(fifo.c_str()) != 1;
    wrong += f.fileFlags != 0;
    // Reading through a link is fine.
    wrong += f.map(link.c_str()) != 0 || f.get_int() != 7;
    return wrong;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "link", "plain"}));
  struct stat st;  // still a link: nothing was written through it
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The temporary name stays within a file-name component for a long name.
TEST(ZodFileBuild, LongNames) {
  TempDir dir;
  std::string path = dir.file(std::string(250, 'n'));
  std::string bytes = write_file([](ZodFile& f) { f.put_int(3); }, path);
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(ZodFileOpen, FlagsAndSizes) {
  std::string path = temp_path("flags");
  std::string bytes = write_file([](ZodFile& f) { f.put_huge((Huge)1); }, path);
  ZodFile f;
  f.build(path.c_str(), nullptr);
  EXPECT_EQ(f.fileFlags, 10);
  f.put_huge((Huge)1);
  f.put_char('z');
  EXPECT_EQ(f.get_size(), 9);
  f.close();
  EXPECT_EQ(f.fileFlags, 0);
  EXPECT_EQ(f.get_pos(), 0);
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(f.fileFlags, 9);
  EXPECT_EQ(f.get_size(), 9);
  ASSERT_EQ(f.map(path.c_str()), 0);
  EXPECT_EQ(f.fileFlags, 17);
  EXPECT_EQ(f.get_size(), 9);
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, -1), 0);
  EXPECT_EQ(f.fileFlags, 49);
  EXPECT_EQ(f.get_huge(), 1);
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, -5), 0);
  EXPECT_EQ(f.fileFlags, 49);
  ASSERT_EQ(f.init_read("hello", 0), 0);
  EXPECT_EQ(f.fileFlags, 21);
  EXPECT_EQ(f.get_size(), 5);
  char buffer[16];
  ASSERT_EQ(f.init_write(buffer, 16), 0);
  EXPECT_EQ(f.fileFlags, 6);
  EXPECT_EQ(f.get_size(), 16);
  f.scan();
  EXPECT_EQ(f.get_size(), 0);
  unlink(path.c_str());
}

TEST(ZodFileDigest, LineOnCloseMatchesFileBytes) {
  std::string path = temp_path("digest");
  CollectReporter rep;
  std::string bytes = write_file(
      [](ZodFile& f) {
        f.put_char('a');
        f.put_line("a text line");
        f.put_huge((Huge)77);
        f.put_string("tail");
        f.write(3, "xyz", 1);
      },
      path, &rep);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0], "MD5 hash of file '" + path + "': " + md5_hex(bytes) + "\n");
  // Position counting includes the line, so the huge lands on the file's grid.
  EXPECT_EQ(bytes.substr(1, 12), "a text line\n");
  EXPECT_EQ(bytes.size() % 8, (size_t)((16 + 4 + 4 + 5 + 3) % 8));

  rep.lines.clear();
  write_file([](ZodFile&) {}, path, &rep);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0], "MD5 hash of file '" + path + "': d41d8cd98f00b204e9800998ecf8427e\n");

  // One object, several files in turn: one digest each.
  rep.lines.clear();
  ZodFile f;
  for (int i = 0; i < 3; ++i) {
    std::string name = path + std::to_string(i);
    ASSERT_EQ(f.build(name.c_str(), &rep), 0);
    for (int k = 0; k <= i; ++k) f.put_int(k);
    f.close();
    EXPECT_EQ(rep.lines.back(), "MD5 hash of file '" + name + "': " + md5_hex(slurp(name)) + "\n");
    unlink(name.c_str());
  }
  EXPECT_EQ(rep.lines.size(), 3u);
  unlink(path.c_str());
}

TEST(ZodFileDigest, NoDigestWithoutReporterOrForReaders) {
  std::string path = temp_path("nodigest");
  std::string bytes = write_file([](ZodFile& f) { f.put_int(1); }, path);
  CollectReporter rep;
  ZodFile f;
  ASSERT_EQ(f.prep(path.c_str(), &rep), 0);
  f.close();
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, &rep), 0);
  f.close();
  for (const std::string& line : rep.lines) EXPECT_EQ(line.find("MD5"), std::string::npos) << line;
  unlink(path.c_str());
}

TEST(ZodFileArrays, PutAndGet) {
  const int values[] = {3, 1, 4, 1, 5};
  std::string path = temp_path("arr");
  std::string bytes = write_file(
      [&](ZodFile& f) {
        f.put_char('q');
        f.put_arr(5, values);
      },
      path);
  EXPECT_EQ(bytes.size(), 8u + sizeof(values));
  for (Mode mode : kModes) {
    ZodFile f;
    ZodAttach at;
    ASSERT_EQ(open_reader(f, mode, path, bytes), 0);
    f.get_char();
    int* arr = nullptr;
    EXPECT_EQ(f.get_arr(5, &arr, &at), 0);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(memcmp(arr, values, sizeof(values)), 0);
    EXPECT_TRUE(f.is_fully_read());
  }
  ZodFile f;
  ASSERT_EQ(f.map(path.c_str()), 0);
  int* arr = nullptr;
  EXPECT_EQ(f.get_arr(-1, &arr), -1);
  EXPECT_EQ(arr, nullptr);
  EXPECT_THROW(f.get_arr((VInt)1 << 40, &arr), ZodException);
  unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// Mapping

namespace {

unsigned int crc_reference(const std::string& bytes, size_t step) {
  unsigned int crc = 0;
  for (size_t at = 0; at < bytes.size(); at += step) {
    crc ^= (unsigned char)bytes[at];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
  }
  return crc;
}

}  // namespace

TEST(ZodFileMap, TouchedMappingFoldsCrc) {
  std::string path = temp_path("touch");
  std::string bytes(10000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 31 + 7);
  spit(path, bytes);
  ZodFile f;
  unsigned int crc = 12345;
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 4096, &crc), 0);
  EXPECT_EQ(f.fileFlags, 17);
  std::string picked{bytes[0], bytes[4096], bytes[8192]};
  EXPECT_EQ(crc, crc_reference(picked, 1));
  EXPECT_EQ(crc, crc_reference(bytes, 4096));
  EXPECT_EQ(std::string(f.get_address(), 10000), bytes);
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 1, nullptr), 0);
  unlink(path.c_str());
}

TEST(ZodFileMap, Relocate) {
  std::string path = temp_path("reloc");
  std::string bytes = write_file([](ZodFile& f) { f.put_string("moved text"); }, path);
  size_t len = bytes.size();
  ZodFile f;
  ASSERT_EQ(f.map(path.c_str()), 0);
  void* free_range = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(free_range, MAP_FAILED);
  munmap(free_range, len);
  ASSERT_EQ(f.relocate(free_range), free_range);
  EXPECT_STREQ(f.get_string(), "moved text");
  // An address in use is refused, and nothing stays mapped.
  void* taken = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(taken, MAP_FAILED);
  EXPECT_EQ(f.relocate(taken), nullptr);
  EXPECT_EQ(f.get_address(), nullptr);
  f.rewind();
  EXPECT_THROW(f.get_int(), ZodException);
  munmap(taken, len);
  f.close();
  EXPECT_EQ(f.relocate(free_range), nullptr);
  unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// Text lines

namespace {

std::vector<std::string> all_lines(ZodFile& f, ZodAttach* at) {
  std::vector<std::string> lines;
  char* line = nullptr;
  VInt len;
  while ((len = f.get_line(&line, at)) >= 0) {
    EXPECT_EQ(len, (VInt)strlen(line));
    lines.push_back(line);
    if (lines.size() > 100) break;
  }
  return lines;
}

// The same through a room of `room_space`: *in_room counts the lines that
// landed in its block.
std::vector<std::string> all_lines_in(ZodFile& f, VInt room_space, ZodAttach* at, size_t* in_room) {
  ZodContainer room(room_space);
  std::vector<std::string> lines;
  char* line = nullptr;
  VInt len;
  *in_room = 0;
  while ((len = f.get_line(&line, &room, at)) >= 0) {
    EXPECT_EQ(len, (VInt)strlen(line));
    if (room.currHeap != nullptr && line >= room.currHeap && line < room.currHeap + room.heapSize) ++*in_room;
    lines.push_back(line);
    if (lines.size() > 100) break;
  }
  return lines;
}

}  // namespace

// A file gives the same lines from a stream, a buffer and a mapping: a line
// feed ends a line, a carriage return only in 65,535 bytes without a line
// feed; elsewhere carriage returns and NUL bytes are dropped.
TEST(ZodFileLines, StreamAndMemoryAgree) {
  std::string long_cr(70000, 'y');
  long_cr[1000] = '\r';
  std::string lf_late = std::string(65534, 'p') + "\r\n" + "q\rr";
  std::string cr_in_second_piece =
      std::string(65535, 's') + std::string(10, 't') + "\r" + std::string(65535, 'u');
  std::string cr_in_short_piece = std::string(65535, 'v') + "w\rx";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF and an empty line", "ab\r\n\ncd", {"ab", "", "cd"}},
      {"empty lines", "one\n\n\nfour\n", {"one", "", "", "four"}},
      {"a lone CR inside a line", "a\rb\n", {"ab"}},
      {"a lone CR at the end", "a\r", {"a"}},
      {"lone CRs only", "x\ry\rz", {"xyz"}},
      {"CR CR LF", "k\r\r\nl\n", {"k", "l"}},
      {"a NUL byte", std::string("n\0ul\n", 5), {"nul"}},
      {"nothing", "", {}},
      {"a CR in 65,535 bytes without LF", long_cr, {std::string(1000, 'y'), std::string(68999, 'y')}},
      {"a CR LF split by the end of a full piece", lf_late, {std::string(65534, 'p'), "", "qr"}},
      {"a CR in a full second piece",
       cr_in_second_piece,
       {std::string(65535, 's') + std::string(10, 't'), std::string(65535, 'u')}},
      {"a CR in a short second piece", cr_in_short_piece, {std::string(65535, 'v') + "wx"}},
  };
  std::string path = temp_path("lines");
  for (const Case& c : cases) {
    spit(path, c.bytes);
    ZodAttach at;
    ZodFile f;
    // Read into a room as well: the lines of these cases are of 1,001
    // bytes at most or of more than 65,000, which stay with the attach.
    constexpr VInt kRoom = 4000;
    size_t fit = 0;
    for (const std::string& l : c.lines) fit += l.size() + 1 <= size_t(kRoom);
    size_t in_room = 0;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    EXPECT_EQ(all_lines(f, &at), c.lines) << "stream: " << c.what;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    EXPECT_EQ(all_lines_in(f, kRoom, &at, &in_room), c.lines) << "stream into a room: " << c.what;
    EXPECT_EQ(in_room, fit) << "stream into a room: " << c.what;
    ASSERT_EQ(f.init_read(c.bytes.data(), c.bytes.size()), 0);
    EXPECT_EQ(all_lines(f, &at), c.lines) << "buffer: " << c.what;
    ASSERT_EQ(f.init_read(c.bytes.data(), c.bytes.size()), 0);
    EXPECT_EQ(all_lines_in(f, kRoom, &at, &in_room), c.lines) << "buffer into a room: " << c.what;
    EXPECT_EQ(in_room, fit) << "buffer into a room: " << c.what;
    if (!c.bytes.empty()) {
      ASSERT_EQ(f.map(path.c_str()), 0);
      EXPECT_EQ(all_lines(f, &at), c.lines) << "mapping: " << c.what;
      ASSERT_EQ(f.map(path.c_str()), 0);
      EXPECT_EQ(all_lines_in(f, kRoom, &at, &in_room), c.lines) << "mapping into a room: " << c.what;
      EXPECT_EQ(in_room, fit) << "mapping into a room: " << c.what;
    }
  }
  unlink(path.c_str());
}

TEST(ZodFileLines, OffsetRereads) {
  std::string path = temp_path("offset");
  spit(path, "first\nsecond\n");
  for (int mapped = 0; mapped < 2; ++mapped) {
    ZodFile f;
    ZodAttach at;
    ASSERT_EQ(mapped ? f.map(path.c_str()) : f.prep(path.c_str(), nullptr), 0);
    EXPECT_EQ(all_lines(f, &at).size(), 2u);
    char* line;
    EXPECT_EQ(f.get_line(&line, &at, 0), 5);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(f.get_line(&line, &at, 6), 6);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(f.get_line(&line, &at), -1);
  }
  unlink(path.c_str());
}

TEST(ZodFileLines, LongLines) {
  DefaultCollector warnings;
  std::string path = temp_path("long");
  ZodAttach at;
  char* line;
  struct Case {
    size_t len;
    bool warn;
  };
  for (Case c : {Case{65534, false}, Case{65535, false}, Case{200000, false}, Case{2000000, true}}) {
    spit(path, std::string(c.len, 'x') + "\nnext\n");
    ZodFile f;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    ASSERT_EQ(f.get_line(&line, &at), (VInt)c.len);
    EXPECT_EQ(std::string(line), std::string(c.len, 'x'));
    EXPECT_EQ(f.get_pos(), (Huge)c.len + 1);
    ASSERT_EQ(f.get_line(&line, &at), 4);
    EXPECT_STREQ(line, "next");
    EXPECT_EQ(warnings.rep.events.size(), c.warn ? 1u : 0u) << c.len;
    if (c.warn) {
      EXPECT_EQ(warnings.rep.events[0], "Line of length 2000002 bytes read from file!\n");
    }
    warnings.rep.events.clear();
  }
  // 70,000 bytes without a line feed, a carriage return at byte 1,000.
  std::string text(70000, 'y');
  text[1000] = '\r';
  spit(path, text);
  ZodFile f;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  ASSERT_EQ(f.get_line(&line, &at), 1000);
  EXPECT_EQ(f.get_pos(), 1001);
  ASSERT_EQ(f.get_line(&line, &at), 68999);
  EXPECT_EQ(f.get_line(&line, &at), -1);
  // A last line of exactly two full pieces without a line feed is kept.
  spit(path, std::string(2 * 65535, 'z'));
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(f.get_line(&line, &at), 2 * 65535);
  EXPECT_EQ(f.get_line(&line, &at), -1);
  unlink(path.c_str());
}

TEST(ZodFileLines, PutLine) {
  ZodFile f;
  f.scan();
  EXPECT_EQ(f.put_line("x"), -1);
  EXPECT_EQ(f.get_pos(), 0);
  std::string path = temp_path("putline");
  std::string bytes = write_file(
      [](ZodFile& g) {
        EXPECT_EQ(g.put_line("alpha"), 0);
        EXPECT_EQ(g.put_line(""), 0);
        EXPECT_EQ(g.get_pos(), 7);
      },
      path);
  EXPECT_EQ(bytes, "alpha\n\n");
  unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// Memory report

TEST(ZodFileReport, PointsOfAScan) {
  ZodFile f;
  f.scan("image");
  f.put_int(1);
  EXPECT_EQ(f.mem_open("section", 0), 4);
  f.put_huge((Huge)2);
  EXPECT_EQ(f.mem_info("count=%d", 5), 16);
  EXPECT_EQ(f.mem_force(3, "forced", 1), 16);
  EXPECT_EQ(f.mem_point("plain", 1), 16);
  EXPECT_EQ(f.mem_close(), 16);
  ZodMemPoint* head = f.get_points();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(f.get_points(), nullptr);
  struct Want {
    Huge pos;
    int type;
    const char* comment;
  };
  const Want want[] = {{0, ZodMemPoint::TITLE, "image"},   {4, ZodMemPoint::DOWN, "section"},
                       {16, ZodMemPoint::MESSAGE, "count=5"}, {3, ZodMemPoint::MESSAGE, "forced"},
                       {16, ZodMemPoint::TITLE, "plain"},  {16, ZodMemPoint::UP, "---END---"}};
  ZodMemPoint* p = head;
  for (const Want& w : want) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->get_pos(), w.pos);
    EXPECT_EQ(p->get_type(), w.type);
    EXPECT_STREQ(p->get_comment(), w.comment);
    EXPECT_EQ(p->get_aux1(), 0);
    p = p->get_next(0);
  }
  EXPECT_EQ(p, nullptr);
  ZodMemPoint::remove(head);
}

TEST(ZodFileReport, NoReportCollected) {
  ZodFile f;
  f.scan();
  f.put_int(1);
  EXPECT_EQ(f.mem_open("a", 0), 4);
  EXPECT_EQ(f.mem_close(), 4);
  EXPECT_EQ(f.mem_info("x%d", 1), 0);
  EXPECT_EQ(f.get_points(), nullptr);
  // A report left with the object is freed by its destructor.
  ZodFile g;
  g.scan("left over");
  g.mem_open("volatile", 1);
}
