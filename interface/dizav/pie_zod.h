// Python types of the base runtime (root module "dizav"): ZodTimer,
// ZodReporter (with PieReporter, which hands messages to a Python object)
// and TimeAnalysis, and the module functions of timers, trace switches and
// the allocator.
//
// Threads: a PieReporter calls into Python only on a thread that holds the
// interpreter lock. Messages reported on other threads (kernel workers) are
// queued and delivered in report order by the thread of the running Python
// call before that call returns (the frame's end of call); a print method
// that raised stops delivery until the call ends: later messages of that
// call are dropped.
#ifndef PIE_ZOD_H
#define PIE_ZOD_H

#include "interface/dizav/pie_handle.h"
#include "kernel/zod/zod_report.h"

class PieReporter : public ZodReporter {
public:
  PyObject* pieReporter = nullptr;  // the receiving object (one reference)
  PyObject* printMethod = nullptr;  // its "print_msg" (one reference)
  PyObject* wrapper = nullptr;      // the owning Python object, not counted

  explicit PieReporter(int timeStamps) : ZodReporter(timeStamps) {}
  int report_func(const char* text) override;
  int event_func(const char* text, const char* eventCode) override;
  ~PieReporter() override;

  // Hands one text to the print method (interpreter lock held).
  void deliver(const char* text);
};

// Delivers the queued messages of worker threads (interpreter lock held).
void pie_deliver_messages();

PyObject* pie_init_ZodTimer(PyObject* module);
PyObject* pie_init_ZodReporter(PyObject* module);
PyObject* pie_init_TimeAnalysis(PyObject* module);

#endif
