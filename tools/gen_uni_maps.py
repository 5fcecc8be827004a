#!/usr/bin/env python3
"""Generates the built-in Unicode tables and charsets of the word layer.

Writes kernel/tera/tera_uni_data_*.cpp (constant arrays only) from public data:

- the Unicode Character Database (Debian package "unicode-data"):
  UnicodeData.txt gives the general categories (charset type tables), the
  simple case mappings, the canonical and compatibility decompositions;
- Tcl 8.6's encoding files (Debian package "tcl8.6", *.enc) give the
  single-byte part of every charset; "ascii" and "identity" map each byte to
  the code point of the same value;
- ICU's transliterators, run through `uconv -x` (Debian package
  "icu-devtools"), give the Cyrillic, Greek, Arabic and Hebrew to Latin rows;
  a letter they leave alone that is named after another letter ("X WITH
  HOOK") takes that letter's row, and a few rows are fixed by hand
  (TRANSLIT_FIXED, TRANSLIT_REPLACE).

The tables follow the Unicode version of the data given: Debian 12 has 15.0.

The generated sources are committed, so a build needs none of these packages.
Run from anywhere:  python3 tools/gen_uni_maps.py [--ucd DIR] [--enc DIR] [--out DIR]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHARSETS = (
    "ascii cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258 cp437 cp737 "
    "cp775 cp850 cp852 cp855 cp857 cp860 cp861 cp862 cp863 cp864 cp865 cp866 cp869 "
    "cp874 cp932 cp936 cp949 cp950 ebcdic euc-cn euc-jp euc-kr gb1988 gb2312 identity "
    "iso8859-1 iso8859-10 iso8859-13 iso8859-14 iso8859-15 iso8859-16 iso8859-2 "
    "iso8859-3 iso8859-4 iso8859-5 iso8859-6 iso8859-7 iso8859-8 iso8859-9 jis0201 "
    "koi8-r koi8-u macCentEuro macCroatian macCyrillic macGreek macIceland macJapan "
    "macRoman macRomania macThai macTurkish macUkraine shiftjis symbol tis-620"
).split()
IDENTITY_CHARSETS = ("ascii", "identity")

# Type flags of the charset type tables.
TERA_LETTER, TERA_MARK, TERA_NUMBER, TERA_PUNCT = 1, 2, 4, 8
TERA_SYM, TERA_SEP, TERA_CONTROL, TERA_LOWER = 16, 32, 64, 128
CATEGORY_FLAGS = {
    "Lu": TERA_LETTER, "Lt": TERA_LETTER, "Lm": TERA_LETTER, "Lo": TERA_LETTER,
    "Ll": TERA_LOWER,
    "Mn": TERA_MARK, "Mc": TERA_MARK, "Me": TERA_MARK,
    "Nd": TERA_NUMBER, "Nl": TERA_NUMBER, "No": TERA_NUMBER,
    "Pc": TERA_PUNCT, "Pd": TERA_PUNCT, "Ps": TERA_PUNCT, "Pe": TERA_PUNCT,
    "Pi": TERA_PUNCT, "Pf": TERA_PUNCT, "Po": TERA_PUNCT,
    "Sm": TERA_SYM, "Sc": TERA_SYM, "Sk": TERA_SYM, "So": TERA_SYM,
    "Zs": TERA_SEP, "Zl": TERA_SEP, "Zp": TERA_SEP,
    "Cc": TERA_CONTROL, "Cf": TERA_CONTROL,
}

# Transliteration: per table the script ranges and the ICU transforms asked in
# order (the first that turns a character into Latin wins), with a consonant
# of the script written before each character so that word-initial forms
# (Russian "ye" for initial e) do not stand for the medial ones.
TRANSLIT = [
    ("cyrillic", [(0x400, 0x52F)],
     ["Russian-Latin/BGN", "Ukrainian-Latin/BGN", "Belarusian-Latin/BGN",
      "Bulgarian-Latin/BGN", "Serbian-Latin/BGN", "Macedonian-Latin/BGN",
      "Cyrillic-Latin", "Kazakh-Latin/BGN", "Kirghiz-Latin/BGN", "Mongolian-Latin/BGN",
      "Turkmen-Latin/BGN", "Uzbek-Latin/BGN", "Azerbaijani-Latin/BGN"], "\u0431", "\u0411"),
    ("greek", [(0x370, 0x3FF), (0x1F00, 0x1FFF)],
     ["Greek-Latin/UNGEGN", "Greek-Latin"], "\u03c0", "\u03a0"),
    ("arabic", [(0x600, 0x6FF), (0xFB50, 0xFDFF)], ["Arabic-Latin"], "\u0628", "\u0628"),
    ("hebrew", [(0x590, 0x5FF), (0xFB1D, 0xFB4F)], ["Hebrew-Latin"], "\u05d1", "\u05d1"),
]
ALL_SCRIPT_RANGES = [r for t in TRANSLIT for r in t[1]]
# Rows written by hand over ICU's choice: the Ukrainian ie in the tie-bar
# form, where BGN has the word-initial "YE".
TRANSLIT_FIXED = {"cyrillic": {0x404: "I\u0361E", 0x454: "i\u0361e"}}
# Output code points replaced in a whole table: Hebrew alef is a plain
# apostrophe, not ICU's modifier letter apostrophe.
TRANSLIT_REPLACE = {"hebrew": {0x2BC: 0x27}}
MAX_EXPANSION = 5  # longest expansion the lookup accepts

HANGUL_S, HANGUL_L, HANGUL_V, HANGUL_T = 0xAC00, 0x1100, 0x1161, 0x11A7
HANGUL_VCOUNT, HANGUL_TCOUNT, HANGUL_SCOUNT = 21, 28, 11172


class Ucd:
    """The fields of UnicodeData.txt that the tables need."""

    def __init__(self, path):
        self.rows = {}
        self.ranges = []  # (first, last, category) of "<..., First>" ranges
        first = None
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split(";")
                cp = int(fields[0], 16)
                if fields[1].endswith(", First>"):
                    first = cp
                    continue
                if fields[1].endswith(", Last>"):
                    self.ranges.append((first, cp, fields[2]))
                    continue
                self.rows[cp] = fields

    def category(self, cp):
        if cp in self.rows:
            return self.rows[cp][2]
        for lo, hi, cat in self.ranges:
            if lo <= cp <= hi:
                return cat
        return "Cn"

    def name(self, cp):
        return self.rows[cp][1] if cp in self.rows else ""

    def decomposition(self, cp):
        """(tag or None, [code points]) of the raw decomposition, or None."""
        if cp not in self.rows or not self.rows[cp][5]:
            return None
        parts = self.rows[cp][5].split()
        tag = parts.pop(0) if parts[0].startswith("<") else None
        return tag, [int(p, 16) for p in parts]


def read_enc(path):
    """The 256 code points of page 00 of a Tcl encoding file (-1: no character)."""
    with open(path, encoding="ascii") as f:
        lines = [ln.strip() for ln in f if ln.strip() and not ln.startswith("#")]
    kind = lines[0]
    if kind not in ("S", "D", "M"):
        raise ValueError(f"{path}: unsupported encoding type {kind}")
    i = 2  # type line, then "fallback symbol pages"
    while i < len(lines):
        page = int(lines[i], 16)
        data = "".join(lines[i + 1:i + 17])
        i += 17
        if page == 0:
            values = [int(data[4 * k:4 * k + 4], 16) for k in range(256)]
            return [v if v or k == 0 else -1 for k, v in enumerate(values)]
    raise ValueError(f"{path}: no page 00")


def charset_tables(ucd, enc_dir):
    maps, types = [], []
    for name in CHARSETS:
        if name in IDENTITY_CHARSETS:
            cps = list(range(256))
        else:
            cps = read_enc(os.path.join(enc_dir, name + ".enc"))
        maps.append(cps)
        types.append([0 if cp < 0 else CATEGORY_FLAGS.get(ucd.category(cp), 0) for cp in cps])
    return maps, types


def case_pairs(ucd, field):
    return sorted((cp, int(f[field], 16)) for cp, f in ucd.rows.items() if f[field])


def deaccentuate_pairs(ucd):
    """Letters to their base letters: a letter with a canonical decomposition
    (Hangul syllables included) gives its first part; a letter named
    "X WITH ..." without one (strokes, hooks, bars) gives the letter named
    "X". Steps are followed to the end, so a letter with two accents and a
    syllable with a final consonant reach the plain letter or jamo. Signs,
    symbols and vowel signs with a decomposition stay out: their first part
    is no base of theirs (not-equal is no equals sign)."""
    step = {s: first for s, first, _ in hangul_rows()}
    for cp in ucd.rows:
        dec = ucd.decomposition(cp)
        if dec and dec[0] is None and ucd.category(cp).startswith("L"):
            step[cp] = dec[1][0]
    by_name = {f[1]: cp for cp, f in ucd.rows.items()}
    for cp in ucd.rows:
        if cp in step or not ucd.category(cp).startswith("L"):
            continue
        base = by_name.get(name_base(ucd.name(cp)))
        if base is not None and ucd.category(base).startswith("L"):
            step[cp] = base
    pairs = []
    for cp in sorted(step):
        base, seen = cp, set()
        while base in step and base not in seen:
            seen.add(base)
            base = step[base]
        if base != cp:
            pairs.append((cp, base))
    return pairs


def name_base(name):
    """"X" of a name "X WITH ...", else None."""
    m = re.match(r"(.*?) WITH ", name)
    return m.group(1) if m else None


def hangul_rows():
    rows = []
    for s in range(HANGUL_SCOUNT):
        t = s % HANGUL_TCOUNT
        if t == 0:
            lv = s // HANGUL_TCOUNT
            rows.append((HANGUL_S + s, HANGUL_L + lv // HANGUL_VCOUNT,
                         HANGUL_V + lv % HANGUL_VCOUNT))
        else:
            rows.append((HANGUL_S + s, HANGUL_S + s - t, HANGUL_T + t))
    return rows


class ExpansionTable:
    """Rows (from, first, second); a sequence of more than two parts gets link
    rows with negative ids. A link row stands right after the row that first
    uses it; later sequences with the same leading parts use it again."""

    def __init__(self):
        self.rows = []
        self.link_ids = {}  # leading parts -> link id

    def add(self, cp, seq):
        self.rows.extend(self._encode(cp, seq))

    def _encode(self, key, seq):
        if len(seq) == 1:
            return [(key, seq[0], 0)]
        if len(seq) == 2:
            return [(key, seq[0], seq[1])]
        prefix = tuple(seq[:-1])
        if prefix in self.link_ids:
            return [(key, self.link_ids[prefix], seq[-1])]
        link = -(len(self.link_ids) + 1)
        self.link_ids[prefix] = link
        return [(key, link, seq[-1])] + self._encode(link, list(prefix))


def accent_table(ucd):
    table = ExpansionTable()
    hangul = {r[0]: r for r in hangul_rows()}
    for cp in sorted(set(ucd.rows) | set(hangul)):
        if cp in hangul:
            table.rows.append(hangul[cp])
            continue
        dec = ucd.decomposition(cp)
        if dec and dec[0] is None:
            table.add(cp, dec[1])
    return table


def compat_table(ucd):
    table = ExpansionTable()
    for cp in sorted(ucd.rows):
        dec = ucd.decomposition(cp)
        if dec and dec[0] is not None:
            table.add(cp, dec[1])
    return table


def uconv(transform, texts):
    data = "".join(t + "\n" for t in texts).encode("utf-8")
    out = subprocess.run(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", transform],
                         input=data, capture_output=True, check=True).stdout.decode("utf-8")
    lines = out.split("\n")
    if len(lines) < len(texts):
        raise RuntimeError(f"uconv {transform}: {len(lines)} lines for {len(texts)}")
    return lines[:len(texts)]


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


def latin_output(text, cp):
    """Code points of an acceptable transliteration, else None."""
    seq = [ord(ch) for ch in text]
    if not seq or seq == [cp] or len(seq) > MAX_EXPANSION:
        return None
    if any(in_ranges(c, ALL_SCRIPT_RANGES) for c in seq):
        return None
    return seq


def translit_table(ucd, name, ranges, transforms, prefix_lower, prefix_upper):
    cps = [cp for lo, hi in ranges for cp in range(lo, hi + 1) if ucd.category(cp) != "Cn"]
    found = {}
    for transform in transforms:
        todo = [cp for cp in cps if cp not in found]
        if not todo:
            break
        prefixes = [prefix_upper if ucd.category(cp) == "Lu" else prefix_lower for cp in todo]
        medial = uconv(transform, [p + chr(cp) for p, cp in zip(prefixes, todo)])
        alone = uconv(transform, [chr(cp) for cp in todo])
        own = dict(zip((prefix_lower, prefix_upper), uconv(transform, [prefix_lower, prefix_upper])))
        for cp, p, med, iso in zip(todo, prefixes, medial, alone):
            seq = None
            if med.startswith(own[p]):
                rest = med[len(own[p]):]
                rest = rest[1:] if rest[:1] in ("'", "\u00b7") and len(rest) > 1 else rest
                seq = latin_output(rest, cp)
            if seq is None:
                seq = latin_output(iso, cp)
            if seq is not None:
                found[cp] = seq
    add_named_variants(ucd, cps, found)
    replace = TRANSLIT_REPLACE.get(name, {})
    for cp in found:
        found[cp] = [replace.get(c, c) for c in found[cp]]
    for cp, text in TRANSLIT_FIXED.get(name, {}).items():
        found[cp] = [ord(ch) for ch in text]
    table = ExpansionTable()
    for cp in sorted(found):
        table.add(cp, found[cp])
    return table


def add_named_variants(ucd, cps, found):
    """A letter the transforms leave alone that is named "X WITH ..." (a
    descender, tail, hook or stroke on X) is written as X."""
    by_name = {ucd.name(cp): cp for cp in cps}
    changed = True
    while changed:
        changed = False
        for cp in cps:
            if cp in found or not ucd.category(cp).startswith("L"):
                continue
            base = by_name.get(name_base(ucd.name(cp)))
            if base in found:
                found[cp] = found[base]
                changed = True


# ---- output ----------------------------------------------------------------

HEADER = """// Generated by tools/gen_uni_maps.py from {source}.
// Do not edit: change the generator and run it again.
#include "kernel/tera/tera_uni_maps.h"
"""


def rows_text(rows, per_line):
    items = ["{" + ",".join(str(v) for v in row) + "}" for row in rows]
    return ",\n".join(",".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


def flat_text(values, per_line):
    return ",\n".join(",".join(str(v) for v in values[i:i + per_line])
                      for i in range(0, len(values), per_line))


def pair_block(name, pairs):
    return (f"\nconst int {name}[][2] = {{\n{rows_text(list(pairs) + [(0, 0)], 10)}}};\n"
            f"const int {name}_num = {len(pairs)};\n")


def expand_block(name, table):
    return (f"\nconst int {name}[][3] = {{\n{rows_text(table.rows + [(0, 0, 0)], 8)}}};\n"
            f"const int {name}_num = {len(table.rows)};\n")


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {path} ({len(text)} bytes)")


def gen_charsets(ucd, enc_dir, out):
    maps, types = charset_tables(ucd, enc_dir)
    text = HEADER.format(source="Tcl 8.6 encoding files and UnicodeData.txt")
    text += "\nnamespace {\n"
    # Identical type tables are stored once.
    type_ids = {}
    for i, name in enumerate(CHARSETS):
        text += f"\nconst int cp_{i}[256] = {{  // {name}\n{flat_text(maps[i], 16)}}};\n"
        key = tuple(types[i])
        if key not in type_ids:
            type_ids[key] = len(type_ids)
            text += (f"const unsigned char ty_{type_ids[key]}[256] = {{\n"
                     f"{flat_text(types[i], 32)}}};\n")
    text += "\n}  // namespace\n\nconst char* const tera_charsets[] = {\n"
    text += "".join(f'    "{n}",\n' for n in CHARSETS) + "    nullptr};\n"
    text += "\nconst int* const tera_uni_maps[] = {\n"
    text += "".join(f"    cp_{i},\n" for i in range(len(CHARSETS))) + "    nullptr};\n"
    text += "\nconst unsigned char* const tera_uni_types[] = {\n"
    text += "".join(f"    ty_{type_ids[tuple(types[i])]},\n" for i in range(len(CHARSETS)))
    text += "    nullptr};\n"
    text += f"\nconst int tera_num_charsets = {len(CHARSETS)};\n"
    write(os.path.join(out, "tera_uni_data_charsets.cpp"), text)


def gen_case(ucd, out):
    text = HEADER.format(source="UnicodeData.txt (simple case mappings, decompositions, names)")
    text += pair_block("tera_lower_to_upper_map", case_pairs(ucd, 12))
    text += pair_block("tera_upper_to_lower_map", case_pairs(ucd, 13))
    text += pair_block("tera_deaccentuate_map", deaccentuate_pairs(ucd))
    write(os.path.join(out, "tera_uni_data_case.cpp"), text)


def gen_expand(ucd, out):
    text = HEADER.format(source="UnicodeData.txt (decompositions, Hangul syllables)")
    text += expand_block("tera_expand_accent_map", accent_table(ucd))
    text += expand_block("tera_expand_compatibility_map", compat_table(ucd))
    write(os.path.join(out, "tera_uni_data_expand.cpp"), text)


def gen_translit(ucd, out):
    if not shutil.which("uconv"):
        sys.exit("uconv not found: install the Debian package icu-devtools")
    text = HEADER.format(source="ICU transliterators (uconv -x) and UnicodeData.txt")
    for name, ranges, transforms, lower, upper in TRANSLIT:
        table = translit_table(ucd, name, ranges, transforms, lower, upper)
        text += expand_block(f"tera_translit_{name}_to_latin", table)
    write(os.path.join(out, "tera_uni_data_translit.cpp"), text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--enc", default="/usr/share/tcltk/tcl8.6/encoding")
    ap.add_argument("--out", default=os.path.join(ROOT, "kernel", "tera"))
    args = ap.parse_args()
    ucd = Ucd(os.path.join(args.ucd, "UnicodeData.txt"))
    gen_charsets(ucd, args.enc, args.out)
    gen_case(ucd, args.out)
    gen_expand(ucd, args.out)
    gen_translit(ucd, args.out)


if __name__ == "__main__":
    main()
