"""Results of real searches read through DastResult, DastSuggestion and
DastStatus: generated persons searched with typos through a session of a
session manager; the answers are checked against the generated records."""
import pytest

from dizav import dast
from pie_persons import FIELDS, Persons

A = dast.CallMode.APPROX
E = dast.CallMode.EMPTY


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    persons = Persons(600, seed=5)
    base = persons.build(tmp_path_factory.mktemp("pie_result_search"))
    manager = dast.DastSessionManager()
    assert manager.configure_template(base, "persons", persons.config()) == 1
    session = manager.get_session(manager.create_session("persons", 0))
    yield persons, base, manager, session
    manager.delete()
    base.delete()


def suggestions(res):
    return [res.get_sugg(i) for i in range(res.get_num_suggs())]


def check_consistent(res, persons):
    """What every search result must satisfy, read through the views."""
    assert res.get_num_fields() == len(FIELDS)
    suggs = suggestions(res)
    assert res.get_sugg(len(suggs)) is None
    qualities = [s.get_quality() for s in suggs]
    assert all(0 <= q <= 255 for q in qualities)
    assert qualities == sorted(qualities, reverse=True)
    for s in suggs:
        record = persons.record(s.get_record_id())
        assert [s.get_field_rep(f) for f in range(len(FIELDS))] == record
        assert s.get_field_rep(len(FIELDS)) == ""
    for f, name in enumerate(FIELDS):
        st = res.get_field_status(f)
        assert st.get_field_name() == name.lower()
        assert 0 <= st.best_cand() <= 255
        assert st.num_records() >= 0
    return suggs


def test_typo_queries_find_their_records(world):
    persons, _, _, session = world
    for rid, values in persons.queries(20, seed=9):
        res = session.search(values, [A] * len(FIELDS))
        suggs = check_consistent(res, persons)
        assert suggs and suggs[0].get_record_id() == rid
        assert res.get_reason() == "ALL_OK"
        for f, value in enumerate(values):
            st = res.get_field_status(f)
            assert (st.get_string(), st.get_mode()) == (value, "?")
        res.delete()


def test_one_field_query_against_the_records(world):
    persons, _, _, session = world
    query = ["", "", "", "", "", "Glasgow", ""]
    res = session.search(query, [E] * 5 + [A, E])
    suggs = check_consistent(res, persons)
    city = FIELDS.index("CITY")
    exact = {i + 1 for i, r in enumerate(persons.records) if r[city] == "Glasgow"}
    best = {s.get_record_id() for s in suggs if s.get_quality() == 255}
    assert best == exact
    modes = [res.get_field_status(f).get_mode() for f in range(len(FIELDS))]
    assert modes == ["-"] * 5 + ["?", "-"]
    assert res.get_field_status(0).get_string() is None


def test_two_field_query_ranks_full_matches_first(world):
    persons, _, _, session = world
    res = session.search(["Anna", "", "", "", "", "Glasgw", ""], [A, E, E, E, E, A, E])
    suggs = check_consistent(res, persons)
    both = {i + 1 for i, r in enumerate(persons.records) if r[0] == "Anna" and r[5] == "Glasgow"}
    assert both
    top = [s.get_record_id() for s in suggs[:len(both)]]
    assert set(top) == both


def test_views_outlive_result_session_and_manager(tmp_path):
    persons = Persons(200, seed=7)
    base = persons.build(tmp_path)
    manager = dast.DastSessionManager()
    assert manager.configure_template(base, "persons", persons.config()) == 1
    session = manager.get_session(manager.create_session("persons", 0))
    rid, values = persons.queries(1, seed=4)[0]
    res = session.search(values, [A] * len(FIELDS))
    first = res.get_sugg(0)
    status = res.get_field_status(1)
    del res
    manager.delete()
    base.delete()
    assert first.get_record_id() == rid
    assert [first.get_field_rep(f) for f in range(len(FIELDS))] == persons.record(rid)
    assert status.get_string() == values[1]


def test_views_end_with_the_search_result(world):
    persons, _, _, session = world
    rid, values = persons.queries(1, seed=11)[0]
    res = session.search(values, [A] * len(FIELDS))
    first, status = res.get_sugg(0), res.get_field_status(0)
    assert first.get_record_id() == rid
    res.delete()
    with pytest.raises(ValueError, match="^Invalid DastSuggestion object$"):
        first.get_record_id()
    with pytest.raises(ValueError, match="^Invalid DastStatus object$"):
        status.get_string()


def test_edits_through_views_of_a_search_result(world):
    persons, _, _, session = world
    rid, values = persons.queries(1, seed=12)[0]
    res = session.search(values, [A] * len(FIELDS))
    a, b = res.get_sugg(0), res.get_sugg(0)
    assert a.set_rep(0, "Changed") == 0
    assert b.get_field_rep(0) == "Changed"
    assert b.get_field_rep(1) == persons.record(rid)[1]
    assert a.set_quality(3) == 3
    assert res.get_sugg(0).get_quality() == 3
