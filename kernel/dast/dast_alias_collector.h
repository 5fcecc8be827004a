// AliasCollector: the alias and anti-alias bookkeeping of one advanced
// resolution (one result). Hits queue their aliases per alias quality and
// their anti-aliases per quality group; when the group quality drops, the
// pending anti-aliases are registered (they cap the quality of base ids not
// hit so far) and the queued aliases of every quality above it are resolved,
// so that each base id enters the result once, at its best quality. The
// final pass resolves the capped base ids that were hit.
//
// Ownership: the collector owns its elements (in `memAt`) and its anti-alias
// tree; the base-id quality tree, the field and the result are the caller's
// and must outlive it. Threads: one caller; the field is only read.
#ifndef DAST_ALIAS_COLLECTOR_H
#define DAST_ALIAS_COLLECTOR_H

#include <cstdint>
#include <deque>
#include <vector>

#include "kernel/dast/dast_quality_cache.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class DastBaseField;
class TeraResult;

class AliasCollector {
public:
  static constexpr int NUM_QUALITIES = 256;

  // An anti-alias aimed at `baseId`; once registered it caps the base id at
  // `limitVal`, and `maxVal` is the best capped quality a hit gave it (-1:
  // never hit).
  struct AntiAliasElement {
    AntiAliasElement* nextAntiAlias;
    const char* antiAliasString;  // representation of the best hit
    Large baseId;
    int16_t limitVal;
    int maxVal;
    int aliasHit;                 // the best hit came through an alias
  };

  // An alias of the hit base id `fromId` waiting for its quality group.
  struct AliasElement {
    AliasElement* nextAlias;
    Large aliasId;
    Large fromId;
    const char* origString;  // representation of the hit
  };

  ZodAttach memAt;
  DastBaseIdTree* baseIdCache;
  AVLMap<AntiAliasElement*> antiAliases;
  AntiAliasElement* antiAliasList;  // met in the current group, not registered
  int16_t lastGroup;                // highest alias quality not flushed yet
  AliasElement* aliasList[NUM_QUALITIES];
  const DastBaseField* baseField;
  TeraResult* resolvedResult;
  Large firstInstantId;
  int aliasOverlap;  // minimum overlap percentage, read once
  bool anyQueued;    // an alias or anti-alias was queued at some time

  AliasCollector(const DastBaseField* field, TeraResult* resolved, DastBaseIdTree* tree,
                 Large first_instant_id);
  ~AliasCollector();
  AliasCollector(const AliasCollector&) = delete;
  AliasCollector& operator=(const AliasCollector&) = delete;

  // The element of `base_id`, found or made with {0, 0} (or the tree's);
  // it stays where it is until `flush`.
  DastCacheElement& element(Large base_id);
  // Room for about `n` elements before the first: a date's thousands of
  // hits would otherwise rebuild the table a dozen times as it grows.
  void reserve(size_t n);
  // Puts the elements met into the quality tree, in key order; the
  // resolution ends with it. Until then the tree is only read, for the ids
  // an earlier resolution put there. The elements of `others` (collectors of
  // pieces of one resolution, each base id met by one of them only) go in
  // with them; those end too.
  void flush(AliasCollector* const* others = nullptr, size_t num_others = 0);
  // As flush, where the tree is empty and nothing reads it after the
  // resolution but the quality cache: the elements go straight into `cache`
  // at offset + base id, as it would copy them from the tree (nowhere
  // without a cache).
  void flush_to_cache(DastQualityCache* cache, Large offset, AliasCollector* const* others = nullptr,
                      size_t num_others = 0);
  // As flush_to_cache for this collector's elements alone, into a flat
  // cache that collectors of other base ids flush into at once; the highest
  // quality raised goes to *top (see DastQualityCache::raise_max). -1,
  // nothing taken, unless the cache is flat.
  int flush_apart_to_cache(DastQualityCache* cache, Large offset, int16_t* top);
  // For a piece whose elements another collector's flush takes: its elements
  // become the tree's nodes here, on the piece's thread. Nothing more is met.
  void make_nodes();
  // The registered anti-alias of a base id, or null. With `e`, the base
  // id's element (as `element` answers it) goes there: one look-up for both.
  AntiAliasElement* held_by(Large base_id, DastCacheElement** e = nullptr);
  // Whether the representation of a hit at `qual` is too short a completion
  // to let the hit's aliases in.
  bool overlap_blocks(int qual, const char* rep) const;
  // Queues the static aliases of a hit base id (and, with `with_instant`,
  // those the instant extension added), unless the overlap rule blocks.
  void expand(Large base_id, int qual, const char* rep, bool with_instant);
  // One alias {id, penalty} of a hit at `qual`.
  void queue(Large alias_id, VInt penalty, Large from_id, int qual, const char* rep);
  // A hit at `qual` on a base id held by an anti-alias.
  void note_capped_hit(AntiAliasElement* anti, int qual, const char* rep, int alias_hit);

  // Registers the pending anti-aliases, then resolves the queued aliases of
  // the qualities above `qual`. 0, or -1 when a resolution failed.
  int finish_quality_group(int16_t qual);
  // Resolves every registered anti-alias that was hit. 0 or -1.
  int resolve_aliases();
  // Resolves one registered anti-alias. 0 or -1.
  int exec(AntiAliasElement* anti);

private:
  // The elements of this resolution, by base id in a table of their own: a
  // large resolution meets thousands of base ids, and a descent of the tree
  // per hit missed the cache at most of its levels.
  struct Staged {
    Large baseId;
    DastCacheElement value;
  };
  std::deque<Staged> staged;    // elements keep their place as it grows
  std::vector<uint32_t> slots;  // index + 1 into `staged`, 0 free; a power of two
  // What make_nodes made, by ascending base id; owned until a flush takes it.
  struct Made {
    Large baseId;
    DastBaseIdTree::Node* node;
  };
  std::vector<Made> made;
  void grow_slots();
  // Moves the staged elements to the end of `into`; the table ends with them.
  void take_staged(std::vector<Staged>* into);
  // A node for each of `elements`, appended to `to`.
  static void append_nodes(const std::vector<Staged>& elements, std::vector<Made>* to);
};

#endif
