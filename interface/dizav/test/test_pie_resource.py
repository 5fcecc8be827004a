"""DastResource, DastParallelResource and field_type from Python."""
import re

import pytest

import dizav
from dizav import dast

P = dast.DastParallelResource
R = dast.DastResource


def test_parallel_initial_values():
    # Runs first in this file (its own process): nothing was set before.
    assert [P.get_build_worker_threads(), P.get_multifield_collect_parts(), P.get_multifield_eval_parts(),
            P.get_flexform_collect_parts(), P.get_flexform_eval_parts(), P.get_flex_region_parallel(),
            P.get_single_field_parallel()] == [1, 1, 1, 1, 1, 0, 0]


def test_types_not_constructible():
    for t in (R, P):
        with pytest.raises(TypeError):
            t()
    assert len([n for n in dir(R) if not n.startswith("_")]) == 31
    assert len([n for n in dir(P) if not n.startswith("_")]) == 14


COUNT_SETTERS = [
    ("build_worker_threads", P.set_build_worker_threads, P.get_build_worker_threads),
    ("multifield_collect_parts", P.set_multifield_collect_parts, P.get_multifield_collect_parts),
    ("multifield_eval_parts", P.set_multifield_eval_parts, P.get_multifield_eval_parts),
    ("flexform_collect_parts", P.set_flexform_collect_parts, P.get_flexform_collect_parts),
    ("flexform_eval_parts", P.set_flexform_eval_parts, P.get_flexform_eval_parts),
]


@pytest.mark.parametrize("name, setter, getter", COUNT_SETTERS)
@pytest.mark.parametrize("given, stored", [(0, 1), (1000, 64), (-3, 1), (8, 8), (64, 64)])
def test_parallel_counts_cut(name, setter, getter, given, stored):
    assert setter(given) == stored
    assert getter() == stored
    setter(1)


def test_flex_region_overrides_flexform_parts():
    P.set_flexform_eval_parts(6)
    P.set_flexform_collect_parts(5)
    assert P.set_flex_region_parallel(2) == 2
    assert (P.get_flexform_eval_parts(), P.get_flexform_collect_parts()) == (1, 1)
    assert P.set_flex_region_parallel(1) == 1
    assert (P.get_flexform_eval_parts(), P.get_flexform_collect_parts()) == (6, 5)
    P.set_flex_region_parallel(0)
    P.set_flexform_eval_parts(1)
    P.set_flexform_collect_parts(1)


def test_parallel_switches_negative_is_a_value():
    assert P.set_single_field_parallel(-3) == -3
    assert P.get_single_field_parallel() == -3
    assert P.set_flex_region_parallel(-1) == -1
    assert P.get_flex_region_parallel() == -1
    P.set_single_field_parallel(0)
    P.set_flex_region_parallel(0)


def test_help_texts():
    assert P.set_build_worker_threads("?") == (
        "DastParallelResource.set_build_worker_threads\nSets the number of worker threads for the base build.\n"
        "0. num (int)  Number of worker threads")
    assert R.set_edit_detect_dist("?") == (
        "DastResource.set_edit_detect_dist\nSets the max edit distance.\n0. n (int)  Setting index (0-9)\n"
        "1. value (int)  Maximum edit distance")
    assert R.get_regex_detector("?") == (
        "DastResource.get_regex_detector\nCreates a regular expression detector.\n"
        "0. expressions (list[str])  List of regular expressions per field\n"
        "1. penalties (list[int])  List of penalties per field\n"
        "2. transformations (list[str])  List of transformations per field")
    assert dizav.field_type("?").startswith(
        "dizav.field_type\nComposes a field type string from enum values.\n"
        "Returns a string like 'ADVANCED|OPTIMIZED|FULL|ORIGINAL'\nsuitable for DastBase.assign(type=...).\n"
        "Values: FeatureSet, IntervalMode, IndexMode, StorageMode.\n0. features (FeatureSet)")
    assert R.set_ref_date.__doc__.startswith(
        "DastResource.set_ref_date\nSets the reference date used by the date detector.\n"
        "Pass the empty string to use the query time.")


FIELD_TYPES = [
    ((dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.CHANGING, dast.IndexMode.INDEX_NONE,
      dast.StorageMode.INDEXED), "ADVANCED|CHANGING|NONE|INDEXED"),
    ((dast.FeatureSet.BASIC_FEATURES, dast.IntervalMode.OPTIMIZED, dast.IndexMode.PARTIAL, dast.StorageMode.NUMERIC),
     "BASIC|OPTIMIZED|PARTIAL|NUMERIC"),
    ((128, 513, 65540, 256), "BASIC|OPTIMIZED|FULL|ORIGINAL"),
    ((64, 0, 65556, 32), "ADVANCED|CHANGING|PARTIAL|NOT_AT_ALL"),
    ((7, 1, 1, 9), "ADVANCED|OPTIMIZED|FULL|INDEXED"),
]


@pytest.mark.parametrize("values, text", FIELD_TYPES)
def test_field_type(values, text):
    assert dizav.field_type(*values) == text


def test_field_type_wrong_argument():
    with pytest.raises(TypeError, match="Expected FeatureSet for argument 'features' at position 0, got str"):
        dizav.field_type("BASIC", 0, 0, 8)


def test_enumerations():
    assert dast.CallMode.NOOP == -1 and dast.CallMode.FS_COMPLETE == 17
    assert dast.CallMode.DETECT4 == 10
    assert dast.CallMode.DETECT4.__doc__ == "custom detect mode 4"
    assert dast.FeatureSet.__doc__ == "Field feature set (section 1 of field type)"
    assert [(m.name, int(m)) for m in dast.StorageMode] == [("INDEXED", 8), ("ORIGINAL", 256), ("NUMERIC", 2),
                                                            ("NOT_AT_ALL", 32)]
    assert [(m.name, int(m)) for m in dast.IndexMode] == [("INDEX_NONE", 0), ("FULL", 65540), ("PARTIAL", 65556)]
    assert [(m.name, int(m)) for m in dast.IntervalMode] == [("CHANGING", 0), ("OPTIMIZED", 513)]


def test_available_modes():
    modes = R.get_available_modes()
    assert len(modes) == 19
    assert modes[:8] == ["noop", "empty", "arrayop", "exact", "complete", "approx", "detect", "detect0"]
    assert modes[-3:] == ["detect9", "fs_detect", "fs_complete"]


@pytest.mark.parametrize("text, digest", [("", "D41D8CD98F00B204E9800998ECF8427E"),
                                          ("abc", "900150983CD24FB0D6963F7D28E17F72"),
                                          ("\u00e4", None)])
def test_md5(text, digest):
    got = R.getMD5hash(text)
    assert re.fullmatch("[0-9A-F]{32}", got)
    if digest:
        assert got == digest


ROW_SETTERS = [R.set_edit_detect_option_transpose, R.set_edit_detect_option_phonetics, R.set_edit_detect_cands,
               R.set_edit_detect_dist, R.set_edit_detect_min, R.set_geo_detect_hit_circle, R.set_geo_detect_half_dist]


@pytest.mark.parametrize("setter", ROW_SETTERS)
def test_row_setters(setter):
    assert setter(3, 1) == 0
    for n in (-1, 10):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            setter(n, 1)


def test_edit_detect_limits_and_algorithms():
    assert R.set_edit_detect_dist(3, 255) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_edit_detect_dist(3, 256)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_edit_detect_min(3, 256)
    from dizav import tera
    assert R.set_edit_detect_algorithm_enum(2, tera.Algorithm.LEVENSHTEIN, 0) == 0
    assert R.set_edit_detect_algorithm_enum(2, 1, 0) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_edit_detect_algorithm_enum(10, 1, 0)
    assert R.set_edit_detect_algorithm(2, "LEVENSHTEIN") == 0
    assert R.set_edit_detect_algorithm(2, "LEVENSHTEIN", model=None) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_edit_detect_algorithm(11, "LEVENSHTEIN")


def test_models():
    assert isinstance(R.default_model("LEVENSHTEIN"), str)
    assert R.default_model("no such algorithm") == R.default_model("LEVENSHTEIN")
    before = R.get_var_model()
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_var_model("VAR")
    assert R.get_var_model() == before
    base = R.get_bias_base_model()
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_bias_base_model("BIAS")
    assert R.get_bias_base_model() == base


def test_logic_weight_and_pessimism():
    assert R.set_logic_plus_weight(40) == 40
    assert R.set_logic_plus_weight(150) == 40
    assert R.set_field_pessimism(3, 50) == 0
    assert R.set_field_pessimism(63, 0) == 0
    for base_id, pct in ((3, 101), (64, 10), (-1, 10), (1000, 10)):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            R.set_field_pessimism(base_id, pct)


def test_length_bias_negative_values():
    assert R.set_length_bias(0, 5, -50) == -50
    assert R.get_length_bias(3) == -50
    assert R.set_length_bias(0, 5, -1) == -1
    assert R.get_length_bias(2) == -1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_length_bias(0, 5, 300)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.set_length_bias(0, 5, -101)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        R.get_length_bias(-1)
    assert R.set_length_bias(0, 5, 0) == 0


def test_biggest_group_negative_is_a_value():
    assert R.set_default_biggest_group(-2) == -2
    assert R.set_default_biggest_group(0) == 0


def test_ref_date():
    assert R.set_ref_date("2020-02-29") == 0
    assert R.set_ref_date("") == 0


def test_options_help_and_defaults():
    lines = R.get_recall_options_help_strings("edit")
    assert isinstance(lines, list) and lines and all(isinstance(x, str) for x in lines)
    assert any("min_value" in x for x in lines)
    assert R.get_build_options_help_strings("NO_SUCH_METHOD") is None
    assert "-min_value" in R.get_recall_options_defaults("EDIT")
    assert R.get_build_options_defaults("NO_SUCH_METHOD") == ""
    assert R.get_alias_generator_defaults("no such generator") is None


@pytest.mark.parametrize("expr, text, found", [
    ("[0-9]+", "ab 12 cd 345", "12|345"),
    ("([a-z])[0-9]", "a1 b2 c", "a|b"),
    ("x", "abc", None),
    ("(", "abc", None),
])
def test_detect_regexp(expr, text, found):
    if found is None:
        with pytest.raises(RuntimeError, match="Function returned no string"):
            R.detect_regexp(expr, text)
    else:
        assert R.detect_regexp(expr, text) == found


def test_regex_detector_lists():
    det = R.get_regex_detector(["[0-9]+", "[a-z]+"], [0, 10], [None, None])
    assert type(det) is dast.DastDetector
    with pytest.raises(ValueError, match="Lists of equal length expected: 2 expressions, 1 penalties, 2 transformations"):
        R.get_regex_detector(["a", "b"], [0], [None, None])
    with pytest.raises(ValueError, match="Lists of equal length expected: 2 expressions, 2 penalties, 1 transformations"):
        R.get_regex_detector(["a", "b"], [0, 0], [None])
    with pytest.raises(TypeError, match="Expected str at index 1 of argument 'expressions'"):
        R.get_regex_detector(["a", None], [0, 0], [None, None])
    with pytest.raises(TypeError, match="Expected list\\[int\\] for argument 'penalties'"):
        R.get_regex_detector(["a"], None, [None])
    with pytest.raises(TypeError, match="Expected int at index 0 of argument 'penalties'"):
        R.get_regex_detector(["a"], ["x"], [None])


def test_prune_strategy_takes_both_methods():
    f = dast.DastBaseMethod.create_base_method("EDIT")
    e = dast.DastBaseMethod.create_base_method("EDIT")
    s = R.get_prune_strategy(f, e, 1)
    assert type(s) is dast.DastBaseMethod
    for m in (f, e):
        with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
            m.configure_recall_options("")
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        R.get_prune_strategy(f, dast.DastBaseMethod.create_base_method("EDIT"))
    same = dast.DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(ValueError, match="filter and evaluation must be different method objects"):
        R.get_prune_strategy(same, same)
    assert same.configure_recall_options("-min_value 100") == 0
    s2 = R.get_prune_strategy(dast.DastBaseMethod.create_base_method("EDIT"),
                              dast.DastBaseMethod.create_base_method("AUTO"), filter_transform="")
    b = dast.DastBase(["a"])
    assert b.configure_field("a", s2) == 0
    with pytest.raises(ValueError):
        s2.configure_recall_options("")


def test_extra_arguments():
    with pytest.raises(TypeError, match=re.escape(
            "Too many arguments for DastResource.get_available_modes(): at most 0 expected, 1 given")):
        R.get_available_modes(1)
