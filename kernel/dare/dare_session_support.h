// Small value types of a search session: the multi query (one query string
// and one call mode per session field), the command timer (a time budget
// granted per command by precision level) and the undo/redo history (two
// stacks of recorded changes, marker elements between commands).
//
// Ownership: a multi query owns every string it copies (in memAt) until it is
// destroyed. A history owns every element handed to `append` or `merge`; an
// element returned by `step` stays the history's (it moved to the other
// stack) and lives until the history frees it (a new change ending redo, a
// trim, clear). Each element owns its copied strings. The timer owns a copy
// of its name.
//
// Threads: no locks; one caller at a time uses each object. Parallel field
// work keeps one history per task and merges them after the join.
#ifndef DARE_SESSION_SUPPORT_H
#define DARE_SESSION_SUPPORT_H

#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_types.h"

class DareMultiQuery {
public:
  ZodAttach memAt;
  DastOptions::Call* queryModes = nullptr;
  char** queryStrings = nullptr;  // null: no query for that field
  int numFields = 0;

  // Every field without query, mode EMPTY. A negative count gives no fields.
  explicit DareMultiQuery(int num_fields);
  // Mode names (or tokens) parsed by DastOptions::get_call_mode; a field in
  // mode EMPTY keeps no string, an unparsed name gives NOOP and keeps it.
  DareMultiQuery(int num_fields, const char* const* strings, const char* const* modes);
  DareMultiQuery(const DareMultiQuery&) = delete;
  DareMultiQuery& operator=(const DareMultiQuery&) = delete;

  // 0, or -1 for a bad index. The former copy stays in memAt.
  int set_query(int field_num, const char* query);
  // The mode stored, or -1 for a bad index.
  int set_mode(int field_num, DastOptions::Call mode);
  // The token's mode (-1 for an unknown token, stored as such), or -1 for a
  // bad index.
  int set_mode(int field_num, char token);
  const char* get_query(int field_num) const;
  DastOptions::Call get_mode(int field_num) const;
  int get_num_fields() const { return numFields; }
  bool bound_check(int field_num) const { return field_num >= 0 && field_num < numFields; }
};

class DareTimer {
public:
  ZodTimer internalTimer;
  int fullRunTime;        // ms granted at precision level 9
  int runTime = 0;        // ms granted to the current command
  int unlockedTime = 0;   // part of runTime that evaluation may use

  DareTimer(const char* name, int run_time);
  ~DareTimer();
  DareTimer(const DareTimer&) = delete;
  DareTimer& operator=(const DareTimer&) = delete;

  // Grants (level + 1) tenths of the full run time (level clamped to 0..9)
  // and restarts the stopwatch; 0.
  int reset_timer(int precision_level);
  // Unlocks `percent` of the time still remaining; 0.
  int limit_time(double percent);
  int get_usable_time();
  int get_remaining_time();
  int is_running() const { return internalTimer.is_running() ? 1 : 0; }

private:
  char* timerName;  // ZodTimer keeps its name by reference
  double elapsed_ms();
};

class DareHistory {
public:
  enum EventType {
    STOP = 0,          // marker between the changes of two commands
    QUERY = 1,         // strings
    MODE = 2,          // call mode
    FREE_SEARCH = 3,   // integer flag
    EVENT = 4,         // integer: the field's context event
    HAS_RESULT = 5,    // integer flag
    VOLATILE = 6,      // declared, not recorded
    COLLECT = 7,       // declared, not recorded
    COMBI = 8,         // integer: the active combination
    CONF = 9,          // declared, not recorded
    DEFAULT = 10,      // declared, not recorded
    DIST = 11,         // declared, not recorded
    CANDS = 12,        // declared, not recorded
    FOCUS = 13,        // integer: the input focus field
    RESULT_TYPE = 14,  // integer: the result type bits
    ABSTR_LEVEL = 15,  // 64-bit mask: the abstraction pattern
  };

  union Value {
    const char* str;
    int num;
    Mask mask;
    DastOptions::Call mode;
  };

  // One recorded change. Values start zeroed; the strings of a QUERY change
  // are copies owned by memAt.
  class Elem : public ZodCheckType<Elem> {
  public:
    Elem* next = nullptr;
    ZodAttach memAt;
    int fieldId;          // session field index; 0 for the session as a whole
    EventType paramType;
    Value oldValue;
    Value newValue;

    Elem(int field_id, EventType type);
    Elem(const Elem&) = delete;
    Elem& operator=(const Elem&) = delete;

    static Elem* make_query(int field_id, const char* old_query, const char* new_query);
    static Elem* make_int(int field_id, EventType type, int old_value, int new_value);
    static Elem* make_mode(int field_id, DastOptions::Call old_mode, DastOptions::Call new_mode);
    static Elem* make_mask(int field_id, Mask old_mask, Mask new_mask);

    bool is_stop() const { return paramType == STOP; }
    bool no_change() const;
  };

  // Above this count the undo stack is cut back to about TRIM_KEEP elements.
  static constexpr int TRIM_LIMIT = 400;
  static constexpr int TRIM_KEEP = 200;

  int stackSize = 0;
  Elem* undoStack = nullptr;
  Elem* redoStack = nullptr;
  bool sleeping = false;

  DareHistory() = default;
  ~DareHistory() { clear(); }
  DareHistory(const DareHistory&) = delete;
  DareHistory& operator=(const DareHistory&) = delete;

  // Takes ownership of `elem` in every case (null is ignored).
  void append(Elem* elem);
  void stamp(int back);
  // back != 0: undo one change; back == 0: redo one. Null at a marker or an
  // empty stack.
  Elem* step(int back);
  // Takes over the changes of `other` (as changes of the current command)
  // and deletes it; null is ignored.
  void merge(DareHistory* other);
  int clear();
  void sleep() { sleeping = true; }
  void wake_up() { sleeping = false; }
  bool can_undo() const { return stackSize != 0; }
  bool can_redo() const { return redoStack != nullptr; }
  static void delete_stack(Elem* stack);

private:
  static void free_elem(Elem* elem);
  void trim();
};

#endif
