#!/usr/bin/env python3
"""Prints the range tables of src/output/display_width.cpp from the Unicode
data of Python's unicodedata module (its version is printed with them).

zero: general categories Mn, Me and Cf but U+00AD (the soft hyphen shows),
      and the conjoining Hangul vowels and final consonants, which join the
      syllable before them.
wide: assigned characters of East Asian Width W and F, and planes 2 and 3 whole (reserved as wide),
      less the zero ranges.
Ranges apart only by unassigned code points are joined.
"""
import unicodedata


def ranges(pred):
    out, start = [], None
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            hit = False
        else:
            hit = pred(cp)
        if hit and start is None:
            start = cp
        elif not hit and start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    # Ranges apart only by unassigned code points are joined: those have no
    # width of their own, and the tables get shorter.
    joined = []
    for a, b in out:
        if joined and all(unicodedata.category(chr(c)) == "Cn" for c in range(joined[-1][1] + 1, a)):
            joined[-1] = (joined[-1][0], b)
        else:
            joined.append((a, b))
    return joined


def zero(cp):
    if cp == 0xAD:
        return False
    if 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:
        return True
    return unicodedata.category(chr(cp)) in ("Mn", "Me", "Cf")


def wide(cp):
    if zero(cp):
        return False
    if 0x20000 <= cp <= 0x2FFFD or 0x30000 <= cp <= 0x3FFFD:
        return True
    # unicodedata gives unassigned code points "F": only assigned ones count.
    c = chr(cp)
    return unicodedata.category(c) != "Cn" and unicodedata.east_asian_width(c) in ("W", "F")


def table(name, rs):
    print(f"// {len(rs)} ranges")
    print(f"constexpr code_range {name}[] = {{")
    line = " "
    for a, b in rs:
        item = f" {{0x{a:04X}, 0x{b:04X}}},"
        if len(line) + len(item) > 108:
            print(line)
            line = " "
        line += item
    print(line)
    print("};")


print(f"// Unicode {unicodedata.unidata_version}")
table("zero_width", ranges(zero))
table("double_width", ranges(wide))
