#include "kernel/zod/zod_hash.h"

#include <cstdint>
#include <vector>

#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_types.h"

namespace {

struct CrcTable {
  unsigned int entry[256];
};

constexpr CrcTable make_crc_table() {
  CrcTable table{};
  for (unsigned int i = 0; i < 256; ++i) {
    unsigned int c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table.entry[i] = c;
  }
  return table;
}

// Built by the compiler, so it is ready before any static initialiser runs.
constexpr CrcTable kCrcTable = make_crc_table();

// The number of displacement variants tried per bucket.
constexpr int kVariants = 10;

// The line the placement failure has always been reported under.
constexpr int kPlaceFailLine = 314;

inline unsigned int crc_step(unsigned int r, unsigned int c, int aux) {
  unsigned int t = r + (unsigned int)aux;
  return (t >> 8) ^ kCrcTable.entry[(c ^ t) & 0xFF];
}

// max(num_hash, 4 * num_keys / 3), or -1 when it does not fit a table.
VInt table_size(int num_keys, int num_hash) {
  if (num_keys < 0) return -1;
  VInt n = (VInt)num_keys * 4 / 3;
  if (num_hash > n) n = num_hash;
  return n > kMphMaxSize ? -1 : n;
}

// The slot a look-up of `key` reads, or -1 when none lies in the table.
VInt recall_slot(const void* key, MphHash* hash, const int* table, int n) {
  if (n <= 0) return -1;
  int b = hash(key, 0, n);
  if (b < 0 || b >= n) return -1;
  int e = table[b];
  // -1 is always the empty entry; for n of 1 it would also read as a
  // displacement, but a table of one slot never holds one.
  if (e > -n || e == -1) return b;
  Large pos = (Large)(-(VInt)e);
  int d = (int)(pos / (Large)n);
  int l = (int)(pos % (Large)n);
  int s = hash(key, d, n);
  if (s < 0 || s >= n) return -1;
  return ((VInt)s + l) % n;
}

// The state of one build.
class MphBuilder {
public:
  MphBuilder(int num_keys, MphHook* hook, void* hook_arg, MphHash* hash, int size,
             const int* values, int ignore_dups)
      : numKeys(num_keys),
        hookFunc(hook),
        hookArg(hook_arg),
        hashFunc(hash),
        n(size),
        values(values),
        ignoreDups(ignore_dups),
        bulk(10000),
        buckets(size, nullptr) {}

  // The table's size, or -1; the table through `hash_array` either way.
  int run(int** hash_array);

private:
  int numKeys;
  MphHook* hookFunc;
  void* hookArg;
  MphHash* hashFunc;
  int n;
  const int* values;
  int ignoreDups;
  ZodBulk bulk;
  std::vector<ZodBulk::List*> buckets;
  int* table = nullptr;

  const void* key(Large i) const { return hookFunc(i, hookArg); }
  int value(Large i) const { return values ? values[i] : (int)i; }
  // The variant-d slot of key i, or -1 when the hash leaves the table.
  int slot(Large i, int d) const {
    int s = hashFunc(key(i), d, n);
    return s >= 0 && s < n ? s : -1;
  }

  int fill_buckets(int* largest);
  std::vector<int> order_buckets(int largest) const;
  void mark_duplicates(const ZodBulk::List* list, ZodBits* dups) const;
  int place(int b, const ZodBits* dups);
  int try_variant(const ZodBulk::List* list, const ZodBits* dups, int d, std::vector<int>* slots,
                  int* offset) const;
};

int MphBuilder::fill_buckets(int* largest) {
  *largest = 0;
  for (int i = 0; i < numKeys; ++i) {
    int b = hashFunc(key(i), 0, n);
    if (b < 0 || b >= n) continue;
    if (value(i) < 0) return ZOD_ERROR("values[i] >= 0", value(i), -1);
    if (bulk.inc(buckets[b], (Large)i) == nullptr) return ZOD_ERROR("bulk.inc(buckets[b], i)", -1, -1);
    if ((int)buckets[b]->num > *largest) *largest = (int)buckets[b]->num;
  }
  return 0;
}

// Buckets of two or more keys, largest first, each size in ascending bucket
// order: the big groups find room while the table is still empty.
std::vector<int> MphBuilder::order_buckets(int largest) const {
  std::vector<int> start(largest + 2, 0);
  for (int b = 0; b < n; ++b)
    if (buckets[b] && buckets[b]->num >= 2) start[largest - (int)buckets[b]->num + 1]++;
  for (int s = 1; s <= largest + 1; ++s) start[s] += start[s - 1];
  std::vector<int> order(start[largest + 1]);
  for (int b = 0; b < n; ++b)
    if (buckets[b] && buckets[b]->num >= 2) order[start[largest - (int)buckets[b]->num]++] = b;
  return order;
}

void MphBuilder::mark_duplicates(const ZodBulk::List* list, ZodBits* dups) const {
  Large m = list->num;
  std::vector<int> first(m);
  for (Large j = 0; j < m; ++j) {
    dups->set(list->array[j], 0);
    first[j] = slot(list->array[j], 1);
  }
  for (Large j = 1; j < m; ++j) {
    for (Large i = 0; i < j; ++i) {
      if (dups->get(list->array[i]) || first[i] != first[j]) continue;
      bool same = true;
      for (int d = 2; d <= 9 && same; ++d) same = slot(list->array[i], d) == slot(list->array[j], d);
      if (same) {
        dups->set(list->array[j], 1);
        break;
      }
    }
  }
}

// 0 with the smallest free offset in *offset, or -1 when variant d collides
// within the bucket or finds no offset.
int MphBuilder::try_variant(const ZodBulk::List* list, const ZodBits* dups, int d,
                            std::vector<int>* slots, int* offset) const {
  slots->clear();
  for (Large j = 0; j < list->num; ++j) {
    if (dups && dups->get(list->array[j])) continue;
    int s = slot(list->array[j], d);
    if (s < 0) return -1;
    for (int t : *slots)
      if (t == s) return -1;
    slots->push_back(s);
  }
  for (int l = 0; l < n; ++l) {
    bool free = true;
    for (int s : *slots) {
      if (table[((VInt)s + l) % n] != -1) {
        free = false;
        break;
      }
    }
    if (free) {
      *offset = l;
      return 0;
    }
  }
  return -1;
}

int MphBuilder::place(int b, const ZodBits* dups) {
  const ZodBulk::List* list = buckets[b];
  std::vector<int> slots;
  for (int d = 1; d <= kVariants; ++d) {
    int l = 0;
    if (try_variant(list, dups, d, &slots, &l) < 0) continue;
    table[b] = (int)(-((VInt)l + (VInt)n * d));
    size_t k = 0;
    for (Large j = 0; j < list->num; ++j) {
      if (dups && dups->get(list->array[j])) continue;
      table[((VInt)slots[k++] + l) % n] = value(list->array[j]);
    }
    return 0;
  }
  return -1;
}

int MphBuilder::run(int** hash_array) {
  table = new int[n > 0 ? n : 1];
  *hash_array = table;
  int largest = 0;
  if (fill_buckets(&largest) < 0) return -1;
  for (int b = 0; b < n; ++b) {
    if (buckets[b] == nullptr)
      table[b] = -1;
    else
      table[b] = buckets[b]->num == 1 ? value(buckets[b]->array[0]) : 0;
  }
  if (largest < 2) return n;
  ZodBits dups;
  if (ignoreDups && dups.prepare(2, numKeys) < 0) return ZOD_ERROR("dups.prepare(2, num_keys)", -1, -1);
  for (int b : order_buckets(largest)) {
    if (ignoreDups) mark_duplicates(buckets[b], &dups);
    if (place(b, ignoreDups ? &dups : nullptr) < 0)
      return zod_error(__FILE__, kPlaceFailLine,
                       "place_collsions(num_keys, array,i, temp[i]->elem(), col, hook, hook_arg, "
                       "hash,num_hash,values,ignore_dups)",
                       -1, 0, -1);
  }
  return n;
}

}  // namespace

const unsigned int (&hash_table)[256] = kCrcTable.entry;

int mph_build(int num_keys, const void* const* keys, MphHash* hash, int** hash_array, int num_hash,
              const int* values, int ignore_dups) {
  if (keys == nullptr && num_keys > 0) {
    if (hash_array) *hash_array = nullptr;
    return ZOD_ERROR("keys", -1, -1);
  }
  return mph_build(num_keys, mph_heap_hook, const_cast<const void**>(keys), hash, hash_array,
                   num_hash, values, ignore_dups);
}

int mph_build(int num_keys, MphHook* hook, void* hook_arg, MphHash* hash, int** hash_array,
              int num_hash, const int* values, int ignore_dups) {
  if (hash_array == nullptr) return ZOD_ERROR("hash_array", -1, -1);
  *hash_array = nullptr;
  if (hash == nullptr || (num_keys > 0 && hook == nullptr)) return ZOD_ERROR("hash", -1, -1);
  VInt n = table_size(num_keys, num_hash);
  if (n < 0) return ZOD_ERROR("n <= kMphMaxSize", (int)num_keys, -1);
  MphBuilder builder(num_keys, hook, hook_arg, hash, (int)n, values, ignore_dups);
  return builder.run(hash_array);
}

int mph_recall(const void* key, MphHash* hash, const int* hash_array, int hash_size) {
  if (hash_array == nullptr || hash == nullptr) return -1;
  VInt s = recall_slot(key, hash, hash_array, hash_size);
  if (s < 0) return -1;
  int e = hash_array[s];
  return e >= 0 ? e : -1;
}

int mph_prepare(int** hash_array, int num_keys, int num_hash) {
  if (hash_array == nullptr) return 0;
  VInt n = table_size(num_keys, num_hash);
  if (n < 0) {
    *hash_array = nullptr;
    return 0;
  }
  *hash_array = new int[n > 0 ? n : 1];
  for (VInt i = 0; i < n; ++i) (*hash_array)[i] = -1;
  return (int)n;
}

int mph_insert(const void* key, MphHash* hash, int* hash_array, int hash_size, int value) {
  // A negative value would read as empty or as a displacement.
  if (hash_array == nullptr || hash == nullptr || value < 0) return 0;
  VInt s = recall_slot(key, hash, hash_array, hash_size);
  if (s < 0 || hash_array[s] != -1) return 0;
  hash_array[s] = value;
  return 1;
}

int mph_space(int* hash_array, int hash_size, int value, int space) {
  if (hash_array == nullptr) return 0;
  for (int i = 0; i < hash_size; ++i)
    if (hash_array[i] >= 0 && hash_array[i] > value) hash_array[i] += space;
  return 0;
}

const void* mph_heap_hook(int index, void* arg) { return static_cast<const void* const*>(arg)[index]; }

int mph_string_function(const void* string, int aux, int max) {
  if (string == nullptr || max <= 0) return -1;
  unsigned int r = 0;
  for (const unsigned char* c = static_cast<const unsigned char*>(string); *c; ++c) r = crc_step(r, *c, aux);
  return (int)(r % (unsigned int)max);
}

int mph_int_function(const void* key, int aux, int max) {
  if (max <= 0) return -1;
  int number = (int)(intptr_t)key;
  if (aux == 0) return number % max;
  unsigned int u = (unsigned int)number;
  unsigned int r = 0;
  for (int k = 0; k < 4; ++k) r = crc_step(r, (u >> (8 * k)) & 0xFF, aux);
  return (int)(r % (unsigned int)max);
}
