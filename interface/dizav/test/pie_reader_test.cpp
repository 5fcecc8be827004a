// The readers over Python lists, driven from C++ in the interpreter the frame
// tests start: word lists as the list declaration converts them (None items,
// non-str items, empty lists), alias lists of good and bad items, rewinds,
// and a real automaton build fed through both readers.
#include "interface/dizav/pie_handle.h"
#include "interface/dizav/pie_reader.h"
#include "interface/dizav/test/pie_test_ref.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The value of a Python expression (a new reference); `A` makes an alias
// item from keywords, `Getter` one whose attribute `to` counts its reads.
PyObject* eval(const char* expr) {
  static PyObject* globals = nullptr;
  if (globals == nullptr) {
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(
        "from types import SimpleNamespace as A\n"
        "class Getter:\n"
        "    reads = 0\n"
        "    alias = 'b'\n"
        "    penalty = 0\n"
        "    @property\n"
        "    def to(self):\n"
        "        Getter.reads += 1\n"
        "        return 'a'\n",
        Py_file_input, globals, globals);
    if (r == nullptr) PyErr_Print();
    Py_XDECREF(r);
  }
  PyObject* v = PyRun_String(expr, Py_eval_input, globals, globals);
  if (v == nullptr) PyErr_Print();
  return v;
}

// The type name and text of the pending exception, cleared; "" without one.
std::string pending() {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return "";
  Ref text(PyObject_Str(exc));
  std::string s = std::string(Py_TYPE(exc)->tp_name) + ": " + (text.p ? PyUnicode_AsUTF8(text.p) : "?");
  Py_DECREF(exc);
  return s;
}

// Reads one pair; `to`/`from` get "<null>" for a null text.
struct Pair {
  int rc = -9;
  std::string to, from;
  int penalty = -9;
  VInt line = -9;
};

Pair read_pair(PieAliasReader& r, bool with_penalty = true) {
  Pair p;
  const char* to = nullptr;
  const char* from = nullptr;
  p.rc = r.read_entry(&to, &from, with_penalty ? &p.penalty : nullptr, &p.line);
  if (p.rc == 1) {
    p.to = to ? to : "<null>";
    p.from = from ? from : "<null>";
  }
  return p;
}

// The word texts of a Python list as a method's list declaration gives them.
struct WordList {
  Ref args;
  PieHandle frame;
  int count = -1;
  const char** texts;
  explicit WordList(const char* list_expr)
      : args(PyTuple_Pack(1, Ref(eval(list_expr)).p)),
        frame("T.from_list", args, nullptr),
        texts(frame.arg_array<const char*>(&count, "words", nullptr)) {}
};

// The entries found for `query` (exact, aliases followed).
std::set<std::string> found(const TeraAuto& a, const char* query) {
  TeraResult res(query, 0, 100, 255, nullptr);
  a.recall(&res, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, 0, ZodReporter::null(), 100);
  std::set<std::string> texts;
  ZodAttach at;
  for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const char* e = a.get_entry(static_cast<unsigned>(c->single_entry()), &at);
      texts.insert(e ? e : "<null>");
    }
  return texts;
}

std::set<Large> infos_of(const TeraAuto& a, const char* word) {
  int n = 0;
  const Large* infos = nullptr;
  std::set<Large> s;
  if (a.get_infos(word, &n, &infos) > 0)
    for (int i = 0; i < n; ++i) s.insert(infos[i]);
  return s;
}

}  // namespace

// ---- word lists ----

TEST(PieTeraReader, ThreeWordsThenEndThenRewind) {
  WordList w("['alpha', 'beta', 'gamma']");
  ASSERT_EQ(w.count, 3);
  PieTeraReader r(w.texts, w.count);
  EXPECT_EQ(r.get_estimate(), 3);
  const char* s = nullptr;
  Large info = -1;
  VInt line = -1;
  const char* words[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.get_line(&s, &info, &line), 1);
    EXPECT_STREQ(s, words[i]);
    EXPECT_EQ(info, i + 1);
    EXPECT_EQ(line, i);
  }
  EXPECT_EQ(r.get_line(&s, &info, &line), 0);
  EXPECT_STREQ(s, "gamma");  // the end changes nothing
  EXPECT_EQ(info, 3);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(r.get_line(&s, &info, &line), 0);
  EXPECT_EQ(r.rewind(), 0);
  ASSERT_EQ(r.get_line(&s, &info, nullptr), 1);  // no line number asked for
  EXPECT_STREQ(s, "alpha");
  EXPECT_EQ(info, 1);
  EXPECT_EQ(pending(), "");
}

TEST(PieTeraReader, EmptyList) {
  WordList w("[]");
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.texts, nullptr);
  PieTeraReader r(w.texts, w.count);
  EXPECT_EQ(r.get_estimate(), 0);
  const char* s = nullptr;
  Large info = -1;
  VInt line = -1;
  EXPECT_EQ(r.get_line(&s, &info, &line), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(info, -1);
  EXPECT_EQ(r.rewind(), 0);
  EXPECT_EQ(r.get_line(&s, &info, &line), 0);
  EXPECT_EQ(PieTeraReader::refuse_none(w.texts, w.count, "words"), 0);
}

TEST(PieTeraReader, NoneItemIsAnUnreadableEntryNeverANullText) {
  WordList w("['a', None, 'c', None]");
  ASSERT_EQ(w.count, 4);
  PieTeraReader r(w.texts, w.count);
  EXPECT_EQ(r.get_estimate(), 4);
  const char* s = "unset";
  Large info = -1;
  VInt line = -1;
  ASSERT_EQ(r.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "a");
  s = "unset";
  EXPECT_EQ(r.get_line(&s, &info, &line), -1);
  EXPECT_STREQ(s, "unset");  // no null text handed out
  ASSERT_EQ(r.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "c");
  EXPECT_EQ(info, 3);  // the later items keep their record ids
  EXPECT_EQ(line, 2);
  EXPECT_EQ(r.get_line(&s, &info, &line), -1);
  EXPECT_EQ(r.get_line(&s, &info, &line), 0);
  EXPECT_EQ(pending(), "");
}

TEST(PieTeraReader, RefuseNoneNamesTheIndex) {
  WordList w("['a', 'b', None, None]");
  EXPECT_EQ(PieTeraReader::refuse_none(w.texts, w.count, "words"), -1);
  EXPECT_EQ(pending(), "TypeError: Expected str at index 2 of argument 'words'");
  WordList ok("['a', 'b']");
  EXPECT_EQ(PieTeraReader::refuse_none(ok.texts, ok.count, "words"), 0);
  EXPECT_EQ(pending(), "");
}

TEST(PieTeraReader, NonStrItemRefusedByTheListDeclaration) {
  WordList w("['a', 3, 'c']");
  EXPECT_EQ(w.texts, nullptr);
  EXPECT_EQ(w.count, -1);
  EXPECT_EQ(pending(), "TypeError: Expected str at index 1 of argument 'words'");
  WordList b("['a', b'x']");
  EXPECT_EQ(b.texts, nullptr);
  EXPECT_EQ(pending(), "TypeError: Expected str at index 1 of argument 'words'");
}

TEST(PieTeraReader, NonAsciiTextsAreUtf8) {
  WordList w("['Müller', 'Straße']");
  PieTeraReader r(w.texts, w.count);
  const char* s = nullptr;
  Large info = 0;
  VInt line = 0;
  ASSERT_EQ(r.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "M\xc3\xbcller");
  ASSERT_EQ(r.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "Stra\xc3\x9f" "e");
}

// ---- alias lists ----

TEST(PieAliasReader, PairsWithPenaltiesAndLineNumbers) {
  Ref list(eval("[A(to='automobile', alias='car', penalty=10), A(to='bicycle', alias='bike', penalty=-3)]"));
  Py_ssize_t refs = Py_REFCNT(list.p);
  {
    PieAliasReader r(list);
    EXPECT_EQ(Py_REFCNT(list.p), refs + 1);
    Pair p = read_pair(r);
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.to, "automobile");
    EXPECT_EQ(p.from, "car");
    EXPECT_EQ(p.penalty, 10);
    EXPECT_EQ(p.line, 0);
    p = read_pair(r);
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.to, "bicycle");
    EXPECT_EQ(p.from, "bike");
    EXPECT_EQ(p.penalty, -3);
    EXPECT_EQ(p.line, 1);
    EXPECT_EQ(read_pair(r).rc, 0);
    EXPECT_EQ(read_pair(r).rc, 0);
    EXPECT_EQ(r.rewind(), 0);
    p = read_pair(r, false);  // no penalty asked for
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.to, "automobile");
    EXPECT_EQ(p.penalty, -9);
  }
  EXPECT_EQ(Py_REFCNT(list.p), refs);  // the destructor drops the list
  EXPECT_EQ(pending(), "");
}

TEST(PieAliasReader, NoListAndEmptyList) {
  PieAliasReader none(nullptr);
  EXPECT_EQ(read_pair(none).rc, 0);
  EXPECT_EQ(none.rewind(), 0);
  PieAliasReader py_none(Py_None);
  EXPECT_EQ(read_pair(py_none).rc, 0);
  Ref empty(eval("[]"));
  PieAliasReader r(empty);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending(), "");
}

TEST(PieAliasReader, NotAListServesNothingWithTypeError) {
  Ref tuple(eval("(A(to='a', alias='b', penalty=0),)"));
  PieAliasReader r(tuple);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending(), "TypeError: Alias list must be a list, not tuple");
}

TEST(PieAliasReader, IntToEndsTheListWithTypeErrorNamingTheIndex) {
  Ref list(eval("[A(to='a', alias='b', penalty=1), A(to=5, alias='c', penalty=1), A(to='d', alias='e', penalty=1)]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 1);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(read_pair(r).rc, 0);  // the items after it are not read
  EXPECT_EQ(pending(), "TypeError: Alias item 1: attribute 'to' must be str, not int");
}

TEST(PieAliasReader, NonStrAliasEndsTheList) {
  Ref list(eval("[A(to='a', alias=None, penalty=1)]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending(), "TypeError: Alias item 0: attribute 'alias' must be str, not NoneType");
}

TEST(PieAliasReader, MissingAliasLeavesAttributeError) {
  Ref list(eval("[A(to='a', alias='b', penalty=1), A(to='c', penalty=1)]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 1);
  EXPECT_EQ(read_pair(r).rc, 0);
  std::string e = pending();
  EXPECT_EQ(e.rfind("AttributeError: ", 0), 0u) << e;
  EXPECT_NE(e.find("alias"), std::string::npos) << e;
}

TEST(PieAliasReader, FloatPenaltyEndsTheListOnlyWhenPenaltiesAreRead) {
  Ref list(eval("[A(to='a', alias='b', penalty=1.0)]"));
  {
    PieAliasReader r(list);
    EXPECT_EQ(read_pair(r, true).rc, 0);
    EXPECT_EQ(pending(), "TypeError: Alias item 0: attribute 'penalty' must be int, not float");
  }
  PieAliasReader r(list);
  Pair p = read_pair(r, false);
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.from, "b");
  EXPECT_EQ(pending(), "");
}

TEST(PieAliasReader, PenaltyMustBeExactlyAnIntInRange) {
  struct Case {
    const char* list;
    const char* error;
  } cases[] = {
      {"[A(to='a', alias='b', penalty=True)]", "TypeError: Alias item 0: attribute 'penalty' must be int, not bool"},
      {"[A(to='a', alias='b', penalty='1')]", "TypeError: Alias item 0: attribute 'penalty' must be int, not str"},
      {"[A(to='a', alias='b', penalty=2**40)]", "OverflowError: Alias item 0: attribute 'penalty' out of range"},
      {"[A(to='a', alias='b', penalty=-2**31-1)]", "OverflowError: Alias item 0: attribute 'penalty' out of range"},
      {"[A(to='a', alias='b', penalty=2**100)]", "OverflowError: Alias item 0: attribute 'penalty' out of range"},
  };
  for (const Case& c : cases) {
    Ref list(eval(c.list));
    PieAliasReader r(list);
    EXPECT_EQ(read_pair(r).rc, 0) << c.list;
    EXPECT_EQ(pending(), c.error) << c.list;
  }
  Ref edge(eval("[A(to='a', alias='b', penalty=2**31-1), A(to='a', alias='b', penalty=-2**31)]"));
  PieAliasReader r(edge);
  EXPECT_EQ(read_pair(r).penalty, 2147483647);
  EXPECT_EQ(read_pair(r).penalty, -2147483647 - 1);
  EXPECT_EQ(pending(), "");
}

TEST(PieAliasReader, MissingPenaltyLeavesAttributeError) {
  Ref list(eval("[A(to='a', alias='b')]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending().rfind("AttributeError: ", 0), 0u);
  PieAliasReader again(list);
  EXPECT_EQ(read_pair(again, false).rc, 1);
}

TEST(PieAliasReader, SizeRecordedAtCreationAndItemsAsTheyAreNow) {
  Ref list(eval("[A(to='a', alias='b', penalty=1)]"));
  PieAliasReader r(list);
  PyObject* extra = eval("A(to='c', alias='d', penalty=2)");
  ASSERT_EQ(PyList_Append(list, extra), 0);
  Py_DECREF(extra);
  EXPECT_EQ(read_pair(r).to, "a");
  EXPECT_EQ(read_pair(r).rc, 0);  // appended after creation: not served
  // The item is read as it is at each read.
  Ref first(PySequence_GetItem(list, 0));
  Ref changed(PyUnicode_FromString("x"));
  ASSERT_EQ(PyObject_SetAttrString(first, "to", changed), 0);
  EXPECT_EQ(r.rewind(), 0);
  EXPECT_EQ(read_pair(r).to, "x");
  EXPECT_EQ(pending(), "");
}

TEST(PieAliasReader, ShrunkListEndsWithIndexError) {
  Ref list(eval("[A(to='a', alias='b', penalty=1), A(to='c', alias='d', penalty=1)]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 1);
  ASSERT_EQ(PySequence_DelItem(list, 1), 0);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending().rfind("IndexError: ", 0), 0u);
}

TEST(PieAliasReader, TextsOutliveTheItems) {
  Ref list(eval("[A(to='to' + 'x' * 40, alias='al' + 'y' * 40, penalty=1)]"));
  PieAliasReader r(list);
  const char* to = nullptr;
  const char* from = nullptr;
  int pen = 0;
  VInt line = 0;
  ASSERT_EQ(r.read_entry(&to, &from, &pen, &line), 1);
  // Replace the attributes and drop the item: the texts read stay valid.
  Ref first(PySequence_GetItem(list, 0));
  Ref other(PyUnicode_FromString("other"));
  ASSERT_EQ(PyObject_SetAttrString(first, "to", other), 0);
  ASSERT_EQ(PyObject_SetAttrString(first, "alias", other), 0);
  ASSERT_EQ(PySequence_DelItem(list, 0), 0);
  EXPECT_EQ(std::string(to), "to" + std::string(40, 'x'));
  EXPECT_EQ(std::string(from), "al" + std::string(40, 'y'));
}

TEST(PieAliasReader, EarlierErrorStaysPendingWhileReading) {
  Ref list(eval("[Getter(), Getter()]"));
  Ref getter(eval("Getter"));
  PieAliasReader r(list);
  PyErr_SetString(PyExc_ValueError, "earlier");
  Pair p = read_pair(r);
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.to, "a");
  EXPECT_EQ(read_pair(r).rc, 1);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending(), "ValueError: earlier");
  Ref reads(PyObject_GetAttrString(getter, "reads"));
  EXPECT_EQ(PyLong_AsLong(reads), 2);
}

TEST(PieAliasReader, RewindAfterABadItemServesTheItemsBeforeItAndKeepsTheFirstError) {
  Ref list(eval("[A(to='a', alias='b', penalty=1), A(to=5, alias='c', penalty=1), A(to='d', alias='e', penalty=1)]"));
  PieAliasReader r(list);
  EXPECT_EQ(read_pair(r).rc, 1);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(r.rewind(), 0);
  Pair p = read_pair(r);
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.to, "a");
  // The list ends at the bad item for the reader's life, mended or not.
  Ref second(PySequence_GetItem(list, 1));
  Ref text(PyUnicode_FromString("c"));
  PyObject* exc = PyErr_GetRaisedException();
  ASSERT_EQ(PyObject_SetAttrString(second, "to", text), 0);
  PyErr_SetRaisedException(exc);
  EXPECT_EQ(read_pair(r).rc, 0);
  EXPECT_EQ(pending(), "TypeError: Alias item 1: attribute 'to' must be str, not int");
}

// ---- a real build ----

TEST(PieReaders, AutomatonBuiltFromPythonLists) {
  WordList w("['car', 'automobile', None, 'truck', 'car', 'Müller']");
  ASSERT_EQ(w.count, 6);
  PieTeraReader words(w.texts, w.count);
  Ref aliases(eval("[A(to='automobile', alias='car', penalty=10)]"));
  PieAliasReader al(aliases);
  TeraAuto a(TeraMap::get_ident_map(), nullptr);
  ASSERT_GE(a.make(&words, nullptr, 0, 0, ZodReporter::null(), &al, nullptr), 1);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(infos_of(a, "car"), (std::set<Large>{1, 5}));
  EXPECT_EQ(infos_of(a, "automobile"), (std::set<Large>{2}));
  EXPECT_EQ(infos_of(a, "truck"), (std::set<Large>{4}));
  EXPECT_EQ(infos_of(a, "M\xc3\xbcller"), (std::set<Large>{6}));
  EXPECT_TRUE(infos_of(a, "").empty());  // the None item entered nothing
  ASSERT_TRUE(a.autoFeatures & TeraAuto::HAS_ALIASES);
  EXPECT_EQ(found(a, "car"), (std::set<std::string>{"car", "automobile"}));
  EXPECT_EQ(found(a, "truck"), (std::set<std::string>{"truck"}));
}

TEST(PieReaders, BadAliasItemEndsTheAliasesAndTheBuildGoesOn) {
  WordList w("['car', 'automobile', 'truck', 'lorry']");
  PieTeraReader words(w.texts, w.count);
  Ref aliases(eval("[A(to='automobile', alias='car', penalty=10), A(to=7, alias='x', penalty=0),"
                   " A(to='lorry', alias='truck', penalty=10)]"));
  PieAliasReader al(aliases);
  TeraAuto a(TeraMap::get_ident_map(), nullptr);
  ASSERT_GE(a.make(&words, nullptr, 0, 0, ZodReporter::null(), &al, nullptr), 1);
  // The method then fails with the pending error, which names the item.
  EXPECT_EQ(pending(), "TypeError: Alias item 1: attribute 'to' must be str, not int");
  EXPECT_EQ(infos_of(a, "lorry"), (std::set<Large>{4}));
  EXPECT_EQ(found(a, "car"), (std::set<std::string>{"car", "automobile"}));
  EXPECT_EQ(found(a, "truck"), (std::set<std::string>{"truck"}));  // after the bad item: not read
}

TEST(PieReaders, AliasItemWithoutAliasFailsAfterTheBuild) {
  WordList w("['car', 'automobile', 'truck', 'lorry']");
  PieTeraReader words(w.texts, w.count);
  Ref aliases(eval("[A(to='automobile', alias='car', penalty=10), A(to='lorry', penalty=10)]"));
  PieAliasReader al(aliases);
  TeraAuto a(TeraMap::get_ident_map(), nullptr);
  ASSERT_GE(a.make(&words, nullptr, 0, 0, ZodReporter::null(), &al, nullptr), 1);
  std::string e = pending();
  EXPECT_EQ(e.rfind("AttributeError: ", 0), 0u) << e;
  EXPECT_EQ(found(a, "car"), (std::set<std::string>{"car", "automobile"}));
}
