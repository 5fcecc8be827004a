#include "kernel/zod/zod_held_reporter.h"

int ZodHeldReporter::report_func(const char* text) { return keep(text, ""); }

int ZodHeldReporter::event_func(const char* text, const char* event_code) {
  return keep(text, event_code);
}

void ZodHeldReporter::pass_on(ZodReporter* to) const {
  if (to == nullptr) return;
  for (const auto& [text, code] : held)
    if (code.empty())
      to->report_func(text.c_str());
    else
      to->event_func(text.c_str(), code.c_str());
}

int ZodHeldReporter::keep(const char* text, const char* event_code) {
  held.emplace_back(text != nullptr ? text : "", event_code != nullptr ? event_code : "");
  return (int)held.back().first.size();
}
