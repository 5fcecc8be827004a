// Static perfect hashing by hash and displace, and the table-driven CRC-32.
//
// `mph_build` makes a collision-free table for a fixed set of keys: keys are
// spread over `n` buckets by hash(key, 0, n); a bucket of one key stores its
// value in its own slot, a bucket of several keys moves them as a group to
// free slots (hash(key, d, n) + l) mod n and records -(l + n * d) in its slot.
// A member's look-up costs one or two hash computations and never probes.
// Looking up a key outside the set returns an arbitrary stored value or -1,
// so callers look up members only or check the result themselves.
//
// Table entries (32-bit): -1 empty; a value (>= 0); a displacement (<= -n).
// Values are the caller's `values` by key index, or the key indices.
//
// Keys are opaque pointers handed to the hash function: texts for
// `mph_string_function`, and for `mph_int_function` a 32-bit number carried
// in the pointer itself, `(const void*)(intptr_t)number`.
//
// Ownership: a table built or prepared here is allocated with `new[]` and
// belongs to the caller, who frees it with `delete[]` (also after a failed
// build).
//
// Threads: a finished table may be read by `mph_recall` from several threads;
// building, `mph_insert` and `mph_space` need exclusive use. The CRC table is
// constant.
#ifndef ZOD_HASH_H
#define ZOD_HASH_H

// Slot of `key` in 0 .. max-1 under variant `aux` (0 the bucket, 1 to 10
// the displacements); negative for a key that cannot be hashed.
typedef int MphHash(const void* key, int aux, int max);
// The key of index `index`.
typedef const void* MphHook(int index, void* hook_arg);

// The largest table: a displacement -(l + n * 10) must fit into 32 bits.
constexpr int kMphMaxSize = 195225786;

// The standard CRC-32 table (IEEE 802.3, reflected polynomial 0xEDB88320).
extern const unsigned int (&hash_table)[256];

// One byte of the CRC-32 register, without initial or final inversion.
inline unsigned int crc32_update(int byte, unsigned int hash) {
  return (hash >> 8) ^ hash_table[((unsigned int)byte ^ hash) & 0xFF];
}

// The table for the keys of an array; returns its size n =
// max(num_hash, 4 * num_keys / 3), or -1 on failure (reported). The table is
// stored through `hash_array` (null when nothing was allocated). Keys whose
// bucket hash is negative are left out. With `ignore_dups`, a key equal to an
// earlier key of its bucket shares that key's slot; without it identical
// keys make the build fail. Values must be non-negative.
int mph_build(int num_keys, const void* const* keys, MphHash* hash, int** hash_array, int num_hash,
              const int* values, int ignore_dups);
// The same with the keys reached through `hook`.
int mph_build(int num_keys, MphHook* hook, void* hook_arg, MphHash* hash, int** hash_array,
              int num_hash, const int* values, int ignore_dups);

// The value stored for `key`, or -1 when the slot reached is empty.
int mph_recall(const void* key, MphHash* hash, const int* hash_array, int hash_size);

// A table of n entries (as for mph_build), all empty; n, or 0 when
// `hash_array` is null (or the size is out of range).
int mph_prepare(int** hash_array, int num_keys, int num_hash);

// Stores `value` in the slot `mph_recall` reads for `key`: 1, or 0 without a
// change when that slot is taken (or `value` is negative).
int mph_insert(const void* key, MphHash* hash, int* hash_array, int hash_size, int value);

// Adds `space` to every stored value above `value`; empty and displacement
// entries stay. Returns 0.
int mph_space(int* hash_array, int hash_size, int value, int space);

// ((const void* const*)arg)[index].
const void* mph_heap_hook(int index, void* arg);

// CRC register over the bytes of a text, each step offset by `aux`, modulo
// `max`; -1 for a null text or max <= 0, 0 for an empty text.
int mph_string_function(const void* string, int aux, int max);
// aux 0: the signed remainder of the number by `max` (negative for a negative
// number); otherwise the CRC register over its four bytes, lowest first,
// each step offset by `aux`, modulo `max`. -1 for max <= 0.
int mph_int_function(const void* key, int aux, int max);

#endif
