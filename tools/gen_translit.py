#!/usr/bin/env python3
"""Generates the transliteration rule tables and the pinyin table.

Writes kernel/tera/tera_translit_data_*.cpp (constant arrays only) from public
data of the Debian package "unicode-data" and from small hand tables here:

- Unihan_Readings.txt(.bz2): Han readings. Mandarin: the first reading of
  kMandarin (then kHanyuPinyin, kXHC1983, kTGHZ2013 for characters without
  one); Cantonese: the first reading of kCantonese; Japanese: kJapaneseKun,
  or kJapaneseOn for characters without kun readings, all readings in
  capitals separated by blanks; pinyin: every reading of kHanyuPinyin in
  order of first appearance.
- UnicodeData.txt: characters that decompose to a single other character
  (CJK radicals, compatibility ideographs, compatibility and half-width
  jamo and kana) take the reading of that character when they have none.
- Jamo.txt: the jamo short names; a Hangul syllable reads as the names of its
  leading consonant, vowel and trailing consonant (the Unicode name rule).
- Kana (Hepburn) and Devanagari (ITRANS letters, consonants without the
  inherent vowel) are written out below.

The general table joins the Devanagari, Japanese and Korean tables.

Table layout: row 0 the HEAD with the number of rows, head included; then one
row per code point in ascending order. A character that starts a pair with its
own reading (kana with a small kana, a consonant with a mark) is a LOOKAHEAD
row whose second-level table, keyed by the next character, holds SUBSTITUTE
rows replacing both characters.

Readings are written as octal escapes, so the generated sources are ASCII.
The generated sources are committed, so a build needs none of these files.
Run from anywhere:  python3 tools/gen_translit.py [--ucd DIR] [--out DIR]
"""

import argparse
import bz2
import os
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- sources ----


def read_unihan(ucd):
    """{field: {code point: value}} of the Unihan readings."""
    path = os.path.join(ucd, "Unihan_Readings.txt")
    opener = open
    if not os.path.exists(path):
        path += ".bz2"
        opener = bz2.open
    fields = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, value = line.rstrip("\n").split("\t")
            fields.setdefault(field, {})[int(cp[2:], 16)] = value
    return fields


def read_decompositions(ucd):
    """{code point: target} for characters that decompose to one character."""
    single = {}
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.split(";")
            decomp = parts[5].split()
            if decomp and decomp[0].startswith("<"):
                decomp = decomp[1:]
            if len(decomp) == 1:
                single[int(parts[0], 16)] = int(decomp[0], 16)
    return single


def read_jamo(ucd):
    """{code point: short name} of the conjoining jamo."""
    names = {}
    with open(os.path.join(ucd, "Jamo.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                cp, name = line.split(";")
                names[int(cp, 16)] = name.strip()
    return names


def nfc(text):
    return unicodedata.normalize("NFC", text)


def with_aliases(readings, decomp):
    """Adds characters that decompose (possibly in steps) to a character with
    a reading and have none of their own."""
    out = dict(readings)
    for cp in decomp:
        if cp in out:
            continue
        target, steps = decomp[cp], 0
        while target not in readings and target in decomp and steps < 4:
            target, steps = decomp[target], steps + 1
        if target in readings:
            out[cp] = readings[target]
    return out


# ---- Han readings ----


def dictionary_readings(value):
    """Readings of a "location:reading,reading location:..." field."""
    out = []
    for entry in value.split():
        for reading in entry.split(":", 1)[-1].split(","):
            if reading and reading not in out:
                out.append(reading)
    return out


def mandarin(fields, decomp):
    readings = {}
    for field in ("kTGHZ2013", "kXHC1983", "kHanyuPinyin"):
        for cp, value in fields.get(field, {}).items():
            readings[cp] = nfc(dictionary_readings(value)[0])
    for cp, value in fields["kMandarin"].items():
        readings[cp] = nfc(value.split()[0])
    return with_aliases(readings, decomp)


def cantonese(fields, decomp):
    return with_aliases({cp: v.split()[0] for cp, v in fields["kCantonese"].items()}, decomp)


def japanese_han(fields, decomp):
    readings = {cp: v for cp, v in fields["kJapaneseOn"].items()}
    readings.update(fields["kJapaneseKun"])
    return with_aliases({cp: v.upper() for cp, v in readings.items()}, decomp)


def pinyin(fields):
    return {cp: " ".join(nfc(r) for r in dictionary_readings(v))
            for cp, v in fields["kHanyuPinyin"].items()}


# ---- Hangul ----

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28
IEUNG_LEADING, IEUNG_TRAILING = 0x110B, 0x11BC


def korean(jamo, decomp):
    rows = dict(jamo)
    for s in range(L_COUNT * V_COUNT * T_COUNT):
        l, v, t = s // (V_COUNT * T_COUNT), (s // T_COUNT) % V_COUNT, s % T_COUNT
        name = jamo[L_BASE + l] + jamo[V_BASE + v] + (jamo[T_BASE + t] if t else "")
        rows[S_BASE + s] = name
    # A jamo letter on its own: the silent leading consonant is read as the
    # trailing one, so that it does not vanish.
    letters = dict(jamo)
    letters[IEUNG_LEADING] = jamo[IEUNG_TRAILING]
    for cp, target in decomp.items():
        if (0x3130 <= cp <= 0x318F or 0xFFA0 <= cp <= 0xFFDF) and cp not in rows:
            while target in decomp and target not in letters:
                target = decomp[target]
            if target in letters:
                rows[cp] = letters[target]
    return rows


# ---- kana (Hepburn) ----

GOJUON = [
    ("あいうえお", ["a", "i", "u", "e", "o"]),
    ("かきくけこ", ["ka", "ki", "ku", "ke", "ko"]),
    ("がぎぐげご", ["ga", "gi", "gu", "ge", "go"]),
    ("さしすせそ", ["sa", "shi", "su", "se", "so"]),
    ("ざじずぜぞ", ["za", "ji", "zu", "ze", "zo"]),
    ("たちつてと", ["ta", "chi", "tsu", "te", "to"]),
    ("だぢづでど", ["da", "ji", "zu", "de", "do"]),
    ("なにぬねの", ["na", "ni", "nu", "ne", "no"]),
    ("はひふへほ", ["ha", "hi", "fu", "he", "ho"]),
    ("ばびぶべぼ", ["ba", "bi", "bu", "be", "bo"]),
    ("ぱぴぷぺぽ", ["pa", "pi", "pu", "pe", "po"]),
    ("まみむめも", ["ma", "mi", "mu", "me", "mo"]),
    ("やゆよ", ["ya", "yu", "yo"]),
    ("らりるれろ", ["ra", "ri", "ru", "re", "ro"]),
    ("わゐゑを", ["wa", "i", "e", "o"]),
    ("ん", ["n"]),
    ("ゔ", ["vu"]),
    # small kana read like their full forms on their own
    ("ぁぃぅぇぉ", ["a", "i", "u", "e", "o"]),
    ("ゃゅょゎっゕゖ", ["ya", "yu", "yo", "wa", "tsu", "ka", "ke"]),
    ("ゟ", ["yori"]),
]
KATAKANA_ONLY = [
    ("ヷヸヹヺ", ["va", "vi", "ve", "vo"]),
    ("ーヿ", ["-", "koto"]),
    # small katakana for Ainu
    ("ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ",
     ["ku", "shi", "su", "to", "nu", "ha", "hi", "fu", "he", "ho", "mu",
      "ra", "ri", "ru", "re", "ro"]),
]
# Contracted sounds: a kana of the i column followed by a small ya, yu, yo (or
# e), and the combinations that write foreign sounds.
YOON_SMALL = {"ゃ": "a", "ゅ": "u", "ょ": "o"}
YOON = {"き": "ky", "ぎ": "gy", "し": "sh", "じ": "j", "ち": "ch", "ぢ": "j", "に": "ny",
        "ひ": "hy", "び": "by", "ぴ": "py", "み": "my", "り": "ry"}
EXTENDED = {
    "しぇ": "she", "じぇ": "je", "ちぇ": "che", "いぇ": "ye",
    "うぃ": "wi", "うぇ": "we", "うぉ": "wo",
    "ゔぁ": "va", "ゔぃ": "vi", "ゔぇ": "ve", "ゔぉ": "vo", "ゔゅ": "vyu",
    "ふぁ": "fa", "ふぃ": "fi", "ふぇ": "fe", "ふぉ": "fo", "ふゅ": "fyu",
    "てぃ": "ti", "てゅ": "tyu", "でぃ": "di", "でゅ": "dyu", "とぅ": "tu", "どぅ": "du",
    "つぁ": "tsa", "つぃ": "tsi", "つぇ": "tse", "つぉ": "tso",
    "すぃ": "si", "ずぃ": "zi",
}
SOKUON = "っ"
VOICED_MARK, SEMI_VOICED_MARK = "\u3099", "\u309a"
HALF_VOICED_MARK, HALF_SEMI_VOICED_MARK = "\uff9e", "\uff9f"


def to_katakana(text):
    return "".join(chr(ord(c) + 0x60) if 0x3041 <= ord(c) <= 0x3096 else c for c in text)


def kana(decomp):
    """Readings of single kana and of kana pairs: ({char: text}, {pair: text})."""
    single = {}
    for chars, readings in GOJUON:
        assert len(chars) == len(readings), chars
        for c, r in zip(chars, readings):
            single[c] = r
            single[to_katakana(c)] = r
    for chars, readings in KATAKANA_ONLY:
        assert len(chars) == len(readings), chars
        single.update(zip(chars, readings))

    pairs = {}
    for first, lead in YOON.items():
        for small, vowel in YOON_SMALL.items():
            pairs[first + small] = lead + vowel
    pairs.update(EXTENDED)
    # The small tsu doubles the consonant that follows (ch as tch).
    for c, r in list(single.items()):
        if "\u3041" <= c <= "\u3096" and r[0] in "kgsztdhfbp" and c != SOKUON:
            pairs[SOKUON + c] = ("t" if r.startswith("ch") else r[0]) + r
    for pair, r in list(pairs.items()):
        pairs[to_katakana(pair)] = r
    # Decomposed voiced kana: the base kana followed by the combining mark.
    for c, r in list(single.items()):
        nfd = unicodedata.normalize("NFD", c)
        if len(nfd) == 2 and nfd[1] in (VOICED_MARK, SEMI_VOICED_MARK):
            pairs[nfd] = r
    # Half-width katakana read like their full forms; their voiced forms are
    # written with a half-width mark after the base.
    half_marks = {VOICED_MARK: HALF_VOICED_MARK, SEMI_VOICED_MARK: HALF_SEMI_VOICED_MARK}
    full_to_half = {}
    for cp, target in decomp.items():
        if 0xFF61 <= cp <= 0xFF9F and chr(target) in single:
            single[chr(cp)] = single[chr(target)]
            full_to_half[chr(target)] = chr(cp)
    for pair, r in list(pairs.items()):
        if pair[0] in full_to_half and (pair[1] in full_to_half or pair[1] in half_marks):
            second = full_to_half.get(pair[1]) or half_marks[pair[1]]
            pairs[full_to_half[pair[0]] + second] = r
    for pair in pairs:
        assert pair[0] in single, "pair without a reading of its first kana: " + pair
    return single, pairs


# ---- Devanagari (ITRANS letters; consonants without inherent vowel) ----

DEVANAGARI = {
    0x0901: ".N", 0x0902: ".n", 0x0903: "H",
    0x0905: "a", 0x0906: "aa", 0x0907: "i", 0x0908: "ii", 0x0909: "u", 0x090A: "uu",
    0x090B: "RRi", 0x090C: "LLi", 0x090D: "e", 0x090E: "e", 0x090F: "e", 0x0910: "ai",
    0x0911: "o", 0x0912: "o", 0x0913: "o", 0x0914: "au",
    0x0915: "k", 0x0916: "kh", 0x0917: "g", 0x0918: "gh", 0x0919: "~N",
    0x091A: "ch", 0x091B: "Ch", 0x091C: "j", 0x091D: "jh", 0x091E: "~n",
    0x091F: "T", 0x0920: "Th", 0x0921: "D", 0x0922: "Dh", 0x0923: "N",
    0x0924: "t", 0x0925: "th", 0x0926: "d", 0x0927: "dh", 0x0928: "n", 0x0929: "n",
    0x092A: "p", 0x092B: "ph", 0x092C: "b", 0x092D: "bh", 0x092E: "m",
    0x092F: "y", 0x0930: "r", 0x0931: "R", 0x0932: "l", 0x0933: "L", 0x0934: "zh",
    0x0935: "v", 0x0936: "sh", 0x0937: "Sh", 0x0938: "s", 0x0939: "h",
    0x093C: "", 0x093D: ".a",
    0x093E: "aa", 0x093F: "i", 0x0940: "ii", 0x0941: "u", 0x0942: "uu", 0x0943: "RRi",
    0x0944: "RRI", 0x0945: "e", 0x0946: "e", 0x0947: "e", 0x0948: "ai", 0x0949: "o",
    0x094A: "o", 0x094B: "o", 0x094C: "au", 0x094D: ".h", 0x0950: "OM",
    0x0958: "q", 0x0959: "K", 0x095A: "G", 0x095B: "z", 0x095C: ".D", 0x095D: ".Dh",
    0x095E: "f", 0x095F: "Y",
    0x0960: "RRI", 0x0961: "LLI", 0x0962: "LLi", 0x0963: "LLI", 0x0964: ".", 0x0965: "..",
    0x0966: "0", 0x0967: "1", 0x0968: "2", 0x0969: "3", 0x096A: "4", 0x096B: "5",
    0x096C: "6", 0x096D: "7", 0x096E: "8", 0x096F: "9", 0x0970: ".", 0x0972: "a",
}
NUKTA, VIRAMA = 0x093C, 0x094D
DEVANAGARI_PAIRS = {
    (0x0905, 0x0902): "a.n", (0x0905, 0x0903): "aH",
    (0x0915, VIRAMA): "x",
    # a consonant with the nukta sign reads like the precomposed letter
    (0x0915, NUKTA): "q", (0x0916, NUKTA): "K", (0x0917, NUKTA): "G", (0x091C, NUKTA): "z",
    (0x0921, NUKTA): ".D", (0x0922, NUKTA): ".Dh", (0x092B, NUKTA): "f", (0x092F, NUKTA): "Y",
}


# ---- tables ----


class Table:
    """Rows of one rule table: {cp: text} and {cp: {next cp: text}}."""

    def __init__(self, name, single, pairs=None):
        self.name = name
        self.single = dict(single)
        self.pairs = {k: dict(v) for k, v in (pairs or {}).items()}
        for cp in self.pairs:
            assert cp in self.single, hex(cp)

    def merged(self, name, *others):
        t = Table(name, self.single, self.pairs)
        for o in others:
            for cp, text in o.single.items():
                assert cp not in t.single, "tables overlap at " + hex(cp)
                t.single[cp] = text
            t.pairs.update(o.pairs)
        return t


def by_cp(texts):
    return {ord(k): v for k, v in texts.items()}


def build(ucd):
    fields = read_unihan(ucd)
    decomp = read_decompositions(ucd)
    single, pairs = kana(decomp)
    kana_pairs = {}
    for pair, text in pairs.items():
        kana_pairs.setdefault(ord(pair[0]), {})[ord(pair[1])] = text
    hindi_pairs = {}
    for (first, second), text in DEVANAGARI_PAIRS.items():
        hindi_pairs.setdefault(first, {})[second] = text

    han_ja = japanese_han(fields, decomp)
    ja_single = by_cp(single)
    for cp, text in han_ja.items():
        assert cp not in ja_single
        ja_single[cp] = text
    japanese = Table("japanese", ja_single, kana_pairs)
    hindi = Table("hindi", DEVANAGARI, hindi_pairs)
    korean_t = Table("korean", korean(read_jamo(ucd), decomp))
    return {
        "general": hindi.merged("general", japanese, korean_t),
        "cantonese": Table("cantonese", cantonese(fields, decomp)),
        "mandarin": Table("mandarin", mandarin(fields, decomp)),
        "korean": korean_t,
        "japanese": japanese,
        "hindi": hindi,
    }, pinyin(fields)


# ---- output ----

HEADER = """// Generated by tools/gen_translit.py from {source}.
// Do not edit: change the generator and run it again.
"""
# Second-level tables are defined with the language that owns them and shared
# by the general table.
OWNER = {"japanese": "ja", "hindi": "hi"}


def c_string(text):
    out = []
    for b in text.encode("utf-8"):
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def next_name(owner, cp):
    return "tera_translit_next_%s_%04x" % (owner, cp)


def rows_text(rows):
    lines = []
    for i in range(0, len(rows), 4):
        lines.append(",".join(rows[i:i + 4]) + ",")
    return "\n".join(lines)


def table_text(array, table, owner_of, linkage):
    """One rule table; `owner_of(cp)` names the file of a second-level table."""
    rows = ["{0,H,nullptr,{%d}}" % (len(table.single) + 1)]
    for cp in sorted(table.single):
        text = c_string(table.single[cp])
        if cp in table.pairs:
            rows.append("{0x%x,L,%s,{.pointer=%s}}" % (cp, text, next_name(owner_of(cp), cp)))
        else:
            rows.append("{0x%x,S,%s,{0}}" % (cp, text))
    return "%sconst RuleDefinition %s[] = {\n%s\n};\n" % (linkage, array, rows_text(rows))


def second_level_text(table, owner, linkage):
    out = []
    for cp in sorted(table.pairs):
        nexts = table.pairs[cp]
        rows = ["{0,H,nullptr,{%d}}" % (len(nexts) + 1)]
        rows += ["{0x%x,S,%s,{0}}" % (n, c_string(nexts[n])) for n in sorted(nexts)]
        out.append("%sconst RuleDefinition %s[] = {\n%s\n};\n"
                   % (linkage, next_name(owner, cp), rows_text(rows)))
    return "\n".join(out)


PRELUDE = """#include "kernel/tera/tera_translit.h"

namespace {
constexpr RuleType H = RuleType::HEAD;
constexpr RuleType S = RuleType::SUBSTITUTE;
%s}  // namespace
"""
LOOKAHEAD_CONST = "constexpr RuleType L = RuleType::LOOKAHEAD;\n"


def rule_file(name, table, shared):
    """The source of one language's table. `shared` maps a code point of a
    lookahead row to the language whose file defines its second-level table."""
    parts = [HEADER.format(source="Unihan_Readings.txt, Jamo.txt, UnicodeData.txt and "
                           "hand tables of kana and Devanagari"),
             PRELUDE % (LOOKAHEAD_CONST if table.pairs else "")]
    owner = OWNER.get(name)
    owner_of = (lambda cp: owner) if owner else (lambda cp: shared[cp])
    if table.pairs:
        decls = ["extern const RuleDefinition %s[];" % next_name(owner_of(cp), cp)
                 for cp in sorted(table.pairs)]
        parts.append("\n".join(decls) + "\n")
    if table.pairs and owner:
        # Defined with external linkage: the general table points at them too.
        parts.append(second_level_text(table, owner, "extern "))
    parts.append(table_text("tera_translit_rules_" + name, table, owner_of, "extern "))
    return "\n".join(parts)


def pinyin_file(readings):
    rows = ["{0x%x,%s}" % (cp, c_string(readings[cp])) for cp in sorted(readings)]
    rows.append("{0,nullptr}")
    return (HEADER.format(source="the kHanyuPinyin readings of Unihan_Readings.txt")
            + '#include "kernel/tera/tera_translit.h"\n#include "kernel/tera/tera_uni_maps.h"\n\n'
            + "extern const ConvertMap tera_uni_pinyin_map[] = {\n" + rows_text(rows) + "\n};\n"
            + "static_assert(sizeof(tera_uni_pinyin_map) / sizeof(tera_uni_pinyin_map[0]) ==\n"
            + "              TERA_UNI_PINYIN_ROWS);\n")


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("wrote", os.path.relpath(path, ROOT))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(ROOT, "kernel", "tera"))
    args = ap.parse_args()
    tables, readings = build(args.ucd)
    shared = {}
    for name in ("japanese", "hindi"):
        for cp in tables[name].pairs:
            shared[cp] = OWNER[name]
    for name, table in tables.items():
        text = rule_file(name, table, shared)
        write(os.path.join(args.out, "tera_translit_data_%s.cpp" % name), text)
        lookahead = sum(len(v) for v in table.pairs.values())
        print("  %-9s %6d rows  U+%04X-U+%04X  %d lookahead (%d second-level)"
              % (name, len(table.single) + 1, min(table.single), max(table.single),
                 len(table.pairs), lookahead))
    write(os.path.join(args.out, "tera_translit_data_pinyin.cpp"), pinyin_file(readings))
    print("  pinyin    %6d rows, %d with several readings"
          % (len(readings) + 1, sum(" " in r for r in readings.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
