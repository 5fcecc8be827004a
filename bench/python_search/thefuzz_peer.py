"""Our Python search against thefuzz (Debian's python3-thefuzz with
python3-levenshtein) on the same generated persons and queries with typos.

Ours: the saved base loaded through dizav, a session from a session manager
configured with the saved session text, one `search` per query (timed with
its result's `delete`, as in python_search_bench.py; two warm-up passes,
three timed). thefuzz:
`process.extract(query, choices, limit=1)` with its default scorer over the
records' values joined by spaces, the query's given values joined the same
way. A query counts as found at rank 1 when the first answer has the values
of the record the query was made from (records with equal values are not
told apart by either side). Prints recall@1 and p50/p99 of both and the
ratio of the p50s; the targets are our recall@1 at least thefuzz's and our
p50 at most 0.01 of thefuzz's.

thefuzz needs seconds a query: its answers and times are kept in
dir/thefuzz.tsv and reused by later runs (delete the file to measure again).

Usage: python3 thefuzz_peer.py dir [jobs]
  dir: written by java_search_prepare with "peer" (truth.tsv, records.tsv and the rest).
  jobs: thefuzz queries run in that many processes side by side (default 1),
        each query still timed on its own; only to shorten the run.
"""
import multiprocessing
import os
import sys
import time

from python_search_bench import BASE_FIELDS, load_base, percentile, python_search, read_queries, session_args

try:
    from thefuzz import process
except ImportError:
    process = None

_choices = None


def read_records(path):
    records = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == BASE_FIELDS + 1:
                records[int(fields[0])] = tuple(fields[1:])
    return records


def joined(values):
    return " ".join(v for v in values if v)


def fuzz_one(query):
    t0 = time.perf_counter_ns()
    best = process.extract(query, _choices, limit=1)
    ns = time.perf_counter_ns() - t0
    return ns, best[0][2] if best else -1


def run_thefuzz(directory, records, queries, jobs):
    """(nanoseconds, first record id) per query, measured or kept."""
    global _choices
    kept = os.path.join(directory, "thefuzz.tsv")
    version = "thefuzz %s" % getattr(sys.modules["thefuzz"], "__version__", "?")
    if os.path.exists(kept):
        with open(kept, encoding="utf-8") as f:
            lines = f.read().splitlines()
        if lines and lines[0] == version and len(lines) == len(queries) + 1:
            print("%s: answers and times kept in %s" % (version, kept))
            return [tuple(int(x) for x in line.split("\t")) for line in lines[1:]]
    _choices = {r: joined(v) for r, v in records.items()}
    texts = [joined(q) for q in queries]
    print("%s: %d queries over %d records, %d process(es)" % (version, len(texts), len(_choices), jobs))
    t0 = time.perf_counter()
    if jobs > 1:
        with multiprocessing.get_context("fork").Pool(jobs) as pool:
            answers = pool.map(fuzz_one, texts, chunksize=1)
    else:
        answers = [fuzz_one(t) for t in texts]
    print("thefuzz took %.0f s" % (time.perf_counter() - t0))
    with open(kept + ".new", "w", encoding="utf-8") as f:
        f.write(version + "\n")
        for ns, rid in answers:
            f.write("%d\t%d\n" % (ns, rid))
    os.replace(kept + ".new", kept)
    return answers


def main(argv):
    if process is None:
        print("no thefuzz for %s (Debian: python3-thefuzz, python3-levenshtein): peer comparison skipped"
              % sys.executable)
        return 0
    if len(argv) < 2:
        print("usage: thefuzz_peer.py dir [jobs]", file=sys.stderr)
        return 2
    directory = argv[1]
    jobs = int(argv[2]) if len(argv) > 2 else 1
    from dizav import dast

    with open(os.path.join(directory, "session.cfg"), encoding="utf-8") as f:
        config = f.read()
    queries = read_queries(os.path.join(directory, "queries.tsv"))
    with open(os.path.join(directory, "truth.tsv"), encoding="utf-8") as f:
        truth = [int(line) for line in f]
    records = read_records(os.path.join(directory, "records.tsv"))
    assert len(truth) == len(queries), "truth.tsv and queries.tsv differ in length"

    def found(record_id, q):
        return record_id in records and records[record_id] == records[truth[q]]

    fuzz = run_thefuzz(directory, records, queries, jobs)
    fuzz_ms = [ns / 1e6 for ns, _ in fuzz]
    fuzz_first = sum(found(rid, q) for q, (_, rid) in enumerate(fuzz))

    base = load_base(directory)
    manager = dast.DastSessionManager()
    manager.configure_template(base, "persons", config)
    session = manager.get_session(manager.create_session("persons", 0))
    ours_ms, ours_first = [], 0
    for _ in range(2):  # warm-up
        for q in queries:
            python_search(session, *session_args(q))
    for r in range(3):
        for q, fields in enumerate(queries):
            ns, _, first = python_search(session, *session_args(fields))
            ours_ms.append(ns / 1e6)
            ours_first += r == 0 and found(first, q)
    session = None
    manager.delete()

    n = len(queries)
    ours_ms.sort()
    fuzz_ms.sort()
    op50, fp50 = percentile(ours_ms, 0.5), percentile(fuzz_ms, 0.5)
    print("ours      recall@1 %.2f  p50 %.3f ms  p99 %.3f ms" % (ours_first / n, op50, percentile(ours_ms, 0.99)))
    print("thefuzz   recall@1 %.2f  p50 %.3f ms  p99 %.3f ms" % (fuzz_first / n, fp50, percentile(fuzz_ms, 0.99)))
    ratio = op50 / fp50
    print("ratio     p50 %.5f (ours / thefuzz; target 0.01 or less): %s; recall@1 %s"
          % (ratio, "met" if ratio <= 0.01 else "MISSED",
             "at least thefuzz's" if ours_first >= fuzz_first else "BELOW thefuzz's"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
