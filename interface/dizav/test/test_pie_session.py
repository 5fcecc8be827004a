"""Session search commands from Python over a real base of generated
persons: search (its argument checks), count, cross count, multi-select,
suggest, assess, view, result, the cached result, undo and redo."""
import gc

import pytest

import dizav  # noqa: F401  (sets up the submodules)
from dizav import dast
import pie_persons

M = dast.CallMode
APPROX7 = [M.APPROX] * 7


@pytest.fixture(scope="module")
def persons():
    return pie_persons.Persons(800, seed=21)


@pytest.fixture(scope="module")
def base(persons, tmp_path_factory):
    return persons.build(tmp_path_factory.mktemp("pie_session"))


@pytest.fixture(scope="module")
def manager(base, persons):
    mgr = dast.DastSessionManager()
    assert mgr.configure_template(base, "persons", persons.config()) == 1
    return mgr


@pytest.fixture
def session(manager):
    sid = manager.create_session("persons", 0)
    yield manager.get_session(sid)
    manager.destroy_session(sid)


def best(result):
    s = result.get_sugg(0)
    return s.get_record_id(), s.get_quality()


def rows(result):
    return [result.get_sugg(i).get_record_id() for i in range(result.get_num_suggs())]


def record_query(values, mode=M.EXACT):
    mq = dast.DareMultiQuery(len(values))
    for i, v in enumerate(values):
        mq.set_query(i, v)
        mq.set_mode(i, mode)
    return mq


# ---------------------------------------------------------------- search


def test_search_finds_typed_persons(session, persons):
    queries = persons.queries(60, seed=2)
    found = 0
    for rid, values in queries:
        r = session.search(values, APPROX7)
        if r.get_num_suggs() and best(r)[0] == rid:
            found += 1
            sugg = r.get_sugg(0)
            assert [sugg.get_field_rep(f) for f in range(7)] == persons.record(rid)
            assert 150 <= sugg.get_quality() <= 255
    assert found >= 54


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def test_search_agrees_with_plain_reference(session, persons):
    """The best suggestion is the record nearest to the query by summed edit
    distance over the fields (a brute-force scan), ties aside."""
    agree = 0
    queries = persons.queries(25, seed=31)
    for rid, values in queries:
        dist = [sum(edit_distance(q.lower(), v.lower()) for q, v in zip(values, rec))
                for rec in persons.records]
        nearest = min(dist)
        ref = [i + 1 for i, d in enumerate(dist) if d == nearest]
        got = best(session.search(values, APPROX7))[0]
        agree += got in ref
    assert agree >= 23


def test_search_exact_record_scores_255(session, persons):
    rid = persons.unique_ids()[7]
    r = session.search(persons.record(rid), [M.EXACT] * 7)
    assert best(r) == (rid, 255)


@pytest.mark.parametrize("strings, modes", [
    (["a"] * 6, APPROX7),                       # one string short
    (["a"] * 8, [M.APPROX] * 8),                 # one field too many
    (["a"] * 7, [M.APPROX] * 6),                 # one mode short
    (["a"] * 7, tuple(APPROX7)),                 # modes not a list
    (["a"] * 7, None),
])
def test_search_refuses_counts(session, persons, strings, modes):
    rid, values = persons.queries(1, seed=5)[0]
    first = session.search(values, APPROX7)
    with pytest.raises(RuntimeError) as info:
        session.search(strings, modes)
    assert str(info.value) == "Function returned no object"
    assert info.value.__cause__ is None
    # Nothing was searched: the cached result is the first search's.
    assert rows(session.view(0, 5)) == rows(first)


@pytest.mark.parametrize("pos, item, got", [
    (0, 4, "int"), (3, "APPROX", "str"), (6, None, "NoneType"), (2, dast.AliasDisplay.ALL, "dast.AliasDisplay"),
])
def test_search_refuses_plain_modes(session, persons, pos, item, got):
    rid, values = persons.queries(1, seed=6)[0]
    first = session.search(values, APPROX7)
    modes = list(APPROX7)
    modes[pos] = item
    with pytest.raises(RuntimeError) as info:
        session.search(values, modes)
    assert str(info.value) == "Function returned no object"
    cause = info.value.__cause__
    assert type(cause) is TypeError
    assert str(cause) == "Expected CallMode for argument 'modes' at position %d, got %s" % (pos, got)
    assert rows(session.view(0, 5)) == rows(first)


def test_search_empty_mode_ignores_string(session, persons):
    rid, values = persons.queries(1, seed=7)[0]
    modes = list(APPROX7)
    modes[2] = M.EMPTY
    junk = list(values)
    junk[2] = "Zzzzqqq Xxx"
    with_junk = session.search(junk, modes)
    without = session.search(values[:2] + [None] + values[3:], modes)
    assert best(with_junk) == best(without)
    assert best(with_junk)[0] == rid


def test_search_takes_noop_member(session, persons):
    # NOOP's value is -1: a member, not a failure.
    rid, values = persons.queries(1, seed=9)[0]
    modes = list(APPROX7)
    modes[6] = M.NOOP
    r = session.search(values, modes)
    assert r.get_field_status(6).get_mode() == " "


def test_search_none_string_gives_no_query(session, persons):
    rid, values = persons.queries(1, seed=8)[0]
    r = session.search(values[:6] + [None], APPROX7)
    assert best(r)[0] == rid


def test_search_argument_types(session):
    with pytest.raises(TypeError, match=r"Expected list\[str\] for argument 'strings'"):
        session.search("abc", APPROX7)
    with pytest.raises(TypeError, match="Expected str at index 1 of argument 'strings'"):
        session.search(["a", 5] + ["a"] * 5, APPROX7)


def test_result_outlives_search_and_session(base, persons):
    mgr = dast.DastSessionManager()
    mgr.configure_template(base, "p", persons.config())
    s = mgr.get_session(mgr.create_session("p", 0))
    (rid1, v1), (rid2, v2) = persons.queries(2, seed=9)
    r1 = s.search(v1, APPROX7)
    r2 = s.search(v2, APPROX7)
    assert best(r1)[0] == rid1 and best(r2)[0] == rid2
    mgr.delete()
    gc.collect()
    assert best(r1)[0] == rid1
    assert r2.get_sugg(0).get_field_rep(1) == persons.record(rid2)[1]


def test_search_delay_transform(session, persons):
    rid, values = persons.queries(1, seed=10)[0]
    assert best(session.search(values, APPROX7, delay_transform=True))[0] == rid


# ---------------------------------------------------------------- view and cached result


def test_view_whole_then_gone(session, persons):
    rid, values = persons.queries(1, seed=12)[0]
    session.search(values, APPROX7)
    part = session.view(0, 5)
    assert 1 <= part.get_num_suggs() <= 5
    whole = session.view()
    assert rows(whole) == rows(part)
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        session.view()
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        session.get_cached_result()


def test_view_window(manager, persons):
    s = manager.get_session(manager.create_session("persons", 0))
    s.search(["Anna"] + [None] * 6, [M.APPROX] + [M.EMPTY] * 6)
    all_rows = rows(s.view(0, 1000))
    assert len(all_rows) > 5
    assert rows(s.view(0, 5)) == all_rows[:5]
    assert rows(s.view(2, 4)) == all_rows[2:4]


def test_get_cached_result_owns_it(session, persons):
    rid, values = persons.queries(1, seed=13)[0]
    session.search(values, APPROX7)
    cached = session.get_cached_result()
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        session.get_cached_result()
    session.search(values, APPROX7)
    assert best(cached)[0] == rid
    cached.delete()
    with pytest.raises(ValueError, match="^Invalid DastResult object$"):
        cached.get_num_suggs()


def test_result_holds_statuses_only(session, persons):
    rid, values = persons.queries(1, seed=14)[0]
    session.search(values, APPROX7)
    r = session.result()
    assert r.get_num_suggs() == 0
    assert r.get_num_fields() == 7


# ---------------------------------------------------------------- undo and redo


def test_undo_without_history(manager):
    s = manager.get_session(manager.create_session("persons", 0))
    r = s.undo(0)
    assert r.get_num_suggs() == 0
    assert s.redo(1).get_num_fields() == 7


def test_undo_redo_walk(session, persons):
    (rid1, v1), (rid2, v2) = persons.queries(2, seed=15)
    session.search(v1, APPROX7)
    session.search(v2, APPROX7)
    back = session.undo(1)
    assert best(back)[0] == rid1
    forward = session.redo(1)
    assert best(forward)[0] == rid2


# ---------------------------------------------------------------- count and cross count


def test_count_defaults_as_documented(session, persons):
    plain = session.count("city", "", M.EMPTY)
    explicit = session.count("city", "", M.EMPTY, relation="SUM", rel_field=None, min_value=-1, max_alt=-1,
                             max_dist=-1, enforce_groups=-1, remove_empty=1)
    # Every city of the data counted once (a plain reference).
    cities = {r[5] for r in persons.records}
    assert plain.get_num_alts() == explicit.get_num_alts() == len(cities)
    assert plain.get_num_suggs() == 0


def test_count_in_context(session, persons):
    rid = persons.unique_ids()[3]
    assert session.multi_select(record_query(persons.record(rid))) == 0
    r = session.count("city", "", M.EMPTY)
    assert r.get_num_alts() == 1


@pytest.mark.parametrize("field", ["nofield", "CITY"])
def test_count_unknown_field(session, field):
    with pytest.raises(RuntimeError, match="^Function returned no object$") as info:
        session.count(field, "", M.EMPTY)
    assert "Unrecognized session field: %s" % field in getattr(info.value, "__notes__", [])


def test_cross_count(session):
    mq = dast.DareMultiQuery(7)
    mq.set_mode(5, M.EMPTY)
    mq.set_query(0, "Anna")
    mq.set_mode(0, M.APPROX)
    r = session.cross_count(mq, [1] * 7, [0] * 7)
    assert r.get_num_fields() == 7
    r2 = session.cross_count(mq, [1] * 7, [0] * 7, 5, 1)
    assert r2.get_num_fields() == 7


@pytest.mark.parametrize("freq, rev, name, length", [
    ([1] * 6, [0] * 7, "freq_sort", 6),
    ([1] * 7, [0] * 3, "reverse", 3),
    ([], [], "freq_sort", 0),
])
def test_cross_count_short_lists(session, freq, rev, name, length):
    mq = dast.DareMultiQuery(7)
    with pytest.raises(ValueError) as info:
        session.cross_count(mq, freq, rev)
    assert str(info.value) == "List '%s' has %d items, the session has 7 fields" % (name, length)


def test_cross_count_longer_lists_accepted(session):
    mq = dast.DareMultiQuery(7)
    mq.set_query(5, "Dover")
    mq.set_mode(5, M.APPROX)
    assert session.cross_count(mq, [0] * 9, [1] * 9).get_num_fields() == 7


# ---------------------------------------------------------------- multi-select, suggest, assess


def test_multi_select_then_suggest(session, persons):
    rid = persons.unique_ids()[11]
    assert session.multi_select(record_query(persons.record(rid))) == 0
    r = session.suggest()
    assert best(r) == (rid, 255)
    assert best(session.suggest(delay_transform=True, logic="(first&last)"))[0] == rid


def test_multi_select_wrong_field_count(session, capfd):
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="^Function returned error code -1$") as info:
        session.multi_select(dast.DareMultiQuery(3))
    assert info.value.__notes__ == ["Wrong number of fields specified to select record."]
    out = capfd.readouterr()
    assert "Wrong number of fields specified to select record." in out.out + out.err


def test_assess_without_rules(session, persons):
    rid = persons.unique_ids()[2]
    r = session.assess(record_query(persons.record(rid)))
    assert r.get_num_fields() == 7


def test_multi_query_argument_checks(session):
    with pytest.raises(TypeError, match="Expected DareMultiQuery for argument 'mquery' at position 0, got list"):
        session.multi_select([])
    mq = dast.DareMultiQuery(7)
    mq.delete()
    with pytest.raises(ValueError, match="^Invalid DareMultiQuery object$"):
        session.assess(mq)


# ---------------------------------------------------------------- construction and help


def test_session_construction(base):
    s = dast.DastSession(base, True)
    assert s.result().get_num_fields() == 0  # not configured: no session fields
    with pytest.raises(TypeError, match="^Expected DastBase for argument 'base' at position 0, got int$"):
        dast.DastSession(5)
    s.delete()
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        s.result()


def test_session_help_texts():
    assert dast.DastSession.search.__doc__ == (
        "DastSession.search\nUpdate all fields from a multi-query and build combined result suggestions.\n"
        "0. strings (list[str])  query strings\n1. modes (Python object)  query modes\n"
        "   delay_transform= (bool, default: False)")
    assert dast.DastSession.view.__doc__ == (
        "DastSession.view\nGets a view on the currently cached result.\n"
        "if both from and to are -1, returns the full result,\nwhich is then not cached any more.\n"
        "The returned result must be deleted by the user.\n"
        "0. fromval (int, default: -1)  Index of the first included suggestion\n"
        "1. toval (int, default: -1)  Index of the first not included suggestion")
    assert dast.DastSession.cross_count.__doc__ == (
        "DastSession.cross_count\nPerform cross-field counting (faceted search) across multiple fields.\n"
        "Returns counts of combinations for multi-dimensional analysis.\n"
        "0. mquery (DareMultiQuery)  multi-field query\n"
        "1. freq_sort (list[int])  frequency sort flags per field\n"
        "2. reverse (list[int])  reverse sort flags per field\n"
        "3. max_alt (int, default: -1)  maximum alternatives per field\n"
        "4. no_blank (int, default: 0)  exclude blank values")
    assert dast.DastSession.get_cached_result.__doc__ == (
        "DastSession.get_cached_result\n"
        "Returns last computed result. The returned object should not be destroyed by the user.")
    assert dast.DastSession.count.__doc__.startswith(
        "DastSession.count\nCount entries in context on a field.\n"
        "Supports relation (SUM/MIN/MAX/DEDUP), grouping, and optional limits.\n")
    assert "   relation= (str, default: SUM)  SUM | MIN | MAX | DEDUP\n" in dast.DastSession.count.__doc__


def test_init_help_prints_usage(capfd):
    with pytest.raises(TypeError, match="^help requested$"):
        dast.DastSession("?")
    out = capfd.readouterr().out
    assert out.startswith(
        "DastSession\nCreate a search session for managing stateful queries across multiple indexed fields.\n"
        "Sessions maintain query context, field selections, and history for interactive search applications.\n"
        "0. base (DastBase)  base recall structure with indexed data\n")


def test_deleted_base_refused():
    b = dast.DastBase(["A"])
    b.delete()
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        dast.DastSession(b)
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        dast.DastSessionManager().configure_template(b, "t", "FIELDS\t{\n}\n")
