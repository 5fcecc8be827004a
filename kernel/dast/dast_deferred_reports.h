// What a piece of a base build run on a worker reports, passed on later by
// the thread that waits for it, in the order one thread would have reported.
// Stamped like a stamping reporter, so that a stamped text is told from an
// unstamped one and stamped anew (or not) by the receiver; deferred reports
// may pass into deferred reports.
//
// Threads: one writer at a time; `pass_on` after the writer has ended.
#ifndef DAST_DEFERRED_REPORTS_H
#define DAST_DEFERRED_REPORTS_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_report.h"

class DastDeferredReports : public ZodReporter {
public:
  DastDeferredReports() : ZodReporter(1) {}
  int report_func(const char* text) override {
    texts.emplace_back(text ? text : "", std::string());
    return int(texts.back().first.size());
  }
  int event_func(const char* text, const char* event_code) override {
    texts.emplace_back(text ? text : "", event_code ? event_code : "");
    return int(texts.back().first.size());
  }
  // Every kept text to `rep` in the order it came; nothing for a null `rep`.
  void pass_on(ZodReporter* rep) const {
    if (rep == nullptr) return;
    for (const auto& [text, code] : texts) {
      const bool stamped = is_stamped(text);
      const char* plain = text.c_str() + (stamped ? kStampLength : 0);
      if (!code.empty())
        rep->event_func(plain, code.c_str());
      else if (stamped)
        ZodReporter::print(rep, plain);
      else
        rep->report_func(plain);
    }
  }

private:
  // "INFO [dd/mm/yy HH:MM:SS.mmm] "
  static constexpr size_t kStampLength = 29;
  static bool is_stamped(const std::string& t) {
    return t.size() >= kStampLength && t.compare(0, 6, "INFO [") == 0 && t[8] == '/' && t[11] == '/' &&
           t[17] == ':' && t[20] == ':' && t[23] == '.' && t[27] == ']' && t[28] == ' ';
  }
  std::vector<std::pair<std::string, std::string>> texts;
};

#endif
