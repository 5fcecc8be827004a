// CountCandCreator: turns a finished count (a count worker) into candidates
// of the caller's result, one per counted value (the most frequent ones when
// there are more than the result keeps) or, with the option GROUP, one per
// group of values made by collapsing, by the fixed groups of the limit
// string, numerically, alphabetically or in equidistant numeric intervals.
//
// Ownership: the worker, the result, the field and the configuration stay
// the caller's; strings and info arrays of the candidates go to the result's
// memory. The "COMBINED" id array belongs to the creator.
//
// Threads: one creator serves one count on one thread.
#ifndef DAST_COUNT_CAND_H
#define DAST_COUNT_CAND_H

#include "kernel/dast/dast_count.h"
#include "kernel/zod/zod_types.h"

class DastBaseField;
class DastBaseFieldRecall;
class FullCountWorker;
class TeraResult;
class ZodAttach;
template <class T>
class DynHeap;

// An entry of the frequency heap.
struct FreqStruct {
  Large id;
  int freq;

  // The least frequent first; among equal counts the higher id.
  static int min_cmp(FreqStruct a, FreqStruct b);
  // By id.
  static int min_id_cmp(FreqStruct a, FreqStruct b);
};

// Finds the base-id range of a fixed group by binary search over the
// worker's value strings, which follow the field's collation order.
class StringFinder {
public:
  StringFinder(FullCountWorker* worker, const DastBaseFieldRecall* field)
      : cntWorker(worker), baseField(field) {}

  // The first base id in [start, end) whose string is not below `from`.
  Large lower(const char* from, Large start, Large end);
  // The end (exclusive) of the range from `low` whose strings do not pass
  // `to`; `prefix` compares as a prefix.
  Large upper(const char* to, Large low, Large end, int prefix);

private:
  int compare(const char* key, Large idx, int prefix);

  FullCountWorker* cntWorker;
  const DastBaseFieldRecall* baseField;
};

class CountCandCreator {
public:
  static constexpr int COMBINED_START = 100;

  CountCandCreator(FullCountWorker* worker, TeraResult* result, const DastBaseField* field,
                   const DastCount::Config* config);
  ~CountCandCreator();
  CountCandCreator(const CountCandCreator&) = delete;
  CountCandCreator& operator=(const CountCandCreator&) = delete;

  // The number of groups when grouping made groups, else the number of
  // counted values.
  int generate_cands();
  // The candidate of one value: 0 when its quality is refused, else 1;
  // -1 for an index outside the worker.
  int create_single_cand(int index, int freq);
  // The form the tree walks of sparse workers call.
  int sparse_create_func(VInt index, int freq) { return create_single_cand((int)index, freq); }

  int single_cands();
  int fill_result();
  int fill_result(DynHeap<FreqStruct>* heap);
  // Keeps the `biggestGroup` most frequent values; null when none is kept.
  int build_freq_heap(DynHeap<FreqStruct>* heap);
  int add_combined();

  // Each grouping function answers the number of candidates it made.
  int group_cands();
  int group_collapse();
  int group_fixed();
  int group_numeric(int group_size, int num_groups);
  int group_strings(int group_size, int ngroups, int is_utf);
  int group_equidistant(int group_size, int ngroups);

  const Large* get_combined(int* num) const {
    *num = numCombined;
    return combinedCands;
  }

private:
  bool has_option(int flag) const { return (countOptions->optionFlags & flag) != 0; }
  // Adds a group candidate (label copied; null stays null) with quality
  // 255; 1 when kept.
  int add_group(const char* label, int info);

  TeraResult* targetResult;
  const DastBaseField* bField;
  FullCountWorker* countWorker;
  const DastCount::Config* countOptions;
  int sizeCombined = 0;
  int numCombined = 0;
  Large* combinedCands = nullptr;
};

#endif
