// DastProgressSection: a progress section of a build step, closed on every
// way out, so that the reporter's and the time analysis's sections stay
// balanced when a step fails or throws. `stop` closes it early (once).
//
// Threads: used by the thread that opened it.
#ifndef DAST_PROGRESS_H
#define DAST_PROGRESS_H

#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_types.h"

class DastProgressSection {
public:
  DastProgressSection(ZodReporter* rep, Huge weight, const char* name)
      : repObj(rep), sectName(name), openRc(ZodReporter::psect(rep, weight, name)) {}
  ~DastProgressSection() { stop(); }
  DastProgressSection(const DastProgressSection&) = delete;
  DastProgressSection& operator=(const DastProgressSection&) = delete;

  // What opening the section answered.
  int opened() const { return openRc; }
  int stop() {
    if (sectName == nullptr) return 0;
    const char* name = sectName;
    sectName = nullptr;
    return ZodReporter::pstop(repObj, name);
  }

private:
  ZodReporter* repObj;
  const char* sectName;
  int openRc;
};

#endif
