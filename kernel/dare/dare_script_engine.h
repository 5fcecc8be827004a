// ScriptEngine: the one interface through which the data manager, the
// native interface and the Tcl face drive a server-side script engine (an
// in-process Tcl interpreter or Java virtual machine): source script files,
// set the engine's directories and variables, run the session
// initialisation and session hooks, and collect garbage.
//
// Beside it, the process-wide scripting reporter through which scripts
// write their log lines.
//
// Ownership: an engine is made with `new` by its creator and deleted by that
// creator through the virtual destructor. A `DastResult` answered by
// `session_hook` belongs to the caller. The scripting reporter is not owned:
// whoever sets it keeps it alive while it is set.
// Failures: a missing argument (null directory or name) answers -1 and
// changes nothing; everything that goes wrong inside a script is thrown as a
// ZodException, never answered as a return code.
// Threads: one thread at a time drives an engine; the interface holds no
// lock. The scripting reporter is set during set-up, before scripts run.
// The interface lives beside the data manager that drives it; the engines
// themselves (support/seam) implement it.
#ifndef DARE_SCRIPT_ENGINE_H
#define DARE_SCRIPT_ENGINE_H

class DareMultiQuery;
class DastResult;
class DastSession;
class ZodReporter;

class ScriptEngine {
public:
  virtual ~ScriptEngine() = default;

  // Runs or loads the script `filename`, joined to `dir` when given. 0.
  virtual int source(const char* filename, const char* dir) = 0;
  virtual int set_precision(int precision) = 0;
  // 0, or -1 for a null directory.
  virtual int set_data_dir(const char* dir) = 0;
  virtual int set_resources_dir(const char* dir) = 0;
  virtual int set_global_variable(const char* name, const char* value) = 0;
  virtual int append_auto_path(const char* dir) = 0;
  // The initialisation hook's answer for a new session template.
  virtual int session_init(DastSession* session) = 0;
  // The result of the hook `handler` for one query per session field; the
  // caller's.
  virtual DastResult* session_hook(DastSession* session, DareMultiQuery* mquery,
                                   const char* handler) = 0;
  // `force` (a flag) collects now rather than at the engine's own interval.
  virtual int collect_garbage(int force) = 0;
  // 1 when the engine collects garbage, else 0.
  virtual int has_garbage_collection() const = 0;
  // Adds (removes) a class to (from) the engine's call log.
  virtual int log_class(const char* class_name, const char* regexp, const char* exclude) = 0;
  virtual int unlog_class(const char* class_name) = 0;

  // `reporter` (null allowed) becomes the scripting reporter; 0.
  static int set_scripting_reporter(ZodReporter* reporter);
  // The scripting reporter, or the process-wide default reporter while
  // none is set.
  static ZodReporter* get_scripting_reporter();
};

#endif
