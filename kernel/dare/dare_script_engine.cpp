// The process-wide scripting reporter of the script engines.
#include "kernel/dare/dare_script_engine.h"

#include "kernel/zod/zod_report.h"

namespace {

// Set during set-up, before scripts run; read by the engines' log commands.
ZodReporter* scriptingReporter = nullptr;

}  // namespace

int ScriptEngine::set_scripting_reporter(ZodReporter* reporter) {
  scriptingReporter = reporter;
  return 0;
}

ZodReporter* ScriptEngine::get_scripting_reporter() {
  return scriptingReporter != nullptr ? scriptingReporter : ZodReporter::use_default();
}
