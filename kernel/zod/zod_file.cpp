// ZodFile: typed values over streams, mappings, buffers and the count.
#include "kernel/zod/zod_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_hash.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_mem_point.h"

namespace {

const char kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// Largest piece handed to one fwrite.
const VInt kMaxPiece = 0xFFFFFFFFLL;
// Reads of unknown-size streams grow their buffer in steps of this size, so
// a corrupt count cannot allocate more than the stream holds.
const size_t kStreamStep = 1 << 20;

// "<first><sep><second>" in a block of the owner; a null part is empty.
char* join_with(const char* first, char sep, const char* second, ZodAttach* owner) {
  if (!first) first = "";
  if (!second) second = "";
  size_t len1 = strlen(first);
  size_t len2 = strlen(second);
  char* joined = static_cast<char*>(owner->alloc(len1 + len2 + 2));
  memcpy(joined, first, len1);
  joined[len1] = sep;
  memcpy(joined + len1 + 1, second, len2 + 1);
  return joined;
}

// Tells apart the files one process builds at the same time.
std::atomic<unsigned> tempCounter{0};

// A name beside `target` in its directory, so that a rename can replace the
// target: ".<name>.<pid>.<n>.tmp", the target's name cut to keep the whole
// within a file-name component.
std::string temp_beside(const char* target) {
  const char* name = ZodFile::get_filename(target);
  std::string temp(target, name - target);
  temp += '.';
  temp.append(name, std::min<size_t>(strlen(name), 200));
  temp += '.' + std::to_string(getpid()) + '.' + std::to_string(tempCounter++) + ".tmp";
  return temp;
}

// A new file to be renamed over `target` later: its descriptor (the name in
// *temp), or -1 with errno set. A target that exists must be a regular file
// (not followed when it is a link); the new file takes its permissions.
int create_beside(const char* target, std::string* temp) {
  struct stat st;
  bool replaces = lstat(target, &st) == 0;
  if (replaces && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (!replaces && errno != ENOENT) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = temp_beside(target);
    int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (replaces) fchmod(fd, st.st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

ZodFile::ZodFile()
    : streamObj(nullptr),
      fileFlags(0),
      fileObj(0),
      mappedSize(0),
      mapAddress(nullptr),
      currentOffset(0),
      memPoint(nullptr),
      zodRep(nullptr),
      md5Hash(),
      md5Enabled(0),
      fileName(nullptr),
      readFailed(0),
      writeFailed(0),
      streamSize(-1),
      tempName(nullptr) {}

ZodFile::~ZodFile() {
  // A file whose writer never closed it is not known to be complete.
  discard();
  if (memPoint) ZodMemPoint::remove(memPoint);
}

int ZodFile::build(const char* filename, ZodReporter* report) {
  close();
  std::string temp;
  int fd = filename ? create_beside(filename, &temp) : -1;
  FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!stream) {
    if (fd >= 0) {
      ::close(fd);
      unlink(temp.c_str());
    }
    return zod_error(__FILE__, __LINE__, "streamObj = open(filename, \"wb\")", -1, 0, -1);
  }
  streamObj = stream;
  fileFlags = STREAM | READ_WRITE;
  zodRep = report;
  MD5_Init(&md5Hash);
  md5Enabled = 1;
  fileName = memAt.attach(filename, -1);
  tempName = memAt.attach(temp.c_str(), -1);
  return 0;
}

int ZodFile::prep(const char* filename, ZodReporter* rep, OpenKind kind) {
  close();
  FILE* stream = nullptr;
  if (kind == ANY_FILE) {
    stream = open(filename, "rb");
  } else {
    int fd = open_regular(filename, O_RDONLY);
    if (fd >= 0 && !(stream = fdopen(fd, "rb"))) ::close(fd);
  }
  if (!stream) return zod_error(__FILE__, __LINE__, "streamObj = open(filename, \"rb\")", -1, 0, -2);
  streamObj = stream;
  fileFlags = STREAM | READ_ONLY;
  zodRep = rep;
  fileName = memAt.attach(filename, -1);
  struct stat st;
  if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) streamSize = st.st_size;
  if (rep) rep->pscale(get_size(), "Read file");
  return 0;
}

int ZodFile::init_read(const char* buffer, VInt size) {
  close();
  if (!buffer) return -1;
  if (size > 0 && reinterpret_cast<uintptr_t>(buffer) % 8 != 0)
    return ZOD_ERROR("buffer aligned to 8 bytes", -1, -1);
  fileFlags = MAPPED | BUFFER | READ_ONLY;
  mapAddress = const_cast<char*>(buffer);
  mappedSize = size > 0 ? size : (Huge)strlen(buffer);
  return 0;
}

int ZodFile::init_write(char* buffer, Huge max) {
  close();
  if (!buffer) return -1;
  fileFlags = BUFFER | READ_WRITE;
  mapAddress = buffer;
  mappedSize = max > 0 ? max : 0;
  return 0;
}

int ZodFile::scan(const char* title) {
  close();
  if (title) {
    if (memPoint) ZodMemPoint::remove(memPoint);
    memPoint = new ZodMemPoint(0, 0, 0, title, ZodMemPoint::TITLE, 1, nullptr);
  }
  return 0;
}

int ZodFile::close() {
  currentOffset = 0;
  readFailed = 0;
  streamSize = -1;
  bool digest = md5Enabled && (fileFlags & READ_WRITE);
  md5Enabled = 0;
  const char* temp = tempName;
  tempName = nullptr;
  bool keep = !writeFailed;
  writeFailed = 0;
  FILE* stream = streamObj;
  streamObj = nullptr;
  if ((fileFlags & MAPPED) && !(fileFlags & BUFFER) && mapAddress) munmap(mapAddress, mappedSize);
  if (fileObj > 0) ::close(fileObj);
  fileObj = 0;
  mapAddress = nullptr;
  mappedSize = 0;
  fileFlags = 0;
  if (stream && fclose(stream) != 0) {
    if (temp) unlink(temp);
    fileName = nullptr;
    memAt.release();
    throw ZodException("Error closing the file descriptor. The file may be corrupt!");
  }
  if (temp && !keep) {
    unlink(temp);
    fileName = nullptr;
    memAt.release();
    return -1;
  }
  if (temp && rename(temp, fileName) != 0) {
    int err = errno;
    unlink(temp);
    std::string target = fileName;
    fileName = nullptr;
    memAt.release();
    throw ZodException("Error moving the written file into place", "'%s': %s", target.c_str(),
                       strerror(err));
  }
  if (stream && digest && fileName && *fileName) {
    unsigned char sum[16];
    MD5_Final(sum, &md5Hash);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    ZodReporter::printf(zodRep, "MD5 hash of file '%s': %s\n", fileName, hex);
  }
  fileName = nullptr;
  memAt.release();
  return 0;
}

void ZodFile::discard() {
  if (tempName) writeFailed = 1;
  try {
    close();
  } catch (const ZodException&) {
    // The file is gone either way; a destructor has nobody to tell.
  }
}

VInt ZodFile::save_whole_through(const char* filename, ZodReporter* report,
                                 VInt (*save)(ZodFile* file, void* arg), void* arg) {
  ZodFile file;
  if (file.build(filename, report) < 0) return -1;
  try {
    VInt rc = save(&file, arg);
    if (rc < 0) {
      file.discard();
      return rc;
    }
    return file.close() < 0 ? -1 : rc;
  } catch (const ZodException&) {
    file.discard();  // a write or the close failed: the disk may be full
    return -1;
  }
}

int ZodFile::rewind() {
  currentOffset = 0;
  readFailed = 0;
  if (streamObj) ::rewind(streamObj);
  return 0;
}

bool ZodFile::is_fully_read() {
  if (readFailed) return false;
  if ((fileFlags & STREAM) && (fileFlags & READ_ONLY)) {
    // A stream has no mapped size; left-over bytes are still not "fully read".
    int next = fgetc(streamObj);
    if (next == EOF) {
      clearerr(streamObj);
      return true;
    }
    ungetc(next, streamObj);
    return false;
  }
  return mappedSize <= 0 || currentOffset == mappedSize;
}

// ---------------------------------------------------------------------------
// Writing

void ZodFile::write_stream(VInt num_bytes, const void* buffer, Huge pad) {
  if (pad > 0) {
    size_t done = fwrite(kZeros, 1, pad, streamObj);
    if ((Huge)done != pad) {
      writeFailed = 1;
      throw ZodException("Error writing padding into file!", "Only written %d of %d bytes",
                         (int)done, (int)pad);
    }
    if (md5Enabled) MD5_Update(&md5Hash, kZeros, pad);
    currentOffset += pad;
  }
  const char* bytes = static_cast<const char*>(buffer);
  VInt written = 0;
  while (num_bytes - written > kMaxPiece) {
    size_t done = fwrite(bytes + written, 1, kMaxPiece, streamObj);
    if ((VInt)done != kMaxPiece) {
      writeFailed = 1;
      throw ZodException("Error writing buffer into file!", "Only written %ldof %ld bytes",
                         (long)(written + done), (long)num_bytes);
    }
    written += kMaxPiece;
  }
  size_t rest = num_bytes - written;
  size_t done = rest ? fwrite(bytes + written, 1, rest, streamObj) : 0;
  if (done != rest) {
    writeFailed = 1;
    throw ZodException("Error writing buffer into file!", "Only written %ld of %ld bytes",
                       (long)(written + done), (long)num_bytes);
  }
  if (md5Enabled) MD5_Update(&md5Hash, buffer, num_bytes);
  currentOffset += num_bytes;
}

int ZodFile::write(VInt num_bytes, const void* buffer, int align_bytes) {
  if (num_bytes < 0) return 0;
  Huge start = align_pos(align_bytes);
  if (fileFlags & STREAM) {
    write_stream(num_bytes, buffer, start - currentOffset);
    return 0;
  }
  if (fileFlags & READ_ONLY)
    throw ZodException("Error writing buffer into file!", "Only written 0 of %ld bytes",
                       (long)num_bytes);
  if (fileFlags & BUFFER) {
    // Writers size the buffer from a counting pass; an image that does not
    // fit is refused whole rather than written past the end.
    if (start > mappedSize || num_bytes > mappedSize - start)
      throw ZodException("Error writing buffer into file!",
                         "Buffer of %ld bytes cannot take %ld bytes at offset %ld",
                         (long)mappedSize, (long)num_bytes, (long)start);
    memset(mapAddress + currentOffset, 0, start - currentOffset);
    if (num_bytes) memcpy(mapAddress + start, buffer, num_bytes);
  }
  currentOffset = start + num_bytes;
  return 0;
}

int ZodFile::put_string(const char* string) {
  if (!string) return put_int(0);
  size_t len = strlen(string) + 1;
  put_int((int)len);
  return write(len, string, 8);
}

int ZodFile::put_magic(const char* string) { return put_int(magic_number(string)); }

// ---------------------------------------------------------------------------
// Reading

void ZodFile::check_readable(Huge num_bytes) {
  if (!mapAddress || currentOffset > mappedSize || num_bytes > mappedSize - currentOffset) {
    readFailed = 1;
    throw ZodException("Cannot read expected number of bytes from file.");
  }
}

int ZodFile::skip_stream_padding(Huge pad) {
  char scratch[8];
  size_t done = pad > 0 ? fread(scratch, 1, pad, streamObj) : 0;
  currentOffset += pad;
  return (Huge)done == pad ? 0 : -1;
}

Huge ZodFile::copy(Huge num_bytes, void* buffer, int align_bytes) {
  if (num_bytes < 0) {
    readFailed = 1;
    return -1;
  }
  Huge start = align_pos(align_bytes);
  if (fileFlags & STREAM) {
    if (skip_stream_padding(start - currentOffset) < 0 ||
        (Huge)fread(buffer, 1, num_bytes, streamObj) != num_bytes) {
      readFailed = 1;
      return -1;
    }
  } else if (fileFlags & (MAPPED | BUFFER)) {
    currentOffset = start;
    check_readable(num_bytes);
    memcpy(buffer, mapAddress + start, num_bytes);
  }
  currentOffset = start + num_bytes;
  return num_bytes;
}

char* ZodFile::read_stream(VInt num_chars, ZodAttach* at) {
  auto fresh = [at](VInt size) {
    return at ? static_cast<char*>(at->alloc(size)) : new char[size > 0 ? size : 1];
  };
  if (streamSize >= 0) {
    // A count beyond the file's end fails before anything is allocated.
    if (currentOffset > streamSize || num_chars > streamSize - currentOffset) return nullptr;
    char* data = fresh(num_chars);
    if ((VInt)fread(data, 1, num_chars, streamObj) == num_chars) return data;
    if (!at) delete[] data;
    return nullptr;
  }
  std::vector<char> data;
  while ((VInt)data.size() < num_chars) {
    size_t have = data.size();
    size_t step = std::min<size_t>(kStreamStep, num_chars - have);
    data.resize(have + step);
    if (fread(data.data() + have, 1, step, streamObj) != step) return nullptr;
  }
  char* result = fresh(num_chars);
  if (num_chars) memcpy(result, data.data(), num_chars);
  return result;
}

char* ZodFile::read(VInt num_chars, ZodAttach* at, int align_bytes) {
  if (num_chars < 0) {
    readFailed = 1;
    return nullptr;
  }
  Huge start = align_pos(align_bytes);
  if (fileFlags & STREAM) {
    char* data = nullptr;
    if (skip_stream_padding(start - currentOffset) == 0) data = read_stream(num_chars, at);
    if (!data) {
      readFailed = 1;
      return nullptr;
    }
    currentOffset = start + num_chars;
    return data;
  }
  currentOffset = start;
  if (!(fileFlags & (MAPPED | BUFFER))) {
    currentOffset += num_chars;
    return nullptr;
  }
  check_readable(num_chars);
  currentOffset += num_chars;
  return mapAddress + start;
}

char* ZodFile::read(VInt num_chars, int align_bytes) { return read(num_chars, nullptr, align_bytes); }

namespace {

// A value of its own width and alignment; 0 when the stream ended early.
template <class T>
T typed_get(ZodFile* file) {
  T value{};
  return file->copy(sizeof(T), &value, sizeof(T)) < 0 ? T{} : value;
}

}  // namespace

char ZodFile::get_char() { return typed_get<char>(this); }
Small ZodFile::get_small() { return typed_get<Small>(this); }
int ZodFile::get_int() { return typed_get<int>(this); }
Large ZodFile::get_large() { return typed_get<Large>(this); }
float ZodFile::get_float() { return typed_get<float>(this); }
Huge ZodFile::get_huge() { return typed_get<Huge>(this); }
Mask ZodFile::get_mask() { return typed_get<Mask>(this); }
double ZodFile::get_double() { return typed_get<double>(this); }
VInt ZodFile::get_vint() { return typed_get<VInt>(this); }

bool ZodFile::get_bool() {
  unsigned char value = 0;
  if (copy(1, &value, 1) < 0) return false;
  return value != 0;
}

char* ZodFile::get_string(ZodAttach* at) {
  int len = get_int();
  if (len == 0) return nullptr;
  char* text = read(len, at, 8);
  if (!text) return nullptr;
  // A text whose stored length misses its NUL would let strlen run past the data.
  if (text[len - 1] != '\0') {
    readFailed = 1;
    if (!at && (fileFlags & STREAM)) delete[] text;
    return nullptr;
  }
  return text;
}

char* ZodFile::get_string() { return get_string(nullptr); }

int ZodFile::preview_int() {
  Huge offset = currentOffset;
  int failed = readFailed;
  off_t stream_pos = streamObj ? ftello(streamObj) : 0;
  int value = get_int();
  currentOffset = offset;
  readFailed = failed;
  if (streamObj) fseeko(streamObj, stream_pos, SEEK_SET);
  return value;
}

int ZodFile::get_magic(const char* string, const char* old1, const char* old2, const char* old3,
                       const char* old4, const char* old5, const char* old6, const char* old7,
                       const char* old8, const char* old9) {
  int value = 0;
  Huge got = copy(4, &value, 4);
  if (got >= 0) {
    if (value == magic_number(string)) return 0;
    const char* olds[9] = {old1, old2, old3, old4, old5, old6, old7, old8, old9};
    for (int k = 0; k < 9; ++k)
      if (olds[k] && value == magic_number(olds[k])) return k + 1;
    currentOffset -= 4;
  }
  // Give the value back; a short stream read stays where its padding ended.
  if (streamObj) fseeko(streamObj, currentOffset, SEEK_SET);
  return -1;
}

// ---------------------------------------------------------------------------
// Mapping

int ZodFile::map(const char* filename, void* desired, const char*, int access_interval,
                 unsigned int* crc, ZodReporter* rep) {
  close();
  int fd = open_regular(filename, O_RDONLY);
  if (fd < 0) return zod_error(__FILE__, __LINE__, "fileObj = open_file(filename, O_RDONLY)", fd, 0, -2);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return -3;
  }
  int flags = MAP_SHARED;
  if (access_interval == -1) flags |= MAP_LOCKED | MAP_POPULATE;
  void* address = mmap(desired, st.st_size, PROT_READ, flags, fd, 0);
  if (address == MAP_FAILED) {
    ::close(fd);
    return -3;
  }
  fileObj = fd;
  mapAddress = static_cast<char*>(address);
  mappedSize = st.st_size;
  fileFlags = READ_ONLY | MAPPED | (access_interval < 0 ? LOCKED : 0);
  zodRep = rep;
  fileName = memAt.attach(filename, -1);
  if (access_interval > 0) {
    // Real reads, one per step, so every page is brought in now.
    const volatile char* bytes = mapAddress;
    unsigned int sum = 0;
    for (Huge at = 0; at < mappedSize; at += access_interval) sum = crc32_update((Token)bytes[at], sum);
    if (crc) *crc = sum;
  }
  return 0;
}

void* ZodFile::relocate(void* address) {
  if (!(fileFlags & MAPPED) || (fileFlags & BUFFER) || fileObj <= 0) return nullptr;
  if (mapAddress) munmap(mapAddress, mappedSize);
  mapAddress = nullptr;
  // Never replace whatever else lies at the address.
  void* moved = mmap(address, mappedSize, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fileObj, 0);
  if (moved == MAP_FAILED) return nullptr;
  if (moved != address) {
    munmap(moved, mappedSize);
    return nullptr;
  }
  mapAddress = static_cast<char*>(moved);
  return moved;
}

Huge ZodFile::get_size() {
  if (fileFlags & (MAPPED | BUFFER)) return mappedSize;
  if (!streamObj) return 0;
  if (streamSize >= 0) return streamSize;
  off_t here = ftello(streamObj);
  if (here < 0 || fseeko(streamObj, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(streamObj);
  fseeko(streamObj, here, SEEK_SET);
  return end < 0 ? 0 : end;
}

// ---------------------------------------------------------------------------
// Text lines

namespace {

const int kLinePiece = 65536;
const Huge kLongLine = 1048576;

// Copies `len` bytes without NUL, LF and CR bytes into a block of `room`
// (null: none) where they fit there, else of `at`.
VInt keep_line(const char* bytes, Huge len, ZodContainer* room, ZodAttach* at, char** line) {
  char* out = room != nullptr ? static_cast<char*>(room->get(VInt(len + 1))) : nullptr;
  if (out == nullptr)
    out = static_cast<char*>(at->alloc(len + 1));
  // Most lines hold none of those bytes but their closing line feed: one
  // copy after three scans instead of a test per byte.
  const size_t body = len <= 0 ? 0 : size_t(len) - (bytes[len - 1] == '\n' ? 1 : 0);
  if (body == 0 || (memchr(bytes, '\r', body) == nullptr && memchr(bytes, '\0', body) == nullptr &&
                    memchr(bytes, '\n', body) == nullptr)) {
    if (body > 0) memcpy(out, bytes, body);
    out[body] = '\0';
    *line = out;
    return VInt(body);
  }
  Huge kept = 0;
  for (Huge i = 0; i < len; ++i)
    if (bytes[i] != '\0' && bytes[i] != '\n' && bytes[i] != '\r') out[kept++] = bytes[i];
  out[kept] = '\0';
  *line = out;
  return kept;
}

// The bytes of the line at `start` (of `rest` bytes) with its end, cut as
// the stream reader cuts them, so that a file reads alike from a stream and
// from memory: a line feed ends a line; a carriage return only in a piece of
// 65,535 bytes without a line feed; the data's end ends the last line.
Huge line_extent(const char* start, Huge rest) {
  const Huge piece = kLinePiece - 1;
  for (Huge from = 0; from < rest; from += piece) {
    Huge n = std::min(piece, rest - from);
    const char* lf = static_cast<const char*>(memchr(start + from, '\n', n));
    if (lf) return lf - start + 1;
    if (n < piece) break;
    const char* cr = static_cast<const char*>(memchr(start + from, '\r', n));
    if (cr) return cr - start + 1;
  }
  return rest;
}

}  // namespace

int ZodFile::put_line(const char* string) {
  if (!(fileFlags & STREAM) || !(fileFlags & READ_WRITE) || !string) return -1;
  size_t len = strlen(string);
  if (fwrite(string, 1, len, streamObj) != len) {
    writeFailed = 1;
    throw ZodException("Error writing line into file!");
  }
  if (fputc('\n', streamObj) == EOF) {
    writeFailed = 1;
    throw ZodException("Error writing newline into file!");
  }
  if (md5Enabled) {
    MD5_Update(&md5Hash, string, len);
    MD5_Update(&md5Hash, "\n", 1);
  }
  currentOffset += len + 1;
  return 0;
}

VInt ZodFile::get_line_stream(char** line, ZodContainer* room, ZodAttach* at) {
  // Up to the line feed from the stdio buffer in one call (the count stays
  // exact over NUL bytes without asking the stream for its position, a
  // system call), then cut as the memory reader cuts: a long line may end at
  // a carriage return, and the bytes after it go back to the stream.
  struct Buffer {
    char* bytes = nullptr;
    size_t size = 0;
    ~Buffer() { free(bytes); }
  };
  static thread_local Buffer buf;
  ssize_t got = getdelim(&buf.bytes, &buf.size, '\n', streamObj);
  if (got <= 0) return -1;
  Huge n = Huge(got);
  Huge keep = n < Huge(kLinePiece) ? n : line_extent(buf.bytes, n);
  if (keep < n && fseeko(streamObj, -(off_t)(n - keep), SEEK_CUR) != 0) return -1;
  if (keep + 1 > kLongLine)
    ZodReporter::use_default()->ev_wprintf("Line of length %ld bytes read from file!\n", (long)(keep + 1));
  currentOffset += keep;
  VInt kept = keep_line(buf.bytes, keep, room, at, line);
  // A very long line's buffer is not kept for the thread's life.
  if (buf.size > size_t(kLongLine)) {
    free(buf.bytes);
    buf.bytes = nullptr;
    buf.size = 0;
  }
  return kept;
}

VInt ZodFile::get_line_memory(char** line, ZodContainer* room, ZodAttach* at) {
  if (!mapAddress || currentOffset >= mappedSize) return -1;
  const char* start = mapAddress + currentOffset;
  Huge consumed = line_extent(start, mappedSize - currentOffset);
  currentOffset += consumed;
  return keep_line(start, consumed, room, at, line);
}

VInt ZodFile::get_line(char** line, ZodAttach* at, Huge offset) { return get_line(line, nullptr, at, offset); }

VInt ZodFile::get_line(char** line, ZodContainer* room, ZodAttach* at, Huge offset) {
  *line = nullptr;
  if (offset >= 0) {
    if (streamObj && fseeko(streamObj, offset, SEEK_SET) != 0) return -1;
    currentOffset = offset;
  }
  if (streamObj) return get_line_stream(line, room, at);
  if (fileFlags & (MAPPED | BUFFER)) return get_line_memory(line, room, at);
  return -1;
}

// ---------------------------------------------------------------------------
// Memory report

Huge ZodFile::add_point(Huge pos, const char* mark, int type, Token vola) {
  if (memPoint) memPoint = new ZodMemPoint(pos, 0, 0, mark, type, vola, memPoint);
  if (zodRep) zodRep->ppset(currentOffset, "");
  return currentOffset;
}

Huge ZodFile::mem_open(const char* mark, Token vola) {
  return add_point(currentOffset, mark, ZodMemPoint::DOWN, vola);
}

Huge ZodFile::mem_close() { return add_point(currentOffset, "---END---", ZodMemPoint::UP, 0); }

Huge ZodFile::mem_point(const char* mark, Token vola) {
  return add_point(currentOffset, mark, ZodMemPoint::TITLE, vola);
}

Huge ZodFile::mem_message(const char* mark, Token vola) {
  return add_point(currentOffset, mark, ZodMemPoint::MESSAGE, vola);
}

Huge ZodFile::mem_force(Huge value, const char* mark, Token vola) {
  return add_point(value, mark, ZodMemPoint::MESSAGE, vola);
}

Huge ZodFile::mem_info(const char* format, ...) {
  if (!memPoint) return 0;
  char text[10000];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  return mem_message(text, 1);
}

ZodMemPoint* ZodFile::get_points() {
  if (!memPoint) return nullptr;
  ZodMemPoint::reset_marker(memPoint, 0);
  ZodMemPoint* head = ZodMemPoint::turn(memPoint);
  memPoint = nullptr;
  // Links now run the other way: each point is referenced by the one before
  // it, so that ZodMemPoint::remove of the head frees the whole chain.
  for (ZodMemPoint* p = head; p; p = p->nextPoints[0]) {
    p->numOut = p->nextPoints[0] ? 1 : 0;
    p->numIn = p == head ? 0 : 1;
  }
  return head;
}

// ---------------------------------------------------------------------------
// Static path helpers

const char* ZodFile::get_filename(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* ZodFile::get_filename(const char* path, ZodAttach* owner) {
  return owner->attach(get_filename(path), -1);
}

char* ZodFile::get_dirname(const char* path, ZodAttach* owner) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  return owner->attach(path, slash ? (long)(slash - path) : 0);
}

const char* ZodFile::get_extension(const char* file_name) {
  if (!file_name) return nullptr;
  const char* name = get_filename(file_name);
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : name + strlen(name);
}

char* ZodFile::get_basename(const char* file_name, ZodAttach* at) {
  if (!file_name) return nullptr;
  const char* name = get_filename(file_name);
  const char* dot = strrchr(name, '.');
  return at->attach(name, dot ? (long)(dot - name) : -1);
}

char* ZodFile::get_corename(const char* file_name, ZodAttach* at) {
  char* base = get_basename(file_name, at);
  if (!base) return nullptr;
  char* dot = strchr(base, '.');
  return dot ? dot : base;
}

int ZodFile::get_file_parts(const char* filename, char** dirname, char** basename, char** ext,
                            ZodAttach* at) {
  if (!filename) return -1;
  char* copy = at->attach(filename, -1);
  char* slash = strrchr(copy, '/');
  char* name = copy;
  char* dir;
  if (slash) {
    *slash = '\0';
    dir = copy;
    name = slash + 1;
  } else {
    dir = at->attach("", 0);
  }
  char* dot = strrchr(name, '.');
  if (dot) {
    *dot = '\0';
    if (ext) *ext = dot + 1;
  }
  if (dirname) *dirname = dir;
  if (basename) *basename = name;
  return 0;
}

char* ZodFile::join_path(const char* directory, const char* name, ZodAttach* owner) {
  return join_with(directory, '/', name, owner);
}

char* ZodFile::join_ext(const char* name, const char* extension, ZodAttach* owner) {
  return join_with(name, '.', extension, owner);
}

int ZodFile::tidy_path(char* path) {
  if (!path) return 0;
  size_t len = 0;
  for (; path[len]; len++)
    if (path[len] == '\\') path[len] = '/';
  if (len == 0 || path[len - 1] != '/') return 0;
  path[len - 1] = '\0';
  return 1;
}

int ZodFile::normalize(char* path, char* start) {
  if (!path) return 0;
  // Positions are indices into `path`; `base` is the lowest one the removal
  // of a previous component may reach.
  const ptrdiff_t base = start ? start - path : 0;
  ptrdiff_t pos = 0;
  int removed = 0;
  for (;;) {
    char* found = strstr(path + pos, "..");
    if (!found) break;
    ptrdiff_t dots = found - path;
    char after = path[dots + 2];
    if ((after != '\0' && after != '/') || dots == 0 || path[dots - 1] != '/') {
      pos = dots + 2;
      continue;
    }
    if (dots == base) return removed;
    ptrdiff_t prev = dots - 2;
    while (prev > base && path[prev] != '/') prev--;
    if (prev <= base) return removed;
    ptrdiff_t end = dots + 2;
    memmove(path + prev, path + end, strlen(path + end) + 1);
    removed += (int)(end - prev);
    pos = prev;
  }
  size_t rest = strlen(path + pos);
  if (rest > 0 && path[pos + rest - 1] == '/') {
    path[pos + rest - 1] = '\0';
    removed++;
  }
  return removed;
}

namespace {

// One of the times of a file's status, or -1.
Huge file_time(const char* file_name, time_t (*pick)(const struct stat&)) {
  if (!file_name || !*file_name) return -1;
  struct stat status;
  if (stat(file_name, &status) != 0) return -1;
  return (Huge)pick(status);
}

}  // namespace

Huge ZodFile::get_modification_time(const char* file_name) {
  return file_time(file_name, [](const struct stat& s) { return s.st_mtime; });
}

Huge ZodFile::get_creation_time(const char* file_name) {
  return get_modification_time(file_name);
}

Huge ZodFile::get_access_time(const char* file_name) {
  return file_time(file_name, [](const struct stat& s) { return s.st_atime; });
}

Huge ZodFile::get_current_time() { return (Huge)time(nullptr); }

char* ZodFile::format_file_size(Huge value, ZodAttach* at) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (value < 0) return at->attach("", 0);
  int power = 0;
  Huge count = value;
  while (power < 4 && count >= 1024) {
    count >>= 10;
    power++;
  }
  char text[32];
  snprintf(text, sizeof(text), "%ld %s", (long)count, kUnits[power]);
  return at->attach(text, -1);
}

FILE* ZodFile::open_beside(const char* target, char** temp, ZodAttach* at) {
  std::string name;
  int fd = target ? create_beside(target, &name) : -1;
  FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!stream) {
    if (fd >= 0) {
      ::close(fd);
      unlink(name.c_str());
    }
    return nullptr;
  }
  *temp = at->attach(name.c_str(), -1);
  return stream;
}

FILE* ZodFile::open(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  return fopen(name, mode);
}

int ZodFile::open_regular(const char* name, int flags) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  // Opening a pipe waits for its other end unless the open does not block.
  int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

int ZodFile::exists(const char* name) {
  if (!name) return 0;
  int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

int ZodFile::get_version_magic_reason(int magic) {
  // Byte by byte in file order, as a reader meets them.
  VersionMagic want;
  VersionMagic got;
  Large version = get_version_magic();
  memcpy(want.parts, &version, sizeof want.parts);
  memcpy(got.parts, &magic, sizeof got.parts);
  if (got.parts[3] != want.parts[3] && got.parts[0] == 0xff) return 4;
  for (int i = 0; i < 4; ++i)
    if (got.parts[i] != want.parts[i]) return i + 1;
  return 0;
}
