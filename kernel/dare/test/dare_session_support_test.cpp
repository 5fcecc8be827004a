// Session support types: the multi query's parsing and bounds, the timer's
// grants, and the undo/redo history, checked against plain std::vector models
// over random operation sequences.
#include "kernel/dare/dare_session_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Elem = DareHistory::Elem;

// ---------------------------------------------------------------- multi query

TEST(DareMultiQuery, ModeNamesDecideWhichStringsAreKept) {
  struct Case {
    const char* mode;
    const char* query;
    int wantMode;
    bool keepsString;
  };
  const Case cases[] = {
      {"-", "anna", DastOptions::EMPTY, false},
      {"EMPTY", "anna", DastOptions::EMPTY, false},
      {"empty", "anna", DastOptions::EMPTY, false},
      {"exact", "bert", DastOptions::EXACT, true},
      {"!", "bert", DastOptions::EXACT, true},
      {"?", "carl", DastOptions::APPROX, true},
      {"no-such-mode", "dora", DastOptions::NOOP, true},
      {nullptr, "emil", DastOptions::NOOP, true},
      {"exact", nullptr, DastOptions::EXACT, false},
  };
  const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
  std::vector<const char*> modes, strings;
  for (const Case& c : cases) {
    modes.push_back(c.mode);
    strings.push_back(c.query);
  }
  DareMultiQuery mq(n, strings.data(), modes.data());
  ASSERT_EQ(mq.get_num_fields(), n);
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mq.get_mode(i), cases[i].wantMode);
    if (cases[i].keepsString) {
      ASSERT_NE(mq.get_query(i), nullptr);
      EXPECT_STREQ(mq.get_query(i), cases[i].query);
      EXPECT_NE(mq.get_query(i), cases[i].query);  // a copy, not the caller's text
    } else {
      EXPECT_EQ(mq.get_query(i), nullptr);
    }
  }
}

TEST(DareMultiQuery, NewQueryStartsEmptyAndCopiesWhatIsSet) {
  DareMultiQuery mq(3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(mq.get_query(i), nullptr);
    EXPECT_EQ(mq.get_mode(i), DastOptions::EMPTY);
  }
  char text[] = "smith";
  EXPECT_EQ(mq.set_query(1, text), 0);
  text[0] = 'S';
  EXPECT_STREQ(mq.get_query(1), "smith");
  EXPECT_EQ(mq.set_query(1, nullptr), 0);
  EXPECT_EQ(mq.get_query(1), nullptr);
  EXPECT_EQ(mq.set_mode(2, DastOptions::COMPLETE), DastOptions::COMPLETE);
  EXPECT_EQ(mq.set_mode(0, '?'), DastOptions::APPROX);
  EXPECT_EQ(mq.set_mode(0, 'x'), -1);
  EXPECT_EQ(mq.get_mode(0), DastOptions::NOOP);
  EXPECT_EQ(mq.get_mode(2), DastOptions::COMPLETE);
}

TEST(DareMultiQuery, IndexesOutsideTheFieldsAreRefused) {
  DareMultiQuery mq(2);
  mq.set_query(0, "a");
  mq.set_mode(0, DastOptions::EXACT);
  for (int bad : {-1, 2, 1000, -1000}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(mq.bound_check(bad));
    EXPECT_EQ(mq.get_mode(bad), -1);
    EXPECT_EQ(mq.get_query(bad), nullptr);
    EXPECT_EQ(mq.set_query(bad, "x"), -1);
    EXPECT_EQ(mq.set_mode(bad, DastOptions::EXACT), -1);
    EXPECT_EQ(mq.set_mode(bad, '!'), -1);
  }
  EXPECT_STREQ(mq.get_query(0), "a");
  EXPECT_EQ(mq.get_mode(0), DastOptions::EXACT);
  EXPECT_EQ(mq.get_query(1), nullptr);

  DareMultiQuery none(-4);
  EXPECT_EQ(none.get_num_fields(), 0);
  EXPECT_EQ(none.get_mode(0), -1);
}

// ---------------------------------------------------------------- timer

TEST(DareTimer, PrecisionLevelGrantsWholeTenths) {
  struct Case {
    int full;
    int level;
    int granted;
  };
  const Case cases[] = {
      {10000, 0, 1000},   {10000, 9, 10000}, {10000, 12, 10000}, {10000, -3, 1000},
      {10000, 4, 5000},   {10005, 9, 10000}, {10005, 0, 1000},   {9, 9, 0},
      {0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.full << " at " << c.level);
    DareTimer t("session", c.full);
    EXPECT_EQ(t.reset_timer(c.level), 0);
    EXPECT_EQ(t.runTime, c.granted);
    EXPECT_EQ(t.unlockedTime, c.granted);
    EXPECT_EQ(t.is_running(), 1);
  }
}

TEST(DareTimer, TimerNeverResetGrantsNothing) {
  DareTimer t("session", 10000);
  EXPECT_EQ(t.is_running(), 0);
  EXPECT_EQ(t.get_usable_time(), 0);
  EXPECT_EQ(t.get_remaining_time(), 0);
  EXPECT_EQ(t.runTime, 0);
  EXPECT_EQ(t.unlockedTime, 0);
}

TEST(DareTimer, LimitTimeLocksAndUnlocksTheRemainder) {
  // A grant far above any elapsed time keeps the checks free of timing.
  const int full = 2000000000;
  DareTimer t("session", full);
  t.reset_timer(9);
  const int grant = t.runTime;
  EXPECT_EQ(t.limit_time(0), 0);
  EXPECT_LE(t.get_usable_time(), 1);
  EXPECT_GT(t.get_remaining_time(), grant - 60000);
  t.limit_time(100);
  EXPECT_GE(t.unlockedTime, grant - 1);
  EXPECT_LE(t.unlockedTime, grant);
  t.limit_time(50);
  EXPECT_GE(t.unlockedTime, grant / 2 - 1);
  EXPECT_LE(t.unlockedTime, grant / 2 + 60000);
  t.limit_time(1e9);  // never more than the grant
  EXPECT_EQ(t.unlockedTime, grant);
  t.limit_time(-1e12);  // never below nothing
  EXPECT_EQ(t.unlockedTime, 0);
  EXPECT_EQ(t.get_usable_time(), 0);
}

// ---------------------------------------------------------------- history

// The stacks top first: a marker as -1, a change as its field id.
std::vector<int> stack_ids(const Elem* e) {
  std::vector<int> ids;
  for (; e != nullptr; e = e->next)
    ids.push_back(e->is_stop() ? -1 : e->fieldId);
  return ids;
}

Elem* change(int id) { return Elem::make_int(id, DareHistory::EVENT, 0, 1); }

TEST(DareHistory, NoChangeComparesTheValuesOfEachKind) {
  struct Case {
    const char* name;
    Elem* elem;
    bool noChange;
  };
  const Case cases[] = {
      {"equal queries", Elem::make_query(1, "anna", "anna"), true},
      {"both queries absent", Elem::make_query(1, nullptr, nullptr), true},
      {"old query absent", Elem::make_query(1, nullptr, "anna"), false},
      {"new query absent", Elem::make_query(1, "anna", nullptr), false},
      {"empty against absent", Elem::make_query(1, "", nullptr), false},
      {"other query", Elem::make_query(1, "anna", "anne"), false},
      {"same mode", Elem::make_mode(1, DastOptions::EXACT, DastOptions::EXACT), true},
      {"other mode", Elem::make_mode(1, DastOptions::EXACT, DastOptions::APPROX), false},
      {"same focus", Elem::make_int(0, DareHistory::FOCUS, 3, 3), true},
      {"other combination", Elem::make_int(0, DareHistory::COMBI, 1, 2), false},
      {"mask upper bits", Elem::make_mask(0, 0x1ull, 0x100000001ull), false},
      {"same mask", Elem::make_mask(0, 0xff00000000ull, 0xff00000000ull), true},
      {"marker", new Elem(0, DareHistory::STOP), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.elem->no_change(), c.noChange);
    DareHistory h;
    h.append(c.elem);
    EXPECT_EQ(h.stackSize, c.noChange ? 0 : 1);
  }
}

TEST(DareHistory, QueryChangeKeepsItsOwnCopies) {
  char old_q[] = "old";
  char new_q[] = "new";
  Elem* e = Elem::make_query(2, old_q, new_q);
  old_q[0] = 'X';
  new_q[0] = 'X';
  EXPECT_STREQ(e->oldValue.str, "old");
  EXPECT_STREQ(e->newValue.str, "new");
  DareHistory h;
  h.append(e);
  EXPECT_EQ(h.step(1), e);
  EXPECT_STREQ(e->oldValue.str, "old");
}

TEST(DareHistory, RepeatedStampsLeaveOneMarker) {
  DareHistory h;
  h.stamp(0);  // first command: nothing under it
  EXPECT_EQ(h.undoStack, nullptr);
  h.append(change(1));
  h.stamp(0);
  h.stamp(0);
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{-1, 1}));
  EXPECT_EQ(h.stackSize, 2);
  h.stamp(1);  // empty redo stack: nothing
  EXPECT_EQ(h.redoStack, nullptr);
}

// A walk as a session does it: every change the step hands back.
std::vector<int> walk(DareHistory& h, int back) {
  h.sleep();
  h.stamp(back);
  std::vector<int> ids;
  while (Elem* e = h.step(back))
    ids.push_back(e->fieldId);
  h.wake_up();
  return ids;
}

TEST(DareHistory, UndoAndRedoMoveWholeCommands) {
  DareHistory h;
  h.stamp(0);
  h.append(change(1));
  h.append(change(2));
  h.stamp(0);
  h.append(change(3));
  h.append(change(4));
  h.append(change(5));
  EXPECT_EQ(walk(h, 1), (std::vector<int>{5, 4, 3}));
  EXPECT_TRUE(h.can_undo());
  EXPECT_EQ(walk(h, 1), (std::vector<int>{2, 1}));
  EXPECT_FALSE(h.can_undo());
  EXPECT_EQ(walk(h, 0), (std::vector<int>{1, 2}));
  EXPECT_TRUE(h.can_redo());
  EXPECT_EQ(walk(h, 0), (std::vector<int>{3, 4, 5}));
  EXPECT_FALSE(h.can_redo());
  EXPECT_EQ(h.stackSize, 6);
}

TEST(DareHistory, OnlyRecordedChangesEndRedo) {
  DareHistory h;
  h.append(change(1));
  h.stamp(0);
  h.append(change(2));
  walk(h, 1);
  ASSERT_TRUE(h.can_redo());
  h.append(Elem::make_query(3, "same", "same"));
  EXPECT_TRUE(h.can_redo());
  h.sleep();
  h.append(change(4));
  h.wake_up();
  EXPECT_TRUE(h.can_redo());
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{1}));
  h.append(change(5));
  EXPECT_FALSE(h.can_redo());
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{5, 1}));
}

TEST(DareHistory, TrimKeepsTheNewestAndTheCommandCrossingThePoint) {
  struct Case {
    int commandSize;  // changes per command, a marker before each but the first
    int wantCount;
  };
  // With 30 changes a command, the 200 newest end inside a command whose
  // older changes (positions 201 to 215) stay down to its marker.
  const Case cases[] = {{13, 205}, {1, 201}, {30, 215}, {450, 401}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandSize);
    DareHistory h;
    int id = 1;
    int recorded = 0;
    bool trimmed = false;
    while (!trimmed) {
      h.stamp(0);
      if (recorded > 0)
        recorded++;
      for (int i = 0; i < c.commandSize && !trimmed; i++) {
        h.append(change(id++));
        recorded++;
        trimmed = recorded > DareHistory::TRIM_LIMIT;
      }
    }
    EXPECT_EQ(h.stackSize, c.wantCount);
    std::vector<int> ids = stack_ids(h.undoStack);
    if (c.commandSize >= DareHistory::TRIM_LIMIT) {
      // No marker below: nothing is freed.
      EXPECT_EQ(static_cast<int>(ids.size()), c.wantCount);
      continue;
    }
    ASSERT_EQ(static_cast<int>(ids.size()), c.wantCount + 1);
    EXPECT_EQ(ids.back(), -1);
    // Undo can walk exactly the kept elements and then reports none left.
    int undone = 0;
    for (int guard = 0; h.can_undo() && guard < 1000; guard++) {
      undone += static_cast<int>(walk(h, 1).size());
      ASSERT_GE(h.stackSize, 0);
    }
    EXPECT_EQ(h.undoStack, nullptr);
    EXPECT_EQ(h.stackSize, 0);
    EXPECT_GT(undone, 0);
  }
}

TEST(DareHistory, MergeAddsTheOtherChangesToTheCurrentCommand) {
  DareHistory h;
  h.append(change(1));
  h.stamp(0);
  h.append(change(2));
  walk(h, 1);
  h.stamp(0);
  ASSERT_TRUE(h.can_redo());

  auto* other = new DareHistory;
  other->append(change(10));
  other->append(change(11));
  h.merge(other);
  EXPECT_FALSE(h.can_redo());
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{11, 10, -1, 1}));
  EXPECT_EQ(h.stackSize, 4);
  EXPECT_EQ(walk(h, 1), (std::vector<int>{11, 10}));

  h.merge(new DareHistory);  // empty: dropped
  h.merge(nullptr);
  h.sleep();
  auto* ignored = new DareHistory;
  ignored->append(change(20));
  h.merge(ignored);
  h.wake_up();
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{1}));
  EXPECT_EQ(h.stackSize, 1);
}

TEST(DareHistory, MergedHistoryOfSeveralCommandsStaysFullyCounted) {
  DareHistory h;
  h.append(change(1));
  h.stamp(0);
  auto* other = new DareHistory;
  other->append(change(10));
  other->stamp(0);
  other->append(change(11));
  h.merge(other);
  EXPECT_EQ(stack_ids(h.undoStack), (std::vector<int>{11, -1, 10, -1, 1}));
  EXPECT_EQ(h.stackSize, 5);
  int walks = 0;
  while (h.can_undo() && walks < 10) {
    walk(h, 1);
    walks++;
  }
  EXPECT_EQ(walks, 3);
  EXPECT_EQ(h.undoStack, nullptr);
}

// ------------------------------------------- element model over random operations

struct ModelElem {
  bool stop;
  int id;
  bool operator==(const ModelElem& o) const { return stop == o.stop && id == o.id; }
};

// The history's rules on plain vectors (back() is the top).
struct HistoryModel {
  std::vector<ModelElem> undo, redo;
  int count = 0;
  bool sleeping = false;

  void trim() {
    // Walk from the top: the first TRIM_KEEP, then changes, up to a marker.
    int n = static_cast<int>(undo.size());
    int walked = 0;
    int pos = n - 1;
    while (pos >= 0 && (walked < DareHistory::TRIM_KEEP || !undo[pos].stop)) {
      walked++;
      pos--;
    }
    count = walked;
    if (pos >= 0)
      undo.erase(undo.begin(), undo.begin() + pos);
  }
  void append(int id, bool real) {
    if (sleeping || !real)
      return;
    redo.clear();
    undo.push_back({false, id});
    if (++count > DareHistory::TRIM_LIMIT)
      trim();
  }
  void stamp(int back) {
    std::vector<ModelElem>& s = back ? redo : undo;
    if (s.empty() || s.back().stop)
      return;
    s.push_back({true, 0});
    if (!back)
      count++;
  }
  int step(int back) {  // id, or -1 for null
    std::vector<ModelElem>& from = back ? undo : redo;
    std::vector<ModelElem>& to = back ? redo : undo;
    if (from.empty())
      return -1;
    ModelElem e = from.back();
    from.pop_back();
    if (back) {
      count = count > 0 ? count - 1 : 0;
      if (undo.empty())
        count = 0;
    }
    if (e.stop)
      return -1;
    to.push_back(e);
    if (!back)
      count++;
    return e.id;
  }
  void merge(const HistoryModel& other) {
    if (sleeping || other.count == 0 || other.undo.empty())
      return;
    redo.clear();
    undo.insert(undo.end(), other.undo.begin(), other.undo.end());
    count += static_cast<int>(other.undo.size());
    if (count > DareHistory::TRIM_LIMIT)
      trim();
  }
};

std::vector<ModelElem> real_stack(const Elem* e) {
  std::vector<ModelElem> v;
  for (; e != nullptr; e = e->next)
    v.push_back({e->is_stop(), e->is_stop() ? 0 : e->fieldId});
  return std::vector<ModelElem>(v.rbegin(), v.rend());
}

TEST(DareHistory, RandomOperationsMatchTheVectorModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    DareHistory h;
    HistoryModel m;
    int id = 1;
    for (int op = 0; op < 30000; op++) {
      int kind = static_cast<int>(rng() % 100);
      if (kind < 45) {
        bool real = rng() % 8 != 0;
        h.append(Elem::make_int(id, DareHistory::COMBI, 0, real ? 1 : 0));
        m.append(id, real);
        id++;
      } else if (kind < 60) {
        int back = static_cast<int>(rng() % 2);
        h.stamp(back);
        m.stamp(back);
      } else if (kind < 88) {
        int back = rng() % 3 != 0 ? 1 : 0;
        Elem* e = h.step(back);
        int want = m.step(back);
        ASSERT_EQ(e ? e->fieldId : -1, want);
      } else if (kind < 94) {
        // A small history of one or two commands, as a parallel field task
        // would leave it.
        auto* other = new DareHistory;
        HistoryModel mo;
        int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; i++) {
          if (rng() % 4 == 0) {
            other->stamp(0);
            mo.stamp(0);
          }
          other->append(change(id));
          mo.append(id, true);
          id++;
        }
        h.merge(other);
        m.merge(mo);
      } else if (kind < 97) {
        if (m.sleeping) {
          h.wake_up();
        } else {
          h.sleep();
        }
        m.sleeping = !m.sleeping;
      } else if (kind < 98 && op % 7 == 0) {
        h.clear();
        m = HistoryModel();
      }
      ASSERT_EQ(h.stackSize, m.count) << "op " << op;
      ASSERT_EQ(h.sleeping, m.sleeping);
      ASSERT_TRUE(real_stack(h.undoStack) == m.undo) << "op " << op;
      ASSERT_TRUE(real_stack(h.redoStack) == m.redo) << "op " << op;
      ASSERT_LE(m.undo.size(), 1000u);
    }
  }
}

// ------------------------------------------- state model: what undo restores

// A session's recorded state: per field a query and a mode, and a focus.
struct State {
  std::vector<std::string> queries;  // "" stands for no query
  std::vector<int> modes;
  int focus = 0;
  bool operator==(const State& o) const {
    return queries == o.queries && modes == o.modes && focus == o.focus;
  }
};

void apply(State& s, const Elem* e, bool undo) {
  const DareHistory::Value& v = undo ? e->oldValue : e->newValue;
  switch (e->paramType) {
    case DareHistory::QUERY:
      s.queries[e->fieldId] = v.str ? v.str : "";
      break;
    case DareHistory::MODE:
      s.modes[e->fieldId] = v.mode;
      break;
    case DareHistory::FOCUS:
      s.focus = v.num;
      break;
    default:
      FAIL() << "unexpected kind " << e->paramType;
  }
}

// One setter: changes the state and records the change (possibly none).
void set_random(State& s, DareHistory& h, std::mt19937& rng, bool must_change) {
  static const char* const words[] = {"", "anna", "bert", "carl"};
  const int fields = static_cast<int>(s.queries.size());
  int field = static_cast<int>(rng() % fields);
  switch (rng() % 3) {
    case 0: {
      std::string q = words[rng() % 4];
      if (must_change && q == s.queries[field])
        q += "x";
      const char* old_q = s.queries[field].empty() ? nullptr : s.queries[field].c_str();
      h.append(Elem::make_query(field, old_q, q.empty() ? nullptr : q.c_str()));
      s.queries[field] = q;
      break;
    }
    case 1: {
      int mode = static_cast<int>(rng() % 4);
      if (must_change && mode == s.modes[field])
        mode = (mode + 1) % 4;
      h.append(Elem::make_mode(field, static_cast<DastOptions::Call>(s.modes[field]),
                               static_cast<DastOptions::Call>(mode)));
      s.modes[field] = mode;
      break;
    }
    default: {
      int focus = static_cast<int>(rng() % fields);
      if (must_change && focus == s.focus)
        focus = (focus + 1) % fields;
      h.append(Elem::make_int(0, DareHistory::FOCUS, s.focus, focus));
      s.focus = focus;
      break;
    }
  }
}

// Walks only where something is left, as a session asks first.
void history_walk(DareHistory& h, State& s, int back) {
  if (back ? !h.can_undo() : !h.can_redo())
    return;
  h.sleep();
  h.stamp(back);
  while (Elem* e = h.step(back))
    apply(s, e, back != 0);
  h.wake_up();
}

TEST(DareHistory, UndoRedoRestoreTheStatesOfASnapshotModel) {
  for (unsigned seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    State cur;
    cur.queries.assign(3, "");
    cur.modes.assign(3, 0);
    DareHistory h;
    std::vector<State> undo_states, redo_states;
    for (int op = 0; op < 3000; op++) {
      int kind = static_cast<int>(rng() % 10);
      if (kind < 5) {
        // One command: at least one real change, some possibly not, part of
        // them made on a task's own history and merged.
        h.stamp(0);
        undo_states.push_back(cur);
        redo_states.clear();
        set_random(cur, h, rng, true);
        int more = static_cast<int>(rng() % 4);
        for (int i = 0; i < more; i++)
          set_random(cur, h, rng, false);
        if (rng() % 3 == 0) {
          auto* task = new DareHistory;
          int n = static_cast<int>(rng() % 3);
          for (int i = 0; i < n; i++)
            set_random(cur, *task, rng, false);
          h.merge(task);
        }
      } else if (kind < 8) {
        State before = cur;
        history_walk(h, cur, 1);
        if (!undo_states.empty()) {
          redo_states.push_back(before);
          ASSERT_TRUE(cur == undo_states.back()) << "op " << op;
          undo_states.pop_back();
        }
      } else {
        State before = cur;
        history_walk(h, cur, 0);
        if (!redo_states.empty()) {
          undo_states.push_back(before);
          ASSERT_TRUE(cur == redo_states.back()) << "op " << op;
          redo_states.pop_back();
        }
      }
      ASSERT_EQ(h.can_undo(), !undo_states.empty()) << "op " << op;
      ASSERT_EQ(h.can_redo(), !redo_states.empty()) << "op " << op;
      // Stay below the trim, which would shorten what undo can reach.
      if (h.stackSize > 300) {
        h.clear();
        undo_states.clear();
        redo_states.clear();
      }
    }
  }
}

}  // namespace
