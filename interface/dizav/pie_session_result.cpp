// The result types of a session: DastResult and the views it hands out
// (DastSuggestion, DastCandidate, DastStatus).
#include "interface/dizav/pie_session.h"

#include "interface/dizav/dizav.h"
#include "kernel/dare/dare_result.h"

namespace {

PieModule DastResult_component;
PieModule DastSuggestion_component;
PieModule DastCandidate_component;
PieModule DastStatus_component;

[[maybe_unused]] const bool registered = [] {
  pie_register_type<DastResult>(&DastResult_component, "DastResult");
  pie_register_type<DastSuggestion>(&DastSuggestion_component, "DastSuggestion");
  pie_register_type<DastCandidate>(&DastCandidate_component, "DastCandidate");
  pie_register_type<DastStatus>(&DastStatus_component, "DastStatus");
  return true;
}();

}  // namespace

PyObject* pie_init_DastResult(PyObject* module) { return pie_stub_type(DastResult_component, module, "DastResult", true); }
PyObject* pie_init_DastSuggestion(PyObject* module) {
  return pie_stub_type(DastSuggestion_component, module, "DastSuggestion", false);
}
PyObject* pie_init_DastCandidate(PyObject* module) {
  return pie_stub_type(DastCandidate_component, module, "DastCandidate", false);
}
PyObject* pie_init_DastStatus(PyObject* module) { return pie_stub_type(DastStatus_component, module, "DastStatus", false); }
