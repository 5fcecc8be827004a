// ZodFile: the binary file of saved structures.
//
// One object writes or reads one of: a file written as a stdio stream
// (`build`, every byte fed into an MD5 digest reported on `close`), a file
// read as a stream (`prep`), a whole file mapped read-only (`map`), a caller's
// buffer read in place (`init_read`) or written in place (`init_write`). With
// none of these open it is a counting writer: puts only advance the position,
// so saving an object into it measures the exact file size (`scan`).
//
// Format: every value lies at a multiple of its own alignment counted from
// the first byte of the file or buffer, the gap filled with zero bytes;
// numbers in machine (little-endian) order; a text is a 32-bit length n + 1
// (aligned to 4) followed by its n bytes and NUL (aligned to 8), a null text
// the 32-bit value 0. The same puts give the same bytes in a file, a buffer
// and the count.
//
// Ownership: reads from a mapping or buffer return pointers into that memory
// (valid while it is mapped or the buffer lives); reads from a stream return
// copies, either from a caller's `ZodAttach` or, without one, a new char array
// the caller frees with `delete[]`. Texts the object keeps (its file name)
// belong to `memAt`. Path helpers return texts of the given owner.
//
// Saved files are regular files: `map`, and `prep` unless asked for any
// kind, refuse a pipe, device or directory without waiting on it. `build`
// writes to a new file beside the target and renames it over the target on
// a successful `close`, so a reader's mapping of the old file stays whole and
// a failed write (or `discard`) leaves the old file as it was.
//
// Failures: opens return negative codes through `zod_error`; failed writes,
// a failed close, writes past the end of an `init_write` buffer and reads
// past the end of a mapping or buffer throw `ZodException`. A read from a
// stream that ends early returns -1 or null and leaves the object failed
// (sticky until the next opener), so `is_fully_read` answers false and a
// whole-file load cannot pass.
//
// Threads: one thread at a time per object; separate objects may read the
// same file, mapping or buffer concurrently.
#ifndef ZOD_FILE_H
#define ZOD_FILE_H

#include <cstdint>
#include <cstdio>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_md5.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_types.h"

class ZodContainer;
class ZodMemPoint;

class ZodFile {
public:
  // Bits of fileFlags.
  enum {
    READ_ONLY = 1,
    READ_WRITE = 2,
    BUFFER = 4,   // a caller's buffer
    STREAM = 8,   // a stdio stream of build or prep
    MAPPED = 16,  // the data lies in memory: a mapping or an init_read buffer
    LOCKED = 32,  // a mapping locked in memory
  };

  ZodAttach memAt;          // owner of fileName
  FILE* streamObj;          // stream of build or prep
  int fileFlags;            // what is open; 0 when closed or counting
  int fileObj;              // descriptor kept by map; 0 when none
  Huge mappedSize;          // bytes of the mapping or buffer
  char* mapAddress;         // first byte of the mapping or buffer
  Huge currentOffset;       // position from the first byte of file or buffer
  ZodMemPoint* memPoint;    // newest point of the memory report; null when none
  ZodReporter* zodRep;      // progress and digest lines; may be null
  MD5_CTX md5Hash;          // digest of everything written to the stream
  int md5Enabled;           // 1 from build until close
  char* fileName;           // copy of the name given to build, prep or map

  ZodFile();
  ~ZodFile();
  ZodFile(const ZodFile&) = delete;
  ZodFile& operator=(const ZodFile&) = delete;

  // What `prep` opens.
  enum OpenKind {
    REGULAR_FILE = 0,  // regular files only: a saved image never comes from a pipe
    ANY_FILE = 1,      // anything readable: pipes and devices are read to their end
  };

  // ---- opening and closing (each opener closes what was open) ----
  // Writes a new file beside `filename` ("wb") that replaces it on `close`;
  // an existing target that is not a regular file (a pipe, device,
  // directory or link) is refused. 0, or -1 (reported).
  int build(const char* filename, ZodReporter* report);
  // Mode "rb"; announces the size with pscale when `rep` is set. 0, or -2
  // (reported), also for a name of another kind than `kind` allows.
  int prep(const char* filename, ZodReporter* rep, OpenKind kind = REGULAR_FILE);
  // Reads the buffer in place; size <= 0: a NUL-terminated text. Requires a
  // buffer of saved structures (size > 0) to start at a multiple of 8 bytes,
  // as a mapping does: readers hand out arrays pointing into it, aligned
  // only relative to its start. 0, or -1 (reported) for null or a buffer at
  // another address.
  int init_read(const char* buffer, VInt size);
  // Writes into the buffer of `max` bytes; a write that would pass `max` throws.
  int init_write(char* buffer, Huge max);
  // Counting writer at 0; a title starts a memory report.
  int scan(const char* title = nullptr);
  // Closes the stream, unmaps, forgets a buffer. A built file takes the
  // target's place (its digest reported) unless a write failed: then it is
  // removed, the target left as it was, and the result is -1. Throws when
  // closing the stream or renaming the file fails (nothing is left behind
  // but the old target). Else 0.
  int close();
  // Closes; a built file is removed and the target left as it was. The
  // destructor does this for a file built but never closed.
  void discard();
  // Builds `filename` and writes it through save(file), a code that is
  // negative on failure. The file takes the target's place only when save
  // and the close succeed; otherwise (a write that throws too) it is removed
  // and the target left as it was. The code of save, or -1.
  template <class Save>
  static VInt save_whole(const char* filename, ZodReporter* report, Save save) {
    return save_whole_through(
        filename, report, [](ZodFile* file, void* s) { return VInt((*static_cast<Save*>(s))(file)); }, &save);
  }
  static VInt save_whole_through(const char* filename, ZodReporter* report,
                                 VInt (*save)(ZodFile* file, void* arg), void* arg);
  int rewind();

  int is_mapped() const { return fileFlags & MAPPED; }
  // True for counting, closed or written objects and at the exact end of a
  // mapping, buffer or read stream; false once a read has failed.
  bool is_fully_read();
  // True once a read ran short or past the end since the last opener.
  bool has_failed() const { return readFailed != 0; }

  Huge get_pos() const { return currentOffset; }
  char* get_address() const { return mapAddress; }
  int flush() { return streamObj ? fflush(streamObj) : 0; }
  int has_mem_info() const { return memPoint != nullptr; }
  // The version magic as one 32-bit number and as its four bytes in file
  // order: 0x5a, 0x00, 0x08, 0xff on this little-endian platform.
  union VersionMagic {
    int magic;
    Token parts[4];
  };
  // The 32-bit version magic every saved object's file starts with.
  static Large get_version_magic() { return 0xff08005aU; }
  // Why `magic` is not the version magic: 0 it is; 1 to 4 the first byte
  // that differs (4 also when the low byte is 0xff but the top byte is not).
  static int get_version_magic_reason(int magic);

  // ---- writing: every put returns 0 ----
  // `align_bytes` is 1, 2, 4 or 8. Nothing for a negative count.
  int write(VInt num_bytes, const void* buffer, int align_bytes = 8);
  int put_bool(bool value) { return write(1, &value, 1); }
  int put_char(char value) { return write(1, &value, 1); }
  int put_small(Small value) { return write(2, &value, 2); }
  int put_int(int value) { return write(4, &value, 4); }
  int put_int(Large value) { return write(4, &value, 4); }
  // A 32-bit value: the caller's value must fit into 32 bits.
  int put_int(Huge value) { return put_int((int)value); }
  int put_int(VUint value) { return put_int((Large)value); }
  int put_float(float value) { return write(4, &value, 4); }
  int put_huge(Huge value) { return write(8, &value, 8); }
  int put_huge(BiBit value) { return write(8, &value, 8); }
  int put_mask(Mask value) { return write(8, &value, 8); }
  int put_double(double value) { return write(8, &value, 8); }
  int put_vint(VInt value) { return write(8, &value, 8); }
  int put_string(const char* string);
  // magic_number(string) as a 32-bit value (-1 for an invalid word).
  int put_magic(const char* string);
  template <class T>
  int put_arr(VInt num, const T* arr) {
    if (num < 0 || (VUint)num > (VUint)INT64_MAX / sizeof(T)) return -1;
    return write(num * (VInt)sizeof(T), arr, 8);
  }

  // ---- reading: the position moves past what was read ----
  // num_bytes, or -1 when a stream ends early.
  Huge copy(Huge num_bytes, void* buffer, int align_bytes = 8);
  // A pointer into the data, or a copy from a stream (`delete[]` it; null when
  // the stream ends early). Null for a negative count and when counting.
  char* read(VInt num_chars, int align_bytes = 8);
  // As above; a copy from a stream belongs to `at` (a new array when null).
  char* read(VInt num_chars, ZodAttach* at, int align_bytes = 8);
  // Typed gets give 0 when their copy fails.
  bool get_bool();
  char get_char();
  Small get_small();
  int get_int();
  Large get_large();
  float get_float();
  Huge get_huge();
  Mask get_mask();
  double get_double();
  VInt get_vint();
  char* get_string();
  char* get_string(ZodAttach* at);
  // The next 32-bit value; the position stays.
  int preview_int();
  // 0 for `string`, k for older word k (null words skipped), -1 for none (the
  // four bytes are given back).
  int get_magic(const char* string, const char* old1 = nullptr, const char* old2 = nullptr,
                const char* old3 = nullptr, const char* old4 = nullptr,
                const char* old5 = nullptr, const char* old6 = nullptr,
                const char* old7 = nullptr, const char* old8 = nullptr,
                const char* old9 = nullptr);
  template <class T>
  int get_arr(VInt num, T** arr, ZodAttach* at = nullptr) {
    if (num < 0 || (VUint)num > (VUint)INT64_MAX / sizeof(T)) {
      *arr = nullptr;
      readFailed = 1;
      return -1;
    }
    *arr = reinterpret_cast<T*>(read(num * (VInt)sizeof(T), at, 8));
    return *arr || num == 0 ? 0 : -1;
  }

  // ---- files and mapping ----
  // Maps the whole file read-only. access_interval -1: locked and loaded at
  // once; 0: pages on first use; n > 0: touches every n-th byte, folding the
  // bytes into a CRC-32 stored through `crc`; below -1: as 0, flagged LOCKED.
  // 0; -2 (reported) when the file cannot be opened; -3 when the mapping is
  // refused (also for an empty file).
  int map(const char* filename, void* desired = nullptr, const char* ident = nullptr,
          int access_interval = 0, unsigned int* crc = nullptr, ZodReporter* rep = nullptr);
  // Maps the file of `map` again, privately, at exactly `address`; the new
  // address, or null (then nothing stays mapped).
  void* relocate(void* address);
  // Size of the mapping or buffer, the file length for a stream, else 0.
  Huge get_size();

  // ---- text lines ----
  // Stream only: the text and a line feed (digested); 0, or -1 without a stream.
  int put_line(const char* string);
  // The next line without line ends, copied into `at`; its length, or -1 at
  // the end or on failure. offset >= 0 first moves there. A line feed ends a
  // line; a carriage return only within 65,535 bytes without a line feed
  // (elsewhere it is dropped, as NUL bytes are), from a stream and from
  // memory alike.
  VInt get_line(char** line, ZodAttach* at, Huge offset = -1);
  // The same line placed in a block of `room` where it fits there, else
  // owned by `at`: a reader that keeps many lines pays no allocation and
  // no second copy per line.
  VInt get_line(char** line, ZodContainer* room, ZodAttach* at, Huge offset = -1);

  // ---- memory report (collected after scan(title)); each returns the position ----
  Huge mem_open(const char* mark, Token vola = 0);
  Huge mem_close();
  Huge mem_point(const char* mark, Token vola = 0);
  Huge mem_message(const char* mark, Token vola = 0);
  Huge mem_force(Huge value, const char* mark, Token vola = 0);
  Huge mem_info(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  // The report from its title to the newest point; the caller frees it with
  // ZodMemPoint::remove. Null when none was collected.
  ZodMemPoint* get_points();

  // ---- static helpers: paths ----
  // Paths are byte strings with '/' as the only separator; a '.' in the last
  // component starts an extension. None of these touches a file. New texts
  // belong to the given owner; a null path gives null (get_file_parts: -1).

  // The part behind the last '/' (the whole text without '/'); null stays null.
  static const char* get_filename(const char* path);
  static char* get_filename(const char* path, ZodAttach* owner);
  // The part before the last '/'; an empty text without '/'; null for null.
  static char* get_dirname(const char* path, ZodAttach* owner);
  // Points into `file_name` just behind the last '.' of the last component;
  // at its NUL when that component has no '.'.
  static const char* get_extension(const char* file_name);
  // The last component up to its last '.' (empty when it starts with it).
  static char* get_basename(const char* file_name, ZodAttach* at);
  // The base name from its first '.' on, '.' included ("a.b.c" gives ".b");
  // the whole base name when it has no '.'.
  static char* get_corename(const char* file_name, ZodAttach* at);
  // Splits one copy of `filename` (owned by `at`) into directory, base name
  // and extension; each is stored only through a non-null pointer, and *ext
  // only when the name has a '.'. 0; -1 for a null name.
  static int get_file_parts(const char* filename, char** dirname, char** basename, char** ext,
                            ZodAttach* at);
  // "<directory>/<name>"; a null part counts as empty.
  static char* join_path(const char* directory, const char* name, ZodAttach* owner);
  // "<name>.<extension>"; a null part counts as empty.
  static char* join_ext(const char* name, const char* extension, ZodAttach* owner);
  // In place: backslashes become '/', then one final '/' goes. The number of
  // bytes removed (0 or 1).
  static int tidy_path(char* path);
  // In place: removes "dir/.." pairs, never reaching below `start` (null: the
  // start of `path`); the number of bytes removed.
  static int normalize(char* path, char* start = nullptr);

  // ---- static helpers: times (seconds since the epoch) and sizes ----
  // -1 for a null or empty name and when the file's status cannot be read.
  static Huge get_modification_time(const char* file_name);
  // The last modification time as well: the system keeps no creation time.
  static Huge get_creation_time(const char* file_name);
  static Huge get_access_time(const char* file_name);
  static Huge get_current_time();
  static int get_time_resolution() { return 1; }
  // "<count> <unit>" with units B, KB, MB, GB, TB (powers of 1,024, the
  // remainder dropped); empty for a negative count.
  static char* format_file_size(Huge value, ZodAttach* at);

  // fopen (large files supported); null without a message when it cannot be opened.
  static FILE* open(const char* name, const char* mode);
  // A new stream ("w") beside `target`, for a writer that renames it over
  // the target once whole (as `build` does, without the digest): the stream
  // and, in *temp, its name (owned by `at`); null with errno set (an existing
  // target that is not a regular file is refused).
  static FILE* open_beside(const char* target, char** temp, ZodAttach* at);
  // A descriptor of `name` opened with `flags` (links followed) when it is
  // a regular file; never waits for the other end of a pipe. -1 with errno
  // set (EINVAL for another kind of file).
  static int open_regular(const char* name, int flags);
  // 1 when the file can be opened for reading (a pipe is not waited on), else 0.
  static int exists(const char* name);

private:
  int readFailed;   // sticky: a read ran short or past the end
  int writeFailed;  // a write to the built file failed: close drops it
  Huge streamSize;  // length of a prep stream's file; -1 when unknown
  char* tempName;   // the built file until close renames it; owned by memAt

  Huge align_pos(int align_bytes) const {
    return (currentOffset + align_bytes - 1) & ~(Huge)(align_bytes - 1);
  }
  void check_readable(Huge num_bytes);
  void write_stream(VInt num_bytes, const void* buffer, Huge pad);
  int skip_stream_padding(Huge pad);
  char* read_stream(VInt num_chars, ZodAttach* at);
  VInt get_line_stream(char** line, ZodContainer* room, ZodAttach* at);
  VInt get_line_memory(char** line, ZodContainer* room, ZodAttach* at);
  Huge add_point(Huge pos, const char* mark, int type, Token vola);
};

#endif
