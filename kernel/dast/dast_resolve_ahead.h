// DastResolveAhead: a field's resolution run in the tasks that make its
// recall's candidates. A date two typos away has thousands of candidates,
// made side by side on several cores; resolving them afterwards took a walk
// over all of them on one thread and pieces that fetched each candidate
// again from the core that made it. Each making task resolves its own
// candidates instead, into a piece as the resolution in tasks makes them
// (DastBaseField::resolve_advanced_apart), which takes the pieces where they
// stand for the result it is given, and else resolves as before.
//
// Its code is in dast_base_field_resolve.cpp, beside that resolution.
// Threads: each task writes its own piece; the resolution reads them after
// the recall's tasks have ended.
#ifndef DAST_RESOLVE_AHEAD_H
#define DAST_RESOLVE_AHEAD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"

class AliasCollector;
class DastBaseField;

class DastResolveAhead final : public TeraMadeHook {
public:
  explicit DastResolveAhead(const DastBaseField* field);
  ~DastResolveAhead();
  DastResolveAhead(const DastResolveAhead&) = delete;
  DastResolveAhead& operator=(const DastResolveAhead&) = delete;

  // Whether recalls of the field may hand their candidates here: an
  // advanced field without aliases or instant entries.
  bool wanted() const;

  bool start(const TeraResult* result, size_t tasks, size_t cands, int min_value) override;
  void made(size_t t, TeraCand* c, int q) override;
  void done(size_t t) override;

  // One making task's share: the candidates in the order made, resolved
  // (from the last one back, as one resolution meets them in the result)
  // into a result of its own that refuses nothing.
  struct alignas(64) Piece {
    struct Item {
      TeraCand* cand;
      int qual;
    };
    std::vector<Item> items;
    std::unique_ptr<TeraResult> resolved;
    std::unique_ptr<AliasCollector> collector;
    std::vector<uint64_t> met;              // the base ids resolved, as bits
    size_t numIds = 0;
    size_t resolvedItems = 0;               // the first ones, by the task
    int answer = 0;                         // of the resolution, negative when it failed
    bool done = false;                      // resolved, every candidate checked
    bool failed = false;                    // a candidate it cannot resolve apart
    std::vector<TeraResult::CandRun> runs;  // its groups best first
    // The qualities of the items resolved, in the order made, each with its
    // count and its last item.
    struct Group {
      int qual;
      size_t count;
      const TeraCand* newest;
    };
    std::vector<Group> groups;
  };

  // Resolves the first n items of `p` into its own result, from the last
  // one back (none made for n = 0); failed (also for lack of memory) when
  // one cannot be resolved apart.
  void resolve(Piece* p, size_t n);

  const DastBaseField* field;
  const TeraResult* result = nullptr;  // whose candidates came, once started
  bool taken = false;                  // a resolution took the pieces
  int minValue = 0;
  size_t itemsPerTask = 0;  // the room a making task takes for its items
  // The tree the collectors read while they resolve: empty, as the
  // resolution's own tree must be to take the pieces.
  DastBaseIdTree emptyTree;
  std::vector<Piece> pieces;
};

#endif
