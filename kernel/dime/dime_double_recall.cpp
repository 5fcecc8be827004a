// Recall and re-evaluation of the DOUBLE method: reading a query, the
// qualities, the key search and the outward walk.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kernel/dime/dime_double.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_double";

const char kPlaceholder[] = "...";

void mark(const char* message) { time_analysis_message(message, 0, 0, 0, 0, 0); }

}  // namespace

DimeDoubleMethod::EvalType DimeDoubleMethod::eval_type(DastOptions::Call mode) {
  switch (mode) {
  case DastOptions::EXACT: return EQUAL;
  case DastOptions::COMPLETE: return AT_LEAST;
  case DastOptions::DETECT: return AT_MOST;
  default: return ABOUT;
  }
}

int DimeDoubleMethod::convert(const char* text, double* from, double* to) {
  if (text == nullptr) return -1;
  double a = 0.0;
  double b = 0.0;
  const int n = sscanf(text, "%lf ; %lf ", &a, &b);
  // NaN compares with nothing: it is no number here.
  if (n < 1 || std::isnan(a)) return -1;
  if (n < 2 || std::isnan(b)) b = a;
  *from = std::fmin(a, b);
  *to = std::fmax(a, b);
  return 0;
}

int DimeDoubleMethod::compare(double q, double e) const {
  double d;
  switch (recallOpts.evalMode) {
  case DimeDoubleRecallOptions::LINEAR: d = std::fabs(q - e); break;
  case DimeDoubleRecallOptions::SQRT_OF_DIFF: d = std::sqrt(std::fabs(q - e)); break;
  case DimeDoubleRecallOptions::DIFF_OF_LOGS:
    if (!(q - logLow > 0.0) || !(e - logLow > 0.0)) return 0;
    d = std::fabs(std::log(q - logLow) - std::log(e - logLow));
    break;
  default: return 0;
  }
  // Without a scale only equal values score.
  if (!(recallOpts.scaleFactor > 0.0)) return d == 0.0 ? 255 : 0;
  const double r = 255.0 - d * recallOpts.scaleFactor;
  // NaN (from infinite values) scores nothing as well.
  if (!(r > 0.0)) return 0;
  return (int)r;
}

int DimeDoubleMethod::compare(double from, double to, double v, EvalType type) const {
  if (from <= v && v <= to) return 255;
  const bool below = v < from;
  const bool above = v > to;
  switch (type) {
  case ABOUT: return below ? compare(from, v) : above ? compare(to, v) : 0;
  case AT_LEAST: return below ? compare(from, v) : above ? 255 : 0;
  case AT_MOST: return below ? 255 : above ? compare(to, v) : 0;
  default: return 0;
  }
}

int DimeDoubleMethod::bin_search(double value, int lower) const {
  int low = 0;
  int high = numKeys;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (keyArray[middle] == value) return middle;
    if (keyArray[middle] < value)
      low = middle + 1;
    else
      high = middle;
  }
  return lower ? low - 1 : low;
}

int DoubleQuery::compare(const char* ref) {
  if (ref == nullptr || ref[0] == 0 || doubleMethod == nullptr) return 0;
  double value = strtod(ref, nullptr);
  if (std::isnan(value)) value = 0.0;
  return doubleMethod->compare(fromQuery, toQuery, value, evalType);
}

DoubleQuery* DimeDoubleMethod::new_query(DastOptions::Call mode, const char* query) {
  auto* q = new DoubleQuery();
  q->evalType = eval_type(mode);
  if (convert(query, &q->fromQuery, &q->toQuery) == 0) q->doubleMethod = this;
  return q;
}

TeraQuery* DimeDoubleMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  return new_query(mode, query);
}

// ---------------------------------------------------------------- recall

int DimeDoubleMethod::add_key(TeraResult* result, int key, int quality) const {
  const Large* ids = nullptr;
  const Large n = infoHandle->get_array((Large)key, &ids);
  if (n == 0 || ids == nullptr) return 0;
  const char* text = print(keyArray[key], result);
  TeraCand* cand = n == 1 ? new TeraCand(ids[0], text) : new TeraCand((int)n, ids, text);
  return result->add(quality, cand);
}

void DimeDoubleMethod::walk_down(TeraResult* result, int start, double bound) const {
  for (int k = start; k >= 0; --k) {
    // Quality 0 is no match, nor is anything further out.
    const int quality = compare(bound, keyArray[k]);
    if (quality <= 0 || !result->accept(quality)) return;
    add_key(result, k, quality);
  }
}

void DimeDoubleMethod::walk_up(TeraResult* result, int start, double bound) const {
  for (int k = start; k < numKeys; ++k) {
    // Quality 0 is no match, nor is anything further out.
    const int quality = compare(bound, keyArray[k]);
    if (quality <= 0 || !result->accept(quality)) return;
    add_key(result, k, quality);
  }
}

void DimeDoubleMethod::recall_keys(TeraResult* result, const DoubleQuery* q) const {
  const int limit = result->get_biggest();
  const int from = bin_search(q->fromQuery, 0);
  int to;
  if (q->toQuery != q->fromQuery)
    to = bin_search(q->toQuery, 1);
  else
    to = from < numKeys && keyArray[from] == q->fromQuery ? from : from - 1;
  // Too many perfect keys for one group: one placeholder stands for them
  // and nothing else of the built keys is listed.
  auto placeholder = [result](const char* message) {
    mark(message);
    result->add(255, TeraCand::create_null_cand(kPlaceholder));
  };
  auto range = [&]() {
    if (to >= from && to - from + 1 > limit) {
      placeholder("Skip perfect candidates");
      return false;
    }
    for (int k = from; k <= to; ++k) add_key(result, k, 255);
    return true;
  };
  switch (q->evalType) {
  case AT_LEAST: {
    if (numKeys - (to + 1) >= limit) return placeholder("Skip perfect higher candidates");
    mark("Produce perfect higher candidates");
    for (int k = to + 1; k < numKeys && result->accept(255); ++k) add_key(result, k, 255);
    if (range()) walk_down(result, from - 1, q->fromQuery);
    return;
  }
  case AT_MOST: {
    if (from > limit) return placeholder("Skip perfect lower candidates");
    mark("Produce perfect lower candidates");
    for (int k = from - 1; k >= 0 && result->accept(255); --k) add_key(result, k, 255);
    if (range()) walk_up(result, to + 1, q->toQuery);
    return;
  }
  case EQUAL: range(); return;
  default:
    if (range()) {
      walk_down(result, from - 1, q->fromQuery);
      walk_up(result, to + 1, q->toQuery);
    }
    return;
  }
}

TeraScanGraph* DimeDoubleMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter*) {
  if (!(doubleFeatures & IS_PRIMARY) || query == nullptr) return nullptr;
  DoubleQuery* q = new_query(mode, query);
  const DimeRecallOptions& limits = recallOpts.primaryOptions;
  // The result holds the query's reference from here on.
  auto result = std::make_unique<TeraResult>(query, limits.minValue, limits.numCands, limits.maxDist, q);
  result->set_resolved();
  // A query that does not read has no value to be near: it recalls nothing.
  if (q->doubleMethod != nullptr) {
    if (numKeys > 0 && infoHandle != nullptr) recall_keys(result.get(), q);
    if (instant_on() && instExt->scan(q, result.get()) < 0) {
      zod_error_msg(kFile, __LINE__, "instExt->scan(dquery, result)", -1);
      return nullptr;
    }
  }
  return new TeraScanGraph(result.release(), query, -1);
}
