"""Argument kinds, help texts and result conversions of the call frame, seen
from Python through the test-only module pie_probe."""
import collections
import decimal
import math

import pytest

import pie_probe as p


class StrChild(str):
    pass


# (call, expected answer)
ACCEPTED = [
    (lambda: p.ints(1), (1, 7, 5)),
    (lambda: p.ints(1, 2), (1, 2, 5)),
    (lambda: p.ints(1, 2, c=3), (1, 2, 3)),
    (lambda: p.ints(1, b=4), (1, 4, 5)),             # optional by keyword
    (lambda: p.ints(1, 2, b=9), (1, 2, 5)),          # positional wins
    (lambda: p.ints(1, None, c=None), (1, 7, 5)),    # None gives defaults
    (lambda: p.ints(1, zz=3), (1, 7, 5)),            # unknown keyword ignored
    (lambda: p.ints(-2**31), (-2**31, 7, 5)),
    (lambda: p.ints(2**32 - 1), (-1, 7, 5)),         # 32 bits, unsigned form
    (lambda: p.bools(True), (True, False, True)),
    (lambda: p.bools(1), (True, False, True)),       # required takes an int
    (lambda: p.bools(0, True, c=0), (False, True, False)),
    (lambda: p.bools(0, b=1), (False, True, True)),  # keyword takes an int
    (lambda: p.doubles(1), (1.0, 2.5, -1.0)),
    (lambda: p.doubles(1.5, 2, c=3), (1.5, 2.0, 3.0)),
    (lambda: p.strs("a"), ("a", None, "x")),
    (lambda: p.strs("ä", "b", c="c"), ("ä", "b", "c")),
    (lambda: p.enums(p.Color.GREEN), (2, 1, 0)),
    (lambda: p.enums(3, p.Color.RED, c=p.Color.BLUE), (3, 1, 3)),
    (lambda: p.enums(1, c=7), (1, 1, 7)),
    (lambda: p.objects(None), (None, None, True)),
    (lambda: p.objects([1], b=2), ([1], 2, True)),
    (lambda: p.objects(1, b=None, c=None), (1, None, True)),
    (lambda: p.flags(), 0),
    (lambda: p.flags(f0=True, f3=1), 9),
    (lambda: p.flags(f3=0, f0=None), 0),
    (lambda: p.flags(f3=[]), 0),
    (lambda: p.flags(f35=True), 8),                  # bit taken modulo 32
    (lambda: p.lists(["a", None], [1, 2]), (["a", None], [1, 2])),
    (lambda: p.lists([], []), ([], [])),
    (lambda: p.nothing(), 0),
]


@pytest.mark.parametrize("call,expected", ACCEPTED)
def test_accepted(call, expected):
    assert call() == expected


# (call, exception type, message)
REFUSED = [
    (lambda: p.ints(), TypeError, "None not allowed for required argument 'a'"),
    (lambda: p.ints(a=1), TypeError, "None not allowed for required argument 'a'"),
    (lambda: p.ints(None), TypeError, "Expected int for argument 'a' at position 0"),
    (lambda: p.ints(True), TypeError, "Expected int for argument 'a' at position 0"),
    (lambda: p.ints(p.Color.RED), TypeError, "Expected int for argument 'a' at position 0"),
    (lambda: p.ints(1, "x"), TypeError, "Expected int for argument 'b' at position 1"),
    (lambda: p.ints(1, c="x"), TypeError, "Expected int for keyword argument 'c'"),
    (lambda: p.ints(1, b="x"), TypeError, "Expected int for keyword argument 'b'"),
    (lambda: p.ints("x", "y"), TypeError, "Expected int for argument 'a' at position 0"),  # first only
    (lambda: p.ints(2**40), OverflowError, "Python int too large to convert to C int"),
    (lambda: p.ints(-2**31 - 1), OverflowError, "Python int too large to convert to C int"),
    (lambda: p.ints(2**70), OverflowError, None),
    (lambda: p.ints(1, c=2**40), OverflowError, None),
    (lambda: p.bools(0, 1), TypeError, "Expected bool for argument 'b' at position 1"),
    (lambda: p.bools(1.0), TypeError, "Expected bool for argument 'a' at position 0"),
    (lambda: p.bools(1, c="y"), TypeError, "Expected bool for keyword argument 'c'"),
    (lambda: p.doubles("1"), TypeError, "Expected number for argument 'a' at position 0"),
    (lambda: p.doubles(True), TypeError, "Expected number for argument 'a' at position 0"),
    (lambda: p.doubles(10**400), OverflowError, None),
    (lambda: p.doubles(1, c="z"), TypeError, "Expected number for keyword argument 'c'"),
    (lambda: p.strs(1), TypeError, "Expected str for argument 'a' at position 0"),
    (lambda: p.strs(StrChild("a")), TypeError, "Expected str for argument 'a' at position 0"),
    (lambda: p.strs("a", c=1), TypeError, "Expected str for keyword argument 'c'"),
    (lambda: p.strs("\ud800"), UnicodeEncodeError, None),
    (lambda: p.enums("x"), TypeError, "Expected Color for argument 'a' at position 0, got str"),
    (lambda: p.enums(1.5), TypeError, "Expected Color for argument 'a' at position 0, got float"),
    (lambda: p.enums(1, [1]), TypeError, "Expected Color for argument 'b' at position 1, got list"),
    (lambda: p.enums(1, c="q"), TypeError, "Expected enum for keyword argument 'c', got str"),
    (lambda: p.enums(p.PieBox()), TypeError,
     "Expected Color for argument 'a' at position 0, got pie_probe.PieBox"),
    (lambda: p.enums(2**40), OverflowError, None),
    (lambda: p.objects(), TypeError, "None not allowed for required argument 'a'"),
    (lambda: p.one(1, 2), TypeError, "Too many arguments for pie_probe.one(): at most 1 expected, 2 given"),
    (lambda: p.nothing(1), TypeError, "Too many arguments for pie_probe.nothing(): at most 0 expected, 1 given"),
    (lambda: p.lists(("a",), []), TypeError, "Expected list[str] for argument 'names'"),
    (lambda: p.lists([], (1,)), TypeError, "Expected list[int] for argument 'nums'"),
    (lambda: p.lists(["a", 1], []), TypeError, "Expected str at index 1 of argument 'names'"),
    (lambda: p.lists([], [1, "2"]), TypeError, "Expected int at index 1 of argument 'nums'"),
    (lambda: p.lists([], [True]), TypeError, "Expected int at index 0 of argument 'nums'"),
    (lambda: p.lists([], [2**40]), OverflowError, None),
    (lambda: p.lists([]), TypeError, "None not allowed for required argument 'nums'"),
]


@pytest.mark.parametrize("call,exc,message", REFUSED)
def test_refused(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message


class Local:
    class Inner:
        pass


# The given object's type as 3.13's "%T" writes it.
TYPE_NAMES = [
    (None, "NoneType"),
    (1.5, "float"),
    (collections.OrderedDict(), "collections.OrderedDict"),
    (decimal.Decimal(1), "decimal.Decimal"),
    (Local.Inner(), "test_pie_frame.Local.Inner"),
    (p.Color.RED, None),  # accepted
]


@pytest.mark.parametrize("value,name", TYPE_NAMES)
def test_type_names_in_messages(value, name):
    if name is None:
        assert p.enums(value) == (1, 1, 0)
        return
    with pytest.raises(TypeError) as info:
        p.enums(value)
    assert str(info.value) == "Expected Color for argument 'a' at position 0, got " + name


def test_error_then_help_walk_leaves_only_first_error():
    with pytest.raises(TypeError) as info:
        p.ints("x", "y", c="z")
    assert str(info.value) == "Expected int for argument 'a' at position 0"


def test_flag_truth_test_that_raises_fails_the_call():
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError("no truth")
    with pytest.raises(ZeroDivisionError):
        p.flags(f0=Bad())


# ---- help texts ----

INTS_HELP = ("pie_probe.ints\nEchoes int arguments.\n0. a (int)  required\n"
             "1. b (int, default: 7)  optional\n   c= (int, default: 5)  keyword")

HELP = [
    (p.ints, INTS_HELP),
    (p.bools, "pie_probe.bools\nEchoes bool arguments.\n0. a (bool)  required\n"
              "1. b (bool, default: 0)  optional\n   c= (bool, default: True)  keyword"),
    (p.doubles, "pie_probe.doubles\nEchoes double arguments.\n0. a (double)  required\n"
                "1. b (double, default: 2.5)  optional\n   c= (double, default: -1)  keyword"),
    (p.strs, "pie_probe.strs\nEchoes str arguments.\n0. a (str)  required\n"
             "1. b (str, default: None)  optional\n   c= (str, default: x)  keyword"),
    (p.enums, "pie_probe.enums\nEchoes enumeration arguments.\n0. a (Color)  required\n"
              "1. b (Color, default: 1)  optional\n   c= (enum, default: 0)  untyped keyword"),
    (p.objects, "pie_probe.objects\nEchoes object arguments.\n0. a (Python object)  required\n"
                "   b= (Python object, default: None)  keyword\n   c= (Python object, default: True)"),
    (p.flags, "pie_probe.flags\nORs flags.\n   f0= (bool, default: False)  bit 0\n"
              "   f3= (bool, default: False)  bit 3\n   f35= (bool, default: False)"),
    (p.lists, "pie_probe.lists\nEchoes lists.\n0. names (list[str])  texts\n1. nums (list[int])"),
    (p.nothing, "pie_probe.nothing - No Arguments"),
    (p.one, "pie_probe.one\nOne argument.\n0. a (int)"),
    (p.PieBox(1).same, "PieBox.same\nWhether the other box is this one.\n0. other (PieBox)\n"
                    "1. maybe (PieBox, default: None)  optional box\n   third= (PieBox, default: None)  keyword box"),
]


@pytest.mark.parametrize("fn,text", HELP)
def test_help_request_and_docstring(fn, text):
    assert fn("?") == text
    assert fn.__doc__ == text


def test_help_ignores_further_arguments_and_self():
    assert p.ints("?", 1, 2, c="bad") == INTS_HELP
    assert p.PieBox(2).size("?") == "PieBox.size\nNumber of items."


@pytest.mark.parametrize("first", [StrChild("?"), "??", " ?"])
def test_no_help_request(first):
    with pytest.raises(TypeError) as info:
        p.ints(first)
    assert str(info.value) == "Expected int for argument 'a' at position 0"


def test_delete_help():
    assert p.PieBox().delete("?") == "PieBox.delete\nDestructor of C++ object of type PieBox"
    assert p.PieItem.delete.__doc__ == "PieItem.delete\nDestructor of C++ object of type PieItem"


def test_long_help_is_cut():
    text = p.longhelp("?")
    assert text.startswith("pie_probe.longhelp\nMany arguments.\n   a0= (int, default: 0)  a comment")
    assert len(text) == len("pie_probe.longhelp\n") + 2047


def test_construction_help_request_fails():
    with pytest.raises(TypeError) as info:
        p.PieBox("?")
    assert str(info.value) == "help requested"


def test_construction_help_printed(capfd):
    with pytest.raises(TypeError):
        p.PieBox("?")
    out = capfd.readouterr().out
    assert out == ("PieBox\nA box of items.\n0. size (int, default: 0)  number of items\n"
                   "   label= (str, default: None)  unused label\n")


def test_construction_ignores_extra_positionals():
    assert p.PieBox(2, 3, 4).size() == 2


# ---- results ----

RESULTS = [
    (("int", 5), 5),
    (("int", -1, False), -1),
    (("u32", 7), 7),
    (("u32", -1, False), 2**32 - 1),
    (("i64", 2.0**40), 2**40),
    (("i64", -3, False), -3),
    (("double", 1.5), 1.5),
    (("double", -0.5, False), -0.5),
    (("bool", 1), True),
    (("bool", 0), False),
    (("str", 0), "text"),
    (("str", -1, False), None),
    (("obj", 0), 42),
    (("obj", -1, False), None),
    (("ints", 3), [1, 2, 3]),
    (("ints", 0), []),
    (("ints", -1, False), None),
    (("strs", 3), ["a", None, "c"]),
    (("strs", -1, False), None),
    (("box", -1, False), None),
]


@pytest.mark.parametrize("args,expected", RESULTS)
def test_results(args, expected):
    kind, value = args[0], args[1]
    check = args[2] if len(args) > 2 else True
    assert p.ret(kind, value, check=check) == expected


RESULT_ERRORS = [
    ("int", -1, "Function returned error code -1"),
    ("int", -7, "Function returned error code -7"),
    ("u32", -1, "Function returned error code LARGE_MAX"),
    ("i64", -3, "Function returned error code -3"),
    ("double", -0.5, "Function returned error code -0.5"),
    ("str", -1, "Function returned no string"),
    ("obj", -1, "Function returned no object"),
    ("ints", -1, "Function returned no list"),
    ("strs", -1, "Function returned no list"),
    ("box", -1, "Function returned no object"),
    ("zod", 3, "Probe failure: code 3"),
    ("zodfixed", 0, "Probe failure"),
    ("other", 0, "Unknown error"),
]


@pytest.mark.parametrize("kind,value,message", RESULT_ERRORS)
def test_result_errors(kind, value, message):
    with pytest.raises(RuntimeError) as info:
        p.ret(kind, value)
    assert str(info.value) == message
    assert info.value.__cause__ is None


def test_nan_is_returned_with_checks_on():
    assert math.isnan(p.ret("nan", 0))


def test_failure_chained_to_pending_exception():
    with pytest.raises(RuntimeError) as info:
        p.ret("chain", 0)
    assert str(info.value) == "Function returned error code -1"
    assert isinstance(info.value.__cause__, ValueError)
    assert str(info.value.__cause__) == "inner"


def test_pending_exception_fails_converted_call():
    with pytest.raises(ValueError) as info:
        p.ret("pending", 0)
    assert str(info.value) == "pending after the call"


def test_unregistered_type_and_no_leak():
    before = p.live()
    with pytest.raises(RuntimeError) as info:
        p.ret("orphan", 0)
    assert str(info.value).startswith("No PIE_MODULE registered for type '")
    assert p.live() == before


def test_construction_exception_mapped():
    with pytest.raises(RuntimeError) as info:
        p.PieBox(-1)
    assert str(info.value) == "Box size: negative: -1"


def test_kernel_reasons_become_notes(capfd):
    with pytest.raises(RuntimeError) as info:
        p.ret("reason", 0)
    assert str(info.value) == "Function returned error code -1"
    notes = info.value.__notes__
    assert any("ERROR in probe_step(), error code -3" in n for n in notes)
    assert "Unknown field 'zz'" in notes
    # The failure line still reached the default reporter.
    assert "ERROR in probe_step(), error code -3" in capfd.readouterr().out


def test_kernel_exception_carries_reasons():
    with pytest.raises(RuntimeError) as info:
        p.ret("reasonthrow", 4)
    assert str(info.value) == "No session configuration given"
    assert info.value.__notes__ == ["Bad configuration line 4"]


def test_no_notes_without_reasons():
    with pytest.raises(RuntimeError) as info:
        p.ret("int", -1)
    assert not hasattr(info.value, "__notes__")
    with pytest.raises(TypeError) as info:
        p.ints("x")
    assert not hasattr(info.value, "__notes__")
