// Test helper of the single-field session tests: the records a session's
// context holds after one field is queried and selected.
//
// Test-only; single-threaded.
#ifndef DARE_FIELD_CONTEXT_H
#define DARE_FIELD_CONTEXT_H

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace dare_test {

using IdSet = std::set<Large>;

// Queries the session's first field in `mode`, selects it and answers the
// records of the context; the context is released again.
inline IdSet field_context(DastSession* s, const std::string& query, DastOptions::Call mode) {
  s->tHistory.stamp(0);
  DareSessionField* f = s->get_field(0);
  s->sync_field(f, query.c_str(), mode, false);
  EXPECT_EQ(s->process_query(f, ZodReporter::null()), 0) << query;
  s->context_set(f, 1);
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = s->tContext.infoSlots[0].get_single(&ids, &at);
  IdSet got = n > 0 ? IdSet(ids, ids + n) : IdSet();
  s->context_release(f, nullptr);
  return got;
}

}  // namespace dare_test

#endif
