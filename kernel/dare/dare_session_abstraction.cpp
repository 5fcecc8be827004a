// The session's abstraction level: the session recalls from the view of its
// base that shows one record per value combination of a field set.
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

namespace {

// Graphs whose record ids follow the session's level: those of control
// fields and those marked abstract by whoever moved them.
bool follows_level(const DareSessionField* f) {
  TeraScanGraph* g = f->get_graph();
  return g != nullptr && (f->is_control_field() || g->is_abstract());
}

}  // namespace

int DastSession::set_abstraction(Mask new_pattern) {
  time_analysis_open("SET_ABSTRACTION", 0, 0, 0);
  tHistory.stamp(0);
  drop_result();
  int rc = 0;
  Mask old_pattern = dataBase->get_abstraction();
  DastContextMap* old_map = dataBase->get_context_map();
  if (new_pattern != old_pattern || (old_pattern == 0 && old_map != nullptr)) {
    DastBaseRecall* orig = sesConfig.origBase;
    DastBaseRecall* next = new_pattern != 0 ? orig->make_abstract_copy(new_pattern) : nullptr;
    if (next == nullptr) next = orig;
    DastContextMap* new_map = next->get_context_map();
    // The context moves first: when it cannot, the session stays as it was.
    if (tContext.transform(old_map, new_map) < 0) {
      rc = ZOD_ERROR("tContext.transform(old_map, new_map)", -1, -1);
    } else {
      tHistory.append(DareHistory::Elem::make_mask(0, old_pattern, new_pattern));
      int n = sesConfig.get_num_fields();
      if (old_pattern != 0 && old_map != nullptr)
        for (int i = 0; i < n; ++i) {
          DareSessionField* f = sesConfig.get_session_field(i);
          if (follows_level(f)) dataBase->unabstract_result(f->get_graph());
        }
      dataBase = next;
      sesConfig.set_num_records((int)next->get_num_records());
      if (new_pattern != 0 && new_map != nullptr)
        for (int i = 0; i < n; ++i) {
          DareSessionField* f = sesConfig.get_session_field(i);
          if (follows_level(f)) dataBase->abstract_result(f->get_graph());
        }
      for (int i = 0; i < n; ++i) {
        DareSessionField* f = sesConfig.get_session_field(i);
        for (int k = 0; !f->is_control_field() && k < f->get_num_dyn_fields(); ++k) {
          DareField* d = f->get_dare_field(k);
          if (d != nullptr) d->update_base_field(dataBase->get_field(d->bfieldID));
        }
        f->set_state(DareSessionField::WAS_REBUILT);
        f->update_status(dataBase, &tContext, -1);
      }
    }
  }
  time_analysis_close(0, 0);
  return rc;
}
