// The instant-update side of the FLAGS method. Records added while a base is
// served cannot enter the built bit matrices of the flag domains, so their
// flags live in the base's shared file map:
// - `DimeFlagsMethodExt` (one per field): the entry length of every new item.
// - `FlagsDomainExt` (one per domain): the items of every combination (built
//   or new, `hitList`), the combination of every new item (`revList`) and an
//   `InstBitIndex` with the flags of the combinations created after the build.
// - `InstBitIndex`: for every group of 64 appended combinations one 64-bit
//   word per local flag; bit (e mod 64) of word (e div 64) * numFlags + f is
//   set when combination e has flag f. Queries answer bit vectors over the
//   visible combinations (bit j of word i: combination 64 i + j), bits at or
//   beyond the visible count cleared.
//
// Numbering: new item r is stored at r - `firstItemId`; new combination k of
// a domain has the combination number `firstCombiId` + k. In a flag array a
// number f >= 0 asks for flag f set, a negative number for flag ~f clear.
//
// Shared items, created and attached in this order: "FLGMS" (header only),
// `itemLength` ("ARRAR"/"ARRAS"); then per domain `hitList`'s two arrays
// ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"), `revList` ("ARRAR"/"ARRAL"), "BITSH"
// (the live combination count), `bitArray` ("ARRAR"/"ARRAU") and `lenArray`
// ("ARRAR"/"ARRAS"). Snapshot words: the method extension's item count; per
// domain `hitList`'s two words, then the bit index's combination count.
//
// Publication: a combination's bits and length are written before "BITSH"'s
// count is raised, an item's length and combination before the arrays'
// counts, so a count a reader takes always covers finished data. A reader
// never trusts a number it reads from the map: a combination number from
// `revList` is checked against `get_num_combis`, walks are bounded by the
// words the map really holds.
//
// Failures: an allocation the map refuses makes the adding call answer -1
// (FM_NONE for numbers) with nothing published: counts stay as they were.
//
// Ownership: the method owns its extensions; they own their process-local
// caches, never the map. Bit vectors and lists answered through a
// `ZodAttach` belong to that owner; candidates join the caller's result.
//
// Threads and processes: one writer appends at a time, in the open view (no
// snapshot active in its objects). Readers in any process read through their
// own objects within the snapshot they activated; the owner serialises the
// snapshot operations and `set_from_limit` of one object.
#ifndef DIME_FLAGS_METHOD_EXTENSION_H
#define DIME_FLAGS_METHOD_EXTENSION_H

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class ZodAttach;

typedef ZodFileMapArray<unsigned short> InstSmallArray;
typedef ZodFileMapArray<unsigned long> InstVBitArray;

static_assert(sizeof(unsigned long) == sizeof(VBit), "flag words are the map's 64-bit elements");

// The item of a method extension (8 bytes, "FLGMS").
struct FlagsMethodShared : public SharedItem {
  // The code of "FLGMS".
  static Large magic();
};

// The item of a bit index (12 bytes, "BITSH").
struct InstBitShared : public SharedItem {
  Large numEntries;  // combinations appended; raised after their data

  // The code of "BITSH".
  static Large magic();
};

static_assert(sizeof(FlagsMethodShared) == 8, "method extension item layout");
static_assert(sizeof(InstBitShared) == 12, "bit index item layout");

class InstBitIndex : public ZodSnapshotInterface {
public:
  // Words (and lengths) per data block.
  static constexpr Large BLOCK_SIZE = 128;

  ZodFileMapMem* mapMem;                      // not owned
  volatile InstBitShared* sharedItem = nullptr;
  InstVBitArray bitArray;                     // the flag words, unwritten 0
  InstSmallArray lenArray;                    // label count per combination, unwritten 0
  const Large numFlags;                       // flags of the domain
  Large numEntries;                           // the snapshot's count; FM_NONE: live

  // Nothing is written or attached yet.
  InstBitIndex(ZodFileMapMem* mem, Large num_flags);
  ~InstBitIndex() override;
  InstBitIndex(const InstBitIndex&) = delete;
  InstBitIndex& operator=(const InstBitIndex&) = delete;

  // "BITSH", then the roots of bitArray and lenArray; 0, or -1 (reported)
  // when the map is exhausted.
  int create();
  // Attaches the same items; 0, or -1 (reported, naming the failing step).
  int load();

  // Appends a combination with the flags f >= 0 of `flags` (negative
  // numbers are skipped) and label count `length`; its entry number, or
  // FM_NONE (reported) when the map refuses a block, a flag lies outside the
  // domain or the index is not ready. A refused append leaves no trace.
  // Requires: the one writer.
  Large add_entry(int num_flags, const int* flags, Small length);

  // Visible combinations: the snapshot's count, or the live one.
  Large get_num_entries() const;
  // Words of a bit vector over the visible combinations.
  Large get_num_words() const;
  // The live count of "BITSH"; 0 before create or load.
  Large get_live_entries() const;

  // Whether `entry` has flag `flag`; false for a word never written.
  bool is_set(int flag, Large entry) const;
  // The label count of a visible entry; 0 otherwise.
  Small get_length(Large entry) const;

  // Bit vectors of `get_num_words` words (at least one allocated), owned by
  // `owner`. A negative flag number stands for the complement of flag ~f.
  // Each operation reads the visible count once; vectors combined later
  // (match, and, or, not) must come from the same view: a snapshot, or the
  // live view of the one writer.
  VBit* get_flag_bits(int flag, ZodAttach* owner) const;
  // Union of the flags' vectors (a group of alternatives); null for n < 1.
  VBit* get_group_bits(int num_flags, const int* flags, ZodAttach* owner) const;
  // Intersection of the flags' vectors; null for n < 1.
  VBit* get_exact_bits(int num_flags, const int* flags, ZodAttach* owner) const;
  // Combinations whose numeric value in the `num_bits` flags from
  // `first_flag` (flag first_flag + b is bit b) equals / is at least `value`.
  VBit* get_numeric_eq_bits(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;
  VBit* get_numeric_ge_bits(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;

  // offset + the lowest entry of `get_exact_bits`; FM_NONE when none.
  Large exact(int num_flags, const int* flags, Large offset) const;
  // With `out`: offset + f for every flag f < min(max, numFlags) of `entry`,
  // ascending; the count. Without: the number of flags the entry has.
  int get_flags(Large entry, int* out, int max, int offset) const;
  // offset + e for every visible entry e with flag `flag`, ascending, in
  // `*out` from `owner`; the count.
  int get_all_combis(int flag, Large** out, Large offset, ZodAttach* owner) const;
  // Adds offset + e for every entry in the union of the groups, scored by
  // the model from the number of groups holding it; 0, or -1 for n < 1.
  int match(TeraResult* result, int num_groups, const VBit* const* groups, TeraEval::Model model,
            Large offset) const;
  // Packs whether `entry` has each flag of `flags`, 31 to a word (bit 31
  // set on every word but the last), appended to `list`; the list.
  ZodBulk::List* fold(Large entry, int num_flags, const int* flags, ZodBulk::List* list,
                      ZodBulk* bulk) const;
  // Clears the bits at or beyond the visible count.
  void trim_bits(VBit* vector) const;
  // The same for a vector of `n` entries.
  static void trim_bits(VBit* vector, Large n);
  // Words of a vector of `n` entries.
  static Large num_words(Large n) { return (Large)(((VUint)n + 63) / 64); }

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // "[IU_VERBOSE]" line of a snapshot operation under the trace switch.
  static void trace(const char* operation, Large value);

private:
  // The flag word of group `word` (of 64 entries) and flag f; 0 where
  // unwritten and for a flag outside the domain.
  VBit flag_word(Large word, Large flag) const;
  // The word of flag number `number`, complemented for a negative number.
  VBit flag_or_not(int number, Large word) const;
  // A zeroed vector for `n` entries (at least one word) from `owner`.
  static VBit* new_vector(Large n, ZodAttach* owner);
  // Union and intersection over `n` entries.
  VBit* group_bits(Large n, int num_flags, const int* flags, ZodAttach* owner) const;
  VBit* exact_bits(Large n, int num_flags, const int* flags, ZodAttach* owner) const;
};

class DimeFlagsMethodExt : public ZodSnapshotInterface {
public:
  // Lengths per data block.
  static constexpr Large BLOCK_SIZE = 1024;

  ZodFileMapMem* mapMem;                          // not owned
  volatile FlagsMethodShared* sharedItem = nullptr;
  InstSmallArray itemLength;                      // length of new item r at r - firstItemId
  const Large firstItemId;
  Large numItems;                                 // the snapshot's count; FM_NONE: live

  // Nothing is written or attached yet.
  DimeFlagsMethodExt(ZodFileMapMem* mem, Large first_item_id);
  ~DimeFlagsMethodExt() override;
  DimeFlagsMethodExt(const DimeFlagsMethodExt&) = delete;
  DimeFlagsMethodExt& operator=(const DimeFlagsMethodExt&) = delete;

  // "FLGMS", then the root of itemLength; 0, or -1 (reported) when the map
  // is exhausted.
  int create();
  // 0, or -1 (reported, naming the failing step).
  int load();

  // Visible items: the snapshot's count, or the array's live count.
  Large get_num_items() const;
  Large get_first_item_id() const { return firstItemId; }
  // The stored length of a visible item; 0 otherwise.
  Small get_item_length(Large item) const;
  // Stores the length of `item`; 0, or -1 (reported) for an item below
  // `firstItemId` or a refused block (nothing published).
  int append_item(Large item, Small length);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  bool isValid = false;  // created or loaded completely
};

class FlagsDomainExt : public ZodSnapshotInterface {
public:
  // Combination numbers per data block of revList.
  static constexpr Large BLOCK_SIZE = 1024;

  ZodInstMultiInfo hitList;  // combination -> new items carrying it
  InstLargeArray revList;    // combination of new item r at r - firstItemId; FM_NONE: none
  InstBitIndex bitIndex;     // flags of the new combinations
  const Large firstCombiId;  // built combinations of the domain
  const Large firstItemId;

  // Nothing is written or attached yet.
  FlagsDomainExt(ZodFileMapMem* mem, Large num_flags, Large num_combis, Large first_item_id);
  ~FlagsDomainExt() override;
  FlagsDomainExt(const FlagsDomainExt&) = delete;
  FlagsDomainExt& operator=(const FlagsDomainExt&) = delete;

  // hitList's items, revList's root, then the bit index's; 0, or -1
  // (reported) when the map is exhausted.
  int create();
  // 0, or -1 (reported, naming the failing step).
  int load();

  // Appends a new combination; its number, or FM_NONE (nothing published).
  Large add_combi(int num_flags, const int* flags, Small length);
  // Lists `item` under `combination` and records the combination of the
  // item; 0, or -1 (reported) for an item below `firstItemId`, FM_NONE as
  // combination or a refused block.
  int add_hit(Large combination, Large item);
  // The combination of a new item; FM_NONE when it has none here or lies
  // below `firstItemId`. A reader checks it against `get_num_combis`.
  Large get_combi_id(Large item) const;
  // Combination numbers below this are known to this reader: the built
  // ones plus the visible new ones.
  Large get_num_combis() const { return firstCombiId + bitIndex.get_num_entries(); }
  // Words of a bit vector over the visible new combinations.
  Large get_num_words() const { return bitIndex.get_num_words(); }

  // The visible new items of a combination, oldest first, in `*items` from
  // `owner`; the count (0 for none).
  Large resolve(Large combination, const Large** items, ZodAttach* owner) const;
  Large resolve_get_size(Large combination) const;
  // Copies at most `max` of them into `items`; the number copied.
  Large resolve_no_alloc(Large combination, Large* items, Large max) const;

  // Each forwards to the bit index, combination numbers shifted by
  // `firstCombiId`.
  Large get_exact(int num_flags, const int* flags) const;
  int get_flags(Large combination, int* out, int max, int offset) const;
  int get_all_combis(int flag, Large** out, ZodAttach* owner) const;
  VBit* get_groups(int num_flags, const int* flags, ZodAttach* owner) const;
  VBit* get_numeric_eq(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;
  VBit* get_numeric_ne(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;
  VBit* get_numeric_ge(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;
  VBit* get_numeric_lt(VInt value, int first_flag, int num_bits, ZodAttach* owner) const;
  void and_bits(VBit* dst, const VBit* src) const;
  void or_bits(VBit* dst, const VBit* src) const;
  void not_bits(VBit* dst) const;
  int match(TeraResult* result, int num_groups, const VBit* const* groups, TeraEval::Model model) const;
  ZodBulk::List* fold(Large combination, int num_flags, const int* flags, ZodBulk::List* list,
                      ZodBulk* bulk) const;

  // Forwards to hitList (see ZodInstMultiInfo::set_from_limit); the result.
  int set_from_limit(Large item);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  bool isValid = false;  // created or loaded completely
};

#endif
