"""The searches of the shared person data answer through Python what the
kernel answered when a test-only C++ program wrote the data (directory
ZANDREL_PERSONS_DIR: persons.zdd, persons.ses, queries.txt, answers.txt):
category, suggestions (record id and quality, in order), candidate counts
and field statuses per session field and the suggested records' strings,
query by query on one session of a session manager's template."""
import os

import pytest

from dizav import dast

DIR = os.environ.get("ZANDREL_PERSONS_DIR", "")

pytestmark = pytest.mark.skipif(not os.path.isfile(os.path.join(DIR, "answers.txt")),
                                reason="no person data (ZANDREL_PERSONS_DIR)")

# The parts of an answer, in order.
PARTS = ("category", "suggestions", "id:quality", "candidate counts", "statuses", "records")

# DastStatus.get_mode's character for each call mode; any other mode is "-".
MODE_CHARS = {-1: " ", 1: "#", 2: "!", 3: ">", 4: "?", 5: "<", 16: "+", 17: "*"}


def lines(name):
    with open(os.path.join(DIR, name), encoding="utf-8") as f:
        return f.read().split("\n")[:-1]


class Answer:
    """One line of answers.txt, in the form Python reads a result."""

    def __init__(self, line, index):
        col = line.split("\t")
        assert len(col) == 7, "answer line %d" % index
        assert col[0] == str(index)
        self.category = int(col[1])
        self.num_suggs = int(col[2])
        self.suggs = col[3]
        self.alts = col[4]
        # The program writes each field's mode as a number, Python reads its character.
        self.statuses = []
        for status in col[5].split(" "):
            match, records, best, mode = (int(x) for x in status.split(","))
            self.statuses.append((match, records, best, MODE_CHARS.get(mode, "-")))
        self.records = col[6]

    def fields(self):
        return (self.category, self.num_suggs, self.suggs, self.alts, self.statuses, self.records)


def read_result(res, num_fields):
    """The same parts of a Python result, in Answer's order."""
    suggs = [res.get_sugg(i) for i in range(res.get_num_suggs())]
    statuses = []
    for f in range(res.get_num_fields()):
        st = res.get_field_status(f)
        statuses.append((st.get_status(), st.num_records(), st.best_cand(), st.get_mode()))
    return (res.get_category(), res.get_num_suggs(),
            " ".join("%d:%d" % (s.get_record_id(), s.get_quality()) for s in suggs),
            " ".join(str(res.get_num_alts_field(f)) for f in range(res.get_num_fields())),
            statuses,
            "#".join(";".join(s.get_field_rep(f) for f in range(num_fields)) for s in suggs))


@pytest.fixture(scope="module")
def data():
    queries = [q.split("\t") for q in lines("queries.txt")]
    answers = [Answer(line, i) for i, line in enumerate(lines("answers.txt"))]
    with open(os.path.join(DIR, "persons.ses"), encoding="utf-8") as f:
        config = f.read()
    return queries, answers, config


def load_base(mode):
    base = dast.DastBase([], access_dir=DIR)
    assert base.load(os.path.join(DIR, "persons.zdd"), mode) >= 0
    return base


def new_session(manager, base, config):
    assert manager.configure_template(base, "persons", config) == 1
    sid = manager.create_session("persons", 0)
    assert sid > 0
    return manager.get_session(sid)


def compare_all(session, num_fields, queries, answers):
    """Every query in file order on one session; the differing queries."""
    modes = [dast.CallMode.APPROX] * num_fields
    differ = []
    for i, (query, want) in enumerate(zip(queries, answers)):
        assert len(query) == num_fields, "fields of query %d" % i
        res = session.search(query, modes)
        got = read_result(res, num_fields)
        if got != want.fields():
            parts = {name: (g, w) for name, g, w in zip(PARTS, got, want.fields()) if g != w}
            differ.append(("query %d" % i, query, parts))
        if i % 2:
            res.delete()
    return differ


def test_the_data_exercises_something(data):
    queries, answers, _ = data
    assert len(queries) == len(answers) >= 100
    # Most queries find persons.
    assert sum(1 for a in answers if a.num_suggs > 0) * 2 > len(answers)


@pytest.mark.parametrize("mode", [0, 1], ids=["loaded", "mapped"])
def test_every_query_answers_as_the_kernel(data, mode):
    queries, answers, config = data
    base = load_base(mode)
    manager = dast.DastSessionManager()
    session = new_session(manager, base, config)
    num_fields = base.get_num_fields()
    assert num_fields == 7
    assert compare_all(session, num_fields, queries, answers) == []
    manager.delete()
    base.delete()


def test_a_second_session_of_the_template_answers_the_same(data):
    queries, answers, config = data
    base = load_base(0)
    manager = dast.DastSessionManager()
    first = new_session(manager, base, config)
    second = manager.get_session(manager.create_session("persons", 0))
    # The first session's history must not reach the second.
    assert compare_all(first, 7, queries[:20], answers[:20]) == []
    assert compare_all(second, 7, queries, answers) == []
    manager.delete()
    base.delete()


def test_the_manager_outlives_the_base_object(data):
    queries, answers, config = data
    base = load_base(0)
    manager = dast.DastSessionManager()
    session = new_session(manager, base, config)
    base.delete()
    res = session.search(queries[0], [dast.CallMode.APPROX] * 7)
    manager.delete()
    # The result stays readable after its session and manager are gone.
    assert read_result(res, 7) == answers[0].fields()
