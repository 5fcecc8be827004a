// Final order of the record suggestions of one result build: kept as
// evaluated, rotated to a random start, shuffled, or sorted by a chain of
// comparison functions built from the session's sort criteria.
//
// DareSortSuggestion: one element to order (a sort record and its record id);
// the result builder owns the records. SortFunction: one criterion of the
// chain. DareSessionSort: the mode, the chain and the masks that tell the
// result builder which per-field strings and qualities the sort records
// must hold.
//
// Ownership: a DareSessionSort owns its comparison functions (deleted by its
// destructor) and the function array (`memAt`); a ReversedSortFunc owns the
// function it wraps. The base field of an AdvancedLexicalSortFunc is not
// owned and outlives the sort.
// Threads: one result build at a time per object. Shuffle and round robin
// draw from the process-wide C random generator, which concurrent sessions
// share.
#ifndef DARE_SESSION_SORT_H
#define DARE_SESSION_SORT_H

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/zod/zod_alloc.h"

class DastRecord;
class DastBaseFieldRecall;

class DareSortSuggestion {
public:
  DastRecord* recordObj = nullptr;  // per session field its string and single quality
  unsigned recordId = 0;
};

class SortFunction {
public:
  virtual ~SortFunction() = default;
  // Negative when `a` goes first, positive when `b` does, 0 when this
  // criterion cannot tell them apart.
  virtual int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const = 0;
};

// Higher single-field quality first; records without qualities last.
class QualitySortFunc : public SortFunction {
public:
  int fieldId;
  explicit QualitySortFunc(int field_id) : fieldId(field_id) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;
};

// Byte order of the sort records' strings of the field (a missing string
// counts as "").
class BasicLexicalSortFunc : public SortFunction {
public:
  int fieldId;
  explicit BasicLexicalSortFunc(int field_id) : fieldId(field_id) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;
};

// The base field's own lexical order of the records; needs no strings.
class AdvancedLexicalSortFunc : public SortFunction {
public:
  const DastBaseFieldRecall* baseField;  // not owned
  explicit AdvancedLexicalSortFunc(const DastBaseFieldRecall* base_field) : baseField(base_field) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;
};

// The negated order of the wrapped function, which it owns.
class ReversedSortFunc : public SortFunction {
public:
  SortFunction* internalFunc;
  explicit ReversedSortFunc(SortFunction* internal) : internalFunc(internal) {}
  ~ReversedSortFunc() override { delete internalFunc; }
  ReversedSortFunc(const ReversedSortFunc&) = delete;
  ReversedSortFunc& operator=(const ReversedSortFunc&) = delete;
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;
};

class DareSessionSort {
public:
  enum RandomMode { KEEP_ORDER = 0, ROUND_ROBIN = 1, SHUFFLE = 2, SORT = 3 };
  // The most criteria a chain is built for (one per session field).
  static constexpr int MAX_SORT_FUNCS = 128;

  ZodAttach memAt;  // the function array
  int randomMode = KEEP_ORDER;
  SortFunction** sortCmpFuncs = nullptr;
  int numSortFuncs = 0;
  GrandMask stringSort;   // bit n: sort records need the string of field n
  GrandMask qualitySort;  // bit n: sort records need the quality of field n

  DareSessionSort() = default;
  ~DareSessionSort();
  DareSessionSort(const DareSessionSort&) = delete;
  DareSessionSort& operator=(const DareSessionSort&) = delete;

  int set_random_mode(int mode) { return randomMode = mode; }
  // Takes over the n functions (the array itself stays the caller's); any
  // chain set before is deleted. -1 (nothing taken) for n outside
  // 0..MAX_SORT_FUNCS or a null array with n > 0.
  int set_sort_functions(SortFunction** funcs, int n);
  void set_string_sort(int n) { stringSort.set(n); }
  void set_qual_sort(int n) { qualitySort.set(n); }
  bool field_is_string_sort(int n) const { return stringSort.is_set(n); }
  bool field_is_qual_sort(int n) const { return qualitySort.is_set(n); }

  // The first function of the chain that tells them apart decides; 0 when
  // none does.
  int compare_suggs(const DareSortSuggestion* a, const DareSortSuggestion* b) const;
  // Adapter for the quicksort with context: `sort` is the DareSessionSort.
  static int compare_suggestions(const void* a, const void* b, void* sort);

  // Orders s[0..n-1] by the mode: 0, or -1 for an unknown mode with n >= 2.
  int sort_suggestions(DareSortSuggestion** s, int n);
  // Not stable: suggestions that compare equal may change places.
  int resort_suggestions(DareSortSuggestion** s, int n);
  // Every permutation equally likely.
  int shuffle_suggestions(DareSortSuggestion** s, int n);
  // Rotates to a start drawn uniformly from all n entries.
  int round_robin(DareSortSuggestion** s, int n);

private:
  void delete_functions();
};

#endif
