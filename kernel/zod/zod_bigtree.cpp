// ZodBigTree: the saved form of trees of `long` values, and the iterator's
// depth failure.
#include "kernel/zod/zod_bigtree.h"

#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace zod_bigtree_detail {

void throw_too_deep() {
  throw ZodException("Tree too deep for iterator", "more than %d inner levels", 7);
}

}  // namespace zod_bigtree_detail

template <>
VInt ZodBigTree<long>::save(ZodFile* file) const {
  if (!file) return ZOD_ERROR("save(file)", -1, -1);
  file->put_int(size());
  ConstActionFunc put = [file](const char* key, const long* value) -> long {
    file->put_string(key);
    file->put_vint(*value);
    return 0;
  };
  rootSet->const_action(&put);
  return 0;
}

namespace {

// Failure codes of one read, printed by `read` in its one line.
enum ReadFault {
  READ_NO_COUNT = -1,    // the count is missing
  READ_BAD_COUNT = -2,   // negative, or more entries than the data can hold
  READ_BAD_LENGTH = -3,  // a null key (or no length left), a negative or too large length
  READ_SHORT_KEY = -4,   // the data ends inside a key, or the key lacks its NUL
  READ_KEY_NUL = -5,     // a NUL inside the key's stated length
  READ_SHORT_VALUE = -6, // the data ends inside a value
  READ_PAST_END = -7,    // a read ran past the end of a mapping or buffer
};

// An entry takes a 4-byte length, at least one key byte and an 8-byte value,
// the key and the value at multiples of 8: 20 bytes or more, so a count above
// a sixteenth of the bytes left cannot be true.
constexpr Huge kMinEntryBytes = 16;

// Bytes left behind the position; -1 when the data's size is unknown.
Huge bytes_left(ZodFile* file) {
  Huge size = file->get_size();
  return size > 0 ? size - file->get_pos() : -1;
}

int read_entries(ZodBigTree<long>* tree, ZodFile* file) {
  int count = file->get_int();
  if (file->has_failed()) return READ_NO_COUNT;
  Huge left = bytes_left(file);
  if (count < 0 || (left >= 0 && count > left / kMinEntryBytes)) return READ_BAD_COUNT;
  ZodAttach keys;
  for (int i = 0; i < count; ++i) {
    // The length is checked before `get_string` copies that many bytes.
    int length = file->preview_int();
    left = bytes_left(file);
    if (length <= 0 || (left >= 0 && length > left)) return READ_BAD_LENGTH;
    const char* key = file->get_string(&keys);
    if (!key || file->has_failed()) return READ_SHORT_KEY;
    if (memchr(key, 0, length) != key + length - 1) return READ_KEY_NUL;
    // The value first: a cut inside it must not leave its key behind.
    long value = file->get_vint();
    if (file->has_failed()) return READ_SHORT_VALUE;
    *tree->insert(key) = value;
    keys.release();
  }
  return 0;
}

}  // namespace

template <>
VInt ZodBigTree<long>::read(ZodFile* file) {
  if (!file) return ZOD_ERROR("read(file)", -1, -1);
  int rc;
  try {
    rc = read_entries(this, file);
  } catch (const ZodException&) {
    rc = READ_PAST_END;
  }
  if (rc < 0) return ZOD_ERROR("read_entries(this, file)", rc, -1);
  return 0;
}
