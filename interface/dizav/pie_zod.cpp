#include "interface/dizav/pie_zod.h"

#include "interface/dizav/dizav.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

// ---------------------------------------------------------------- PieReporter

namespace {

// Messages of threads without the interpreter lock, in report order.
std::mutex queueLock;
std::deque<std::pair<PieReporter*, std::string>> queued;
// A print method raised during the running call: drop later messages.
bool printFailed = false;

void end_of_call() {
  pie_deliver_messages();
  printFailed = false;
}

}  // namespace

void pie_deliver_messages() {
  for (;;) {
    std::pair<PieReporter*, std::string> next;
    {
      std::lock_guard<std::mutex> lock(queueLock);
      if (queued.empty()) return;
      next = std::move(queued.front());
      queued.pop_front();
    }
    if (!printFailed) next.first->deliver(next.second.c_str());
  }
}

void PieReporter::deliver(const char* text) {
  if (printFailed || !printMethod) return;
  PyObject* earlier = PyErr_GetRaisedException();
  PyObject* method = Py_NewRef(printMethod);  // the call may drop this reporter
  PyObject* arg = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strlen(text)), "replace");
  PyObject* answer = arg ? PyObject_CallOneArg(method, arg) : nullptr;
  Py_XDECREF(arg);
  Py_DECREF(method);
  if (answer) {
    Py_DECREF(answer);
    if (earlier) PyErr_SetRaisedException(earlier);
    return;
  }
  printFailed = true;
  if (earlier) {
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetContext(raised, earlier);  // takes the reference
    PyErr_SetRaisedException(raised);
  }
}

int PieReporter::report_func(const char* text) {
  if (!text || !Py_IsInitialized()) return 0;  // none after the interpreter ended
  if (PyGILState_Check()) {
    pie_deliver_messages();  // earlier messages of workers first
    deliver(text);
  } else {
    std::lock_guard<std::mutex> lock(queueLock);
    queued.emplace_back(this, text);
  }
  return 0;
}

int PieReporter::event_func(const char* text, const char*) { return report_func(text); }

PieReporter::~PieReporter() {
  if (ZodReporter::use_default() == this) ZodReporter::clear_default();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    for (auto it = queued.begin(); it != queued.end();) it = it->first == this ? queued.erase(it) : it + 1;
  }
  Py_CLEAR(printMethod);
  Py_CLEAR(pieReporter);
}

namespace {

PieModule ZodTimer_component;
PieModule ZodReporter_component;
PieModule TimeAnalysis_component;

// A method without arguments answering the kernel's value.
#define PIE_PLAIN(fname, callName, description, expr)     \
  PyObject* fname(PyObject*, PyObject* args, PyObject* kw) { \
    PieHandle h(callName, args, kw);                        \
    h.check_help_request();                                 \
    for (;;) {                                              \
      h.help_start(description);                            \
      PIE_ARGS_DONE(h);                                     \
      return h.call([&] { return expr; });                  \
    }                                                       \
  }

// ---------------------------------------------------------------- ZodTimer

PyObject* timer_get(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodTimer.get", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Gets or creates a managed timer by name.");
    const char* name = h.arg<const char*>("name", "Name of the timer");
    PIE_ARGS_DONE(h);
    h.ref_result();  // the registry owns every timer
    return h.call([&] { return ZodTimer::get(name, 0); });
  }
}

PyObject* timer_time(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodTimer.time", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the accumulated time for a named timer.");
    const char* name = h.arg<const char*>("name", "Name of the timer");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZodTimer::time(name); });
  }
}

PIE_PLAIN(timer_measure_speed, "ZodTimer.measure_speed", "Measures the speed of the timer subsystem.",
          ZodTimer::measure_speed())
PIE_PLAIN(timer_clear, "ZodTimer.clear", "Resets all timer call counts to zero.", ZodTimer::clear())

PyObject* timer_calibrate(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodTimer.calibrate", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Calibrates the timer resolution.");
    int iterations = h.arg<int>("iterations", "Number of calibration iterations");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZodTimer::calibrate(iterations); });
  }
}

// An instance method of ZodTimer without arguments.
#define PIE_TIMER(fname, callName, description, expr)      \
  PyObject* fname(PyObject* self, PyObject* args, PyObject* kw) { \
    PieHandle h(callName, args, kw);                         \
    h.check_help_request();                                  \
    for (;;) {                                               \
      ZodTimer* timer = h.unwrap<ZodTimer>(self, "ZodTimer"); \
      h.help_start(description);                             \
      PIE_ARGS_DONE(h);                                      \
      return h.call([&] { return expr; });                   \
    }                                                        \
  }

PIE_TIMER(timer_start, "ZodTimer.start", "Starts the timer.", timer->start())
PIE_TIMER(timer_stop, "ZodTimer.stop", "Stops the timer.", timer->stop())
PIE_TIMER(timer_get_sec, "ZodTimer.get_sec", "Returns the accumulated time in seconds.", timer->get_sec())
PIE_TIMER(timer_reset, "ZodTimer.reset", "Resets the timer to zero.", timer->reset())

PyObject* timer_report(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("ZodTimer.report", args, kw);
  h.check_help_request();
  for (;;) {
    ZodTimer* timer = h.unwrap<ZodTimer>(self, "ZodTimer");
    h.help_start("Returns a string with a formatted timer report.");
    const char* name = h.opt_arg("timer", "name", "Label for the report");
    PIE_ARGS_DONE(h);
    char buffer[128];
    buffer[0] = '\0';
    return h.guard([&] {
      timer->list_elem(name, buffer, sizeof buffer);
      return h.result(static_cast<const char*>(buffer));
    });
  }
}

PieMethodList timer_methods[] = {
    pie_entry("get", timer_get, PIE_CLASS),
    pie_entry("time", timer_time, PIE_CLASS),
    pie_entry("measure_speed", timer_measure_speed, PIE_CLASS),
    pie_entry("calibrate", timer_calibrate, PIE_CLASS),
    pie_entry("clear", timer_clear, PIE_CLASS),
    pie_entry("start", timer_start),
    pie_entry("stop", timer_stop),
    pie_entry("get_sec", timer_get_sec),
    pie_entry("reset", timer_reset),
    pie_entry("report", timer_report),
};

// ---------------------------------------------------------------- ZodReporter

PyObject* reporter_factory(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodReporter.factory", args, kw);
  h.check_help_request();
  for (;;) {
    PyObject* rep = h.arg<PyObject*>("rep", "PieReporter to process messages");
    bool stamps = h.opt_arg(false, "add_time_stamps", "If set, add time stamps to messages");
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      PieReporter* reporter = new PieReporter(stamps ? 1 : 0);
      reporter->pieReporter = Py_NewRef(rep);
      reporter->printMethod = PyObject_GetAttrString(rep, "print_msg");
      if (!reporter->printMethod) {
        // Printed as the interpreter prints errors, and still the call's error.
        PyObject* lookup = PyErr_GetRaisedException();
        PyErr_SetRaisedException(Py_NewRef(lookup));
        PyErr_Print();
        PyErr_SetRaisedException(lookup);
      }
      if (reporter->printMethod) {
        PyObject* greeting = PyUnicode_FromString("PieReporter successfully initialized");
        PyObject* answer = greeting ? PyObject_CallOneArg(reporter->printMethod, greeting) : nullptr;
        Py_XDECREF(greeting);
        Py_XDECREF(answer);
      }
      if (PyErr_Occurred()) {
        delete reporter;
        return nullptr;
      }
      PyObject* obj = h.result(static_cast<ZodReporter*>(reporter));
      if (obj) reporter->wrapper = obj;
      return obj;
    });
  }
}

PyObject* reporter_set_progress(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodReporter.set_progress", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Enables or disables progress reporting.");
    int enable = h.arg<int>("enable", "1 to enable, 0 to disable");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZodReporter::set_progress(enable); });
  }
}

PIE_PLAIN(reporter_is_progress, "ZodReporter.is_progress", "Returns whether progress reporting is enabled.",
          ZodReporter::is_progress())
PIE_PLAIN(reporter_clear_default, "ZodReporter.clear_default", "Disable the default reporter.",
          ZodReporter::clear_default())

PyObject* reporter_use_default(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("ZodReporter.use_default", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the default reporter.");
    PIE_ARGS_DONE(h);
    ZodReporter* rep = ZodReporter::use_default();
    // A reporter of Python keeps its owning object alive through the view.
    PieReporter* pie = dynamic_cast<PieReporter*>(rep);
    h.ref_result(pie ? pie->wrapper : nullptr);
    return h.call([&] { return rep; });
  }
}

PyObject* reporter_set_as_default(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("ZodReporter.set_as_default", args, kw);
  h.check_help_request();
  for (;;) {
    ZodReporter* rep = h.unwrap<ZodReporter>(self, "ZodReporter");
    h.help_start("Set this reporter as default.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return rep->set_as_default(); });
  }
}

PyObject* reporter_print(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("ZodReporter.print", args, kw);
  h.check_help_request();
  for (;;) {
    ZodReporter* rep = h.unwrap<ZodReporter>(self, "ZodReporter");
    h.help_start("Print a message.");
    const char* msg = h.arg<const char*>("msg", "The message");
    PIE_ARGS_DONE(h);
    return h.call([&] { return rep->print(msg); });
  }
}

PieMethodList reporter_methods[] = {
    pie_entry("factory", reporter_factory, PIE_STATIC),
    pie_entry("set_progress", reporter_set_progress, PIE_CLASS),
    pie_entry("is_progress", reporter_is_progress, PIE_CLASS),
    pie_entry("use_default", reporter_use_default, PIE_CLASS),
    pie_entry("clear_default", reporter_clear_default, PIE_CLASS),
    pie_entry("set_as_default", reporter_set_as_default),
    pie_entry("print", reporter_print),
};

// ---------------------------------------------------------------- TimeAnalysis

PyObject* analysis_open(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.open", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Opens a new deeper level of time analysis.\nHas to be closed by TimeAnalysis.close().");
    int inproc = h.kw_flag(0, "inproc", "");
    const char* message = h.arg<const char*>("message", "Message text");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_open(message, 1, inproc, 0); });
  }
}

PyObject* analysis_close(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.close", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Closes the current level of analysis returning to the level above.");
    int inproc = h.kw_flag(0, "inproc", "");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_close(inproc, 1); });
  }
}

PyObject* analysis_message(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.message", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates a simple message on the current level of time analysis.");
    int inproc = h.kw_flag(0, "inproc", "");
    const char* message = h.arg<const char*>("message", "Message text");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_message(message, 1, inproc, 0, 0, 0); });
  }
}

PyObject* analysis_reset(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.reset", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Resets the time analysis.");
    int inproc = h.kw_flag(0, "inproc", "");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_reset(inproc); });
  }
}

PyObject* analysis_use(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.use", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns whether time analysis is active.");
    int inproc = h.kw_flag(0, "inproc", "");
    PIE_ARGS_DONE(h);
    return h.call([&] { return use_time_analysis(inproc); });
  }
}

PyObject* analysis_switch(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.switch_analysis", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Switches the time analysis on/off.");
    int inproc = h.kw_flag(0, "inproc", "");
    int state = h.arg<int>("state", "0 off, 1 on");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_switch(state, static_cast<unsigned char>(inproc)); });
  }
}

PyObject* analysis_set_restricted(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("TimeAnalysis.set_restricted", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Switches time analysis restrictions on/off.");
    int restricted = h.arg<int>("restricted", "0 off, 1 on");
    PIE_ARGS_DONE(h);
    return h.call([&] { return time_analysis_set_restricted(restricted); });
  }
}

PieMethodList analysis_methods[] = {
    pie_entry("open", analysis_open, PIE_STATIC),
    pie_entry("close", analysis_close, PIE_STATIC),
    pie_entry("message", analysis_message, PIE_STATIC),
    pie_entry("reset", analysis_reset, PIE_STATIC),
    pie_entry("use", analysis_use, PIE_STATIC),
    pie_entry("switch_analysis", analysis_switch, PIE_STATIC),
    pie_entry("set_restricted", analysis_set_restricted, PIE_STATIC),
};

// ---------------------------------------------------------------- module functions

PyObject* fn_zod_timers(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_timers", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns a list of (running, iterations, order, seconds, level, name) tuples\nfor all active timers.");
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      PyObject* list = PyList_New(0);
      if (!list) return nullptr;
      bool all = ZodTracer::get_flag("ALL_TIMERS") != 0;
      TimerFunc walk = [&](const char* name, ZodTimer* timer) {
        if (PyErr_Occurred()) return 0;
        if (timer->internalState == ZodTimer::RAW && !all) return 0;
        PyObject* item = Py_BuildValue("(siidis)", timer->is_running() ? "+" : "-", timer->iterations(),
                                       timer->get_order(), timer->get_sec(), timer->get_level(), name);
        if (item) {
          PyList_Append(list, item);
          Py_DECREF(item);
        }
        return 0;
      };
      ZodTimer::for_all_timers(&walk);
      return list;
    });
  }
}

PyObject* fn_zod_traces(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_traces", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns a list of (name, value) tuples for all trace flags.");
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      PyObject* list = PyList_New(0);
      if (!list) return nullptr;
      TraceFunction walk = [&](const char* name, int value) {
        if (PyErr_Occurred()) return 0;
        PyObject* item = Py_BuildValue("(si)", name, value);
        if (item) {
          PyList_Append(list, item);
          Py_DECREF(item);
        }
        return 0;
      };
      ZodTracer::for_all_flags(&walk);
      return list;
    });
  }
}

PIE_PLAIN(fn_zd_is_debug, "dizav.zd_is_debug", "Returns 1 if Zandrel is compiled in debug mode, 0 otherwise.", 0)
PIE_PLAIN(fn_zod_alloc_clean, "dizav.zod_alloc_clean", "Throw away unused memory chunks.", zod_alloc_clean())
PIE_PLAIN(fn_zod_is_type_mem_check, "dizav.zod_is_type_mem_check", "Gets the type memory check flag.",
          zod_is_type_mem_check())
PIE_PLAIN(fn_zod_is_array_mem_check, "dizav.zod_is_array_mem_check", "Gets the array memory check flag.",
          zod_is_array_mem_check())
PIE_PLAIN(fn_make_trace_threadsafe, "dizav.make_trace_threadsafe", "Kept for callers: the trace system always locks.",
          ZodTracer::make_trace_threadsafe())

PyObject* fn_zod_alloc_debug(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_alloc_debug", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Add special alloc buckets for debug structures.");
    int maxDebug = h.opt_arg(256, "max_debug", "Maximum debug bucket size");
    PIE_ARGS_DONE(h);
    return h.call([&] { return zod_alloc_debug(maxDebug); });
  }
}

PyObject* fn_zod_alloc_init(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_alloc_init", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Initialize allocation buckets. Call with zero to disable.");
    int maxSize = h.opt_arg(2048, "max_size", "Maximum bucket size");
    PIE_ARGS_DONE(h);
    return h.call([&] { return zod_alloc_init(maxSize); });
  }
}

PyObject* fn_zod_alloc_warning(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_alloc_warning", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Set the limit for allocation warning. Call with zero to disable.");
    int limit = h.opt_arg(2048, "limit", "Allocation warning limit");
    PIE_ARGS_DONE(h);
    // The kernel answers the limit it set: a negative one is no failure.
    h.no_result_check();
    return h.call([&] { return static_cast<int64_t>(zod_alloc_warning(limit)); });
  }
}

PyObject* fn_zod_set_type_mem_check(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_set_type_mem_check", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Set/unset type memory check.");
    int value = h.arg<int>("value", "1 to enable, 0 to disable");
    PIE_ARGS_DONE(h);
    return h.call([&] { return zod_set_type_mem_check(value); });
  }
}

PyObject* fn_zod_set_array_mem_check(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_set_array_mem_check", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Set/unset array memory check.");
    int value = h.arg<int>("value", "1 to enable, 0 to disable");
    PIE_ARGS_DONE(h);
    return h.call([&] { return zod_set_array_mem_check(value); });
  }
}

PyObject* fn_get_trace_flag(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.get_trace_flag", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Gets the value of a trace flag.");
    const char* name = h.arg<const char*>("name", "Name of the trace flag");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZodTracer::get_flag(name); });
  }
}

PyObject* fn_zod_trace(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.zod_trace", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets a trace flag to the given value.");
    const char* trace = h.arg<const char*>("trace", "Name of the trace flag");
    int value = h.opt_arg(1, "value", "Value to set (default 1)");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZodTracer::set(trace, value); });
  }
}

PieMethodList zod_functions[] = {
    pie_entry("zod_timers", fn_zod_timers),
    pie_entry("zod_traces", fn_zod_traces),
    pie_entry("zd_is_debug", fn_zd_is_debug),
    pie_entry("zod_alloc_clean", fn_zod_alloc_clean),
    pie_entry("zod_alloc_debug", fn_zod_alloc_debug),
    pie_entry("zod_alloc_init", fn_zod_alloc_init),
    pie_entry("zod_alloc_warning", fn_zod_alloc_warning),
    pie_entry("zod_is_type_mem_check", fn_zod_is_type_mem_check),
    pie_entry("zod_set_type_mem_check", fn_zod_set_type_mem_check),
    pie_entry("zod_is_array_mem_check", fn_zod_is_array_mem_check),
    pie_entry("zod_set_array_mem_check", fn_zod_set_array_mem_check),
    pie_entry("get_trace_flag", fn_get_trace_flag),
    pie_entry("make_trace_threadsafe", fn_make_trace_threadsafe),
    pie_entry("zod_trace", fn_zod_trace),
};

template <class T, size_t N>
constexpr int count_of(T (&)[N]) {
  return static_cast<int>(N);
}

const bool registered = [] {
  pie_register_type<ZodTimer>(&ZodTimer_component, "ZodTimer");
  ZodTimer_component.link_methods(timer_methods, count_of(timer_methods));
  pie_register_type<ZodReporter>(&ZodReporter_component, "ZodReporter");
  ZodReporter_component.link_methods(reporter_methods, count_of(reporter_methods));
  ++pie_num_modules;  // TimeAnalysis: no native class
  TimeAnalysis_component.typeName = "TimeAnalysis";
  TimeAnalysis_component.link_methods(analysis_methods, count_of(analysis_methods));
  dizav_component.link_methods(zod_functions, count_of(zod_functions));
  pie_call_end_hook = &end_of_call;
  return true;
}();

}  // namespace

PyObject* pie_init_ZodTimer(PyObject* module) {
  (void)registered;
  return ZodTimer_component.create_type(module, "ZodTimer", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

PyObject* pie_init_ZodReporter(PyObject* module) {
  return ZodReporter_component.create_type(module, "ZodReporter", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

PyObject* pie_init_TimeAnalysis(PyObject* module) {
  return TimeAnalysis_component.create_type(module, "TimeAnalysis", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
