"""DastResult and its views (DastSuggestion, DastCandidate, DastStatus) from
Python: defaults, checked and unchecked answers, help texts, the views'
ownership and position semantics. Results are filled through the test-only
probe module until the editing methods exist."""
import gc

import pytest

import pie_probe
from dizav import dast


def edit(res, op, a=0, b=0, text=""):
    return pie_probe.result_edit(res, op, a, b, text)


def with_suggs(num_fields, num_suggs):
    r = dast.DastResult(num_fields)
    assert edit(r, "add_suggs", num_suggs, -1) == num_suggs
    return r


def with_cands(num_fields, field, num_cands):
    r = dast.DastResult(num_fields)
    assert edit(r, "add_cands", field, num_cands) == 0
    return r


def error_code(code):
    return "^Function returned error code %d$" % code


# ---------------------------------------------------------------- DastResult


@pytest.mark.parametrize("call, expected", [
    (lambda r: r.get_num_fields(), 3),
    (lambda r: r.get_num_suggs(), 0),
    (lambda r: r.get_max_suggs(), 0),
    (lambda r: r.get_reason(), "ALL_OK"),
    (lambda r: r.get_rule(), None),
    (lambda r: r.can_undo(), 1),
    (lambda r: r.can_redo(), 1),
    (lambda r: r.get_size_context(), -1),
    (lambda r: r.get_curr_field(), 0),
    (lambda r: r.get_category(), 0),
    (lambda r: r.get_num_alts(), 0),
    (lambda r: r.get_num_alts_field(1), 0),
    (lambda r: r.sum_alt_hits(0), 0),
    (lambda r: r.get_num_alts_field(7), 0),
    (lambda r: r.get_num_alts_field(-1), 0),
    (lambda r: r.get_sugg(0), None),
    (lambda r: r.get_sugg(-1), None),
    (lambda r: r.get_alt(0), None),
])
def test_new_result_answers(call, expected):
    assert call(dast.DastResult(3)) == expected


def test_undo_flags_are_ints():
    r = dast.DastResult(3)
    assert type(r.can_undo()) is int and type(r.can_redo()) is int


@pytest.mark.parametrize("num_fields", [0, 1, 44, 255])
def test_field_counts_in_range(num_fields):
    assert dast.DastResult(num_fields).get_num_fields() == num_fields


@pytest.mark.parametrize("num_fields", [300, 256, -1, -256])
def test_field_counts_outside_range_refused(num_fields):
    # The count is one byte; a count that would wrap is refused.
    with pytest.raises(ValueError, match="^Number of fields must be 0 to 255, got %d$" % num_fields):
        dast.DastResult(num_fields)


def test_refused_count_keeps_the_result():
    r = dast.DastResult(4)
    with pytest.raises(ValueError):
        r.__init__(300)
    assert r.get_num_fields() == 4


@pytest.mark.parametrize("bad, error", [
    (lambda: dast.DastResult(), TypeError),
    (lambda: dast.DastResult("3"), TypeError),
    (lambda: dast.DastResult(2 ** 40), OverflowError),
])
def test_construction_argument_errors(bad, error):
    with pytest.raises(error):
        bad()


def test_zero_fields():
    r = dast.DastResult(0)
    assert r.get_num_alts() == 0
    assert r.get_num_alts_field(0) == 0
    with pytest.raises(RuntimeError, match=error_code(-1)):
        r.sum_alt_hits(0)
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        r.get_field_status(0)


def test_missing_candidate_checked_and_unchecked():
    r = dast.DastResult(2)
    assert r.get_sugg(0) is None
    assert r.get_alt(0) is None
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        r.get_alt_field(0, 0)


def test_field_status_range():
    r = dast.DastResult(2)
    s = r.get_field_status(1)
    assert type(s) is dast.DastStatus
    assert s.get_field_name() is None
    assert s.get_weight() == 1
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        r.get_field_status(2)
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        r.get_field_status(-1)


@pytest.mark.parametrize("category", [0, 6, 7, 9, 2147483647])
def test_category_stored_unchanged(category):
    r = dast.DastResult(1)
    assert r.set_category(category) == 0
    assert r.get_category() == category


def test_negative_category_stored_then_raises():
    r = dast.DastResult(1)
    assert r.set_category(-3) == 0
    with pytest.raises(RuntimeError, match=error_code(-3)):
        r.get_category()


def test_reason_and_rule_are_copied():
    r = dast.DastResult(1)
    reason = "".join(["reason", "-", str(12345)])
    rule = "".join(["rule", "-", str(678)])
    assert r.set_reason(reason) == 0
    assert r.set_rule(rule) == 0
    del reason, rule
    gc.collect()
    assert r.get_reason() == "reason-12345"
    assert r.get_rule() == "rule-678"
    assert r.set_reason("") == 0
    assert r.get_reason() == ""


def test_size_context():
    r = dast.DastResult(1)
    assert r.set_size_context(40) == 0
    assert r.get_size_context() == 40
    assert r.set_size_context(-1) == 0
    assert r.get_size_context() == -1


def test_sum_alt_hits_outside_fields():
    with pytest.raises(RuntimeError, match=error_code(-1)):
        dast.DastResult(3).sum_alt_hits(5)


def test_candidates_of_the_focus_field():
    r = with_cands(3, 1, 2)
    assert r.get_num_alts() == 0
    assert r.get_num_alts_field(1) == 2
    assert r.get_alt(0) is None
    assert edit(r, "cur_field", 1) >= 0
    assert r.get_curr_field() == 1
    assert r.get_num_alts() == 2
    assert type(r.get_alt(1)) is dast.DastCandidate
    assert r.get_alt(2) is None
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        r.get_alt_field(1, 2)
    assert edit(r, "cur_field", -1) >= 0
    assert r.get_curr_field() == -1
    assert r.get_num_alts() == 0


def test_sum_alt_hits_of_candidates():
    r = with_cands(2, 0, 3)
    for rank, hits in enumerate((4, 5, 6)):
        assert r.get_alt_field(0, rank).set_num_hits(hits) == hits
    assert r.sum_alt_hits(0) == 15
    assert r.sum_alt_hits(-1) == 15  # the focus field
    assert r.sum_alt_hits(1) == 0


def test_delete_twice_and_use_after_delete():
    r = dast.DastResult(2)
    assert r.delete() is None
    assert r.delete() is None
    for call in (r.get_num_fields, r.get_reason, r.can_undo, lambda: r.get_sugg(0),
                 lambda: r.get_field_status(0), lambda: r.set_rule("x")):
        with pytest.raises(ValueError, match="^Invalid DastResult object$"):
            call()


def test_not_initialised_result_is_empty():
    r = dast.DastResult.__new__(dast.DastResult)
    with pytest.raises(ValueError, match="^Invalid DastResult object$"):
        r.get_num_fields()
    assert r.delete() is None


def test_init_again_replaces_the_result():
    r = with_suggs(2, 3)
    r.__init__(5)
    assert r.get_num_fields() == 5
    assert r.get_num_suggs() == 0


def test_result_help_texts():
    r = dast.DastResult(1)
    assert r.get_sugg("?") == ("DastResult.get_sugg\nReturns the suggestion at the specified rank.\n"
                               "0. rank (int)  Zero-based rank position")
    assert r.get_alt_field("?") == (
        "DastResult.get_alt_field\nReturns the alternative candidate at the specified rank for a specific field.\n"
        "0. field (int)  Field index\n1. rank (int)  Zero-based rank position")
    assert r.get_num_alts("?") == (
        "DastResult.get_num_alts\nReturns the total number of alternatives (candidates) across all fields.")
    assert r.delete("?") == "DastResult.delete\nDestructor of C++ object of type DastResult"
    assert dast.DastResult.set_reason.__doc__ == (
        "DastResult.set_reason\nSets the reason or explanation for the result.\n0. reason (str)  Reason text")


def test_construction_help_printed(capsys):
    with pytest.raises(TypeError, match="^help requested$"):
        dast.DastResult("?")
    assert capsys.readouterr().out == ("DastResult\nCreates a new search result structure for multi-field "
                                       "queries.\n0. num_fields (int)  Number of query fields\n")


def public_methods(cls):
    return [n for n in vars(cls) if not n.startswith("_")]


def test_method_tables_in_order():
    assert public_methods(dast.DastResult) == [
        "set_rule", "set_reason", "set_category", "sum_alt_hits", "get_sugg", "get_alt_field", "get_alt",
        "get_field_status", "get_reason", "get_rule", "get_category", "can_redo", "can_undo", "get_curr_field",
        "get_max_suggs", "get_num_suggs", "get_num_alts_field", "get_num_alts", "get_num_fields",
        "set_size_context", "get_size_context", "delete"]
    assert public_methods(dast.DastSuggestion) == [
        "copy", "set_field_quality", "set_quality", "set_rep", "get_record_id", "get_quality",
        "get_field_quality", "set_field_info", "get_field_info", "append_record_info", "set_record_info",
        "get_record_info", "get_field_rep"]
    assert public_methods(dast.DastCandidate) == [
        "set_status", "set_num_hits", "get_num_hits", "get_status", "get_quality", "get_rep"]
    assert public_methods(dast.DastStatus) == [
        "get_field_name", "get_weight", "num_records", "get_mode", "get_status", "get_string", "best_cand"]


# ---------------------------------------------------------------- views


@pytest.mark.parametrize("cls", [dast.DastSuggestion, dast.DastCandidate, dast.DastStatus])
def test_view_types_not_instantiable(cls):
    with pytest.raises(TypeError):
        cls()


def test_view_keeps_its_result_alive():
    r = with_suggs(2, 1)
    s = r.get_sugg(0)
    assert s.set_rep(1, "kept") == 0
    status = r.get_field_status(1)
    del r
    gc.collect()
    assert s.get_field_rep(1) == "kept"
    assert status.get_weight() == 1


@pytest.mark.parametrize("make, name", [
    (lambda r: r.get_sugg(0), "DastSuggestion"),
    (lambda r: r.get_alt_field(0, 0), "DastCandidate"),
    (lambda r: r.get_field_status(0), "DastStatus"),
])
def test_views_end_with_delete(make, name):
    r = with_suggs(2, 1)
    assert edit(r, "add_cands", 0, 1) == 0
    view = make(r)
    r.delete()
    with pytest.raises(ValueError, match="^Invalid %s object$" % name):
        view.get_quality() if name != "DastStatus" else view.get_weight()


@pytest.mark.parametrize("make, name", [
    (lambda r: r.get_sugg(0), "DastSuggestion"),
    (lambda r: r.get_field_status(0), "DastStatus"),
])
def test_views_end_with_init_again(make, name):
    r = with_suggs(2, 1)
    view = make(r)
    r.__init__(2)
    with pytest.raises(ValueError, match="^Invalid %s object$" % name):
        view.get_record_id() if name == "DastSuggestion" else view.num_records()


def test_views_of_a_replaced_array_end():
    r = with_suggs(2, 1)
    old = r.get_sugg(0)
    assert edit(r, "add_suggs", 1, -1) == 2
    with pytest.raises(ValueError, match="^Invalid DastSuggestion object$"):
        old.get_quality()
    assert r.get_sugg(0).get_quality() == 0


def test_two_views_of_one_position():
    r = with_suggs(2, 2)
    a, b = r.get_sugg(0), r.get_sugg(0)
    assert a.set_rep(0, "x") == 0
    assert b.get_field_rep(0) == "x"
    assert b.set_quality(77) == 77
    assert a.get_quality() == 77
    c1, c2 = r.get_field_status(1), r.get_field_status(1)
    assert edit(r, "query", 1, text="Mueller") == 0
    assert c1.get_string() == "Mueller" and c2.get_string() == "Mueller"


def test_view_designates_a_position():
    r = with_suggs(2, 2)
    first = r.get_sugg(0)
    assert first.set_rep(0, "one") == 0
    assert r.get_sugg(1).set_rep(0, "two") == 0
    assert edit(r, "swap", 0, 1) >= 0
    assert first.get_field_rep(0) == "two"


def test_every_view_ends_with_delete():
    r = with_suggs(1, 1)
    s = r.get_sugg(0)
    again = r.get_sugg(0)
    s = None
    r.delete()
    with pytest.raises(ValueError, match="^Invalid DastSuggestion object$"):
        again.get_field_rep(0)


# ---------------------------------------------------------------- DastSuggestion


@pytest.mark.parametrize("call, expected", [
    (lambda s: s.get_quality(), 0),
    (lambda s: s.get_record_id(), 0),
    (lambda s: s.get_field_quality(0), -1),
    (lambda s: s.get_field_quality(5), -1),
    (lambda s: s.get_record_info(), ""),
    (lambda s: s.get_field_rep(0), ""),
    (lambda s: s.get_field_rep(7), ""),
    (lambda s: s.get_field_rep(-1), ""),
    (lambda s: s.get_field_info(0), ""),
    (lambda s: s.get_field_info(1), ""),
])
def test_new_suggestion_answers(call, expected):
    assert call(with_suggs(2, 1).get_sugg(0)) == expected


@pytest.mark.parametrize("field", [2, -1])
def test_field_info_outside_fields(field):
    with pytest.raises(RuntimeError, match="^Function returned no string$"):
        with_suggs(2, 1).get_sugg(0).get_field_info(field)


def test_field_qualities():
    s = with_suggs(2, 1).get_sugg(0)
    assert s.set_field_quality(1, 200) == 0
    assert s.get_field_quality(1) == 200
    assert s.get_field_quality(0) == 0
    for field, qual in ((2, 1), (0, 256), (0, -1), (-1, 5)):
        with pytest.raises(RuntimeError, match=error_code(-1)):
            s.set_field_quality(field, qual)
    assert s.get_field_quality(1) == 200


def test_quality_range():
    s = with_suggs(2, 1).get_sugg(0)
    assert s.set_quality(255) == 255
    for qual in (256, -1):
        with pytest.raises(RuntimeError, match=error_code(-1)):
            s.set_quality(qual)
    assert s.get_quality() == 255
    assert s.set_quality(0) == 0


def test_record_info():
    s = with_suggs(2, 1).get_sugg(0)
    assert s.append_record_info("alpha") == 0
    assert s.get_record_info() == "alpha"
    assert s.append_record_info("beta") == 0
    assert s.get_record_info() == "alpha beta"
    assert s.append_record_info("") == 0
    assert s.get_record_info() == "alpha beta"
    assert s.set_record_info("gamma") == 0
    assert s.get_record_info() == "gamma"


def test_field_infos_and_reps():
    s = with_suggs(3, 1).get_sugg(0)
    assert s.set_field_info(2, "info two") == 0
    assert s.get_field_info(2) == "info two"
    assert s.get_field_info(0) == ""
    with pytest.raises(RuntimeError, match=error_code(-1)):
        s.set_field_info(3, "x")
    assert s.set_rep(1, "Smith") == 0
    assert s.get_field_rep(1) == "Smith"
    with pytest.raises(RuntimeError, match=error_code(-1)):
        s.set_rep(3, "x")


@pytest.mark.parametrize("record_id", [0, 1, 4294967294])
def test_record_ids(record_id):
    r = with_suggs(1, 1)
    assert edit(r, "record_id", 0, record_id) == 0
    assert r.get_sugg(0).get_record_id() == record_id


def test_record_id_large_max_fails():
    r = with_suggs(1, 1)
    assert edit(r, "record_id", 0, 4294967295) == 0
    with pytest.raises(RuntimeError, match="^Function returned error code LARGE_MAX$"):
        r.get_sugg(0).get_record_id()


def test_copy_between_results():
    src = with_suggs(2, 1)
    s = src.get_sugg(0)
    assert s.set_rep(0, "Anna") == 0 and s.set_rep(1, "Berg") == 0
    assert s.set_quality(180) == 180 and s.set_field_quality(1, 90) == 0
    assert s.set_field_info(0, "fi") == 0 and s.set_record_info("ri") == 0
    assert edit(src, "record_id", 0, 42) == 0
    dst = with_suggs(2, 1)
    d = dst.get_sugg(0)
    assert d.copy(s) == 0
    src.delete()
    assert [d.get_field_rep(0), d.get_field_rep(1)] == ["Anna", "Berg"]
    assert (d.get_quality(), d.get_field_quality(1), d.get_record_id()) == (180, 90, 42)
    assert (d.get_field_info(0), d.get_record_info()) == ("fi", "ri")


def test_copy_refusals():
    three = with_suggs(3, 1).get_sugg(0)
    r2 = with_suggs(2, 1)
    two = r2.get_sugg(0)
    assert two.set_rep(0, "keep") == 0
    with pytest.raises(RuntimeError, match=error_code(-1)):
        two.copy(three)
    assert two.get_field_rep(0) == "keep"
    assert two.copy(two) == 0
    assert two.copy(r2.get_sugg(0)) == 0
    assert two.get_field_rep(0) == "keep"
    with pytest.raises(TypeError, match="^Expected DastSuggestion for argument 'source' at position 0, got "
                                        "dast.DastResult$"):
        two.copy(r2)


def test_suggestion_without_record():
    r = with_suggs(2, 2)
    assert edit(r, "record_id", 0, 17) == 0
    assert edit(r, "drop_record", 0) == 0
    s = r.get_sugg(0)
    for call in (s.get_record_info, lambda: s.get_field_info(0)):
        with pytest.raises(RuntimeError, match="^Function returned no string$"):
            call()
    for call in (lambda: s.set_record_info("x"), lambda: s.append_record_info("x"),
                 lambda: s.set_field_info(0, "x"), s.get_quality, lambda: s.set_quality(1),
                 lambda: s.set_field_quality(0, 1), lambda: s.set_rep(0, "x")):
        with pytest.raises(RuntimeError, match=error_code(-1)):
            call()
    assert s.get_field_quality(0) == -1
    assert s.get_field_rep(0) == ""
    assert s.get_record_id() == 17
    with pytest.raises(RuntimeError, match=error_code(-1)):
        r.get_sugg(1).copy(s)
    assert r.get_sugg(1).set_rep(1, "given") == 0
    assert s.copy(r.get_sugg(1)) == 0
    assert s.get_field_rep(1) == "given"


def test_view_beyond_a_cut():
    r = with_suggs(2, 3)
    last = r.get_sugg(2)
    assert edit(r, "record_id", 2, 9) == 0
    assert edit(r, "cut", 1) == 2
    assert r.get_num_suggs() == 1
    assert r.get_sugg(2) is None
    assert last.get_record_id() == 9
    assert last.get_field_rep(0) == ""
    with pytest.raises(RuntimeError, match=error_code(-1)):
        last.get_quality()


def test_suggestion_help_texts():
    s = with_suggs(1, 1).get_sugg(0)
    assert s.copy("?") == ("DastSuggestion.copy\nCopies the content from another suggestion.\n"
                           "0. source (DastSuggestion)  Source suggestion to copy from")
    assert s.set_field_quality("?") == (
        "DastSuggestion.set_field_quality\nSets the quality value for a specific field.\n"
        "0. field (int)  Field index\n1. qual (int)  Quality value (0-255)")
    assert dast.DastSuggestion.get_record_id.__doc__ == (
        "DastSuggestion.get_record_id\nReturns the unique record identifier.")


class ModelRecord:
    """Plain reference of one suggestion's record."""

    def __init__(self, n):
        self.reps = [""] * n
        self.quals = None
        self.quality = 0
        self.info = ""

    def set_rep(self, f, t):
        if not 0 <= f < len(self.reps):
            return -1
        self.reps[f] = t
        return 0

    def set_field_quality(self, f, q):
        if not 0 <= f < len(self.reps) or not 0 <= q <= 255:
            return -1
        if self.quals is None:
            self.quals = [0] * len(self.reps)
        self.quals[f] = q
        return 0

    def get_field_quality(self, f):
        return self.quals[f] if self.quals is not None and 0 <= f < len(self.reps) else -1

    def append(self, t):
        if t:
            self.info = self.info + " " + t if self.info else t
        return 0


def test_suggestions_against_a_plain_reference():
    import random
    rnd = random.Random(3)
    n_fields, n_suggs = 4, 5
    r = with_suggs(n_fields, n_suggs)
    model = [ModelRecord(n_fields) for _ in range(n_suggs)]

    def answer(call):
        try:
            return call()
        except RuntimeError:
            return -1

    for _ in range(2000):
        i = rnd.randrange(n_suggs)
        s, m = r.get_sugg(i), model[i]
        f = rnd.randrange(-1, n_fields + 2)
        op = rnd.randrange(5)
        if op == 0:
            t = rnd.choice(["", "a", "Berg", "Zoë", "x y"])
            assert answer(lambda: s.set_rep(f, t)) == m.set_rep(f, t)
        elif op == 1:
            q = rnd.randrange(-2, 258)
            assert answer(lambda: s.set_field_quality(f, q)) == m.set_field_quality(f, q)
        elif op == 2:
            q = rnd.randrange(-2, 258)
            expected = q if 0 <= q <= 255 else -1
            if expected >= 0:
                m.quality = q
            assert answer(lambda: s.set_quality(q)) == expected
        elif op == 3:
            t = rnd.choice(["", "p", "q r"])
            assert s.append_record_info(t) == m.append(t)
        assert s.get_field_quality(f) == m.get_field_quality(f)
        assert s.get_field_rep(f) == (m.reps[f] if 0 <= f < n_fields else "")
        assert s.get_quality() == m.quality
        assert s.get_record_info() == m.info


# ---------------------------------------------------------------- DastCandidate


def test_new_candidate_answers():
    c = with_cands(2, 1, 1).get_alt_field(1, 0)
    assert (c.get_rep(), c.get_quality(), c.get_status(), c.get_num_hits()) == ("", 0, 0, 0)


def test_candidate_setters():
    r = with_cands(2, 0, 2)
    c = r.get_alt_field(0, 1)
    assert c.set_num_hits(12) == 12
    assert c.set_status(3) == 3
    again = r.get_alt_field(0, 1)
    assert (again.get_num_hits(), again.get_status()) == (12, 3)
    assert edit(r, "cand_rep", 0, 1, "Glasgow") == 0
    assert c.get_rep() == "Glasgow"


def test_negative_hits_stored_then_raise():
    c = with_cands(1, 0, 1).get_alt_field(0, 0)
    with pytest.raises(RuntimeError, match=error_code(-1)):
        c.set_num_hits(-1)
    with pytest.raises(RuntimeError, match=error_code(-1)):
        c.get_num_hits()
    with pytest.raises(RuntimeError, match=error_code(-5)):
        c.set_status(-5)
    with pytest.raises(RuntimeError, match=error_code(-5)):
        c.get_status()


def test_candidate_help_text():
    c = with_cands(1, 0, 1).get_alt_field(0, 0)
    assert c.set_num_hits("?") == ("DastCandidate.set_num_hits\nSets the number of hits/occurrences for this "
                                   "candidate.\n0. n (int)  Number of hits")


# ---------------------------------------------------------------- DastStatus


@pytest.mark.parametrize("call, expected", [
    (lambda s: s.get_field_name(), None),
    (lambda s: s.get_string(), None),
    (lambda s: s.get_weight(), 1),
    (lambda s: s.num_records(), 0),
    (lambda s: s.get_status(), 0),
    (lambda s: s.best_cand(), 0),
    (lambda s: s.get_mode(), "-"),
])
def test_new_status_answers(call, expected):
    assert call(dast.DastResult(2).get_field_status(0)) == expected


@pytest.mark.parametrize("mode, char", [
    (-1, " "), (0, "-"), (1, "#"), (2, "!"), (3, ">"), (4, "?"), (5, "<"),
    (6, "-"), (10, "-"), (15, "-"), (16, "+"), (17, "*"), (18, "-"), (100, "-"), (-2, "-"), (-128, "-"),
])
def test_status_mode_characters(mode, char):
    r = dast.DastResult(1)
    assert edit(r, "mode", 0, mode) == 0
    assert r.get_field_status(0).get_mode() == char


def test_status_names_and_help():
    r = dast.DastResult(2)
    assert edit(r, "field_name", 1, text="LAST") == 0
    s = r.get_field_status(1)
    assert s.get_field_name() == "LAST"
    assert s.get_mode("?") == "DastStatus.get_mode\nReturns the search mode as a single-character string."
    assert s.best_cand("?") == "DastStatus.best_cand\nReturns the best (highest quality) candidate."
