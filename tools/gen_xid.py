#!/usr/bin/env python3
"""Generates engine/syntax/xid_tables.inc: the Unicode tables the lexer needs.

  kXidStart     non-ASCII code points that may start an identifier (XID_Start)
  kXidContinue  non-ASCII code points that may continue one (XID_Continue)
  kDebugEscaped non-ASCII code points that Rust's char::escape_debug writes as
                \\u{...} (grapheme extenders and non-printable characters); used
                to spell doc comments as string literals the way rustc does
  kNfcQuick     code points that may change, or change a neighbour, under NFC
                (rustc normalizes identifiers to NFC); identifiers made only of
                other characters are already normalized
  kCombiningClass  (lo, hi, class) ranges of non-zero canonical combining class
  kDecomposition   (code point, offset, length) into kDecompositionPool: the
                   full canonical decomposition (Hangul syllables excluded;
                   they decompose by arithmetic)
  kComposition     (first, second, composite): the primary composites

Identifier tables follow str.isidentifier(); everything comes from Python's
unicodedata, so the Unicode version is the one Python ships, amended by the
few property changes of later versions that rustc (whose tables are newer)
shows for characters Python already knows; see the lists below.

Usage: python3 tools/gen_xid.py > engine/syntax/xid_tables.inc
"""

import sys
import unicodedata

MAX = 0x110000

# Other_Grapheme_Extend from PropList.txt (not exposed by unicodedata). Together
# with the general categories Mn and Me it makes up Grapheme_Extend.
OTHER_GRAPHEME_EXTEND = [
    (0x09BE, 0x09BE), (0x09D7, 0x09D7), (0x0B3E, 0x0B3E), (0x0B57, 0x0B57),
    (0x0BBE, 0x0BBE), (0x0BD7, 0x0BD7), (0x0CC2, 0x0CC2), (0x0CD5, 0x0CD6),
    (0x0D3E, 0x0D3E), (0x0D57, 0x0D57), (0x0DCF, 0x0DCF), (0x0DDF, 0x0DDF),
    (0x1B35, 0x1B35), (0x200C, 0x200C), (0x302E, 0x302F), (0xFF9E, 0xFF9F),
    (0x1133E, 0x1133E), (0x11357, 0x11357), (0x114B0, 0x114B0), (0x114BD, 0x114BD),
    (0x115AF, 0x115AF), (0x11930, 0x11930), (0x1D165, 0x1D165), (0x1D16E, 0x1D172),
    (0xE0020, 0xE007F),
]

# Unicode 15.1 added these to XID_Continue (ZWNJ, ZWJ and two middle dots).
XID_CONTINUE_ADDED = [0x200C, 0x200D, 0x30FB, 0xFF65]

# Spacing marks that Unicode 16 made Grapheme_Extend (Rust escapes them).
GRAPHEME_EXTEND_ADDED = [
    0x0CC0, 0x0CC7, 0x0CC8, 0x0CCA, 0x0CCB, 0x1715, 0x1734, 0x1B3B, 0x1B3D, 0x1B43,
    0x1B44, 0x1BAA, 0x1BF2, 0x1BF3, 0xA953, 0xA9C0, 0x111C0, 0x11235, 0x1134D, 0x116B6,
    0x1193D, 0x16FF0, 0x16FF1, 0x1D166, 0x1D16D,
]

# ...and the one mark it made a spacing mark instead (no longer escaped).
GRAPHEME_EXTEND_REMOVED = [0x1171E]

# Hangul syllables compose and decompose by arithmetic, not by table.
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3

# General categories Rust's is_printable treats as not printable.
NOT_PRINTABLE = {"Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"}


def is_xid_start(c):
    return chr(c).isidentifier()


def is_xid_continue(c):
    return ("a" + chr(c)).isidentifier() or c in XID_CONTINUE_ADDED


def is_debug_escaped(c, other_ext):
    cat = unicodedata.category(chr(c))
    extend = (cat in ("Mn", "Me") or c in other_ext or
              c in GRAPHEME_EXTEND_ADDED) and c not in GRAPHEME_EXTEND_REMOVED
    return extend or cat in NOT_PRINTABLE


def nfc_tables():
    """Combining classes, decompositions, compositions and the quick set."""
    ccc = []
    decomp = []
    pool = []
    comp = []
    quick = set()
    for c in range(0x80, MAX):
        ch = chr(c)
        cls = unicodedata.combining(ch)
        if cls:
            quick.add(c)
            if ccc and ccc[-1][1] == c - 1 and ccc[-1][2] == cls:
                ccc[-1][1] = c
            else:
                ccc.append([c, c, cls])
        if HANGUL_FIRST <= c <= HANGUL_LAST:
            continue
        d = unicodedata.normalize("NFD", ch)
        if d != ch:
            decomp.append((c, len(pool), len(d)))
            pool.extend(ord(x) for x in d)
        if unicodedata.normalize("NFC", ch) != ch:
            quick.add(c)
        m = unicodedata.decomposition(ch)
        if m and not m.startswith("<"):
            parts = [int(x, 16) for x in m.split()]
            if len(parts) == 2 and unicodedata.normalize("NFC", chr(parts[0]) + chr(parts[1])) == ch:
                comp.append((parts[0], parts[1], c))
                quick.add(parts[1])  # may merge into the character before it
    quick.update(range(0x1161, 0x1176))  # Hangul vowels join a leading consonant
    quick.update(range(0x11A8, 0x11C3))  # Hangul trailing consonants join LV
    comp.sort()
    return ccc, decomp, pool, comp, quick


def set_ranges(s):
    return ranges(lambda c: c in s)


def emit_rows(ctype, name, rows, out):
    out.write("// %d entries.\n" % len(rows))
    out.write("constexpr %s %s[] = {\n" % (ctype, name))
    line = " "
    for row in rows:
        if isinstance(row, int):
            item = " 0x%X," % row
        else:
            item = " {" + ", ".join("0x%X" % v if v > 9 else str(v) for v in row) + "},"
        if len(line) + len(item) > 100:
            out.write(line + "\n")
            line = " "
        line += item
    if line.strip():
        out.write(line + "\n")
    out.write("};\n\n")


def ranges(pred):
    out = []
    start = None
    for c in range(0x80, MAX):
        if pred(c):
            if start is None:
                start = c
        elif start is not None:
            out.append((start, c - 1))
            start = None
    if start is not None:
        out.append((start, MAX - 1))
    return out


def emit(name, rs, out):
    out.write("// %d ranges.\n" % len(rs))
    out.write("constexpr UnicodeRange %s[] = {\n" % name)
    line = " "
    for lo, hi in rs:
        item = " {0x%X, 0x%X}," % (lo, hi)
        if len(line) + len(item) > 100:
            out.write(line + "\n")
            line = " "
        line += item
    if line.strip():
        out.write(line + "\n")
    out.write("};\n\n")


def main():
    other_ext = set()
    for lo, hi in OTHER_GRAPHEME_EXTEND:
        other_ext.update(range(lo, hi + 1))
    out = sys.stdout
    out.write("// Generated by tools/gen_xid.py from Python's unicodedata (Unicode %s).\n"
              % unicodedata.unidata_version)
    out.write("// Do not edit; rerun the script instead. Included inside the lexer,\n")
    out.write("// which defines the row types.\n\n")
    emit("kXidStart", ranges(is_xid_start), out)
    emit("kXidContinue", ranges(is_xid_continue), out)
    emit("kDebugEscaped", ranges(lambda c: is_debug_escaped(c, other_ext)), out)
    ccc, decomp, pool, comp, quick = nfc_tables()
    emit("kNfcQuick", set_ranges(quick), out)
    emit_rows("CombiningClassRange", "kCombiningClass", ccc, out)
    emit_rows("Decomposition", "kDecomposition", decomp, out)
    emit_rows("uint32_t", "kDecompositionPool", pool, out)
    emit_rows("Composition", "kComposition", comp, out)


if __name__ == "__main__":
    main()
