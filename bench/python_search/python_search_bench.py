"""Python DastSession.search against the same searches from C++ in one run.

The base saved by java_search_prepare is loaded through dizav's DastBase; a
session manager gets a template configured from the saved session text and
hands out the Python session; the bench-only module python_search_twin runs
the same session natively on the same kernel base. Query by query the two
take turns (which goes first alternates). Timed on the Python side: the
`search` call and the result's `delete` (time.perf_counter_ns); on the C++
side the same work inside C++ (multi-query, search, deleting the result).

Usage: python3 python_search_bench.py dir [rounds [warmups]]
Exit status: 0, 1 when the two sides answered differently, 3 when the saved
base does not load (the caller then prepares it anew).
"""
import gc
import os
import sys
import time

import dizav  # noqa: F401  (sets up the submodules)
from dizav import dast
import python_search_twin

BASE_FIELDS = 7
SESSION_FIELDS = 9  # fields 7 and 8 read the names crosswise


def percentile(sorted_values, p):
    k = int(round(p * (len(sorted_values) - 1)))
    return sorted_values[min(k, len(sorted_values) - 1)]


def read_queries(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == BASE_FIELDS:
                out.append(fields)
    return out


def session_args(fields):
    """The search arguments of one query: a value and a mode per session
    field, EMPTY for a missing value (its "" then ignored), as the C++
    multi-query has."""
    values, modes = [], []
    for f in range(SESSION_FIELDS):
        v = fields[f if f < BASE_FIELDS else f - BASE_FIELDS]
        values.append(v)
        modes.append(dast.CallMode.APPROX if v else dast.CallMode.EMPTY)
    return values, modes


def load_base(directory):
    for name in ("persons.zdd", "session.cfg", "queries.tsv"):
        if not os.path.exists(os.path.join(directory, name)):
            print("no %s in %s" % (name, directory), file=sys.stderr)
            sys.exit(3)
    base = dast.DastBase([], access_dir=directory)
    try:
        base.load(os.path.join(directory, "persons.zdd"), 0)
    except RuntimeError as e:
        print("saved base does not load: %s" % e, file=sys.stderr)
        sys.exit(3)
    return base


def python_search(session, values, modes):
    """(nanoseconds, number of suggestions, first record id)."""
    t0 = time.perf_counter_ns()
    res = session.search(values, modes)
    t1 = time.perf_counter_ns()
    num = res.get_num_suggs()
    first = res.get_sugg(0).get_record_id() if num > 0 else -1
    t2 = time.perf_counter_ns()
    res.delete()
    t3 = time.perf_counter_ns()
    return (t1 - t0) + (t3 - t2), num, first


def main(argv):
    if len(argv) < 2:
        print("usage: python_search_bench.py dir [rounds [warmups]]", file=sys.stderr)
        return 2
    directory = argv[1]
    rounds = int(argv[2]) if len(argv) > 2 else 3
    warmups = int(argv[3]) if len(argv) > 3 else 2
    t0 = time.perf_counter()
    base = load_base(directory)
    with open(os.path.join(directory, "session.cfg"), encoding="utf-8") as f:
        config = f.read()
    queries = read_queries(os.path.join(directory, "queries.tsv"))
    args = [session_args(q) for q in queries]
    n = len(queries)
    manager = dast.DastSessionManager()
    manager.configure_template(base, "persons", config)
    session = manager.get_session(manager.create_session("persons", 0))
    twin = python_search_twin.open(base, config, queries)
    print("base of %d records loaded, sessions configured in %.1f s; %d queries, "
          "%d warm-up and %d timed passes" % (base.get_num_records() - 1, time.perf_counter() - t0,
                                              n, warmups, rounds))

    py_ms, cpp_ms = [], []
    differ = 0
    gc.collect()
    for r in range(-warmups, rounds):
        for q in range(n):
            values, modes = args[q]
            if q & 1:
                cpp = python_search_twin.search(twin, q)
            py = python_search(session, values, modes)
            if not q & 1:
                cpp = python_search_twin.search(twin, q)
            if r >= 0:
                py_ms.append(py[0] / 1e6)
                cpp_ms.append(cpp[0] / 1e6)
                differ += py[1:] != cpp[1:]
    del twin
    session = None
    manager.delete()

    py_ms.sort()
    cpp_ms.sort()
    pp50, pp99 = percentile(py_ms, 0.5), percentile(py_ms, 0.99)
    cp50, cp99 = percentile(cpp_ms, 0.5), percentile(cpp_ms, 0.99)
    print("searches  %d per side, answers differing: %d" % (len(py_ms), differ))
    print("Python    p50 %.3f ms  p99 %.3f ms" % (pp50, pp99))
    print("C++       p50 %.3f ms  p99 %.3f ms" % (cp50, cp99))
    print("ratio     p50 %.3f  p99 %.3f (Python / C++; target 1.1 or less)" % (pp50 / cp50, pp99 / cp99))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
