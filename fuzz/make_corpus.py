#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus to OUT/corpus/: the string literals of the
C++ tests (the snippets they expand or parse) and function bodies cut from the
Rust crates Debian ships under /usr/share/cargo/registry. OUT/corpus-wire/
gets the test snippets as bridge input records (with the codes of
engine/bridge.h) behind a `(::rillow)` group, cut into tokens by a rough
tokenizer, for fuzz_wire. scripts/fuzz.sh runs it into its build directory
before every run, so the seeds follow the tests.

    python3 fuzz/make_corpus.py [--out OUT] [--registry DIR] [--max-real N]

The output is deterministic for the same inputs; re-running replaces it.
"""
import argparse
import hashlib
import pathlib
import re
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent


def wire_codes():
    """The codes of the record format, read from engine/bridge.h: its
    `RILLOW_NAME = number` enumerators by name without the prefix, and the
    punctuation characters."""
    header = (ROOT / "engine" / "bridge.h").read_text(encoding="utf-8")
    codes = {m.group(1): int(m.group(2)) for m in re.finditer(r"\bRILLOW_(\w+)\s*=\s*(\d+)", header)}
    punct = re.search(r'#define RILLOW_PUNCT_CHARS "([^"]*)"', header).group(1)
    return codes, set(punct)


WIRE, PUNCT = wire_codes()
DELIMITERS = {"()": "PARENTHESIS", "{}": "BRACE", "[]": "BRACKET"}
OPEN = {pair[0]: WIRE["DELIM_" + name] for pair, name in DELIMITERS.items()}
CLOSE = {pair[1]: WIRE["DELIM_" + name] for pair, name in DELIMITERS.items()}
IDENT, PUNCT_KIND, LITERAL, OPEN_KIND, CLOSE_KIND = (
    WIRE["RECORD_" + k] for k in ("IDENT", "PUNCT", "LITERAL", "OPEN", "CLOSE"))
ALONE, JOINT = WIRE["SPACING_ALONE"], WIRE["SPACING_JOINT"]
TOKEN = re.compile(
    r"""\s+|//[^\n]*|(?P<lit>"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)'|\d[\w.]*)"""
    r"""|(?P<ident>[A-Za-z_]\w*)|(?P<other>.)""", re.S)


def records(src):
    """Bridge input records for `(::rillow)` + the tokens of `src`, or None if
    its groups do not balance."""
    out = bytearray()

    def put(kind, flag, text=b""):
        out.extend(bytes([kind, flag]) + len(text).to_bytes(4, "little") + text)

    put(OPEN_KIND, OPEN["("])
    put(PUNCT_KIND, JOINT, b":")
    put(PUNCT_KIND, ALONE, b":")
    put(IDENT, 0, b"rillow")
    put(CLOSE_KIND, CLOSE[")"])
    stack = []
    toks = [m for m in TOKEN.finditer(src) if m.lastgroup]
    for i, m in enumerate(toks):
        text = m.group(0)
        if m.lastgroup == "lit":
            put(LITERAL, 0, text.encode())
        elif m.lastgroup == "ident":
            put(IDENT, 0, text.encode())
        elif text in OPEN:
            stack.append(OPEN[text])
            put(OPEN_KIND, OPEN[text])
        elif text in CLOSE:
            if not stack or stack.pop() != CLOSE[text]:
                return None
            put(CLOSE_KIND, CLOSE[text])
        elif text in PUNCT:
            nxt = toks[i + 1] if i + 1 < len(toks) else None
            joint = nxt is not None and nxt.start() == m.end() and nxt.group(0) in PUNCT
            put(PUNCT_KIND, JOINT if joint else ALONE, text.encode())
        else:
            return None
    return bytes(out) if not stack else None
MAX_BYTES = 3000  # seeds stay small: libFuzzer mutates small inputs best

# A C++ string literal (no raw strings in the tests), escapes kept.
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def unescape(s):
    """Undoes the C++ escapes of a literal's contents."""
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            c = s[i + 1]
            if c == "x":
                m = re.match(r"[0-9a-fA-F]+", s[i + 2:])
                if m:
                    out.append(chr(int(m.group(0), 16) & 0xFF))
                    i += 2 + len(m.group(0))
                    continue
            out.append(ESCAPES.get(c, c))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def test_snippets():
    """String literals of tests/cpp/*.cpp that look like Rust code."""
    seen = set()
    for path in sorted((ROOT / "tests" / "cpp").glob("*.cpp")):
        text = path.read_text(encoding="utf-8", errors="replace")
        # Adjacent literals ("a" "b") are one string in C++.
        for m in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', text):
            parts = STRING.findall(m.group(0))
            s = unescape("".join(parts))
            if len(s) < 2 or len(s) > MAX_BYTES or s in seen:
                continue
            if not re.search(r"[;{}()=|?!.]", s):
                continue  # a message or a name, not code
            seen.add(s)
            yield s


def function_bodies(text):
    """The brace-delimited bodies of `fn` items in `text` (a rough cut that
    ignores braces in strings and comments; the fuzzers skip what does not
    lex)."""
    for m in re.finditer(r"\bfn\s+\w+[^;{]*\{", text):
        depth, i = 1, m.end()
        while i < len(text) and depth > 0:
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
            i += 1
        if depth == 0:
            body = text[m.end():i - 1].strip()
            if 0 < len(body) <= MAX_BYTES:
                yield body


# Crates whose names say they implement streams or generators are left out:
# the seeds are ordinary Rust code.
SKIPPED_CRATES = re.compile(r"stream|generator|coroutine", re.I)


def real_code(registry, max_real):
    """Up to `max_real` function bodies and small whole files from the
    registry, picked evenly by hash."""
    picked = []
    for path in sorted(pathlib.Path(registry).glob("*/src/*.rs")):
        if SKIPPED_CRATES.search(path.parent.parent.name):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        if len(text) <= MAX_BYTES:
            picked.append(text)
        picked.extend(function_bodies(text))
    picked.sort(key=lambda s: hashlib.sha1(s.encode()).hexdigest())
    return picked[:max_real]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", type=pathlib.Path, default=ROOT / "build-fuzzers" / "fuzz-seeds")
    ap.add_argument("--registry", default="/usr/share/cargo/registry")
    ap.add_argument("--max-real", type=int, default=400)
    args = ap.parse_args()
    OUT = args.out / "corpus"
    OUT_WIRE = args.out / "corpus-wire"
    for d in (OUT, OUT_WIRE):
        if d.exists():
            shutil.rmtree(d)
        d.mkdir(parents=True)
    count = {"tests": 0, "real": 0}
    for kind, seeds in (("tests", test_snippets()), ("real", real_code(args.registry, args.max_real))):
        for s in seeds:
            data = s.encode("utf-8", errors="replace")
            name = f"{kind}-{hashlib.sha1(data).hexdigest()[:16]}"
            (OUT / name).write_bytes(data)
            count[kind] += 1
            wire = records(s) if kind == "tests" else None
            if wire is not None:
                (OUT_WIRE / name).write_bytes(wire)
                count["wire"] = count.get("wire", 0) + 1
    print(f"{count['tests']} test snippets, {count['real']} pieces of real code in {OUT}; "
          f"{count.get('wire', 0)} record streams in {OUT_WIRE}")


if __name__ == "__main__":
    main()
