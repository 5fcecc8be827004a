"""Base runtime from Python: timers, reporters (PieReporter), time analysis,
trace switches and allocator functions."""
import gc
import re
import threading

import pytest

import dizav
import pie_probe
from dizav import TimeAnalysis, ZodReporter, ZodTimer


class Sink:
    """Receives messages through print_msg; optionally raises at call n."""

    def __init__(self, raise_at=None):
        self.lines = []
        self.threads = set()
        self.raise_at = raise_at

    def print_msg(self, text):
        self.lines.append(text)
        self.threads.add(threading.get_ident())
        if self.raise_at is not None and len(self.lines) == self.raise_at:
            raise KeyError("sink full")


@pytest.fixture(autouse=True)
def no_default_reporter():
    # Each test starts without a default; the process's own comes back after.
    before = ZodReporter.use_default()
    ZodReporter.clear_default()
    yield
    ZodReporter.clear_default()
    gc.collect()
    before.set_as_default()


# ---- help texts ----

@pytest.mark.parametrize("fn,text", [
    (ZodTimer.get, "ZodTimer.get\nGets or creates a managed timer by name.\n0. name (str)  Name of the timer"),
    (ZodTimer.measure_speed, "ZodTimer.measure_speed\nMeasures the speed of the timer subsystem."),
    (ZodTimer.report,
     "ZodTimer.report\nReturns a string with a formatted timer report.\n0. name (str, default: timer)  Label for the report"),
    (TimeAnalysis.open,
     "TimeAnalysis.open\nOpens a new deeper level of time analysis.\nHas to be closed by TimeAnalysis.close().\n"
     "   inproc= (bool, default: False)\n0. message (str)  Message text"),
    (TimeAnalysis.set_restricted,
     "TimeAnalysis.set_restricted\nSwitches time analysis restrictions on/off.\n0. restricted (int)  0 off, 1 on"),
    (ZodReporter.print, "ZodReporter.print\nPrint a message.\n0. msg (str)  The message"),
    (dizav.zod_trace,
     "dizav.zod_trace\nSets a trace flag to the given value.\n0. trace (str)  Name of the trace flag\n"
     "1. value (int, default: 1)  Value to set (default 1)"),
    (dizav.zod_timers,
     "dizav.zod_timers\nReturns a list of (running, iterations, order, seconds, level, name) tuples\nfor all active timers."),
    (dizav.zod_alloc_warning,
     "dizav.zod_alloc_warning\nSet the limit for allocation warning. Call with zero to disable.\n"
     "0. limit (int, default: 2048)  Allocation warning limit"),
])
def test_help_texts(fn, text):
    assert fn.__doc__ == text
    if fn in (ZodTimer.report, ZodReporter.print):
        fn = getattr(ZodTimer.get("pmod_help") if fn is ZodTimer.report else ZodReporter.use_default(),
                     fn.__name__)
    assert fn("?") == text


def test_factory_help_has_only_argument_lines():
    assert ZodReporter.factory.__doc__.startswith(
        "ZodReporter.factory\n0. rep (Python object)  PieReporter to process messages\n1. add_time_stamps (bool")


def test_method_counts():
    assert len([m for m in vars(ZodTimer) if not m.startswith("__")]) == 10
    assert len([m for m in vars(ZodReporter) if not m.startswith("__")]) == 7
    assert len([m for m in vars(TimeAnalysis) if not m.startswith("__")]) == 7
    functions = ["zod_timers", "zod_traces", "zd_is_debug", "zod_alloc_clean", "zod_alloc_debug", "zod_alloc_init",
                 "zod_alloc_warning", "zod_is_type_mem_check", "zod_set_type_mem_check", "zod_is_array_mem_check",
                 "zod_set_array_mem_check", "get_trace_flag", "make_trace_threadsafe", "zod_trace"]
    for f in functions:
        assert callable(getattr(dizav, f))


# ---- timers ----

def test_two_objects_one_timer():
    a = ZodTimer.get("pmod_shared")
    b = ZodTimer.get("pmod_shared")
    assert a is not b
    assert a.start() >= 0
    x = 0
    for i in range(20000):
        x += i
    assert a.stop() >= 0
    assert b.get_sec() == a.get_sec() > 0.0
    assert ZodTimer.time("pmod_shared") == a.get_sec()
    del a, b
    gc.collect()
    names = [t[5] for t in dizav.zod_timers()]
    assert "pmod_shared" in names


def test_zod_timers_tuples():
    t = ZodTimer.get("pmod_tuple")
    t.reset()
    t.start()
    t.stop()
    entry = [e for e in dizav.zod_timers() if e[5] == "pmod_tuple"][0]
    running, iterations, order, seconds, level, name = entry
    assert running == "-" and iterations == 1 and isinstance(order, int)
    assert isinstance(seconds, float) and isinstance(level, int)
    t.start()
    assert [e for e in dizav.zod_timers() if e[5] == "pmod_tuple"][0][0] == "+"
    t.stop()
    names = [e[5] for e in dizav.zod_timers()]
    assert names == sorted(names, key=lambda s: s.encode())


def test_time_of_new_name_is_zero_and_listed_only_with_all_timers():
    assert ZodTimer.time("pmod_never_started") == 0.0
    assert "pmod_never_started" not in [e[5] for e in dizav.zod_timers()]
    dizav.zod_trace("ALL_TIMERS", 1)
    try:
        assert dizav.get_trace_flag("ALL_TIMERS") == 1
        assert "pmod_never_started" in [e[5] for e in dizav.zod_timers()]
    finally:
        dizav.zod_trace("ALL_TIMERS", 0)


def test_report_line():
    t = ZodTimer.get("pmod_report")
    t.reset()
    t.start()
    t.stop()
    assert re.fullmatch(r" - +1 +\d+\.\d{3} \d+ \d+ timer  ", t.report())
    assert t.report("label").rstrip().endswith(" label")
    assert ZodTimer.get("pmod_report_raw").report() == ""


def test_timer_name_too_long():
    with pytest.raises(RuntimeError, match="^Function returned no object$"):
        ZodTimer.get("x" * 481)
    assert ZodTimer.get("y" * 480) is not None


def test_timer_class_methods():
    assert isinstance(ZodTimer.measure_speed(), int)
    assert ZodTimer.clear() >= 0
    assert ZodTimer.calibrate(0) == 0


def test_timer_argument_errors():
    with pytest.raises(TypeError, match="^Expected str for argument 'name' at position 0$"):
        ZodTimer.get(3)
    with pytest.raises(TypeError, match=r"^Too many arguments for ZodTimer.get\(\): at most 1 expected, 2 given$"):
        ZodTimer.get("a", "b")
    with pytest.raises(TypeError):
        ZodTimer.start(ZodReporter.use_default())


# ---- reporters ----

def test_factory_greets_once_and_default_forwards():
    sink = Sink()
    rep = ZodReporter.factory(sink)
    assert type(rep) is ZodReporter
    assert sink.lines == ["PieReporter successfully initialized"]
    assert rep.set_as_default() >= 0
    assert ZodReporter.use_default().print("hello") >= 0
    assert rep.print("direct") >= 0
    assert sink.lines[1:] == ["hello", "direct"]


def test_time_stamps():
    sink = Sink()
    rep = ZodReporter.factory(sink, True)
    rep.print("stamped")
    assert sink.lines[-1] != "stamped" and sink.lines[-1].endswith("stamped")
    sink2 = Sink()
    rep2 = ZodReporter.factory(sink2, add_time_stamps=False)
    rep2.print("plain")
    assert sink2.lines[-1] == "plain"


def test_dropping_the_reporter_clears_the_default():
    sink = Sink()
    rep = ZodReporter.factory(sink)
    rep.set_as_default()
    view = ZodReporter.use_default()
    del rep
    gc.collect()
    # The view keeps the owning object, so the reporter is still the default.
    view.print("through view")
    assert sink.lines[-1] == "through view"
    del view
    gc.collect()
    n = len(sink.lines)
    assert ZodReporter.use_default().print("nobody") == 0
    assert len(sink.lines) == n


def test_null_reporter_after_clear_default():
    ZodReporter.clear_default()
    assert ZodReporter.use_default().print("nothing") == 0


def test_factory_without_print_msg(capfd):
    with pytest.raises(AttributeError, match="print_msg"):
        ZodReporter.factory(object())
    assert "AttributeError" in capfd.readouterr().err


def test_factory_greeting_raises():
    with pytest.raises(KeyError):
        ZodReporter.factory(Sink(raise_at=1))


def test_exception_in_print_msg_surfaces():
    sink = Sink(raise_at=2)
    rep = ZodReporter.factory(sink)
    with pytest.raises(KeyError, match="sink full"):
        rep.print("boom")


def test_progress_switch():
    old = ZodReporter.is_progress()
    try:
        assert ZodReporter.set_progress(0) == 0
        assert ZodReporter.is_progress() == 0
        assert ZodReporter.set_progress(1) == 1
        assert ZodReporter.is_progress() == 1
    finally:
        ZodReporter.set_progress(old)


# ---- messages of kernel worker threads (the mended fault) ----

def test_worker_messages_delivered_in_order_before_return():
    sink = Sink()
    rep = ZodReporter.factory(sink)
    rep.set_as_default()
    del sink.lines[:]
    assert pie_probe.worker_messages(8, 25) == 8
    lines = sink.lines
    # All arrived before the call returned, on the calling thread only.
    assert sink.threads == {threading.get_ident()}
    assert len(lines) == 2 + 8 * 25
    assert lines[0] == "before" and lines[-1] == "after"
    for t in range(8):
        mine = [l for l in lines if l.startswith("worker %d " % t)]
        assert mine == ["worker %d line %d" % (t, i) for i in range(25)]


def test_worker_messages_stop_after_print_msg_raised():
    sink = Sink(raise_at=5)  # greeting is 1, "before" 2, then three worker lines
    rep = ZodReporter.factory(sink)
    rep.set_as_default()
    with pytest.raises(KeyError, match="sink full"):
        pie_probe.worker_messages(8, 25)
    assert len(sink.lines) == 5
    # The next call delivers again, and nothing of the failed call is left.
    sink.raise_at = None
    pie_probe.worker_messages(2, 2)
    assert sink.lines[5:][0] == "before" and sink.lines[-1] == "after"
    assert len(sink.lines) == 5 + 2 + 4


def test_worker_messages_without_python_reporter():
    assert pie_probe.worker_messages(4, 3) == 4


# ---- time analysis ----

def test_time_analysis_switches_are_separate():
    wall, proc = TimeAnalysis.use(), TimeAnalysis.use(inproc=True)
    try:
        TimeAnalysis.switch_analysis(1)
        assert TimeAnalysis.use() == 1
        assert TimeAnalysis.use(inproc=True) == proc
        TimeAnalysis.switch_analysis(1, inproc=True)
        assert TimeAnalysis.use(inproc=True) == 1
        TimeAnalysis.switch_analysis(0)
        assert TimeAnalysis.use() == 0 and TimeAnalysis.use(inproc=True) == 1
    finally:
        TimeAnalysis.switch_analysis(wall)
        TimeAnalysis.switch_analysis(proc, inproc=True)


def test_time_analysis_levels():
    TimeAnalysis.switch_analysis(1)
    try:
        assert TimeAnalysis.open("outer") >= 0
        assert TimeAnalysis.message("inside") >= 0
        assert TimeAnalysis.close() >= 0
        assert TimeAnalysis.set_restricted(0) >= 0
        assert TimeAnalysis.reset() >= 0
    finally:
        TimeAnalysis.switch_analysis(0)


# ---- module functions ----

def test_zd_is_debug():
    assert dizav.zd_is_debug() == 0


def test_alloc_warning_negative_is_answered():
    # The kernel sets the limit and answers it: no error after the setting.
    assert dizav.zod_alloc_warning(-5) == -5
    assert dizav.zod_alloc_warning(0) == 0
    assert dizav.zod_alloc_warning() == 2048
    assert dizav.zod_alloc_warning(limit=0) == 0


def test_alloc_functions():
    assert dizav.zod_alloc_clean() >= 0
    old = dizav.zod_is_type_mem_check()
    dizav.zod_set_type_mem_check(old)
    assert dizav.zod_is_type_mem_check() == old
    old = dizav.zod_is_array_mem_check()
    dizav.zod_set_array_mem_check(old)
    assert dizav.zod_is_array_mem_check() == old


def test_traces():
    assert dizav.zod_trace("PMOD_TEST_FLAG", 3) >= 0
    assert dizav.get_trace_flag("PMOD_TEST_FLAG") == 3
    traces = dizav.zod_traces()
    assert ("PMOD_TEST_FLAG", 3) in traces
    assert all(isinstance(n, str) and isinstance(v, int) for n, v in traces)
    names = [n for n, _ in traces]
    assert names == sorted(names, key=lambda s: s.encode())
    dizav.zod_trace("PMOD_TEST_FLAG", 0)
    assert dizav.make_trace_threadsafe() >= 0
