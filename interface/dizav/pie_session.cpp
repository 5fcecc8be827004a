// The session types (multi-queries, the session manager, sessions) and the
// session enumerations. Combinations have no methods yet.
#include "interface/dizav/pie_session.h"

#include "interface/dizav/dizav.h"

namespace {

PieEnumEntry* AliasDisplay_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "UNKNOWN", 0, "undefined / error"},
      {nullptr, "ALL", 1, "display all local aliases"},
      {nullptr, "FIRST", 2, "display only first alias"},
      {nullptr, "BEST", 3, "display only best alias"},
      {nullptr, "NONE", 4, "display no strings"},
      {nullptr, "EVERYTHING", 5, "display global aliases as local aliases"},
      {nullptr, "HIT", 6, "display only aliases that produced a hit"},
  };
  return pie_link_entries(entries, 7);
}

PieEnumEntry* ResultDisplay_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "RESULT_STRINGS", 1, "display strings of field results"},
      {nullptr, "RESULT_QUALITIES", 2, "display qualities of field results"},
      {nullptr, "RESULT_CANDS", 4, "display candidates of field results"},
  };
  return pie_link_entries(entries, 3);
}

PieModule DareMultiQuery_component;
PieModule DastSession_component;
PieModule DastSessionManager_component;
PieModule DastCombination_component;

[[maybe_unused]] const bool registered = [] {
  PieModule* types[] = {&DastCombination_component, &DastSession_component, &DastSessionManager_component,
                        &DareMultiQuery_component};
  pie_num_modules += static_cast<int32_t>(sizeof types / sizeof types[0]);
  pie_num_enums += 2;
  return true;
}();


}  // namespace

PieEnum AliasDisplay_enum = {"AliasDisplay", "Alias display mode", AliasDisplay_enum_define, nullptr};
PieEnum ResultDisplay_enum = {"ResultDisplay", "Result display mode", ResultDisplay_enum_define, nullptr};

PyObject* pie_init_DareMultiQuery(PyObject* module) {
  return pie_stub_type(DareMultiQuery_component, module, "DareMultiQuery", true);
}
PyObject* pie_init_DastCombination(PyObject* module) {
  return pie_stub_type(DastCombination_component, module, "DastCombination", false);
}
PyObject* pie_init_DastSession(PyObject* module) { return pie_stub_type(DastSession_component, module, "DastSession", true); }
PyObject* pie_init_DastSessionManager(PyObject* module) {
  return pie_stub_type(DastSessionManager_component, module, "DastSessionManager", true);
}
