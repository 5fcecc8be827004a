// The re-evaluation queries of the DATE method: what `DimeDateMethod::eval`
// answers and every DATE recall attaches to its result, so that stored texts
// and records can be rated against the same query later.
//
// - DateExact: equal dates (the same value, precision included) rate 255.
// - DateQuery: a distance in days turned into a quality, or, for open-ended
//   searches, every date on or after (relation +1) or on or before (-1) the
//   query date rated 255.
// - MultiDateQuery: a closed range; outside it the distance to the nearer
//   bound is rated.
// - PenQuery: the better of a query and a second one lowered by a penalty
//   (the date with day and month exchanged).
// - MaxQuery: the better of a date query and a string query.
//
// Dates are compared by their slots: query and stored dates are masked with
// DATE_VALUE_MASK first, so precision does not separate them.
//
// Ownership: queries are reference counted (TeraQuery); PenQuery and
// MaxQuery hold one reference on each sub-query and give it back when
// destroyed. The method, its month index and its recall options that a
// query refers to must outlive it.
//
// Threads: a query keeps no state between calls; one query object may rate
// from several threads at once as long as no thread changes its references.
#ifndef DIME_DATE_QUERY_H
#define DIME_DATE_QUERY_H

#include "kernel/dime/dime_date.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

class DimeDateRecallOptions;
class TeraEdit;
class ZodReporter;

class DateExact : public TeraQuery {
public:
  ZodAttach memAt;
  ZodReporter* zodRep;
  const char* queryBuf;  // the query printed in the format ("---" when no date)
  DimeDateMethod::DateFormat dateFormat;
  const TeraEdit* monthFinder;

  DateExact(const char* query, DimeDateMethod::DateFormat format, const TeraEdit* month_finder,
            ZodReporter* rep);

  using TeraQuery::compare;
  // 255 when the text reads as the query's date; 0 otherwise, and always
  // when the query is no date (two texts that are no date are not equal
  // dates).
  int compare(const char* ref) override;

private:
  int queryValue;  // the query's date value; 0 when it is no date
};

class DateQuery : public TeraQuery {
public:
  DimeDateMethod::DateFormat dateFormat;
  int compareDate;   // masked; 0 or below: rates everything 0
  int compRelation;  // -1: on or before is perfect; +1: on or after; 0: distance
  ZodReporter* zodRep;
  const TeraEdit* monthFinder;
  const DimeDateMethod* dateMethod;
  const DimeDateRecallOptions* recallOpts;

  DateQuery(int compare_date, int relation, const DimeDateMethod* method,
            const DimeDateRecallOptions* options, ZodReporter* rep);

  int compare(const char* ref) override;
  // The record's date rated like a text; the record's negative answer
  // (-1 no date, -2 not supported) unchanged.
  int compare(Large id) override;
};

class MultiDateQuery : public TeraQuery {
public:
  int startDate;  // masked, start <= end
  int endDate;
  DimeDateMethod::DateFormat dateFormat;
  ZodReporter* zodRep;
  const TeraEdit* monthFinder;
  const DimeDateMethod* dateMethod;
  const DimeDateRecallOptions* recallOpts;

  MultiDateQuery(int start_date, int end_date, const DimeDateMethod* method,
                 const DimeDateRecallOptions* options, ZodReporter* rep);

  int compare(const char* ref) override;
  int compare(Large id) override;

private:
  int rate(int date) const;
};

class PenQuery : public TeraQuery {
public:
  TeraQuery* firstQuery;
  TeraQuery* secondQuery;
  int secPenalty;

  // Takes over one reference of each query.
  PenQuery(TeraQuery* first, TeraQuery* second, int penalty);
  ~PenQuery() override;

  using TeraQuery::compare;
  int compare(const char* ref) override;
};

class MaxQuery : public TeraQuery {
public:
  TeraQuery* firstQuery;
  TeraQuery* secondQuery;

  // Takes over one reference of each query (either may be null).
  MaxQuery(TeraQuery* first, TeraQuery* second);
  ~MaxQuery() override;

  int compare(const char* ref) override;
  // With both queries: the larger rating when both can rate the record,
  // else -2 for this record (the caller rates its text); decided anew on
  // every call, so one record without a date does not spoil the others.
  int compare(Large id) override;
  const char* display(const char* ref, ZodAttach* at) override;
};

#endif
