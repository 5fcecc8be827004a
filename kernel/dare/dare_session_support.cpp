#include "kernel/dare/dare_session_support.h"

#include <cstring>

// ---------------------------------------------------------------- multi query

DareMultiQuery::DareMultiQuery(int num_fields) : numFields(num_fields < 0 ? 0 : num_fields) {
  queryModes = static_cast<DastOptions::Call*>(memAt.calloc(sizeof(DastOptions::Call) * (numFields + 1)));
  queryStrings = static_cast<char**>(memAt.calloc(sizeof(char*) * (numFields + 1)));
}

DareMultiQuery::DareMultiQuery(int num_fields, const char* const* strings, const char* const* modes)
    : DareMultiQuery(num_fields) {
  for (int i = 0; i < numFields; i++) {
    int mode = DastOptions::get_call_mode(modes ? modes[i] : nullptr);
    if (mode != DastOptions::EMPTY)
      set_query(i, strings ? strings[i] : nullptr);
    set_mode(i, static_cast<DastOptions::Call>(mode));
  }
}

int DareMultiQuery::set_query(int field_num, const char* query) {
  if (!bound_check(field_num))
    return -1;
  queryStrings[field_num] = memAt.attach(query);
  return 0;
}

int DareMultiQuery::set_mode(int field_num, DastOptions::Call mode) {
  if (!bound_check(field_num))
    return -1;
  queryModes[field_num] = mode;
  return mode;
}

int DareMultiQuery::set_mode(int field_num, char token) {
  if (!bound_check(field_num))
    return -1;
  return set_mode(field_num, static_cast<DastOptions::Call>(DastOptions::get_call_from_token(token)));
}

const char* DareMultiQuery::get_query(int field_num) const {
  return bound_check(field_num) ? queryStrings[field_num] : nullptr;
}

DastOptions::Call DareMultiQuery::get_mode(int field_num) const {
  return bound_check(field_num) ? queryModes[field_num] : DastOptions::NOOP;
}

// ---------------------------------------------------------------- timer

static char* copy_name(const char* name) {
  if (name == nullptr)
    name = "";
  size_t len = strlen(name);
  char* copy = static_cast<char*>(zod_alloc(len + 1));
  memcpy(copy, name, len + 1);
  return copy;
}

DareTimer::DareTimer(const char* name, int run_time)
    : internalTimer(0, nullptr), fullRunTime(run_time), timerName(copy_name(name)) {
  internalTimer.init(0, timerName);
}

DareTimer::~DareTimer() { zod_delete(timerName); }

double DareTimer::elapsed_ms() { return internalTimer.get_sec() * 1000.0; }

int DareTimer::reset_timer(int precision_level) {
  int level = precision_level < 0 ? 0 : (precision_level > 9 ? 9 : precision_level);
  runTime = (level + 1) * (fullRunTime / 10);
  unlockedTime = runTime;
  internalTimer.reset();
  internalTimer.start();
  return 0;
}

int DareTimer::limit_time(double percent) {
  double e = elapsed_ms();
  double unlocked = e + (runTime - e) * percent / 100.0;
  // Compare as doubles: an extreme percentage must not overflow the conversion.
  if (unlocked >= runTime)
    unlockedTime = runTime;
  else
    unlockedTime = unlocked <= 0.0 ? 0 : static_cast<int>(unlocked);
  return 0;
}

int DareTimer::get_usable_time() {
  int left = unlockedTime - static_cast<int>(elapsed_ms());
  return left < 0 ? 0 : left;
}

int DareTimer::get_remaining_time() {
  int left = runTime - static_cast<int>(elapsed_ms());
  return left < 0 ? 0 : left;
}

// ---------------------------------------------------------------- history

DareHistory::Elem::Elem(int field_id, EventType type) : fieldId(field_id), paramType(type) {
  memset(&oldValue, 0, sizeof(oldValue));
  memset(&newValue, 0, sizeof(newValue));
}

DareHistory::Elem* DareHistory::Elem::make_query(int field_id, const char* old_query,
                                                 const char* new_query) {
  Elem* e = new Elem(field_id, QUERY);
  e->oldValue.str = e->memAt.attach(old_query);
  e->newValue.str = e->memAt.attach(new_query);
  return e;
}

DareHistory::Elem* DareHistory::Elem::make_int(int field_id, EventType type, int old_value,
                                               int new_value) {
  Elem* e = new Elem(field_id, type);
  e->oldValue.num = old_value;
  e->newValue.num = new_value;
  return e;
}

DareHistory::Elem* DareHistory::Elem::make_mode(int field_id, DastOptions::Call old_mode,
                                                DastOptions::Call new_mode) {
  Elem* e = new Elem(field_id, MODE);
  e->oldValue.mode = old_mode;
  e->newValue.mode = new_mode;
  return e;
}

DareHistory::Elem* DareHistory::Elem::make_mask(int field_id, Mask old_mask, Mask new_mask) {
  Elem* e = new Elem(field_id, ABSTR_LEVEL);
  e->oldValue.mask = old_mask;
  e->newValue.mask = new_mask;
  return e;
}

bool DareHistory::Elem::no_change() const {
  switch (paramType) {
    case STOP:
      return false;
    case QUERY:
      if (oldValue.str == nullptr || newValue.str == nullptr)
        return oldValue.str == newValue.str;
      return strcmp(oldValue.str, newValue.str) == 0;
    case ABSTR_LEVEL:
      return oldValue.mask == newValue.mask;
    default:
      return oldValue.num == newValue.num;
  }
}

void DareHistory::free_elem(Elem* elem) {
  elem->memAt.release();
  delete elem;
}

void DareHistory::delete_stack(Elem* stack) {
  while (stack != nullptr) {
    Elem* next = stack->next;
    free_elem(stack);
    stack = next;
  }
}

int DareHistory::clear() {
  delete_stack(undoStack);
  delete_stack(redoStack);
  undoStack = nullptr;
  redoStack = nullptr;
  stackSize = 0;
  sleeping = false;
  return 0;
}

// Keeps the newest TRIM_KEEP elements and the rest of the command crossing
// that point down to its marker, which becomes the new bottom.
void DareHistory::trim() {
  int walked = 0;
  Elem* e = undoStack;
  while (e != nullptr && (walked < TRIM_KEEP || !e->is_stop())) {
    walked++;
    e = e->next;
  }
  stackSize = walked;
  if (e == nullptr)
    return;
  delete_stack(e->next);
  e->next = nullptr;
}

void DareHistory::append(Elem* elem) {
  if (elem == nullptr)
    return;
  if (sleeping || elem->no_change()) {
    free_elem(elem);
    return;
  }
  delete_stack(redoStack);
  redoStack = nullptr;
  elem->next = undoStack;
  undoStack = elem;
  if (++stackSize > TRIM_LIMIT)
    trim();
}

void DareHistory::stamp(int back) {
  Elem*& stack = back ? redoStack : undoStack;
  if (stack == nullptr || stack->is_stop())
    return;
  Elem* marker = new Elem(0, STOP);
  marker->next = stack;
  stack = marker;
  if (!back)
    stackSize++;
}

DareHistory::Elem* DareHistory::step(int back) {
  Elem*& from = back ? undoStack : redoStack;
  Elem*& to = back ? redoStack : undoStack;
  Elem* e = from;
  if (e == nullptr)
    return nullptr;
  from = e->next;
  if (back) {
    // The marker a trim keeps at the bottom is not counted; the count never
    // goes below the elements actually left.
    if (stackSize > 0)
      stackSize--;
    if (undoStack == nullptr)
      stackSize = 0;
  }
  if (e->is_stop()) {
    free_elem(e);
    return nullptr;
  }
  e->next = to;
  to = e;
  if (!back)
    stackSize++;
  return e;
}

void DareHistory::merge(DareHistory* other) {
  if (other == nullptr)
    return;
  if (sleeping || other->stackSize == 0 || other->undoStack == nullptr) {
    delete other;
    return;
  }
  delete_stack(redoStack);
  redoStack = nullptr;
  // Every moved element counts, so that the count keeps matching what undo
  // can walk even when `other` held more than one command.
  int moved = 1;
  Elem* bottom = other->undoStack;
  while (bottom->next != nullptr) {
    bottom = bottom->next;
    moved++;
  }
  bottom->next = undoStack;
  undoStack = other->undoStack;
  other->undoStack = nullptr;
  stackSize += moved;
  if (stackSize > TRIM_LIMIT)
    trim();
  delete other;
}
