// StreetDetector: finds street names inside a longer text for the STREET
// method (lookup modes FS_DETECT and FS_COMPLETE). The text is split at
// blanks; affixes are scanned anywhere (suffix mode, whatever the grammar),
// stems through the method's `scan_stems`; every stretch that reads as a
// stem, optionally with an affix, is scored as a form of two fields (stem
// and affix) in windows of 59 nodes, and the answer is a scan graph whose
// edges hold the street records found at each stretch.
//
// Ownership: one detector per detection call. `detect` hands its graph to
// the caller (who gives it back with `unref`); the destructor frees
// whatever `detect` did not hand out. The method and the recall options
// are the caller's and must outlive the detector.
// Threads: a detector is private to one call; the method is only read.
#ifndef DIME_STREET_DETECTOR_H
#define DIME_STREET_DETECTOR_H

#include <memory>

#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"

class DimeStreetMethod;
class DimeStreetRecallOptions;
class TeraFlexCache;
class TeraScanGraph;

class StreetDetector {
public:
  // Windows of the form evaluation start every this many nodes.
  static constexpr int WINDOW_STEP = 59;

  StreetDetector(const DimeStreetMethod* method, const char* query,
                 const DimeStreetRecallOptions* recall_opts, bool complete_last);
  ~StreetDetector();
  StreetDetector(const StreetDetector&) = delete;
  StreetDetector& operator=(const StreetDetector&) = delete;

  // The streets found, one edge per stretch; a new graph the caller owns,
  // or null (reported) on failure.
  TeraScanGraph* detect();

private:
  int scan_affixes();
  int cache_always_hits();
  int evaluate();
  int evaluate_window(int offset);

  ZodAttach memAt;
  const DimeStreetMethod* streetMethod;
  const DimeStreetRecallOptions* recallOpts;
  TeraScanGraph* streetGraph = nullptr;
  std::unique_ptr<TeraSplitResult> splitRes;
  TeraScanGraph* finalGraph = nullptr;
  bool completeLast;
  std::unique_ptr<TeraFlexCache> affixCache;
};

#endif
