"""Generated person records for the session tests: a base built and saved
from Python, its session configuration text and queries with typos made
from known records. Deterministic: everything comes from a seeded
random.Random. No tests here.

Typical use:
    persons = Persons(1000, seed=5)
    base = persons.build(tmp_dir)          # built, saved and loaded again
    mgr = dast.DastSessionManager()
    mgr.configure_template(base, "persons", persons.config())
    for rid, values in persons.queries(20, seed=9):
        ...                                 # values: one str per field,
                                            # rid: the record id (from 1)
"""
import os
import random

from dizav import dast

FIELDS = ["FIRST", "LAST", "STREET", "HOUSE", "POSTCODE", "CITY", "BIRTH"]
METHODS = ["EDIT", "EDIT", "AUTO", "EDIT", "AUTO", "AUTO", "EDIT"]

_FIRST = ("Anna Bob Carl Dora Emil Frida Gustav Hanna Ida Jonas Karl Lena Max Nina Otto "
          "Paula Rolf Sara Till Ute Vera Walter Xaver Yvonne Zora").split()
_SYLL = "ber ko man sch mid ler wa gner hof fi scher we mey er bau lin dor sen ka ro".split()
_STREET = ("Hill Street|High Street|Mill Lane|Church Road|Station Road|Park Avenue|"
           "Kings Way|Queens Road|Bridge Street|Castle Lane").split("|")
_CITY = ("Aberdeen Bristol Cambridge Dover Exeter Falmouth Glasgow Hull Inverness "
         "Kendal Leeds Margate").split()


def make_records(n, seed):
    """n person records (lists of 7 str, in FIELDS order)."""
    rnd = random.Random(seed)
    records = []
    for _ in range(n):
        last = (rnd.choice(_SYLL) + rnd.choice(_SYLL) + rnd.choice(_SYLL)).title()
        records.append([
            rnd.choice(_FIRST),
            last,
            rnd.choice(_STREET),
            str(rnd.randint(1, 120)),
            str(rnd.randint(10000, 10999)),
            rnd.choice(_CITY),
            "%04d-%02d-%02d" % (rnd.randint(1930, 2005), rnd.randint(1, 12), rnd.randint(1, 28)),
        ])
    return records


def write_records(path, records):
    with open(path, "w", encoding="utf-8") as f:
        for r in records:
            f.write("\t".join(r) + "\n")


def build_base(directory, records, name="persons", sort="NONE"):
    """Builds a base over `records` in `directory`, saves it as
    <name>.zdd and answers a second base loaded from that file. Unsorted
    (sort "NONE"), the record of line i has the record id i + 1."""
    directory = str(directory)
    data = os.path.join(directory, name + ".txt")
    write_records(data, records)
    b = dast.DastBase(FIELDS, access_dir=directory)
    for field, method in zip(FIELDS, METHODS):
        interval = "OPTIMIZED" if method == "AUTO" else "CHANGING"
        if b.assign(field, "ADVANCED|%s|FULL|ORIGINAL" % interval) != 0:
            raise RuntimeError("assign " + field)
        m = dast.DastBaseMethod.create_base_method(method)
        m.configure_recall_options("-max_edit 2" if method == "AUTO" else "")
        b.configure_field(field, m)
    b.make(data, sort)
    b.make_all_access()
    saved = os.path.join(directory, name + ".zdd")
    b.dump(saved)
    b.delete()
    loaded = dast.DastBase([], access_dir=directory)
    loaded.load(saved)
    return loaded


def session_config(fields=FIELDS, min_conf=150):
    """Session configuration text: one session field per base field (lower
    case names) and one combination "main" asking for every field."""
    text = "FIELDS\t{\n"
    for f in fields:
        text += "\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f.lower(), f)
    text += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n"
    text += "\t\t\tLOGIC\t(%s)\n\t\t}\n" % "&".join(f.lower() for f in fields)
    text += "\t\tMIN_CONF\t%d\n\t}\n}\n" % min_conf
    return text


def typo(word, rnd):
    """One edit of `word` (swap, drop, change or double a letter); digits and
    words shorter than 4 stay as they are."""
    if len(word) < 4 or not word.isalpha():
        return word
    i = rnd.randrange(1, len(word) - 1)
    kind = rnd.randrange(4)
    if kind == 0:
        return word[:i] + word[i + 1] + word[i] + word[i + 2:]
    if kind == 1:
        return word[:i] + word[i + 1:]
    if kind == 2:
        c = rnd.choice("aeioulnrst".replace(word[i].lower(), ""))
        return word[:i] + c + word[i + 1:]
    return word[:i] + word[i] + word[i:]


class Persons:
    """n generated persons and what the tests need of them."""

    fields = FIELDS

    def __init__(self, n=1000, seed=5):
        self.records = make_records(n, seed)

    def build(self, directory, name="persons", sort="NONE"):
        return build_base(directory, self.records, name, sort)

    def config(self, min_conf=150):
        return session_config(FIELDS, min_conf)

    def record(self, rid):
        """The values of record id `rid` (ids start at 1)."""
        return self.records[rid - 1]

    def unique_ids(self):
        """Record ids of records no other record equals."""
        seen = {}
        for i, r in enumerate(self.records):
            seen.setdefault(tuple(r), []).append(i + 1)
        return sorted(ids[0] for ids in seen.values() if len(ids) == 1)

    def queries(self, count, seed=9, typo_fields=("FIRST", "LAST", "STREET", "CITY")):
        """`count` (record id, query values) pairs from distinct unique
        records (the base built unsorted), a typo in each field named in
        `typo_fields`."""
        rnd = random.Random(seed)
        ids = rnd.sample(self.unique_ids(), count)
        out = []
        for rid in ids:
            values = list(self.record(rid))
            for f in typo_fields:
                k = FIELDS.index(f)
                values[k] = typo(values[k], rnd)
            out.append((rid, values))
        return out
