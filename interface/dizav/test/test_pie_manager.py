"""Multi-queries and the session manager from Python: templates over a real
base of generated persons, live sessions handed out by id, and what keeps
bases and sessions alive (holds on bases, views that refuse use once their
session or manager is gone)."""
import gc

import pytest

import dizav  # noqa: F401  (sets up the submodules)
from dizav import dast
import pie_persons

M = dast.CallMode
APPROX7 = [M.APPROX] * 7
NUM_RECORDS = 601  # 600 persons; record ids start at 1


@pytest.fixture(scope="module")
def persons():
    return pie_persons.Persons(600, seed=5)


@pytest.fixture(scope="module")
def saved(persons, tmp_path_factory):
    """Directory holding persons.zdd (built once)."""
    d = tmp_path_factory.mktemp("pie_manager")
    persons.build(d).delete()
    return d


def load_base(saved):
    b = dast.DastBase([], access_dir=str(saved))
    assert b.load(str(saved / "persons.zdd")) >= 0
    return b


def manager_with(base, persons, name="persons"):
    mgr = dast.DastSessionManager()
    assert mgr.configure_template(base, name, persons.config()) == 1
    return mgr


def best_id(result):
    return result.get_sugg(0).get_record_id() if result.get_num_suggs() > 0 else None


def held_count(base):
    """Holders named by the refusal of `assign` (of no field: harmless when
    not refused)."""
    try:
        base.assign("NO_SUCH_FIELD", "ADVANCED|CHANGING|FULL|ORIGINAL")
    except RuntimeError as e:
        text = str(e)
        if "is held by" in text:
            return int(text.split("is held by ")[1].split()[0])
        return 0
    return 0


# ---------------------------------------------------------------- DareMultiQuery


@pytest.mark.parametrize("field, mode, query", [
    (0, 0, None), (1, 0, None), (2, 0, None), (3, -1, None), (-1, -1, None),
])
def test_new_multi_query(field, mode, query):
    mq = dast.DareMultiQuery(3)
    assert mq.get_num_fields() == 3
    assert mq.get_mode(field) == mode
    assert mq.get_query(field) is query


@pytest.mark.parametrize("field, mode, answer", [
    (1, M.APPROX, 4), (0, M.EXACT, 2), (2, 5, 5), (3, M.APPROX, -1), (-1, M.EXACT, -1),
])
def test_set_mode(field, mode, answer):
    mq = dast.DareMultiQuery(3)
    assert mq.set_mode(field, mode) == answer
    got = mq.get_mode(field)
    assert got == answer and type(got) is int


@pytest.mark.parametrize("field, answer", [(0, 0), (2, 0), (3, -1), (-1, -1)])
def test_set_query(field, answer):
    mq = dast.DareMultiQuery(3)
    text = "".join(["Dov", "er"])
    assert mq.set_query(field, text) == answer
    del text
    gc.collect()
    assert mq.get_query(field) == ("Dover" if answer == 0 else None)


def test_multi_query_refusals():
    with pytest.raises(ValueError, match="^Number of fields must not be negative, got -1$"):
        dast.DareMultiQuery(-1)
    assert dast.DareMultiQuery(0).get_num_fields() == 0
    mq = dast.DareMultiQuery(2)
    mq.delete()
    with pytest.raises(ValueError, match="^Invalid DareMultiQuery object$"):
        mq.get_num_fields()


def test_multi_query_help_texts():
    assert dast.DareMultiQuery.get_query.__doc__ == (
        "DareMultiQuery.get_query\nGet query string for a field index.\n0. field_num (int)  field index")
    assert dast.DareMultiQuery(1).set_mode("?") == (
        "DareMultiQuery.set_mode\nSet call mode for a field index.\n0. field_num (int)  field index\n"
        "1. mode (CallMode)  call mode enum value")
    assert dast.DastSessionManager.create_session.__doc__ == (
        "DastSessionManager.create_session\nCreate a managed session from template. Returns session id\n"
        "or a negative number in case of an error.\n0. type_name (str)  template name\n"
        "1. mark_auto (int)  whether to mark session as auto")
    assert dast.DastSessionManager.configure_template.__doc__ == (
        "DastSessionManager.configure_template\n"
        "Create or update a template from a base and optional config string.\n"
        "0. base (DastBase)  base recall object\n1. name (str)  template name\n"
        "2. config (str, default: None)  optional session config string\n"
        "3. rep (ZodReporter, default: None)  optional reporter\n   force= (bool, default: False)")


# ---------------------------------------------------------------- templates


def test_new_manager():
    mgr = dast.DastSessionManager()
    assert mgr.get_template_names() == []
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        mgr.get_session(12345)
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        mgr.get_base("persons")
    assert mgr.destroy_session(12345) == -1
    assert mgr.clean_all_templates() == 0


def test_create_session_warnings(capfd, saved, persons):
    mgr = dast.DastSessionManager()
    capfd.readouterr()
    assert mgr.create_session("persons", 0) == -1
    out = capfd.readouterr()
    assert "Cannot instantiate session template 'persons': no sessions configured" in out.out + out.err
    b = load_base(saved)
    mgr.configure_template(b, "persons", persons.config())
    assert mgr.create_session("other", 0) == -2
    out = capfd.readouterr()
    assert "Cannot instantiate session template 'other': template could not be found" in out.out + out.err


@pytest.mark.parametrize("name", ["persons", "new", "default", "", "NEW"])
def test_create_session_names(saved, persons, name):
    mgr = manager_with(load_base(saved), persons)
    sid = mgr.create_session(name, 1 if name == "default" else 0)
    if name == "NEW":  # no template of that name
        assert sid == -2
        return
    assert sid > 0
    assert mgr.get_session(sid).search(*persons_query(persons)).get_num_suggs() >= 1


def persons_query(persons):
    _, values = persons.queries(1, seed=3)[0]
    return values, APPROX7


def test_template_names_sorted_and_force(saved, persons):
    b = load_base(saved)
    mgr = dast.DastSessionManager()
    for i, name in enumerate(["m", "c", "x", "a"]):
        assert mgr.configure_template(b, name, persons.config()) == i + 1
    assert mgr.get_template_names() == ["a", "c", "m", "x"]
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        mgr.configure_template(b, "c", persons.config())
    assert mgr.configure_template(b, "c", persons.config(), force=True) == 4
    # The first template stays the default one.
    sid = mgr.create_session("default", 0)
    assert mgr.get_session(sid).search(*persons_query(persons)).get_num_suggs() >= 1
    assert mgr.clean_all_templates() == 0
    assert mgr.get_template_names() == []
    assert mgr.create_session("default", 0) == -1


@pytest.mark.parametrize("config", [None, ""])
def test_configure_template_without_text(saved, config):
    b = load_base(saved)
    mgr = dast.DastSessionManager()
    with pytest.raises(RuntimeError, match="^No session configuration given$"):
        mgr.configure_template(b, "persons", config)
    # The hold taken for the template went back.
    assert held_count(b) == 0
    assert mgr.get_template_names() == []


def test_configure_template_bad_text(saved):
    b = load_base(saved)
    mgr = dast.DastSessionManager()
    with pytest.raises(RuntimeError):
        mgr.configure_template(b, "persons", "FIELDS\t{\n\tx\t{\n\t\tBUILD_FIELD\tNOFIELD\n\t}\n}\n")
    assert held_count(b) == 0


def test_get_base_is_view_of_manager(saved, persons):
    b = load_base(saved)
    mgr = manager_with(b, persons)
    view = mgr.get_base("persons")
    assert type(view) is dast.DastBase
    assert view.get_num_records() == b.get_num_records() == NUM_RECORDS
    b.delete()  # the manager keeps the base
    assert view.get_num_fields() == 7
    mgr.delete()
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        view.get_num_records()


def test_template_base_outlives_its_object(saved, persons):
    b = load_base(saved)
    mgr = manager_with(b, persons)
    del b
    gc.collect()
    rid, values = persons.queries(1, seed=4)[0]
    s = mgr.get_session(mgr.create_session("persons", 0))
    assert best_id(s.search(values, APPROX7)) == rid


# ---------------------------------------------------------------- live sessions


def test_sessions_find_typed_persons(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    s = mgr.get_session(mgr.create_session("persons", 0))
    queries = persons.queries(40, seed=11)
    found = sum(best_id(s.search(values, APPROX7)) == rid for rid, values in queries)
    assert found >= 36


def test_session_ids_distinct(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    ids = [mgr.create_session("persons", 0) for _ in range(5)]
    assert len(set(ids)) == 5 and min(ids) > 0


def test_destroyed_session_views_refuse_use(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    a, b = mgr.create_session("persons", 0), mgr.create_session("persons", 0)
    va1, va2, vb = mgr.get_session(a), mgr.get_session(a), mgr.get_session(b)
    query = persons_query(persons)
    assert va1.search(*query).get_num_suggs() >= 1
    assert mgr.destroy_session(a) == 0
    for v in (va1, va2):
        with pytest.raises(ValueError, match="^Invalid DastSession object$"):
            v.search(*query)
    assert vb.search(*query).get_num_suggs() >= 1
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        mgr.get_session(a)
    assert mgr.destroy_session(a) == -1


def test_manager_delete_ends_all_views(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    views = [mgr.get_session(mgr.create_session("persons", 0)) for _ in range(3)]
    mgr.delete()
    for v in views:
        with pytest.raises(ValueError, match="^Invalid DastSession object$"):
            v.result()
    mgr.delete()  # twice: nothing left to free
    with pytest.raises(ValueError, match="^Invalid DastSessionManager object$"):
        mgr.get_template_names()


def test_manager_init_again_ends_views(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    view = mgr.get_session(mgr.create_session("persons", 0))
    mgr.__init__()
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        view.result()
    assert mgr.get_template_names() == []


def test_view_keeps_manager_alive(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    view = mgr.get_session(mgr.create_session("persons", 0))
    del mgr
    gc.collect()
    assert view.search(*persons_query(persons)).get_num_suggs() >= 1


def test_view_delete_detaches_only(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    sid = mgr.create_session("persons", 0)
    view = mgr.get_session(sid)
    view.delete()
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        view.result()
    assert mgr.get_session(sid).search(*persons_query(persons)).get_num_suggs() >= 1


def test_anchor_is_dropped_and_remade(saved, persons):
    mgr = manager_with(load_base(saved), persons)
    sid = mgr.create_session("persons", 0)
    mgr.get_session(sid)  # its view goes at once
    gc.collect()
    view = mgr.get_session(sid)
    assert view.result().get_num_suggs() == 0
    assert mgr.destroy_session(sid) == 0
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        view.result()


# ---------------------------------------------------------------- add_template


def test_add_template_takes_the_session(saved, persons):
    b = load_base(saved)
    mgr = dast.DastSessionManager()
    s = dast.DastSession(b)
    assert mgr.add_template("plain", s) == 1
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        s.result()
    s.delete()  # nothing left to free
    assert mgr.get_template_names() == ["plain"]
    # The manager took over the session's hold on the base.
    assert held_count(b) == 1
    mgr.delete()
    assert held_count(b) == 0


def test_add_template_refused_leaves_session(saved, persons):
    b = load_base(saved)
    mgr = manager_with(b, persons)
    s = dast.DastSession(b)
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        mgr.add_template("persons", s)
    assert s.result().get_num_suggs() == 0  # still Python's
    assert held_count(b) == 2
    assert mgr.add_template("persons", s, force=True) == 1
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        s.result()


def test_add_template_refuses_views_and_deleted(saved, persons):
    b = load_base(saved)
    mgr = manager_with(b, persons)
    view = mgr.get_session(mgr.create_session("persons", 0))
    with pytest.raises(ValueError, match="Cannot hand over a view of DastSession"):
        mgr.add_template("again", view)
    assert view.result().get_num_suggs() == 0
    gone = dast.DastSession(b)
    gone.delete()
    with pytest.raises(ValueError, match="^Invalid DastSession object$"):
        mgr.add_template("gone", gone)
    assert mgr.get_template_names() == ["persons"]
    with pytest.raises(TypeError, match="Expected DastSession for argument 'session' at position 1, got int"):
        mgr.add_template("x", 5)


# ---------------------------------------------------------------- holds on bases


def test_held_base_refuses_rebuild(saved, persons):
    b = load_base(saved)
    s1, s2 = dast.DastSession(b), dast.DastSession(b)
    with pytest.raises(RuntimeError) as info:
        b.load(str(saved / "persons.zdd"))
    assert str(info.value) == ("DastBase.load: the base is held by 2 sessions or templates; it cannot be "
                               "rebuilt, reloaded or reconfigured while they hold it")
    with pytest.raises(RuntimeError, match="^DastBase.make: the base is held by 2 "):
        b.make(str(saved / "persons.txt"))
    with pytest.raises(RuntimeError, match="^DastBase.assign: the base is held by 2 "):
        b.assign("FIRST", "ADVANCED|CHANGING|FULL|ORIGINAL")
    m = dast.DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(RuntimeError, match="^DastBase.configure_field: the base is held by 2 "):
        b.configure_field("FIRST", m)
    assert m.configure_recall_options("-min_value 120") == 0  # the method stayed with its object
    assert b.get_num_records() == NUM_RECORDS  # other methods stay usable
    s1.delete()
    assert held_count(b) == 1
    del s2
    gc.collect()
    assert held_count(b) == 0
    assert b.load(str(saved / "persons.zdd")) >= 0


def test_session_keeps_deleted_base(saved, persons):
    b = load_base(saved)
    s = dast.DastSession(b)
    b.delete()
    mgr = dast.DastSessionManager()
    assert mgr.add_template("plain", s) == 1  # the hold moves with the session
    view_base = mgr.get_base("plain")
    assert view_base.get_num_records() == NUM_RECORDS
    mgr.delete()


def test_session_init_again_gives_hold_back(saved):
    b1, b2 = load_base(saved), load_base(saved)
    s = dast.DastSession(b1)
    assert (held_count(b1), held_count(b2)) == (1, 0)
    s.__init__(b2)
    assert (held_count(b1), held_count(b2)) == (0, 1)
    with pytest.raises(TypeError, match="Expected DastBase for argument 'base' at position 0, got str"):
        s.__init__("base")
    assert held_count(b2) == 1


def test_base_init_again_leaves_held_base_to_holders(saved, persons):
    b = load_base(saved)
    mgr = manager_with(b, persons)
    b.__init__(["X"])  # the object gets a new base; the template keeps the old one
    assert (b.get_num_fields(), held_count(b)) == (1, 0)
    rid, values = persons.queries(1, seed=6)[0]
    assert best_id(mgr.get_session(mgr.create_session("persons", 0)).search(values, APPROX7)) == rid
    assert mgr.get_base("persons").get_num_records() == NUM_RECORDS
    mgr.delete()  # the last holder frees the old base
