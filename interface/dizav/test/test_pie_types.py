"""Types, owners and views, delete, method tables and docstrings, seen from
Python through the test-only module pie_probe."""
import gc

import pytest

import pie_probe as p


def live_boxes():
    return p.live()[0]


@pytest.fixture(autouse=True)
def no_leak():
    gc.collect()
    before = live_boxes()
    yield
    gc.collect()
    assert live_boxes() == before


def test_type_names():
    assert p.PieBox.__name__ == "PieBox"
    assert p.PieBox.__module__ == "pie_probe"
    assert p.PieBox.__qualname__ == "PieBox"
    assert repr(p.PieBox) == "<class 'pie_probe.PieBox'>"


def test_non_constructible_type():
    with pytest.raises(TypeError):
        p.PieItem()


def test_no_subclass():
    with pytest.raises(TypeError):
        type("Sub", (p.PieBox,), {})


def test_owner_frees_once_on_release():
    before = live_boxes()
    box = p.PieBox(2)
    assert live_boxes() == before + 1
    del box
    assert live_boxes() == before


def test_delete_twice_and_use_after_delete():
    box = p.PieBox(2)
    assert box.delete() is None
    assert box.delete() is None
    with pytest.raises(ValueError) as info:
        box.size()
    assert str(info.value) == "Invalid PieBox object"


def test_view_keeps_owner_alive():
    before = live_boxes()
    box = p.PieBox(3)
    item = box.item(2)
    del box
    gc.collect()
    assert live_boxes() == before + 1
    assert item.value() == 20
    del item
    assert live_boxes() == before


def test_view_after_owner_delete():
    box = p.PieBox(3)
    item = box.item(1)
    box.delete()
    with pytest.raises(ValueError) as info:
        item.value()
    assert str(info.value) == "Invalid PieItem object"


def test_view_into_replaced_items():
    box = p.PieBox(3)
    item = box.item(1)
    assert box.reset(5) == 5
    with pytest.raises(ValueError) as info:
        item.value()
    assert str(info.value) == "Invalid PieItem object"
    assert box.item(4).value() == 4


def test_view_after_owner_reinit():
    box = p.PieBox(3)
    item = box.item(1)
    box.__init__(4)
    assert box.size() == 4
    with pytest.raises(ValueError):
        item.value()


def test_reinit_frees_old_native():
    before = live_boxes()
    box = p.PieBox(1)
    box.__init__(2)
    box.__init__(3)
    assert live_boxes() == before + 1
    del box
    assert live_boxes() == before


def test_object_without_native_object():
    empty = p.PieBox.__new__(p.PieBox)  # no construction function ran
    with pytest.raises(ValueError) as info:
        empty.size()
    assert str(info.value) == "Invalid PieBox object"
    with pytest.raises(ValueError):
        p.PieBox(1).same(empty)
    assert empty.delete() is None


def test_failed_construction_leaves_object_empty():
    box = p.PieBox(2)
    with pytest.raises(RuntimeError):
        box.__init__(-1)
    assert box.size() == 2  # the earlier native object stays


def test_delete_view_detaches_only():
    box = p.PieBox(3)
    item = box.item(0)
    item.delete()
    with pytest.raises(ValueError):
        item.value()
    assert box.item(0).value() == 0
    assert box.size() == 3


def test_missing_view_is_failure():
    with pytest.raises(RuntimeError) as info:
        p.PieBox(1).item(5)
    assert str(info.value) == "Function returned no object"


def test_clone_owns():
    before = live_boxes()
    box = p.PieBox(2)
    copy = box.clone()
    assert type(copy) is p.PieBox
    assert live_boxes() == before + 2
    box.delete()
    assert copy.size() == 2


def test_self_check():
    box = p.PieBox(1)
    with pytest.raises(TypeError):  # the interpreter's own descriptor check
        p.PieBox.size(p.PieBox(1).item(0))
    assert box.size() == 1


def test_typed_arguments():
    a = p.PieBox(1)
    b = p.PieBox(1)
    assert a.same(a) == (True, False, False)
    assert a.same(b, a, third=b) == (False, True, True)
    assert a.same(a, None, third=None) == (True, False, False)


TYPED_REFUSED = [
    (lambda a: a.same(None), TypeError, "Expected PieBox for argument 'other' at position 0, got NoneType"),
    (lambda a: a.same(1), TypeError, "Expected PieBox for argument 'other' at position 0, got int"),
    (lambda a: a.same(a.item(0)), TypeError,
     "Expected PieBox for argument 'other' at position 0, got pie_probe.PieItem"),
    (lambda a: a.same(a, "x"), TypeError, "Expected PieBox for argument 'maybe' at position 1, got str"),
    (lambda a: a.same(a, third=[]), TypeError, "Expected PieBox for keyword argument 'third', got list"),
    (lambda a: a.same(), TypeError, "None not allowed for required argument 'other'"),
]


@pytest.mark.parametrize("call,exc,message", TYPED_REFUSED)
def test_typed_refused(call, exc, message):
    box = p.PieBox(1)
    with pytest.raises(exc) as info:
        call(box)
    assert str(info.value) == message


def test_deleted_object_as_argument():
    a = p.PieBox(1)
    b = p.PieBox(1)
    b.delete()
    with pytest.raises(ValueError) as info:
        a.same(b)
    assert str(info.value) == "Invalid PieBox object"


def test_handover_taken():
    before = live_boxes()
    keeper = p.PieBox(1)
    given = p.PieBox(2)
    assert keeper.take(given) == 1
    with pytest.raises(ValueError):
        given.size()
    del given
    assert live_boxes() == before + 2  # the keeper owns it now
    del keeper
    assert live_boxes() == before


def test_handover_refused_keeps_ownership():
    keeper = p.PieBox(1)
    empty = p.PieBox(0)
    with pytest.raises(RuntimeError):
        keeper.take(empty)
    assert empty.size() == 0  # still owned by Python, freed with it


def test_handover_of_view_refused():
    keeper = p.PieBox(1)
    other = p.PieBox(2)
    clone = other.clone()
    with pytest.raises(TypeError):
        keeper.take(other.item(0))
    view = other.view()
    with pytest.raises(ValueError) as info:
        keeper.take(view)
    assert str(info.value) == "Cannot hand over a view of PieBox (argument 'other')"
    assert view.size() == 2 and other.size() == 2
    assert keeper.take(clone) == 1


def test_method_table_order_and_docstrings():
    names = [n for n in p.PieBox.__dict__ if not n.startswith("__")]
    assert names == ["delete", "view", "same", "take", "reset", "clone", "item", "size"]
    for name in names:
        doc = getattr(p.PieBox, name).__doc__
        assert isinstance(doc, str)
        assert doc.startswith("PieBox." + name + "\n")


def test_module_function_docstrings():
    for name in ["ints", "bools", "lists", "ret", "live"]:
        assert getattr(p, name).__doc__.startswith("pie_probe." + name)


def test_construction_function_has_no_table_entry():
    assert "__init__" not in [n for n in p.PieBox.__dict__ if n == "size"]
    assert p.PieBox.__init__.__doc__ != "PieBox"
