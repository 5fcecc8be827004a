"""DastBase and DastBaseMethod from Python: creation, configuration, a real
build from generated person records, saving, loading, the text dump and the
inspection methods."""
import os

import pytest

import dizav
from dizav import dast

FIELDS = ["FIRST", "LAST", "CITY"]


def write_persons(path, n, seed):
    """Deterministic TAB-separated person records: FIRST, LAST, CITY."""
    first = "Anna Bob Carl Dora Emil Frida Gustav Hanna Ida Jonas Karl Lena Max Nina Otto".split()
    syll = "ber ko man sch mid ler wa gner hof fi scher we mey er bau".split()
    city = "Aberdeen Bristol Cambridge Dover Exeter Falmouth Glasgow Hull".split()
    x = seed
    with open(path, "w", encoding="utf-8") as f:
        for _ in range(n):
            x = (x * 1103515245 + 12345) % 2147483648
            last = (syll[x % 15] + syll[(x // 15) % 15]).title()
            fn = "" if (x // 7) % 20 < 1 else first[(x // 225) % 15]
            f.write("\t".join([fn, last, city[(x // 3375) % 8]]) + "\n")


class Lines:
    """A Python reporter target collecting the lines it is given."""

    def __init__(self):
        self.lines = []

    def print_msg(self, text):
        self.lines.append(text)


def person_base(directory):
    b = dast.DastBase(FIELDS, access_dir=str(directory))
    for field, kind, interval in (("FIRST", "EDIT", "CHANGING"), ("LAST", "edit", "CHANGING"),
                                  ("CITY", "Auto", "OPTIMIZED")):
        assert b.assign(field, "ADVANCED|%s|FULL|ORIGINAL" % interval) == 0
        m = dast.DastBaseMethod.create_base_method(kind)
        assert m.configure_recall_options("-min_value 120") == 0
        assert b.configure_field(field, m) == FIELDS.index(field)
        with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
            m.configure_recall_options("-min_value 120")
    return b


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    d = tmp_path_factory.mktemp("pie_base")
    write_persons(str(d / "persons.txt"), 800, 17)
    b = person_base(d)
    assert b.make(str(d / "persons.txt"), "FULL", str(d / "copy.txt")) == 0
    assert b.make_all_access() == 0
    assert b.dump(str(d / "persons.zdd")) > 0 or os.path.getsize(d / "persons.zdd") > 0
    return b, d


def slurp(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# ---------------------------------------------------------------- creation


def test_types_and_flags():
    assert dast.DastBase.__name__ == "DastBase"
    assert dast.DastBase.__module__ == "dast"
    with pytest.raises(TypeError):
        dast.DastBaseMethod()
    with pytest.raises(TypeError):
        dast.DastDetector()
    assert [n for n in dir(dast.DastDetector) if not n.startswith("_")] == []


def test_new_base_defaults():
    b = dast.DastBase(["a", None, "c"])
    assert (b.get_num_fields(), b.get_field_index("c")) == (3, 2)
    assert b.has_implicit_delete() == 1
    assert b.get_to_block_id() == 0
    assert b.get_session_config() is None
    assert b.set_session("") == 0
    assert b.get_session_config() is None
    assert b.set_session("session text") == 0
    assert b.get_session_config() == "session text"
    assert b.get_version_string() is None
    assert b.get_encoding() == "utf-8"
    with pytest.raises(RuntimeError, match="Function returned no string"):
        b.get_field_name(1)


@pytest.mark.parametrize("sort, level", [("partial", 60), ("Full", 100), ("NONE", 0), ("other", 0), (None, 0)])
def test_sort_levels(sort, level):
    assert dast.DastBase(["a"], sort=sort).get_sort() == level


def test_creation_arguments():
    b = dast.DastBase(["x", "y"], None, None, None, "latin1", 3, "FULL", "v1.2", 0, 0)
    assert (b.get_encoding(), b.get_preSort(), b.get_sort(), b.get_version_string()) == ("latin1", 3, 100, "v1.2")
    with pytest.raises(TypeError, match="Expected list\\[str\\] for argument 'names'"):
        dast.DastBase("abc")
    with pytest.raises(TypeError, match="Expected str at index 1 of argument 'names'"):
        dast.DastBase(["a", 5])


def test_init_help_prints_usage(capfd):
    with pytest.raises(TypeError, match="^help requested$"):
        dast.DastBase("?")
    out = capfd.readouterr().out
    assert out.startswith("DastBase\nCreates a new DastBase.\n0. names (list[str])  List of field names\n")
    assert "4. encoding (str, default: utf-8)  Character encoding\n" in out


def test_init_again_replaces_base():
    b = dast.DastBase(["a", "b", "c"])
    b.__init__(["x"])
    assert b.get_num_fields() == 1
    assert b.get_field_name(0) == "x"


def test_delete_and_use_after():
    b = dast.DastBase(["a"])
    assert b.delete() is None
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        b.get_num_fields()
    assert b.delete() is None
    empty = dast.DastBase.__new__(dast.DastBase)
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        empty.get_num_fields()


def test_help_texts():
    b = dast.DastBase(["a"])
    assert b.delete("?") == "DastBase.delete\nDestructor of C++ object of type DastBase"
    assert b.configure_field("?") == (
        "DastBase.configure_field\nConfigures a field method.\nCan add a method to a field, or add a generic "
        "default method.\nThe default method must be a secondary method.\n"
        "0. fieldname (str)  Name of the field to be configured\n"
        "1. method (DastBaseMethod)  The method to be configured on the field (will be detached from Python object)")
    assert b.set_to_block_id("?") == (
        "DastBase.set_to_block_id\nSets the block to which the data is covered (non-inclusive).\n"
        "0. block_id (int)  The new block id")
    assert b.make("?") == (
        "DastBase.make\nMakes a DastBase.\n0. filename (str)  Name of the data file\n"
        "1. sort (str, default: NONE)  Sort mode string\n2. copyfile (str, default: None)  Optional file to copy\n"
        "3. outfiles (str, default: None)  Optional output files\n"
        "4. cache_dir (str, default: None)  Optional cache directory\n"
        "5. report (ZodReporter, default: None)  Reporter object")
    assert b.assign("?").startswith(
        "DastBase.assign\nAssigns the type to a field.\ntype format: <featureset>|<interval>|<indexing>|<storage>\n"
        "  featureset: BASIC or ADVANCED\n  interval:   CHANGING or OPTIMIZED\n  indexing:   FULL, PARTIAL or NONE\n"
        "  storage:    INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL\n0. fieldname (str)  The field name\n")
    assert b.load_instant_extension("?") == (
        "DastBase.load_instant_extension\nLoads the instant extension.\n"
        "0. filename (str)  File to load the instant extension from\n   dels_only= (bool, default: False)")
    assert dast.DastBase.get_num_records.__doc__.startswith("DastBase.get_num_records\n")
    assert len([n for n in dir(dast.DastBase) if not n.startswith("_")]) == 55
    assert sorted(n for n in dir(dast.DastBaseMethod) if not n.startswith("_")) == [
        "configure_recall_options", "create_base_method"]


# ---------------------------------------------------------------- configuration


def test_create_base_method():
    m = dast.DastBaseMethod.create_base_method("edit")
    assert type(m) is dast.DastBaseMethod
    with pytest.raises(RuntimeError, match="^Function returned no object"):
        dast.DastBaseMethod.create_base_method("NO_SUCH_METHOD")


def test_configure_field_refusals_empty_the_method():
    b = dast.DastBase(["a", "b"])
    m = dast.DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_field("zz", m)
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        m.configure_recall_options("-min_value 100")
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        b.configure_field("a", m)
    # Same kind again: the field's method takes the options, the new one goes.
    assert b.configure_field("a", dast.DastBaseMethod.create_base_method("EDIT")) == 0
    second = dast.DastBaseMethod.create_base_method("EDIT")
    assert b.configure_field("a", second) == 0
    with pytest.raises(ValueError):
        second.configure_recall_options("")
    # Another kind is refused and deleted.
    other = dast.DastBaseMethod.create_base_method("AUTO")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_field("a", other)
    with pytest.raises(ValueError):
        other.configure_recall_options("")
    with pytest.raises(TypeError, match="Expected DastBaseMethod for argument 'method' at position 1, got str"):
        b.configure_field("a", "EDIT")


def test_configure_integer_and_double():
    b = dast.DastBase(["n", "d"])
    assert b.configure_integer("n") == 0
    assert b.configure_double("d") == 1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_integer("missing")


def test_configure_detector_takes_or_deletes():
    b = dast.DastBase(["a"])
    det = dast.DastResource.get_regex_detector(["[0-9]+"], [0], [None])
    assert type(det) is dast.DastDetector
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_detector(0, det)
    with pytest.raises(ValueError, match="Invalid DastDetector object"):
        b.configure_detector(0, det)
    m = dast.DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_meth_detector(3, m)
    with pytest.raises(ValueError):
        m.configure_recall_options("")
    with pytest.raises(TypeError, match="Expected DastBaseMethod for argument 'detector' at position 1, got int"):
        b.configure_meth_detector(0, 5)


INDEX_CASES = [
    ([0], [1], 0),
    ([], [1], -1),
    ([0], [7], -1),
    (list(range(65)), [], -1),
]


@pytest.mark.parametrize("primary, secondary, expected", INDEX_CASES)
def test_set_index_fields(primary, secondary, expected):
    b = dast.DastBase(["a", "b"])
    if expected == 0:
        assert b.set_index_fields(primary, secondary) == 0
    else:
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            b.set_index_fields(primary, secondary)


def test_abstracts_latelink_names_flags():
    b = dast.DastBase(["a", "b"], num_abstracts=1)
    assert b.add_abstract(5, 0, ["a"]) == 0
    assert b.add_abstract(0, 0, []) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.add_abstract(0, 0, ["nope"])
    assert b.set_latelink_field("b", 1) == 1
    assert b.get_latelink_field("b") == 1
    assert b.get_field_type(1) & 0x40000
    assert b.set_latelink_field("b", 0) == 1
    assert b.get_latelink_field("b") == 0
    for call in (lambda: b.set_latelink_field("x", 1), lambda: b.get_latelink_field("x")):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call()
    assert b.set_base_name("persons") == 0
    assert b.set_implicit_delete(0) == 0
    assert b.has_implicit_delete() == 0
    assert b.set_implicit_delete(1) == 0
    assert b.has_implicit_delete() == 1


def test_negative_block_id_is_a_value():
    b = dast.DastBase(["a"])
    assert b.set_to_block_id(-5) == 0
    assert b.get_to_block_id() == -5
    assert b.set_to_block_id(12) == 0
    assert b.get_to_block_id() == 12


# ---------------------------------------------------------------- build, save, load


def test_build_save_and_dump(built):
    b, d = built
    assert b.get_num_records() == 801
    assert b.get_num_fields() == 3
    assert b.lv_base_dump(str(d / "orig.txt")) == 0
    assert slurp(d / "orig.txt") == "FIRST\tLAST\tCITY\n" + slurp(d / "copy.txt")


@pytest.mark.parametrize("mode", [0, 1, 2, 3])
def test_load_modes(built, mode):
    b, d = built
    loaded = dast.DastBase([])
    try:
        rc = loaded.load(str(d / "persons.zdd"), mode)
    except RuntimeError:
        if mode == 2:  # locking pages may be denied to this process
            pytest.skip("mapping locked not permitted here")
        raise
    assert rc >= 0
    assert (loaded.get_num_records(), loaded.get_num_fields()) == (801, 3)
    out = d / ("loaded%d.txt" % mode)
    assert loaded.lv_base_dump(str(out)) == 0
    assert slurp(out) == slurp(d / "orig.txt")
    loaded.delete()


def test_load_refusals(built, tmp_path):
    _, d = built
    loaded = dast.DastBase([])
    for mode in (-1, 4, 7):
        with pytest.raises(ValueError, match="Memory mapping mode must be 0 to 3, got %d" % mode):
            loaded.load(str(d / "persons.zdd"), mode)
    bad = tmp_path / "bad.zdd"
    bad.write_bytes(b"not a base at all" * 10)
    with pytest.raises(RuntimeError, match="Function returned error code -"):
        loaded.load(str(bad))
    with pytest.raises(RuntimeError, match="Function returned error code -"):
        loaded.load(str(tmp_path / "missing.zdd"))


def test_inspection(built):
    b, _ = built
    assert [b.get_field_name(i) for i in range(3)] == FIELDS
    assert b.get_field_index("LAST") == 1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.get_field_index("NOPE")
    assert b.get_field_type(-1) == 32
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.get_field_type(3)
    assert b.get_field_num_unique(2) in (8, 9)  # the eight cities, perhaps the empty value
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.get_field_num_unique(3)
    sizes = [b.field_index_size(i) for i in range(3)]
    assert all(s > 4 for s in sizes)
    assert b.compare_collation(1, "Anna", "Bob") < 0
    assert b.compare_collation(1, "Bob", "Bob") == 0
    for idx in (-1, 3):
        with pytest.raises(ValueError, match="Field index %d is outside the base's 3 fields" % idx):
            b.compare_collation(idx, "a", "b")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.get_detector_index("none")
    with pytest.raises(RuntimeError, match="Function returned no string"):
        b.get_detector_bin_name(0)


def test_field_index_size_without_method(capfd):
    b = dast.DastBase(["a"])
    assert b.field_index_size(0) == 0
    err = capfd.readouterr()
    assert "method = obj->get_method(idx)" in err.out + err.err
    assert "error code -1" in err.out + err.err


def test_reporter_argument(built, tmp_path, capfd):
    b, d = built
    quiet = person_base(tmp_path)
    capfd.readouterr()
    assert quiet.make(str(d / "persons.txt")) == 0
    got = capfd.readouterr()
    assert got.out == "" and got.err == ""
    lines = Lines()
    rep = dizav.ZodReporter.factory(lines)
    loud = person_base(tmp_path)
    assert loud.make(str(d / "persons.txt"), report=rep) == 0
    assert len(lines.lines) > 1
    lines.lines.clear()
    assert loud.print(rep) == 0
    assert lines.lines
    with pytest.raises(TypeError, match="None not allowed for required argument 'report'"):
        loud.print()
    with pytest.raises(TypeError, match="Expected ZodReporter for argument 'report' at position 0, got NoneType"):
        loud.print(None)
    with pytest.raises(TypeError, match="Expected ZodReporter for keyword argument 'report', got int"):
        loud.make(str(d / "persons.txt"), report=5)


def test_assign_reporter_third():
    b = dast.DastBase(["a"])
    assert b.assign("a", "ADVANCED|CHANGING|PARTIAL|ORIGINAL", None, 5) == 0


def test_access_and_detector_files(built, tmp_path):
    b, _ = built
    assert b.make_access(1) >= 0
    assert b.dump_access(1, str(tmp_path / "last.bin")) >= 0
    assert (tmp_path / "last.bin").stat().st_size > 0
    assert b.load_field_access("LAST", str(tmp_path / "last.bin")) >= 0
    with pytest.raises(ValueError, match="Memory mapping mode"):
        b.load_field_access("LAST", str(tmp_path / "last.bin"), 9)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.make_access(3)
    # Detectors need a file name.
    with pytest.raises(TypeError, match="None not allowed for required argument 'filename'"):
        b.dump_detector(0)
    with pytest.raises(TypeError, match="None not allowed for required argument 'filename'"):
        b.load_detector(0, None, 0)
    with pytest.raises(RuntimeError, match="Function returned error code -"):
        b.dump_detector(0, str(tmp_path / "det.bin"))
    with pytest.raises(ValueError, match="Memory mapping mode"):
        b.load_detector_access("x", "y", 5)


def test_compile_delset(built, tmp_path):
    b, _ = built
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.compile_delset(str(tmp_path / "d.bin"), [], [])
    with pytest.raises(RuntimeError, match="Function returned error code -2"):
        b.compile_delset(str(tmp_path / "d.bin"), ["NOPE"], [])
    with pytest.raises(RuntimeError, match="Function returned error code -3"):
        b.compile_delset(str(tmp_path / "d.bin"), ["LAST"], ["NOPE"])


def test_instant_diff_list_length(built):
    b, _ = built
    with pytest.raises(ValueError, match="Expected 3 field strings for argument 'field_strs', got 2"):
        b.apply_instant_diff_snapshotted(["a", "b"])
    with pytest.raises(ValueError, match="got 4"):
        b.apply_instant_diff_snapshotted(["a", "b", "c", "d"], 3)


def test_lv_base_dump_refusals(tmp_path):
    tabbed = dast.DastBase(["NAME", "CI\tTY"])
    with pytest.raises(ValueError, match="the name of field 1 holds a TAB or a line end; nothing was written"):
        tabbed.lv_base_dump(str(tmp_path / "tab.txt"))
    assert not (tmp_path / "tab.txt").exists()
    plain = dast.DastBase(["NAME", "CITY"])
    assert plain.lv_base_dump(str(tmp_path / "plain.txt")) == 0
    assert slurp(tmp_path / "plain.txt") == "NAME\tCITY\n"
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        plain.lv_base_dump("/dev/full")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        plain.lv_base_dump(str(tmp_path / "no" / "dir" / "x.txt"))


def test_lv_base_dump_two_records(tmp_path):
    data = tmp_path / "two.txt"
    data.write_text("Anna\tHull\nBob\tDover\n", encoding="utf-8")
    b = dast.DastBase(["NAME", "CITY"], access_dir=str(tmp_path))
    for field in ("NAME", "CITY"):
        assert b.assign(field, "ADVANCED|CHANGING|FULL|ORIGINAL") == 0
        assert b.configure_field(field, dast.DastBaseMethod.create_base_method("EDIT")) >= 0
    assert b.make(str(data)) == 0
    assert b.lv_base_dump(str(tmp_path / "out.txt")) == 0
    assert slurp(tmp_path / "out.txt") == "NAME\tCITY\nAnna\tHull\nBob\tDover\n"


def test_field_type_feeds_assign():
    b = dast.DastBase(["a"])
    t = dizav.field_type(dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.OPTIMIZED, dast.IndexMode.FULL,
                         dast.StorageMode.ORIGINAL)
    assert t == "ADVANCED|OPTIMIZED|FULL|ORIGINAL"
    assert b.assign("a", t) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.assign("zz", t)


# ---------------------------------------------------------------- reporters and threads


def test_python_reporter_gets_eight_worker_build_on_calling_thread(tmp_path):
    import threading
    import time

    write_persons(str(tmp_path / "many.txt"), 20000, 5)
    seen = []

    class Sink:
        def print_msg(self, text):
            seen.append((threading.get_ident(), text))

    rep = dizav.ZodReporter.factory(Sink())
    seen.clear()
    old = dast.DastParallelResource.get_build_worker_threads()
    dast.DastParallelResource.set_build_worker_threads(8)
    try:
        b = person_base(tmp_path)
        assert b.make(str(tmp_path / "many.txt"), "FULL", report=rep) == 0
    finally:
        dast.DastParallelResource.set_build_worker_threads(old)
    count = len(seen)
    assert count > 1
    assert {ident for ident, _ in seen} == {threading.get_ident()}
    time.sleep(0.2)
    assert len(seen) == count  # nothing arrives after make returned
    assert b.get_num_records() == 20001


# ---------------------------------------------------------------- shortcut configurers (need a TeraMap)


@pytest.fixture
def identity_map():
    pie_probe = pytest.importorskip("pie_probe")
    try:
        return pie_probe.identity_map()
    except RuntimeError as e:  # the TeraMap type is not registered yet
        pytest.skip(str(e))


def test_shortcuts_configure_fields(identity_map, tmp_path):
    b = dast.DastBase(["first", "last", "city", "n", "d"], access_dir=str(tmp_path))
    assert b.configure_term("first", identity_map) == 0
    assert b.configure_ident("city", identity_map) == 2
    assert b.configure_ident("city", identity_map, 3) == 2  # same kind: options taken over
    assert b.configure_phrase("last", identity_map, " ,-") == 1
    assert b.configure_phrase("last", identity_map, " ", alias_file=None) == 1
    assert b.configure_integer("n") == 3
    assert b.configure_double("d") == 4
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_term("city", identity_map)  # another kind is refused
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_term("nope", identity_map)
    assert b.configure_term("?").endswith("1. map (TeraMap)  Character mapping to use")


def test_phrase_refuses_braces_and_backslashes(identity_map):
    b = dast.DastBase(["last"])
    for separators, alias, arg in (("{", None, "separators"), (" }", None, "separators"), ("\\", None, "separators"),
                                   (" ", "a}b", "alias_file"), (" ", "dir\\file", "alias_file"),
                                   (" ", "x} -skip {1", "alias_file")):
        with pytest.raises(ValueError, match="Braces and backslashes are not allowed in argument '%s'" % arg):
            b.configure_phrase("last", identity_map, separators, alias)
    assert b.field_index_size(0) == 0  # still no method


def test_phrase_option_text_too_long(identity_map, capfd):
    b = dast.DastBase(["last"])
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_phrase("last", identity_map, ",", "x" * 260)
    assert b.field_index_size(0) == 0
    capfd.readouterr()


def test_map_stays_with_caller(identity_map):
    b = dast.DastBase(["a", "b"])
    assert b.configure_term("a", identity_map) == 0
    assert b.configure_term("b", identity_map) == 1
    del b
    c = dast.DastBase(["a"])
    assert c.configure_ident("a", identity_map) == 0


def test_geo_detector_type(identity_map, tmp_path):
    places = tmp_path / "places.txt"
    places.write_text("Hull\t53.74\t-0.33\n", encoding="utf-8")
    det = dast.DastResource.get_geo_detector(identity_map, str(places))
    assert type(det) is dast.DastDetector
    b = dast.DastBase(["a"])
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        b.configure_detector(0, det)
    with pytest.raises(ValueError, match="Invalid DastDetector object"):
        b.configure_detector(0, det)

