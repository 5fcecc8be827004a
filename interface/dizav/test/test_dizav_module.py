"""Module set-up: submodules, types, enumerations and record types."""
import enum
import subprocess
import sys

import pytest

import dizav
import pie_probe

tera = dizav.tera
dast = dizav.dast

ROOT_TYPES = ["ZodTimer", "ZodReporter", "TimeAnalysis"]
TERA_TYPES = [
    ("TeraAuto", True), ("TeraCand", False), ("TeraCandGroup", False), ("TeraEdit", True),
    ("TeraIndex", True), ("TeraMapConfig", True), ("TeraMap", False), ("TeraMulti", True),
    ("TeraMultiAlias", True), ("TeraWord", True), ("TeraWords", True), ("TeraRescale", False),
    ("TeraResult", True), ("TeraScanEdge", False), ("TeraScanGraph", True), ("TeraScanNode", False),
    ("TeraTransform", False),
]
DAST_TYPES = [
    ("DareMultiQuery", True), ("DastCandidate", False), ("DastResult", True), ("DastSession", True),
    ("DastSessionManager", True), ("DastStatus", False), ("DastSuggestion", False), ("DastBase", True),
    ("DastBaseMethod", False), ("DastCombination", False), ("DastResource", False),
    ("DastParallelResource", False),
]
TERA_RECORDS = ["LocalizeResult", "LocalizeMapResult", "PhraseMatch", "SequenceResult", "TeraSplitResult",
                "WordMatchResult", "WordsResult"]


def test_submodules_are_attributes_only():
    assert isinstance(dizav.tera, type(dizav)) and dizav.tera.__name__ == "tera"
    assert isinstance(dizav.dast, type(dizav)) and dizav.dast.__name__ == "dast"
    assert "tera" not in sys.modules and "dast" not in sys.modules


@pytest.mark.parametrize("name", ROOT_TYPES)
def test_root_types(name):
    t = getattr(dizav, name)
    assert isinstance(t, type)
    assert t.__name__ == name and t.__module__ == "dizav"
    assert repr(t) == "<class 'dizav.%s'>" % name
    with pytest.raises(TypeError):
        t()


@pytest.mark.parametrize("module,name,construct",
                         [(tera, n, c) for n, c in TERA_TYPES] + [(dast, n, c) for n, c in DAST_TYPES])
def test_submodule_types(module, name, construct):
    t = getattr(module, name)
    assert t.__name__ == name
    assert t.__module__ == module.__name__
    assert repr(t) == "<class '%s.%s'>" % (module.__name__, name)
    if not construct:
        with pytest.raises(TypeError):
            t()


def test_dast_base_full_name():
    assert dast.DastBase.__name__ == "DastBase"
    assert dast.DastBase.__module__ + "." + dast.DastBase.__qualname__ == "dast.DastBase"


def test_not_constructible_examples():
    for t in (dizav.ZodTimer, dast.DastResource):
        with pytest.raises(TypeError):
            t()


# ---- enumerations ----

DAST_ENUMS = {
    "AliasDisplay": ("Alias display mode",
                     [("UNKNOWN", 0), ("ALL", 1), ("FIRST", 2), ("BEST", 3), ("NONE", 4), ("EVERYTHING", 5),
                      ("HIT", 6)]),
    "ResultDisplay": ("Result display mode",
                      [("RESULT_STRINGS", 1), ("RESULT_QUALITIES", 2), ("RESULT_CANDS", 4)]),
}

TERA_ENUMS = {
    "Algorithm": ("Distance algorithm mode (TeraEval::Mode)",
                  [("EXACT", 0), ("LEVENSHTEIN", 1), ("PREFIX", 2), ("SUFFIX", 3), ("FACTOR", 4), ("COVER", 5),
                   ("CLOSE", 6), ("EXTEND", 7), ("POSITION", 8), ("BIPOS", 9), ("SEQ", 10), ("BISEQ", 11),
                   ("WILDCARD", 12), ("FRONT", 13), ("BACK", 14), ("MID", 15), ("BIGRAMS", 16), ("SUBSET", 17),
                   ("SUPERSET", 18), ("BLOCKEDIT", 19), ("SUBWORD", 20), ("SCAN", 21)]),
    "AutoBuildOption": ("TeraAuto build options (combinable bitmask)",
                        [("REVERSE", 1), ("INWORD", 2), ("BIDIRECT", 4), ("NO_INFO", 8), ("ALLOW_WILD", 16),
                         ("PATH_COMPRESS", 32)]),
    "EvalModel": ("Quality evaluation model (TeraEval::Model)",
                  [("UNKNOWN", -1), ("QUERY", 0), ("QUERY_RAW", 1), ("SHORT", 2), ("MEAN", 4), ("LONG", 6),
                   ("ENTRY", 7), ("ENTRY_RAW", 8), ("UNION", 9), ("MAXIMUM", 10), ("MINIMUM", 11),
                   ("PRODUCT", 12), ("GEO", 13), ("ERRORS", 14), ("RAW", 15), ("REDUNDANT", 16),
                   ("PARTIAL", 17), ("BIAS", 18), ("VAR", 20)]),
    "EditBuildOption": ("TeraEdit build options (combinable bitmask)",
                        [("NO_STRINGS", 1), ("COMPACT", 2), ("ALLOW_ALT", 4), ("REVERSE", 8)]),
    "EditRecallOption": ("TeraEdit recall options (combinable bitmask)",
                         [("NO_GLOB", 1), ("TRANSPOSE", 2), ("DONT_RESOLVE", 8), ("USE_SEGMENT", 32)]),
    "MultiBuildOption": ("TeraMulti build options (combinable bitmask)",
                         [("UNIQUIFY", 1), ("MAKE_INFO", 2), ("HAS_PHONETICS", 8), ("USE_AUTO", 16),
                          ("REVERSE_INFO", 32), ("MULTIPLE", 64), ("FAST_SINGLE", 128), ("OPTIMIZE_HITS", 256),
                          ("MERGE_ENTRIES", 0x1000), ("HAS_MULTI_SCAN", 0x2000)]),
    "MultiRecallOption": ("TeraMulti recall options (combinable bitmask)",
                          [("NO_GLOB", 1), ("TRANSPOSE", 2), ("SINGLE_COUNT_INFO", 0x4000), ("SINGLE", 0x8000),
                           ("EXACT", 0x10000), ("COMPLETE", 0x20000), ("REEVALUATE", 0x40000),
                           ("PHRASE_DETECT", 0x80000), ("FULL_REEVAL", 0x100000), ("NO_TEASER", 0x200000),
                           ("DECOMPOSE", 0x400000)]),
    "RecallOption": ("Recall options for different tera structures (combinable bitmask)",
                     [("NO_GLOB", 1), ("TRANSPOSE", 2), ("DONT_RESOLVE", 8), ("SPLIT_AT_UNMAPPED", 16),
                      ("NO_ALIAS", 4)]),
    "ScanGraphOption": ("Scan graph construction options (TeraScanGraph::Options)",
                        [("ORIGINAL_EDGES", 1), ("CHAR_POSITIONS", 2), ("ALLOW_COLLECTIONS", 4),
                         ("ADD_LITERAL_MATCH", 8), ("ARTIFICIAL_CANDS", 16), ("NO_ALIAS_STRINGS", 32)]),
    "RescaleShape": ("Rescaling shape (RescaleShape)",
                     [("IDENTITY", 0), ("MANDATORY", 1), ("OPTIONAL", 2), ("FILTER", 3), ("NOT", 4),
                      ("CUSTOM", 5), ("RESCALE", 6)]),
    "WordOption": ("TeraWord comparison options (combinable bitmask)",
                   [("NO_GLOB", 1), ("TRANSPOSE", 2), ("MATCH_LAST", 32), ("LONGEST", 64), ("SHORTTAB", 128),
                    ("TABLEAU", 256), ("INCL_UNMAP", 512), ("EDIT_SEQ", 1024), ("DECOMPOSE", 2048),
                    ("INSERT_PREFIX", 4096), ("INSERT_SUFFIX", 8192), ("DELETE_PREFIX", 16384),
                    ("DELETE_SUFFIX", 32768), ("APPEND_MATCH", 65536)]),
}


@pytest.mark.parametrize("module,name", [(dast, n) for n in DAST_ENUMS] + [(tera, n) for n in TERA_ENUMS])
def test_enumeration(module, name):
    doc, members = (DAST_ENUMS if module is dast else TERA_ENUMS)[name]
    e = getattr(module, name)
    assert issubclass(e, enum.IntEnum)
    assert e.__name__ == name
    assert e.__module__ == module.__name__
    assert e.__doc__ == doc
    assert [(m.name, m.value) for m in e] == members


@pytest.mark.parametrize("enum_name,member,doc", [
    ("AliasDisplay", "UNKNOWN", "undefined / error"),
    ("AliasDisplay", "HIT", "display only aliases that produced a hit"),
    ("ResultDisplay", "RESULT_CANDS", "display candidates of field results"),
])
def test_dast_member_docstrings(enum_name, member, doc):
    assert getattr(getattr(dast, enum_name), member).__doc__ == doc


@pytest.mark.parametrize("enum_name,member,doc", [
    ("Algorithm", "EXACT", "exact string comparison"),
    ("Algorithm", "SCAN", "like FACTOR, but only allow cuts at word separators"),
    ("RecallOption", "NO_ALIAS", "don't use alias entries during recall"),
    ("ScanGraphOption", "ORIGINAL_EDGES",
     "edges through each adjacent nodes are included in the graph (w/o candidates)"),
    ("RescaleShape", "RESCALE", "rescale rescaling"),
    ("WordOption", "APPEND_MATCH", "marking functions for subword and subset add matched positions"),
])
def test_tera_member_docstrings(enum_name, member, doc):
    assert getattr(getattr(tera, enum_name), member).__doc__ == doc


def test_recall_option_order():
    names = [m.name for m in tera.RecallOption]
    assert names.index("NO_ALIAS") == names.index("SPLIT_AT_UNMAPPED") + 1


def test_members_without_docstring_keep_the_class_text():
    # No docstring of their own: IntEnum members then show the class's.
    assert tera.EvalModel.VAR.__doc__ != "" and tera.EvalModel(20) is tera.EvalModel.VAR
    with pytest.raises(ValueError):
        tera.EvalModel(19)


# ---- record types ----

RECORD_MEMBERS = {
    "LocalizeResult": ("Result of TeraWord.localize",
                       [("norm_quality", "normalized quality (0-255)"), ("raw_value", "raw match value"),
                        ("reason_flags", "reason flags"), ("insert_prefix", "insert prefix length"),
                        ("insert_suffix", "insert suffix index"), ("delete_prefix", "delete prefix length"),
                        ("delete_suffix", "delete suffix index"), ("edit_seq", "edit sequence"),
                        ("input_prefix", "input prefix string"), ("input_match", "input match string"),
                        ("input_suffix", "input suffix string")]),
    "LocalizeMapResult": ("Result of TeraMap.localize",
                          [("prefix", "text before match"), ("infix", "matched portion"),
                           ("suffix", "text after match")]),
    "PhraseMatch": ("Single word result from TeraWords.phrase",
                    [("word", "input word"), ("mate", "index of matched compiled word (-1 if unmatched)"),
                     ("match", "match quality")]),
    "SequenceResult": ("Result of TeraWord.sequence", [("match", "match value"), ("edit", "edit sequence")]),
    "TeraSplitResult": ("Result of tera_split: .string and .info",
                        [("string", "decoded string"), ("info", "info value")]),
    "WordMatchResult": ("Result of TeraWord.subword_mark",
                        [("from_pos", "start position"), ("to_pos", "end position"), ("match", "match value"),
                         ("quality", "quality (0-255)"), ("edit", "edit sequence"), ("prefix", "prefix string"),
                         ("infix", "infix string"), ("suffix", "suffix string")]),
    "WordsResult": ("Result of TeraWords.leven/lcs/count",
                    [("opt_value", "best match value"), ("opt_index", "index of best match"),
                     ("values", "list of per-word match values")]),
}


@pytest.mark.parametrize("name", TERA_RECORDS)
def test_record_type(name):
    doc, members = RECORD_MEMBERS[name]
    t = getattr(tera, name)
    assert t.__name__ == name and t.__module__ == "tera"
    assert t.__doc__ == doc
    for member, mdoc in members:
        assert getattr(t, member).__doc__ == mdoc
    # Made by the interpreter's generic allocation, a record has no values:
    # its members raise AttributeError while unset.
    empty = t()
    with pytest.raises(AttributeError):
        getattr(empty, members[0][0])


def test_record_values_repr_and_read_only():
    r = pie_probe.record("split")
    assert type(r) is tera.TeraSplitResult
    assert (r.string, r.info) == ("abc", 3)
    assert repr(r) == "TeraSplitResult(string='abc', info=3)"
    with pytest.raises(AttributeError):
        r.info = 4
    with pytest.raises(AttributeError):
        del r.string
    w = pie_probe.record("words")
    assert repr(w) == "WordsResult(opt_value=5, opt_index=1, values=[1, 2, 3])"


def test_record_null_string_is_none():
    r = pie_probe.record("split_null")
    assert r.string is None and r.info == 7
    assert repr(r) == "TeraSplitResult(string=None, info=7)"


def test_record_wrong_count():
    with pytest.raises(TypeError, match=r"^tera\.TeraSplitResult: got 1 values \(expected 2 members\)$"):
        pie_probe.record("too_few")


def test_record_value_of_wrong_kind_gives_no_object():
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        pie_probe.record("bad_kind")


# ---- docstrings and statistics ----

def all_functions():
    out = []
    for name in dir(dizav):
        f = getattr(dizav, name)
        if callable(f) and not isinstance(f, type):
            out.append(("dizav." + name, f))
    for module in (dizav, tera, dast):
        for tname in dir(module):
            t = getattr(module, tname)
            if isinstance(t, type) and not issubclass(t, enum.Enum) and t.__module__ == module.__name__:
                for mname, m in vars(t).items():
                    if not mname.startswith("__") and callable(getattr(t, mname)):
                        out.append((t.__name__ + "." + mname, getattr(t, mname)))
    return out


def test_docstrings_begin_with_the_call_name():
    functions = all_functions()
    assert len(functions) >= 38
    for call, f in functions:
        assert f.__doc__, call
        assert f.__doc__.startswith(call), (call, f.__doc__)


def test_import_prints_three_statistics_lines():
    out = subprocess.run([sys.executable, "-c", "import dizav"], capture_output=True, text=True,
                         check=True).stdout
    lines = out.splitlines()
    assert len(lines) == 3
    assert lines[0].startswith("dizav: ")
    head = lines[0].split()
    assert head[2] == "modules," and head[4] == "methods," and head[6] == "classes," and head[8] == "enums"
    assert int(head[1]) >= 28 and int(head[5]) == 7
    assert lines[1].startswith("  args: ") and lines[2].startswith("  types: ")


def test_embedding_entry_prepares_symbols():
    # pie_qelt_init in a fresh interpreter before any import of the module.
    code = (
        "import ctypes, sys\n"
        "lib = ctypes.PyDLL(sys.argv[1])\n"
        "names = [l.split()[-1] for l in open('/proc/self/maps') if 'libzandrel' in l]\n"
        "f = getattr(lib, '_Z13pie_qelt_initv')\n"
        "f.restype = ctypes.py_object\n"
        "m = f()\n"
        "print(m.__name__, m.dast.DastBase.__name__, m.zd_is_debug())\n"
    )
    import os
    lib = os.path.realpath(dizav.__file__)
    out = subprocess.run([sys.executable, "-c", code, lib], capture_output=True, text=True, check=True).stdout
    assert out.splitlines()[-1] == "dizav DastBase 0"


def test_record_before_import_of_dizav():
    code = ("import pie_probe\n"
            "try:\n"
            "    pie_probe.record('split')\n"
            "except RuntimeError as e:\n"
            "    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines()[-1] == "No PIE_MODULE registered for type 'TeraSplitResult'"


def test_call_mode_examples():
    cm = dast.CallMode
    assert cm.NOOP == -1
    assert cm(4) is cm.APPROX
    assert cm.__module__ == "dast"
    assert cm.APPROX.__doc__ == "approximate matching"


def test_dast_enumeration_classes():
    for name in ["AliasDisplay", "CallMode", "FeatureSet", "IndexMode", "IntervalMode", "ResultDisplay",
                 "StorageMode"]:
        e = getattr(dast, name)
        assert issubclass(e, enum.IntEnum) and e.__module__ == "dast" and e.__name__ == name
