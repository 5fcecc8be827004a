#include "kernel/dime/dime_flags_method_extension.h"

#include <algorithm>
#include <cstring>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_flags_method_extension";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

Large fail_none(int line, const char* statement) {
  dime_fail(kFile, line, statement);
  return FM_NONE;
}

bool iu_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose != 0;
}

void trace_method(const char* operation, Large value) {
  if (!iu_verbose()) return;
  ZodReporter::use_default()->printf("[IU_VERBOSE] %s DimeFlagsMethodExt::numItems = %u", operation, value);
}

// The flag a number of a flag array names, and whether it asks for the flag
// clear (a negative number x stands for ~x).
inline Large flag_of(int number) { return number >= 0 ? (Large)number : (Large)~number; }

constexpr VBit kOne = 1;

}  // namespace

Large FlagsMethodShared::magic() {
  static const Large code = static_cast<Large>(magic_number("FLGMS"));
  return code;
}

Large InstBitShared::magic() {
  static const Large code = static_cast<Large>(magic_number("BITSH"));
  return code;
}

// ------------------------------------------------------------------ InstBitIndex

// The live count is followed until a snapshot is activated, so a writer that
// never takes one finds the combinations it appended (its exact find reuses
// them instead of appending duplicates).
InstBitIndex::InstBitIndex(ZodFileMapMem* mem, Large num_flags)
    : mapMem(mem),
      bitArray(mem, BLOCK_SIZE, 0),
      lenArray(mem, BLOCK_SIZE, 0),
      numFlags(num_flags),
      numEntries(FM_NONE) {}

InstBitIndex::~InstBitIndex() = default;

int InstBitIndex::create() {
  sharedItem = nullptr;
  volatile InstBitShared* item = mapMem->create_item<InstBitShared>();
  if (item == nullptr) return fail(__LINE__, "sharedItem = mapMem->create_item<InstBitShared>()");
  item->init(InstBitShared::magic(), sizeof(InstBitShared));
  if (bitArray.create() < 0) return fail(__LINE__, "bitArray.create()");
  if (lenArray.create() < 0) return fail(__LINE__, "lenArray.create()");
  sharedItem = item;
  return 0;
}

int InstBitIndex::load() {
  sharedItem = nullptr;
  volatile InstBitShared* item = mapMem->attach_item<InstBitShared>();
  if (item == nullptr) return fail(__LINE__, "sharedItem = mapMem->attach_item<InstBitShared>()");
  if (bitArray.load() < 0) return fail(__LINE__, "bitArray.load()");
  if (lenArray.load() < 0) return fail(__LINE__, "lenArray.load()");
  sharedItem = item;
  return 0;
}

Large InstBitIndex::add_entry(int num_flags, const int* flags, Small length) {
  if (sharedItem == nullptr) return fail_none(__LINE__, "sharedItem");
  if (num_flags > 0 && flags == nullptr) return fail_none(__LINE__, "flags");
  const Large e = shared_load_acquire(&sharedItem->numEntries);
  if (e >= FM_NONE - 1) return fail_none(__LINE__, "numEntries < FM_NONE - 1");
  const VUint group = static_cast<VUint>(e / 64) * numFlags;
  const VBit bit = kOne << (e % 64);
  // A flag outside the domain would land in another group's words; a word
  // index beyond 32 bits has no place in the array.
  for (int i = 0; i < num_flags; ++i) {
    if (flags[i] < 0) continue;
    if ((Large)flags[i] >= numFlags || group + flags[i] >= FM_NONE)
      return fail_none(__LINE__, "flags[i] < numFlags");
  }
  // Bits first, then the length, then the count: a reader that counts the
  // entry finds it complete. A refused block takes back the bits written.
  int done = 0;
  for (; done < num_flags; ++done) {
    if (flags[done] < 0) continue;
    const Large w = static_cast<Large>(group + flags[done]);
    if (bitArray.set(w, bitArray.get(w) | bit) < 0) break;
  }
  if (done == num_flags && lenArray.set(e, length) == 0) {
    Large before = e;
    // Compare-and-swap: the count never goes down, whoever else raised it.
    while (before <= e) {
      const Large seen = zod_compare_and_swap(&sharedItem->numEntries, e + 1, before);
      if (seen == before) break;
      before = seen;
    }
    return e;
  }
  for (int i = 0; i < done; ++i) {
    if (flags[i] < 0) continue;
    const Large w = static_cast<Large>(group + flags[i]);
    bitArray.set(w, bitArray.get(w) & ~bit);
  }
  return fail_none(__LINE__, "bitArray.set(w) and lenArray.set(e, length)");
}

Large InstBitIndex::get_live_entries() const {
  return sharedItem == nullptr ? 0 : shared_load_acquire(&sharedItem->numEntries);
}

Large InstBitIndex::get_num_entries() const {
  if (sharedItem == nullptr) return 0;
  const Large n = numEntries != FM_NONE ? numEntries : get_live_entries();
  // Every counted entry has its length in a block the map holds; a count
  // beyond them (a damaged map) would size vectors the map cannot justify.
  return lenArray.get_num_backed(n);
}

Large InstBitIndex::get_num_words() const { return num_words(get_num_entries()); }

VBit InstBitIndex::flag_word(Large word, Large flag) const {
  if (flag >= numFlags) return 0;
  const VUint at = static_cast<VUint>(word) * numFlags + flag;
  return at >= FM_NONE ? 0 : bitArray.get(static_cast<Large>(at));
}

bool InstBitIndex::is_set(int flag, Large entry) const {
  if (flag < 0 || entry >= get_num_entries()) return false;
  return (flag_word(entry / 64, (Large)flag) >> (entry % 64)) & 1;
}

Small InstBitIndex::get_length(Large entry) const {
  return entry < get_num_entries() ? lenArray.get(entry) : 0;
}

VBit* InstBitIndex::new_vector(Large n, ZodAttach* owner) {
  const Large words = std::max<Large>(num_words(n), 1);
  return static_cast<VBit*>(owner->calloc(static_cast<size_t>(words) * sizeof(VBit)));
}

void InstBitIndex::trim_bits(VBit* vector, Large n) {
  if (vector == nullptr || n % 64 == 0) return;
  vector[n / 64] &= (kOne << (n % 64)) - 1;
}

void InstBitIndex::trim_bits(VBit* vector) const { trim_bits(vector, get_num_entries()); }

VBit InstBitIndex::flag_or_not(int number, Large word) const {
  const VBit w = flag_word(word, flag_of(number));
  return number >= 0 ? w : ~w;
}

VBit* InstBitIndex::get_flag_bits(int flag, ZodAttach* owner) const {
  // One count for the whole vector: a live count may grow meanwhile.
  const Large n = get_num_entries();
  VBit* v = new_vector(n, owner);
  for (Large i = 0; i < num_words(n); ++i) v[i] = flag_or_not(flag, i);
  trim_bits(v, n);
  return v;
}

VBit* InstBitIndex::group_bits(Large n, int num_flags, const int* flags, ZodAttach* owner) const {
  if (num_flags < 1 || flags == nullptr) return nullptr;
  VBit* v = new_vector(n, owner);
  for (int k = 0; k < num_flags; ++k)
    for (Large i = 0; i < num_words(n); ++i) v[i] |= flag_or_not(flags[k], i);
  trim_bits(v, n);
  return v;
}

VBit* InstBitIndex::exact_bits(Large n, int num_flags, const int* flags, ZodAttach* owner) const {
  if (num_flags < 1 || flags == nullptr) return nullptr;
  VBit* v = new_vector(n, owner);
  std::fill(v, v + num_words(n), ~VBit{0});
  for (int k = 0; k < num_flags; ++k)
    for (Large i = 0; i < num_words(n); ++i) v[i] &= flag_or_not(flags[k], i);
  trim_bits(v, n);
  return v;
}

VBit* InstBitIndex::get_group_bits(int num_flags, const int* flags, ZodAttach* owner) const {
  return group_bits(get_num_entries(), num_flags, flags, owner);
}

VBit* InstBitIndex::get_exact_bits(int num_flags, const int* flags, ZodAttach* owner) const {
  return exact_bits(get_num_entries(), num_flags, flags, owner);
}

namespace {

// Whether `value` fits into `num_bits` binary digits; counted in 64 bits, so
// labels of 32 bits and more need no shift beyond the word.
bool fits_bits(VInt value, int num_bits) {
  if (value < 0) return false;
  if (num_bits >= 63) return true;
  return static_cast<VUint>(value) <= (VUint{1} << num_bits) - 1;
}

// Bit b of a non-negative value; 0 from bit 63 on.
bool value_bit(VInt value, int b) { return b < 63 && ((static_cast<VUint>(value) >> b) & 1); }

}  // namespace

VBit* InstBitIndex::get_numeric_eq_bits(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  const Large n = get_num_entries();
  VBit* v = new_vector(n, owner);
  if (num_bits < 0) num_bits = 0;
  if (!fits_bits(value, num_bits) || first_flag < 0) return v;
  for (Large i = 0; i < num_words(n); ++i) {
    VBit r = ~VBit{0};
    for (int b = 0; b < num_bits && r != 0; ++b) {
      const VBit x = flag_word(i, (Large)first_flag + b);
      r &= value_bit(value, b) ? x : ~x;
    }
    v[i] = r;
  }
  trim_bits(v, n);
  return v;
}

VBit* InstBitIndex::get_numeric_ge_bits(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  const Large n = get_num_entries();
  VBit* v = new_vector(n, owner);
  if (num_bits < 0) num_bits = 0;
  // Every stored value is at least 0.
  if (value <= 0 || num_bits == 0) {
    if (value <= 0) std::fill(v, v + num_words(n), ~VBit{0});
    trim_bits(v, n);
    return v;
  }
  if (!fits_bits(value, num_bits) || first_flag < 0) return v;
  for (Large i = 0; i < num_words(n); ++i) {
    VBit r = ~VBit{0};
    // Rising bits: r holds "the value's low bits are at least those of v".
    for (int b = 0; b < num_bits; ++b) {
      const VBit x = flag_word(i, (Large)first_flag + b);
      r = value_bit(value, b) ? (r & x) : (r | x);
    }
    v[i] = r;
  }
  trim_bits(v, n);
  return v;
}

Large InstBitIndex::exact(int num_flags, const int* flags, Large offset) const {
  ZodAttach at;
  const Large n = get_num_entries();
  const VBit* v = exact_bits(n, num_flags, flags, &at);
  if (v == nullptr) return FM_NONE;
  for (Large i = 0; i < num_words(n); ++i) {
    if (v[i] != 0) return offset + i * 64 + (Large)__builtin_ctzll(v[i]);
  }
  return FM_NONE;
}

int InstBitIndex::get_flags(Large entry, int* out, int max, int offset) const {
  if (entry >= get_num_entries()) return 0;
  const Large word = entry / 64;
  const int shift = (int)(entry % 64);
  int count = 0;
  const Large limit = out == nullptr ? numFlags : std::min<Large>(max < 0 ? 0 : (Large)max, numFlags);
  for (Large f = 0; f < limit; ++f) {
    if (!((flag_word(word, f) >> shift) & 1)) continue;
    if (out != nullptr) out[count] = offset + (int)f;
    ++count;
  }
  return count;
}

int InstBitIndex::get_all_combis(int flag, Large** out, Large offset, ZodAttach* owner) const {
  Large room = 16;
  Large* arr = static_cast<Large*>(owner->alloc(room * sizeof(Large)));
  int count = 0;
  if (flag >= 0) {
    const Large n = get_num_entries();
    for (Large i = 0; i < num_words(n); ++i) {
      VBit w = flag_word(i, (Large)flag);
      if (i == n / 64) w &= (kOne << (n % 64)) - 1;
      for (; w != 0; w &= w - 1) {
        if ((Large)count == room) {
          Large* bigger = static_cast<Large*>(owner->alloc(2 * (size_t)room * sizeof(Large)));
          std::memcpy(bigger, arr, room * sizeof(Large));
          arr = bigger;
          room *= 2;
        }
        arr[count++] = offset + i * 64 + (Large)__builtin_ctzll(w);
      }
    }
  }
  if (out != nullptr) *out = arr;
  return count;
}

int InstBitIndex::match(TeraResult* result, int num_groups, const VBit* const* groups, TeraEval::Model model,
                        Large offset) const {
  if (num_groups < 1 || groups == nullptr || result == nullptr) return -1;
  TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
  if (eval == nullptr) return fail(__LINE__, "TeraEval::get_model_func(model, 0)");
  const Large words = get_num_words();
  for (Large i = 0; i < words; ++i) {
    VBit any = 0;
    for (int g = 0; g < num_groups; ++g)
      if (groups[g] != nullptr) any |= groups[g][i];
    for (; any != 0; any &= any - 1) {
      const int j = __builtin_ctzll(any);
      int count = 0;
      for (int g = 0; g < num_groups; ++g)
        if (groups[g] != nullptr && ((groups[g][i] >> j) & 1)) ++count;
      result->add(eval(num_groups, count, 0), offset + i * 64 + (Large)j);
    }
  }
  return 0;
}

ZodBulk::List* InstBitIndex::fold(Large entry, int num_flags, const int* flags, ZodBulk::List* list,
                                  ZodBulk* bulk) const {
  if (num_flags < 1 || flags == nullptr || bulk == nullptr) return list;
  Large word = 0;
  for (int i = 0; i < num_flags; ++i) {
    if (is_set((int)flag_of(flags[i]), entry)) word |= Large{1} << (i % 31);
    if (i % 31 == 30 && i != num_flags - 1) {
      // Bit 31: another word of the same entry follows.
      if (bulk->inc(list, word | 0x80000000u) == nullptr) return nullptr;
      word = 0;
    }
  }
  if (bulk->inc(list, word) == nullptr) return nullptr;
  return list;
}

void InstBitIndex::trace(const char* operation, Large value) {
  if (!iu_verbose()) return;
  ZodReporter::use_default()->printf("[IU_VERBOSE] %s InstBitIndex::numEntries = %u", operation, value);
}

int InstBitIndex::snapshot_len() const { return 1; }

int InstBitIndex::create_snapshot(SnapshotIter* iter) const {
  if (iter == nullptr) return 0;
  const Large n = get_live_entries();
  iter->append(n);
  trace("Create", n);
  return 1;
}

int InstBitIndex::activate_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  numEntries = iter->fetch();
  trace("Activate", numEntries);
  return 1;
}

int InstBitIndex::release_snapshot() {
  numEntries = FM_NONE;
  trace("Release", numEntries);
  return 0;
}

int InstBitIndex::clean_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  iter->fetch();
  trace("Clean", numEntries);
  return 1;
}

// ------------------------------------------------------------ DimeFlagsMethodExt

DimeFlagsMethodExt::DimeFlagsMethodExt(ZodFileMapMem* mem, Large first_item_id)
    : mapMem(mem), itemLength(mem, BLOCK_SIZE, 0), firstItemId(first_item_id), numItems(FM_NONE) {}

DimeFlagsMethodExt::~DimeFlagsMethodExt() = default;

int DimeFlagsMethodExt::create() {
  isValid = false;
  sharedItem = mapMem->create_item<FlagsMethodShared>();
  if (sharedItem == nullptr) return fail(__LINE__, "sharedItem = mapMem->create_item<FlagsMethodShared>()");
  sharedItem->init(FlagsMethodShared::magic(), sizeof(FlagsMethodShared));
  if (itemLength.create() < 0) return fail(__LINE__, "itemLength.create()");
  isValid = true;
  return 0;
}

int DimeFlagsMethodExt::load() {
  isValid = false;
  sharedItem = mapMem->attach_item<FlagsMethodShared>();
  if (sharedItem == nullptr) return fail(__LINE__, "sharedItem = mapMem->attach_item<FlagsMethodShared>()");
  if (itemLength.load() < 0) return fail(__LINE__, "itemLength.load()");
  isValid = true;
  return 0;
}

Large DimeFlagsMethodExt::get_num_items() const {
  return numItems != FM_NONE ? numItems : itemLength.get_num_items();
}

Small DimeFlagsMethodExt::get_item_length(Large item) const {
  if (item < firstItemId || item - firstItemId >= get_num_items()) return 0;
  return itemLength.get(item - firstItemId);
}

int DimeFlagsMethodExt::append_item(Large item, Small length) {
  if (!isValid) return fail(__LINE__, "isValid");
  // An item below the first one has no position; it would wrap to a huge one.
  if (item < firstItemId || item == FM_NONE) return fail(__LINE__, "item >= firstItemId");
  // The array raises its count past the position only after the write.
  if (itemLength.set(item - firstItemId, length) < 0) return fail(__LINE__, "itemLength.set(item, length)");
  return 0;
}

int DimeFlagsMethodExt::snapshot_len() const { return 1; }

int DimeFlagsMethodExt::create_snapshot(SnapshotIter* iter) const {
  if (iter == nullptr) return 0;
  const Large n = itemLength.get_num_items();
  iter->append(n);
  trace_method("Create", n);
  return 1;
}

int DimeFlagsMethodExt::activate_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  numItems = iter->fetch();
  trace_method("Activate", numItems);
  return 1;
}

int DimeFlagsMethodExt::release_snapshot() {
  numItems = FM_NONE;
  trace_method("Release", numItems);
  return 0;
}

int DimeFlagsMethodExt::clean_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  iter->fetch();
  trace_method("Clean", numItems);
  return 1;
}

// ---------------------------------------------------------------- FlagsDomainExt

FlagsDomainExt::FlagsDomainExt(ZodFileMapMem* mem, Large num_flags, Large num_combis, Large first_item_id)
    : hitList(mem, 0),
      revList(mem, BLOCK_SIZE, FM_NONE),
      bitIndex(mem, num_flags),
      firstCombiId(num_combis),
      firstItemId(first_item_id) {}

FlagsDomainExt::~FlagsDomainExt() = default;

int FlagsDomainExt::create() {
  isValid = false;
  if (hitList.create() < 0) return fail(__LINE__, "hitList.create()");
  if (revList.create() < 0) return fail(__LINE__, "revList.create()");
  if (bitIndex.create() < 0) return fail(__LINE__, "bitIndex.create()");
  isValid = true;
  return 0;
}

int FlagsDomainExt::load() {
  isValid = false;
  if (hitList.load() < 0) return fail(__LINE__, "hitList.load()");
  if (revList.load() < 0) return fail(__LINE__, "revList.load()");
  if (bitIndex.load() < 0) return fail(__LINE__, "bitIndex.load()");
  isValid = true;
  return 0;
}

Large FlagsDomainExt::add_combi(int num_flags, const int* flags, Small length) {
  if (!isValid) return fail_none(__LINE__, "isValid");
  const Large e = bitIndex.add_entry(num_flags, flags, length);
  if (e == FM_NONE) return FM_NONE;
  if ((VUint)e + firstCombiId >= FM_NONE) return fail_none(__LINE__, "firstCombiId + e < FM_NONE");
  return firstCombiId + e;
}

int FlagsDomainExt::add_hit(Large combination, Large item) {
  if (!isValid) return fail(__LINE__, "isValid");
  if (combination == FM_NONE) return fail(__LINE__, "combination != FM_NONE");
  // An item below the first one has no position; it would wrap to a huge one.
  if (item < firstItemId || item == FM_NONE) return fail(__LINE__, "item >= firstItemId");
  const Large pos = item - firstItemId;
  const Large before = revList.get(pos);
  if (revList.set(pos, combination) < 0) return fail(__LINE__, "revList.set(item, combination)");
  if (hitList.append(combination, item) < 0) {
    // The block exists now: taking the combination back cannot fail.
    revList.set(pos, before);
    return fail(__LINE__, "hitList.append(combination, item)");
  }
  return 0;
}

Large FlagsDomainExt::get_combi_id(Large item) const {
  if (item < firstItemId || item == FM_NONE) return FM_NONE;
  return revList.get(item - firstItemId);
}

Large FlagsDomainExt::resolve(Large combination, const Large** items, ZodAttach* owner) const {
  if (items != nullptr) *items = nullptr;
  if (combination == FM_NONE || items == nullptr || owner == nullptr) return 0;
  const Large n = hitList.get_forward(combination, items, owner);
  return n == FM_NONE ? 0 : n;
}

Large FlagsDomainExt::resolve_get_size(Large combination) const {
  if (combination == FM_NONE) return 0;
  const Large n = hitList.get_size(combination, nullptr);
  return n == FM_NONE ? 0 : n;
}

Large FlagsDomainExt::resolve_no_alloc(Large combination, Large* items, Large max) const {
  if (combination == FM_NONE || items == nullptr || max == 0) return 0;
  return hitList.copy_forward(combination, items, max, nullptr);
}

Large FlagsDomainExt::get_exact(int num_flags, const int* flags) const {
  time_analysis_message("GET_EXACT_INST", 0, 0, 1, 1, 0);
  const Large found = bitIndex.exact(num_flags, flags, firstCombiId);
  time_analysis_message("---END---", 0, 0, -1, 1, 0);
  return found;
}

int FlagsDomainExt::get_flags(Large combination, int* out, int max, int offset) const {
  if (combination < firstCombiId) return 0;
  return bitIndex.get_flags(combination - firstCombiId, out, max, offset);
}

int FlagsDomainExt::get_all_combis(int flag, Large** out, ZodAttach* owner) const {
  return bitIndex.get_all_combis(flag, out, firstCombiId, owner);
}

VBit* FlagsDomainExt::get_groups(int num_flags, const int* flags, ZodAttach* owner) const {
  return bitIndex.get_group_bits(num_flags, flags, owner);
}

VBit* FlagsDomainExt::get_numeric_eq(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  return bitIndex.get_numeric_eq_bits(value, first_flag, num_bits, owner);
}

VBit* FlagsDomainExt::get_numeric_ne(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  VBit* v = bitIndex.get_numeric_eq_bits(value, first_flag, num_bits, owner);
  not_bits(v);
  return v;
}

VBit* FlagsDomainExt::get_numeric_ge(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  return bitIndex.get_numeric_ge_bits(value, first_flag, num_bits, owner);
}

VBit* FlagsDomainExt::get_numeric_lt(VInt value, int first_flag, int num_bits, ZodAttach* owner) const {
  VBit* v = bitIndex.get_numeric_ge_bits(value, first_flag, num_bits, owner);
  not_bits(v);
  return v;
}

void FlagsDomainExt::and_bits(VBit* dst, const VBit* src) const {
  if (dst == nullptr || src == nullptr) return;
  TeraProc::bit_and((int)get_num_words(), dst, src, dst);
}

void FlagsDomainExt::or_bits(VBit* dst, const VBit* src) const {
  if (dst == nullptr || src == nullptr) return;
  TeraProc::bit_or((int)get_num_words(), dst, src, dst);
}

void FlagsDomainExt::not_bits(VBit* dst) const {
  if (dst == nullptr) return;
  const Large n = bitIndex.get_num_entries();
  TeraProc::bit_not((int)InstBitIndex::num_words(n), dst, dst);
  InstBitIndex::trim_bits(dst, n);
}

int FlagsDomainExt::match(TeraResult* result, int num_groups, const VBit* const* groups,
                          TeraEval::Model model) const {
  return bitIndex.match(result, num_groups, groups, model, firstCombiId);
}

ZodBulk::List* FlagsDomainExt::fold(Large combination, int num_flags, const int* flags, ZodBulk::List* list,
                                    ZodBulk* bulk) const {
  // A built combination has no bits here: every flag reads as absent.
  const Large entry = combination >= firstCombiId ? combination - firstCombiId : FM_NONE;
  return bitIndex.fold(entry, num_flags, flags, list, bulk);
}

int FlagsDomainExt::set_from_limit(Large item) { return hitList.set_from_limit(item); }

int FlagsDomainExt::snapshot_len() const { return hitList.snapshot_len() + 1; }

int FlagsDomainExt::create_snapshot(SnapshotIter* iter) const {
  if (iter == nullptr) return 0;
  const int n = hitList.create_snapshot(iter);
  const Large entries = bitIndex.get_live_entries();
  iter->append(entries);
  InstBitIndex::trace("Create", entries);
  return n + 1;
}

int FlagsDomainExt::activate_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  const int n = hitList.activate_snapshot(iter);
  bitIndex.numEntries = iter->fetch();
  InstBitIndex::trace("Activate", bitIndex.numEntries);
  return n + 1;
}

int FlagsDomainExt::release_snapshot() {
  const int r = hitList.release_snapshot();
  bitIndex.numEntries = FM_NONE;
  InstBitIndex::trace("Release", bitIndex.numEntries);
  return r;
}

int FlagsDomainExt::clean_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  const int n = hitList.clean_snapshot(iter);
  iter->fetch();
  InstBitIndex::trace("Clean", bitIndex.numEntries);
  return n + 1;
}
