// A reporter that keeps a task's messages for the thread that started it.
//
// Work spread over the task pool must not hand texts to the caller's
// reporter from several threads (a host's reporter, Tcl's for one, takes
// them on one thread only), and a caller that joins its tasks in a fixed
// order should show their messages in that order whichever task ran first.
// Each task reports into its own held reporter; after the join the caller
// passes every one on, in task order, from its own thread.
//
// Threads: one writer at a time; `pass_on` after the writer has ended.
#ifndef ZOD_HELD_REPORTER_H
#define ZOD_HELD_REPORTER_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_report.h"

class ZodHeldReporter : public ZodReporter {
public:
  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;

  // Every kept text to `to` in the order it came, plain texts to its
  // `report_func`, texts with an event code to its `event_func`; nothing
  // for a null `to`. The texts stay kept.
  void pass_on(ZodReporter* to) const;

private:
  std::vector<std::pair<std::string, std::string>> held;  // text, event code ("" for none)

  int keep(const char* text, const char* event_code);
};

#endif
