#include "kernel/dime/dime_date_query.h"

#include <algorithm>
#include <cstring>

#include "kernel/dime/dime_date_recall_options.h"
#include "kernel/tera/tera_query_std.h"

namespace {

// The recall rates differences up to this; eval rates by the same rule.
constexpr int kMaxRatedDiff = 0x7FFFFE;

int masked(int value) { return value & DimeDateMethod::DATE_VALUE_MASK; }

}  // namespace

// ---------------------------------------------------------------- rating

int DimeDateMethod::approx_quality(int diff, DimeDateRecallOptions::DateDistModel model,
                                   float scale) {
  if (diff < 0 || diff > kMaxRatedDiff) return 0;
  return std::max(0, get_distance_val(diff, 0, model, scale));
}

int DimeDateMethod::compare_dates(int query_date, int cand_date, int relation,
                                  const DimeDateRecallOptions* options) const {
  if (cand_date == 0 || options == nullptr) return 0;
  if (cand_date < query_date && relation == -1) return 255;
  if (cand_date > query_date && relation == 1) return 255;
  const long long diff = cand_date < query_date ? static_cast<long long>(query_date) - cand_date
                                                : static_cast<long long>(cand_date) - query_date;
  if (diff > kMaxRatedDiff) return 0;
  return approx_quality(static_cast<int>(diff), options->get_dist_model(),
                        options->get_scale_factor());
}

// ---------------------------------------------------------------- DateExact

DateExact::DateExact(const char* query, DimeDateMethod::DateFormat format,
                     const TeraEdit* month_finder, ZodReporter* rep)
    : zodRep(rep), dateFormat(format), monthFinder(month_finder) {
  queryValue = DimeDateMethod::scan_time(query, format, month_finder, rep);
  if (queryValue < 0) queryValue = 0;
  char buffer[DimeDateMethod::PRINT_BUFFER];
  DimeDateMethod::print_time(queryValue, buffer, format);
  queryBuf = memAt.attach(buffer);
}

int DateExact::compare(const char* ref) {
  if (queryValue == 0 || ref == nullptr) return 0;
  // Equal values print equally and the other way round: the values are
  // compared instead of their printed forms.
  return DimeDateMethod::scan_time(ref, dateFormat, monthFinder, zodRep) == queryValue ? 255 : 0;
}

// ---------------------------------------------------------------- DateQuery

DateQuery::DateQuery(int compare_date, int relation, const DimeDateMethod* method,
                     const DimeDateRecallOptions* options, ZodReporter* rep)
    : dateFormat(method->dateFormat),
      compareDate(compare_date > 0 ? masked(compare_date) : compare_date),
      compRelation(relation),
      zodRep(rep),
      monthFinder(&method->monthFinder),
      dateMethod(method),
      recallOpts(options) {}

int DateQuery::compare(const char* ref) {
  if (compareDate <= 0 || ref == nullptr || *ref == 0) return 0;
  const int date = DimeDateMethod::scan_time(ref, dateFormat, monthFinder, zodRep);
  if (date <= 0) return 0;
  return dateMethod->compare_dates(compareDate, masked(date), compRelation, recallOpts);
}

int DateQuery::compare(Large id) {
  if (compareDate <= 0) return 0;
  const int date = dateMethod->get_date(id);
  if (date < 0) return date;
  return dateMethod->compare_dates(compareDate, masked(date), compRelation, recallOpts);
}

// ---------------------------------------------------------------- MultiDateQuery

MultiDateQuery::MultiDateQuery(int start_date, int end_date, const DimeDateMethod* method,
                               const DimeDateRecallOptions* options, ZodReporter* rep)
    : startDate(start_date > 0 ? masked(start_date) : start_date),
      endDate(end_date > 0 ? masked(end_date) : end_date),
      dateFormat(method->dateFormat),
      zodRep(rep),
      monthFinder(&method->monthFinder),
      dateMethod(method),
      recallOpts(options) {
  if (startDate > endDate) std::swap(startDate, endDate);
}

int MultiDateQuery::rate(int date) const {
  if (date >= startDate && date <= endDate) return 255;
  const int bound = date < startDate ? startDate : endDate;
  return dateMethod->compare_dates(bound, date, 0, recallOpts);
}

int MultiDateQuery::compare(const char* ref) {
  if (startDate <= 0 || endDate <= 0 || ref == nullptr) return 0;
  const int date = DimeDateMethod::scan_time(ref, dateFormat, monthFinder, zodRep);
  if (date <= 0) return 0;
  return rate(masked(date));
}

int MultiDateQuery::compare(Large id) {
  if (startDate <= 0 || endDate <= 0) return 0;
  const int date = dateMethod->get_date(id);
  if (date < 0) return date;
  if (date == 0) return -1;
  return rate(masked(date));
}

// ---------------------------------------------------------------- PenQuery

PenQuery::PenQuery(TeraQuery* first, TeraQuery* second, int penalty)
    : firstQuery(first), secondQuery(second), secPenalty(penalty) {}

PenQuery::~PenQuery() {
  if (firstQuery != nullptr) firstQuery->unref();
  if (secondQuery != nullptr) secondQuery->unref();
}

int PenQuery::compare(const char* ref) {
  if (firstQuery == nullptr || secondQuery == nullptr) return 0;
  const int first = firstQuery->compare(ref);
  if (first >= 255 - secPenalty) return first;
  // A negative penalty (an option's value) must not rate above a match.
  return std::min(255, std::max(first, secondQuery->compare(ref) - secPenalty));
}

// ---------------------------------------------------------------- MaxQuery

MaxQuery::MaxQuery(TeraQuery* first, TeraQuery* second) : firstQuery(first), secondQuery(second) {}

MaxQuery::~MaxQuery() {
  if (firstQuery != nullptr) firstQuery->unref();
  if (secondQuery != nullptr) secondQuery->unref();
}

int MaxQuery::compare(const char* ref) {
  if (firstQuery == nullptr && secondQuery == nullptr) return 0;
  if (firstQuery == nullptr) return secondQuery->compare(ref);
  if (secondQuery == nullptr) return firstQuery->compare(ref);
  return std::max(firstQuery->compare(ref), secondQuery->compare(ref));
}

int MaxQuery::compare(Large id) {
  if (firstQuery == nullptr && secondQuery == nullptr) return NOT_SUPPORTED;
  if (firstQuery == nullptr) return secondQuery->compare(id);
  if (secondQuery == nullptr) return firstQuery->compare(id);
  const int first = firstQuery->compare(id);
  const int second = secondQuery->compare(id);
  if (first < 0 || second < 0) return NOT_SUPPORTED;
  return std::max(first, second);
}

const char* MaxQuery::display(const char* ref, ZodAttach* at) {
  if (firstQuery != nullptr) return firstQuery->display(ref, at);
  if (secondQuery != nullptr) return secondQuery->display(ref, at);
  return ref;
}

// ---------------------------------------------------------------- eval

namespace {

// The query with day and month exchanged penalised behind the first one.
TeraQuery* with_switch(TeraQuery* first, TeraQuery* second, int penalty) {
  if (second == nullptr) return first;
  return new PenQuery(first, second, penalty);
}

// "start;end": the range between the dates read from both sides.
TeraQuery* range_eval(const DimeDateMethod* method, const char* query, ZodReporter* rep) {
  const char* semi = strchr(query, ';');
  ZodAttach at;
  const char* start = semi != nullptr ? at.attach(query, semi - query) : query;
  const char* end = semi != nullptr ? semi + 1 : "";
  int start_dates[2] = {0, 0};
  int end_dates[2] = {0, 0};
  if (method->approx_times(start, start_dates, rep) <= 0) start_dates[0] = 0;
  if (method->approx_times(end, end_dates, rep) <= 0) end_dates[0] = 0;
  return new MultiDateQuery(start_dates[0], end_dates[0], method, &method->recallOpts, rep);
}

TeraQuery* time_eval(const DimeDateMethod* method, DastOptions::Call mode, const char* query,
                     ZodReporter* rep) {
  const DimeDateRecallOptions* opts = &method->recallOpts;
  int relation = 0;
  bool rated = true;
  if (mode == DastOptions::DETECT) relation = -1;
  else if (mode == DastOptions::COMPLETE) relation = 1;
  else if (mode != DastOptions::APPROX) rated = false;
  int dates[2] = {-1, 0};
  if (rated && method->approx_times(query, dates, rep) <= 0) dates[0] = dates[1] = 0;
  TeraQuery* first = new DateQuery(dates[0], relation, method, opts, rep);
  if (!rated || !opts->get_switched() || dates[1] <= 0) return first;
  TeraQuery* second = new DateQuery(dates[1], relation, method, opts, rep);
  return with_switch(first, second, opts->get_switch_penalty());
}

TeraQuery* string_eval(const DimeDateMethod* method, const char* query, ZodReporter* rep) {
  const DimeDateRecallOptions* opts = &method->recallOpts;
  const TeraMap* map = &method->prepareMap;
  TeraQuery* first =
      new TeraStandardQuery(query, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, map, TeraEval::TRANSPOSE);
  if (!opts->get_switched()) return first;
  ZodAttach at;
  const char* alt = DimeDateMethod::get_altstring_query(query, method->dateFormat,
                                                        &method->monthFinder, &at, rep);
  if (alt == nullptr) return first;
  TeraQuery* second =
      new TeraStandardQuery(alt, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, map, TeraEval::TRANSPOSE);
  return with_switch(first, second, opts->get_switch_penalty());
}

}  // namespace

TeraQuery* DimeDateMethod::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  const int search = recallOpts.get_search_method();
  if (search < DimeDateRecallOptions::TIME || search > DimeDateRecallOptions::STRING_TIME)
    return nullptr;
  if (query == nullptr) query = "";
  // A leading '-' asks for every date on or before the rest.
  if (query[0] == '-') {
    mode = DastOptions::DETECT;
    ++query;
  } else if (mode == DastOptions::EXACT) {
    return new DateExact(query, dateFormat, &monthFinder, rep);
  } else if (mode == DastOptions::DETECT0 ||
             (mode == DastOptions::APPROX && query[0] != 0 && strchr(query + 1, ';') != nullptr)) {
    return range_eval(this, query, rep);
  }
  TeraQuery* time_query = nullptr;
  if (search != DimeDateRecallOptions::STRING) time_query = time_eval(this, mode, query, rep);
  TeraQuery* string_query = nullptr;
  if (search != DimeDateRecallOptions::TIME) string_query = string_eval(this, query, rep);
  if (search == DimeDateRecallOptions::TIME) return time_query;
  if (search == DimeDateRecallOptions::STRING) return string_query;
  return new MaxQuery(time_query, string_query);
}
