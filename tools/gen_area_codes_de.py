#!/usr/bin/python3
"""Writes kernel/dast/dast_area_codes_de.cpp: the German area codes of the
TELEPHONE alias generator, without the trunk prefix 0.

The four- and five-digit codes come from the geocoding data of the Debian
package python3-phonenumbers (the prefixes of country code 49); the mobile
prefixes 1511, 1512 and 1514 are added to the four-digit table. The two- and
three-digit tables are fixed below. The package is needed only to run this
script, never to build the library:

    apt-get install python3-phonenumbers
    /usr/bin/python3 tools/gen_area_codes_de.py > kernel/dast/dast_area_codes_de.cpp
"""

import sys

TWO_DIGIT = [30, 40, 69, 89]

THREE_DIGIT = [
    152, 159, 160, 162, 163, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 201, 202, 203,
    208, 209, 211, 212, 214, 221, 228, 231, 234, 241, 251, 261, 271, 281, 291, 331, 335, 340,
    341, 345, 351, 355, 361, 365, 371, 375, 381, 385, 391, 395, 421, 431, 441, 451, 461, 471,
    481, 491, 511, 521, 531, 541, 551, 561, 571, 581, 591, 611, 621, 631, 641, 651, 661, 671,
    681, 711, 721, 731, 741, 751, 761, 771, 781, 791, 811, 821, 831, 841, 851, 861, 871, 881,
    906, 911, 921, 931, 941, 951, 961, 971, 981, 991,
]

MOBILE_FOUR_DIGIT = [1511, 1512, 1514]

# What the data of 8.12 gives; a newer package must be checked by hand.
EXPECTED_FOUR = 3880
EXPECTED_FIVE = 1231


def german_codes():
    from phonenumbers.geodata import GEOCODE_DATA
    codes = {}
    for key in GEOCODE_DATA:
        if key.startswith("49"):
            code = key[2:]
            codes.setdefault(len(code), set()).add(int(code))
    return codes


def table(name, values):
    lines = ["const int %s[] = {" % name]
    row = "   "
    for v in values + [-1]:
        item = " %d," % v
        if len(row) + len(item) > 99:
            lines.append(row)
            row = "   "
        row += item
    lines.append(row)
    lines.append("};")
    return "\n".join(lines)


def main():
    codes = german_codes()
    four = sorted(codes.get(4, set()))
    five = sorted(codes.get(5, set()))
    if len(four) != EXPECTED_FOUR or len(five) != EXPECTED_FIVE:
        sys.exit("unexpected counts: %d four-digit, %d five-digit" % (len(four), len(five)))
    if four[0] != 2041 or four[-1] != 9978 or five[0] != 33051 or five[-1] != 39999:
        sys.exit("unexpected ranges of the four- or five-digit codes")
    four = sorted(set(four) | set(MOBILE_FOUR_DIGIT))
    assert len(THREE_DIGIT) == 100 and THREE_DIGIT == sorted(set(THREE_DIGIT))
    mask = 0
    for c in TWO_DIGIT:
        mask |= 1 << (c - 30)
    out = [
        "// German area codes without the trunk prefix 0, ascending, each table ended",
        "// by -1. Written by tools/gen_area_codes_de.py; do not edit.",
        '#include "kernel/dast/dast_alias_gens.h"',
        "",
        "// %s" % ", ".join(str(c) for c in TWO_DIGIT),
        "const unsigned long long dast_area_codes_de_2_mask = 0x%xULL;" % mask,
        "",
        table("dast_area_codes_de_3", THREE_DIGIT),
        "",
        "// %d codes." % len(four),
        table("dast_area_codes_de_4", four),
        "",
        "// %d codes." % len(five),
        table("dast_area_codes_de_5", five),
        "",
    ]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
