// DetectModeResource<RecallOpts>: the process-wide recall options a method
// of one kind takes when it is called in one of the detect modes DETECT0 to
// DETECT9, one record per mode. Faces set a record with `set_custom_opts`;
// strategies read theirs with `get_detect_opts` at the start of a recall.
//
// Ownership: one table per kind for the whole process, made on first use and
// destroyed at exit.
//
// Threads: any thread may read or set. A setting replaces its record whole
// under the table's lock and readers take a copy under the same lock, so a
// recall never sees half of a configuration and a setting reaches the
// recalls that start after it.
#ifndef DIME_DETECT_MODE_H
#define DIME_DETECT_MODE_H

#include <mutex>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_prune_recall_options.h"
#include "kernel/dime/dime_support_recall_options.h"
#include "kernel/dime/dime_switch_recall_options.h"
#include "kernel/dime/dime_vote_recall_options.h"

template <class RecallOpts>
class DetectModeResource {
public:
  static constexpr int NUM_MODES = 10;

  // A copy of the record of DETECT0 + n; the kind's defaults for an n
  // outside 0..9.
  static RecallOpts get_detect_opts(int n) {
    if (n < 0 || n >= NUM_MODES) return RecallOpts();
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.records[n];
  }

  // Parses `configuration` from the kind's defaults (options it does not name
  // return to them) and makes it the record of `mode`. The record's index, or
  // -1 for a mode other than DETECT0..DETECT9 (nothing set). A string the
  // kind refuses is reported by its parser and leaves the defaults.
  static int set_custom_opts(DastOptions::Call mode, const char* configuration) {
    int index = static_cast<int>(mode) - static_cast<int>(DastOptions::DETECT0);
    if (index < 0 || index >= NUM_MODES) return -1;
    RecallOpts fresh;
    fresh.apply(configuration ? configuration : "");
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.records[index] = fresh;
    return index;
  }

private:
  struct Table {
    std::mutex lock;
    RecallOpts records[NUM_MODES];
  };
  // Not inline: the strategies' kinds have theirs instantiated in the
  // library alone (declared extern below), so a module loaded next to it
  // sets and reads the library's table, not a copy of its own.
  static Table& table();
};

template <class RecallOpts>
typename DetectModeResource<RecallOpts>::Table& DetectModeResource<RecallOpts>::table() {
  static Table instance;
  return instance;
}

extern template DetectModeResource<DimePruneRecallOptions>::Table& DetectModeResource<DimePruneRecallOptions>::table();
extern template DetectModeResource<DimeSupportRecallOptions>::Table& DetectModeResource<DimeSupportRecallOptions>::table();
extern template DetectModeResource<DimeSwitchRecallOptions>::Table& DetectModeResource<DimeSwitchRecallOptions>::table();
extern template DetectModeResource<DimeVoteRecallOptions>::Table& DetectModeResource<DimeVoteRecallOptions>::table();

#endif
