// Count iterators of a cross count: one per field, positioned on the
// context records in ascending order. `set_position` tells whether a record
// passes the field's restriction (a limit query or the count's single
// query), `increment` counts the record's values, and `get_count_array`
// hands out the counts per base id.
//
// Ownership: an iterator owns its arrays and the base-id lists it fetches
// (released every 4,096 positionings); a query iterator owns the iterator it
// wraps. The field and the result stay the caller's and must outlive it.
//
// Threads: one iterator serves one cross count on one thread.
#ifndef DAST_COUNT_ITERATOR_H
#define DAST_COUNT_ITERATOR_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastBaseField;
class LimitsContainer;
class TeraQuery;
class TeraResult;

class CountIterator {
public:
  CountIterator() = default;
  virtual ~CountIterator() = default;
  CountIterator(const CountIterator&) = delete;
  CountIterator& operator=(const CountIterator&) = delete;

  // 1 when the record passes the field's restriction, else 0.
  virtual int set_position(Large record) = 0;
  // Counts the values of the current record; 0.
  virtual int increment() = 0;
  // The counts per base id (owned by the iterator) and their number.
  virtual int get_count_array(int** out) = 0;
};

// The part both plain iterators share: the template of allowed values
// (-1 excluded, 0 allowed), the counts, and the base ids of the current
// record. A field without values has neither array and passes no record.
class BasicCountIterator : public CountIterator {
public:
  static constexpr int RELEASE_EVERY = 4096;

  // Counts and template of `size` values, all allowed; with limits holding
  // any range, only the values inside a range.
  BasicCountIterator(const DastBaseField* field, Large size, const LimitsContainer* limits);

  int increment() override;
  int get_count_array(int** out) override;

protected:
  // Fetches the base ids of an entry into `aliasMem`, emptying it first
  // when enough positionings have passed.
  void fetch(Large entry);
  // The answer for the current base ids.
  int passes() const;

  ZodAttach arrMem;                  // countArr and hitArr
  ZodAttach aliasMem;                // fetched base-id lists
  int* countArr = nullptr;
  int* hitArr = nullptr;
  const Large* curAliases = nullptr;
  int numAliases = 0;
  Large countSize;
  int memCount = 0;                  // positionings since the last release
  const DastBaseField* countField;   // not owned
};

// Fields without info map: a record id is the entry id.
class SingleCountIterator : public BasicCountIterator {
public:
  using BasicCountIterator::BasicCountIterator;
  int set_position(Large record) override;
};

// Fields with an info map: an entry covers a run of records, looked up once
// per run. Requires: records positioned in ascending order.
class IntervalCountIterator : public BasicCountIterator {
public:
  IntervalCountIterator(const DastBaseField* field, Large size, const LimitsContainer* limits);
  int set_position(Large record) override;

private:
  Large rangeFrom = 0;  // records of the current entry
  Large rangeTo = 0;
  int isHit = 0;        // the answer for the current entry
};

// A field counted under the result's single query: a record passes when
// one of its values rates acceptably.
class QueryCountIterator : public CountIterator {
public:
  // Takes over `inner`.
  QueryCountIterator(CountIterator* inner, TeraResult* result, const DastBaseField* field);
  ~QueryCountIterator() override;

  int set_position(Large record) override;
  int increment() override { return delegateIt->increment(); }
  int get_count_array(int** out) override { return delegateIt->get_count_array(out); }

private:
  ZodAttach aliasMem;
  CountIterator* delegateIt;  // owned
  TeraQuery* countQuery;      // the result's
  TeraResult* countResult;    // not owned
  const DastBaseField* countField;
  int memCount = 0;
};

#endif
