#!/usr/bin/env python3
"""Differential test of the parser's syntax errors against rustc.

Takes real bodies (function bodies and whole files from Debian's packaged
crate sources, the same place scripts/roundtrip.sh reads, and the hand-written
snippets of scripts/differential-snippets.txt), makes deterministic mutants of
them (a token deleted, duplicated, swapped with the next, replaced; a stray
token inserted; a group deleted, unwrapped or given other delimiters), and
gives every body

  * to rustc, as `#[cfg(any())] fn __f() { BODY }` in each edition (2015,
    2018, 2021, 2024), with `--error-format=json`, and
  * to rillow-expand, with the same edition and `--error-format json`,

then compares acceptance and the first error's message and position. The
summary table says how often both accept, valid code is rejected, invalid
code is accepted (every edition rejects), and, among bodies both reject, how
often the first error is the same (message and position, in some edition),
the position is the same, and the message is the same apart from the length
of an "expected one of" list. The differing cases are grouped into families
with a few examples each.

A measurement tool, not a test: `--smoke` runs a handful of fixed bodies in
a few seconds and fails only if the pipeline itself (rustc's and the tool's
reports, their positions, the edition wiring) stops lining up.

  scripts/differential.py [--build DIR] [--fns N] [--files N] [--mutants M]
                          [--seed S] [-j JOBS] [--out DIR] [--smoke]
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
from collections import Counter, defaultdict

EDITIONS = ("2015", "2018", "2021", "2024")
PREFIX = "#[cfg(any())] fn __f() {\n"
SUFFIX = "\n}\n"
REGISTRY = "/usr/share/cargo/registry"
# Ordinary library crates whose sources serve as inputs (none of them is a
# library of generator-style stream macros, nor depends on one).
CRATES = (
    "regex", "regex-syntax", "aho-corasick", "memchr", "serde", "serde_json",
    "serde_derive", "itertools", "either", "smallvec", "libc", "hashbrown",
    "indexmap", "rayon", "rayon-core", "syn", "quote", "proc-macro2", "toml",
    "crossbeam-channel", "crossbeam-deque", "crossbeam-epoch",
    "crossbeam-utils", "log", "once_cell", "bumpalo", "quickcheck", "rand",
    "rand_core", "rand_chacha", "arbitrary", "lock_api", "parking_lot_core",
    "slab", "itoa", "ryu", "unicode-ident", "glob", "termcolor", "trybuild",
    "dissimilar", "erased-serde", "ahash", "tiny-keccak", "spin",
)
HERE = os.path.dirname(os.path.abspath(__file__))
SNIPPETS = os.path.join(HERE, "differential-snippets.txt")

# ---------------------------------------------------------------------------
# A small Rust tokenizer: enough to find token boundaries, groups and `fn`
# bodies. Tokens are (kind, start, end) with kind one of ident, lifetime,
# literal, punct, open, close.

PUNCTS = sorted(
    "<<= >>= ... ..= :: -> => == != <= >= && || += -= *= /= %= ^= &= |= << >> .."
    .split(), key=len, reverse=True)
PUNCT_CHARS = set("~!@#$%^&*-=+|;:,.<>/?")


def is_id_start(c):
    return c == "_" or c.isalpha() or (ord(c) > 0x7F and c.isidentifier())


def is_id_continue(c):
    return c == "_" or c.isalnum() or (ord(c) > 0x7F and ("a" + c).isidentifier())


def comment_end(src, i):
    """Where the comment at `src[i]` (`//` or `/*`) ends: the line comment
    before its newline, the block comment (nested ones inside it) after its
    `*/`; None for a block comment that does not end."""
    n = len(src)
    if src.startswith("//", i):
        k = src.find("\n", i)
        return n if k < 0 else k
    depth, j = 1, i + 2
    while j < n and depth:
        if src.startswith("/*", j):
            depth, j = depth + 1, j + 2
        elif src.startswith("*/", j):
            depth, j = depth - 1, j + 2
        else:
            j += 1
    return None if depth else j


def tokenize(src):
    """The tokens of `src`, or None if it does not tokenize."""
    toks = []
    i, n = 0, len(src)

    def ident_end(j):
        while j < n and is_id_continue(src[j]):
            j += 1
        return j

    def quoted_end(j, quote):  # j just past the opening quote
        while j < n:
            if src[j] == "\\":
                j += 2
            elif src[j] == quote:
                return j + 1
            else:
                j += 1
        return None

    def raw_end(j):  # j at the first `#` or the quote
        h = 0
        while j < n and src[j] == "#":
            h += 1
            j += 1
        if j >= n or src[j] != '"':
            return None
        close = '"' + "#" * h
        k = src.find(close, j + 1)
        return None if k < 0 else k + len(close)

    while i < n:
        c = src[i]
        if c.isspace():
            i += 1
        elif src.startswith("//", i) or src.startswith("/*", i):
            i = comment_end(src, i)
            if i is None:
                return None
        elif c in "([{":
            toks.append(("open", i, i + 1))
            i += 1
        elif c in ")]}":
            toks.append(("close", i, i + 1))
            i += 1
        elif c == '"':
            e = quoted_end(i + 1, '"')
            if e is None:
                return None
            e = ident_end(e)
            toks.append(("literal", i, e))
            i = e
        elif c == "'":
            if i + 2 < n and src[i + 1] != "\\" and src[i + 2] == "'":
                e = ident_end(i + 3)
                toks.append(("literal", i, e))
                i = e
            elif i + 1 < n and src[i + 1] != "\\" and (is_id_start(src[i + 1]) or src[i + 1].isdigit()):
                j = i + 1
                if src.startswith("r#", j) and j + 2 < n and is_id_start(src[j + 2]):
                    j += 2
                e = ident_end(j + 1)
                if e < n and src[e] == "'":
                    e = ident_end(e + 1)
                    toks.append(("literal", i, e))
                else:
                    toks.append(("lifetime", i, e))
                i = e
            else:
                e = quoted_end(i + 1, "'")
                if e is None:
                    return None
                e = ident_end(e)
                toks.append(("literal", i, e))
                i = e
        elif c.isdigit():
            j = i + 1
            if c == "0" and i + 1 < n and src[i + 1] in "xob":
                j = i + 2
                while j < n and (src[j].isalnum() or src[j] == "_"):
                    j += 1
            else:
                while j < n and (src[j].isdigit() or src[j] == "_"):
                    j += 1
                if j < n and src[j] == "." and not src.startswith("..", j) and not (
                        j + 1 < n and is_id_start(src[j + 1])):
                    j += 1
                    while j < n and (src[j].isdigit() or src[j] == "_"):
                        j += 1
                if j < n and src[j] in "eE":
                    k = j + 1
                    if k < n and src[k] in "+-":
                        k += 1
                    if k < n and src[k].isdigit():
                        j = k
                        while j < n and (src[j].isdigit() or src[j] == "_"):
                            j += 1
                j = ident_end(j)
            toks.append(("literal", i, j))
            i = j
        elif is_id_start(c):
            # Literal prefixes: b'x', b"x", br"x", r"x", r#"x"#, c"x", cr"x".
            m = re.compile(r'(br|cr|r|b|c)(?=["#\'])').match(src, i)
            if m and not (m.group(1) == "r" and src.startswith("#", m.end()) and m.end() + 1 < n
                          and is_id_start(src[m.end() + 1])):
                j = m.end()
                if src[j] == "'" and m.group(1) == "b":
                    e = quoted_end(j + 1, "'")
                elif src[j] == '"' and m.group(1) in ("b", "c"):
                    e = quoted_end(j + 1, '"')
                elif m.group(1) in ("r", "br", "cr"):
                    e = raw_end(j)
                else:
                    e = None
                if e is not None:
                    e = ident_end(e)
                    toks.append(("literal", i, e))
                    i = e
                    continue
            j = i
            if src.startswith("r#", i) and i + 2 < n and is_id_start(src[i + 2]):
                j = i + 2
            e = ident_end(j + 1)
            toks.append(("ident", i, e))
            i = e
        elif c in PUNCT_CHARS:
            for p in PUNCTS:
                if src.startswith(p, i):
                    toks.append(("punct", i, i + len(p)))
                    i += len(p)
                    break
            else:
                toks.append(("punct", i, i + 1))
                i += 1
        else:
            return None
    return toks


def matching(toks):
    """Maps each open token's index to its close token's index (and back);
    None when the delimiters do not balance."""
    pairs, stack = {}, []
    for k, t in enumerate(toks):
        if t[0] == "open":
            stack.append(k)
        elif t[0] == "close":
            if not stack:
                return None
            o = stack.pop()
            pairs[o], pairs[k] = k, o
    return None if stack else pairs


def fn_bodies(src):
    """The bodies of the functions in `src` (without their braces)."""
    toks = tokenize(src)
    if toks is None:
        return []
    pairs = matching(toks)
    if pairs is None:
        return []
    out = []
    for k, t in enumerate(toks):
        if t[0] != "ident" or src[t[1]:t[2]] != "fn":
            continue
        j = k + 1
        while j < len(toks):
            kind, s, _ = toks[j]
            text = src[s:toks[j][2]]
            if kind == "close" or text == ";":
                break
            if kind == "open" and text == "{":
                if src[toks[j - 1][1]:toks[j - 1][2]] in ("<", ","):
                    break  # a const argument, not the body
                close = pairs[j]
                body = src[toks[j][2]:toks[close][1]]
                inner = toks[j + 1:close]
                if body.strip() and not any(src[a:b] == "$" for _, a, b in inner):
                    out.append(body)
                break
            j = pairs[j] + 1 if kind == "open" else j + 1
    return out


def strip_inner_attributes(src):
    """`src` without its leading inner attributes and inner doc comments (and
    the plain comments among them), which a function body does not start
    with once it holds a file."""
    i, n = 0, len(src)
    while True:
        while i < n and src[i].isspace():
            i += 1
        outer_doc = (src.startswith("///", i) and not src.startswith("////", i)) or (
            src.startswith("/**", i) and not src.startswith("/**/", i)
            and not src.startswith("/***", i))
        if outer_doc:
            return src[i:]
        if src.startswith("//", i) or src.startswith("/*", i):
            e = comment_end(src, i)
            i = n if e is None else e
        else:
            m = re.compile(r"#\s*!\s*\[").match(src, i)
            toks = tokenize(src[m.end() - 1:]) if m else None
            if not toks:
                return src[i:]
            depth = 0
            for kind, _, e in toks:
                depth += kind == "open"
                depth -= kind == "close"
                if depth == 0:
                    i = m.end() - 1 + e
                    break
            else:
                return src[i:]


# ---------------------------------------------------------------------------
# Mutations.

STRAY = (";", ",", ".", ":", "::", "=", "+", "-", "*", "&", "|", "!", "?", "<",
         ">", "#", "@", "$", "=>", "->", "..", "~", "'a", "1", "x", "let", "fn",
         "mut", "if", "else", "match", "move", "async", "await", "return", "in",
         "as", "where", "impl", "dyn", "const", "static", "unsafe", "pub", "loop",
         "struct", "enum", "type", "use", "self", "Self", "super", "crate", "_")
DELIMS = {"(": ")", "[": "]", "{": "}"}


def texts(src, toks):
    return [src[a:b] for _, a, b in toks]


def splice(body, toks, first, last, tight, spaced, at=None):
    """`body` with tokens first..last (inclusive; last = first - 1 to insert
    before `first`, or at byte `at` between the tokens) replaced by `tight`,
    when that lexes as the intended tokens and glues no reserved prefix, else
    by `spaced`."""
    s = toks[first][1] if first < len(toks) else len(body)
    if at is not None:
        s = at
    e = toks[last][2] if last >= first else s
    want = texts(body, toks[:first]) + texts(spaced, tokenize(spaced) or []) + \
        texts(body, toks[last + 1:])
    m = body[:s] + tight + body[e:]
    got = tokenize(m)
    joins = [(m[j - 1], m[j]) for j in (s, s + len(tight)) if 0 < j < len(m)]
    glued = any((is_id_continue(a) and b in "#\"'") or (a == "#" and b in "#\"")
                for a, b in joins)
    if got is not None and texts(m, got) == want and not glued:
        return m
    return body[:s] + spaced + body[e:]


def mutate(body, rng):
    """A mutant of `body` and a description, or None. Tokens are kept whole
    and delimiters balanced; an edit is written without spaces (making runs
    of joint punctuation, as typos do) wherever that lexes as intended."""
    toks = tokenize(body)
    if not toks:
        return None
    pairs = matching(toks)
    if pairs is None:
        return None
    leaves = [k for k, t in enumerate(toks) if t[0] not in ("open", "close")]
    opens = [k for k, t in enumerate(toks) if t[0] == "open"]
    ops = ["delete", "duplicate", "swap", "insert", "replace"] * 3
    if opens:
        ops += ["delete group", "unwrap group", "redelimit group"]
    op = rng.choice(ops)
    text = lambda k: body[toks[k][1]:toks[k][2]]  # noqa: E731
    if op in ("delete", "duplicate", "swap", "replace") and leaves:
        k = rng.choice(leaves)
        s = toks[k][1]
        if op == "delete":
            return splice(body, toks, k, k, "", " "), f"delete `{text(k)}` at {s}"
        if op == "duplicate":
            return (splice(body, toks, k + 1, k, text(k), " " + text(k) + " ", at=toks[k][2]),
                    f"duplicate `{text(k)}` at {s}")
        if op == "replace":
            new = rng.choice(STRAY)
            return (splice(body, toks, k, k, new, " " + new + " "),
                    f"replace `{text(k)}` at {s} by `{new}`")
        if k + 1 < len(toks) and toks[k + 1][0] not in ("open", "close"):
            a, b = text(k), text(k + 1)
            sep = body[toks[k][2]:toks[k + 1][1]]
            return (splice(body, toks, k, k + 1, b + sep + a, " " + b + " " + a + " "),
                    f"swap `{a}` and `{b}` at {s}")
        return None
    if op == "insert":
        k = rng.randrange(len(toks) + 1)
        new = rng.choice(STRAY)
        at = toks[k][1] if k < len(toks) else len(body)
        return splice(body, toks, k, k - 1, new, " " + new + " "), f"insert `{new}` at {at}"
    if op.endswith("group") and opens:
        o = rng.choice(opens)
        c = pairs[o]
        s, e = toks[o][1], toks[c][2]
        shape = f"`{text(o)}…{text(c)}` at {s}"
        if op == "delete group":
            return splice(body, toks, o, c, "", " "), f"delete group {shape}"
        if op == "unwrap group":
            inner = body[s + 1:e - 1]
            return splice(body, toks, o, c, inner, " " + inner + " "), f"unwrap group {shape}"
        new = rng.choice([d for d in DELIMS if d != text(o)])
        return (body[:s] + new + body[s + 1:e - 1] + DELIMS[new] + body[e:],
                f"redelimit group {shape} as `{new}…{DELIMS[new]}`")
    return None


# ---------------------------------------------------------------------------
# Inputs.


def crate_dirs():
    if not os.path.isdir(REGISTRY):
        return []
    dirs = []
    for d in sorted(os.listdir(REGISTRY)):
        name = re.sub(r"-[0-9][^-]*(-.*)?$", "", d)
        if name in CRATES:
            dirs.append(os.path.join(REGISTRY, d))
    return dirs


def rust_files():
    files = []
    for d in crate_dirs():
        for root, _, names in os.walk(d):
            files += [os.path.join(root, f) for f in names if f.endswith(".rs")]
    return sorted(files)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return None


def load_snippets():
    """The committed snippets: bodies separated by lines `// ----`."""
    text = read_text(SNIPPETS) or ""
    parts = re.split(r"^// ----[^\n]*\n", text, flags=re.M)
    return [p.strip() for p in parts[1:] if p.strip()]


def collect_bodies(args):
    """(origin, name, body) for every base body and mutant."""
    rng = random.Random(f"{args.seed}:inputs")
    files = rust_files()
    rng.shuffle(files)
    bases = []
    fns = 0
    whole = 0
    for path in files:
        if fns >= args.fns and whole >= args.files:
            break
        src = read_text(path)
        if src is None:
            continue
        short = os.path.relpath(path, REGISTRY)
        if whole < args.files and len(src) <= args.max_file:
            bases.append(("real file", short, strip_inner_attributes(src).rstrip()))
            whole += 1
        if fns < args.fns:
            bodies = [b for b in fn_bodies(src) if len(b) <= args.max_file]
            rng.shuffle(bodies)
            for b in bodies[:3]:
                if fns < args.fns:
                    bases.append(("real fn body", short, b.strip()))
                    fns += 1
    for k, s in enumerate(load_snippets()):
        bases.append(("snippet", f"snippet {k + 1}", s))
    mutants = []
    seen = {body for _, _, body in bases}
    for m in range(args.mutants * 4):
        if len(mutants) >= args.mutants or not bases:
            break
        mrng = random.Random(f"{args.seed}:mutant:{m}")
        origin, name, body = bases[mrng.randrange(len(bases))]
        got = mutate(body, mrng)
        if got and got[0].strip() not in seen:
            seen.add(got[0].strip())
            mutants.append(("mutant", f"{name}: {got[1]}", got[0].strip()))
    return bases + mutants


# ---------------------------------------------------------------------------
# Running rustc and rillow-expand.


def rustc_first_error(rustc, body, edition, tmpdir):
    """None when rustc accepts; else (message, position in the body)."""
    fd, out = tempfile.mkstemp(suffix=".rmeta", dir=tmpdir)
    os.close(fd)
    try:
        p = subprocess.run(
            [rustc, "--edition", edition, "--crate-type", "lib", "--crate-name", "diff",
             "--emit=metadata", "-o", out, "--error-format=json", "--cap-lints", "allow", "-"],
            input=(PREFIX + body + SUFFIX).encode(), stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return ("rustc timed out", None)
    finally:
        if os.path.exists(out):
            os.unlink(out)
    prefix_len = len(PREFIX.encode())
    for line in p.stderr.decode(errors="replace").splitlines():
        try:
            d = json.loads(line)
        except ValueError:
            continue
        if d.get("level") not in ("error", "error: internal compiler error"):
            continue
        if not d.get("spans") and d["message"].startswith("aborting due to"):
            continue
        prim = [s for s in d.get("spans", []) if s.get("is_primary")] or d.get("spans", [])
        pos = prim[0]["byte_start"] - prefix_len if prim else None
        return (d["message"], pos)
    if p.returncode != 0:
        return ("rustc failed without a diagnostic", None)
    return None


def ours_first_error(tool, body, edition, tool_edition=None):
    """None when rillow-expand accepts; else (message, position); the message
    starts with "CRASH" when the tool aborted, crashed or hung."""
    try:
        p = subprocess.run([tool, "--edition", tool_edition or edition, "--error-format", "json"],
                           input=body.encode(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return ("CRASH: timed out", None)
    err = p.stderr.decode(errors="replace")
    if p.returncode not in (0, 1):
        return (f"CRASH: exit {p.returncode}: {err.strip()[:200]}", None)
    for line in err.splitlines():
        try:
            d = json.loads(line)
        except ValueError:
            continue
        return (d["message"], d["byte"])
    if p.returncode != 0:
        return (f"CRASH: exit 1 without an error: {err.strip()[:200]}", None)
    return None


# ---------------------------------------------------------------------------
# Comparison.

END_OF_INPUT = "unexpected end of input, "


def canonical(err, body_len):
    """(message, position) with the end of the body as one position "end" and
    our "unexpected end of input, expected X" worded as rustc words it there
    ("expected X, found `}`", the `}` closing the function)."""
    msg, pos = err
    if pos is not None and pos >= body_len:
        pos = "end"
    if msg.startswith(END_OF_INPUT) and pos in ("end", None):
        rest = msg[len(END_OF_INPUT):]
        msg = rest + ", found `}`" if rest.startswith("expected") else msg
    return msg, pos


LIST_RE = re.compile(r"^expected (one of .*|`[^`]*`)(, found .*)$")


def loose(msg):
    """`msg` with an "expected one of" list (or a single expected token) as
    one placeholder."""
    m = LIST_RE.match(msg)
    return f"expected <tokens>{m.group(2)}" if m else msg


def template(msg):
    """`msg` with quoted tokens and numbers blanked, to group similar errors."""
    msg = loose(msg)
    msg = re.sub(r"`[^`]*`", "`_`", msg)
    return re.sub(r"\d+", "N", msg)


GATE_RE = re.compile(r"experimental|has been removed|is unstable|are unstable|not yet stable")
FOUND_RE = re.compile(r", found (?:[a-z ]+ )?`([^`]*)`$")


DESCRIBED_RE = re.compile(r", found (keyword|reserved identifier|lifetime|doc comment|literal) `")


def family_kind(r, o):
    """Which way the canonical rustc error `r` and ours `o` (both (message,
    position)) differ."""
    (rm, rp), (om, op) = r, o
    if om.startswith(END_OF_INPUT) and op != "end":
        return "the end of a group worded as the end of input"
    if GATE_RE.search(om) and not GATE_RE.search(rm):
        return "a feature gate reported before the malformed rest"
    rf, of = FOUND_RE.search(rm), FOUND_RE.search(om)
    if rf and of and rf.group(1) != of.group(1) and of.group(1).startswith(rf.group(1)) and \
            not re.search(r"\w", of.group(1)):
        return "the offending token printed as a run of joint punctuation"
    if loose(rm) == loose(om):
        return "same message, other position"
    if loose(DESCRIBED_RE.sub(", found `", rm)) == loose(DESCRIBED_RE.sub(", found `", om)):
        return "the offending token described otherwise (keyword, reserved identifier, ...)" + (
            "" if rp == op else ", other position")
    if not re.match(r"^(unexpected end of input, )?expected ", rm):
        return "a recovery message of rustc's missing"
    return "other message" + ("" if rp == op else ", other position")


def classify(body, rustc, ours):
    """The category of one body given per-edition results, and the edition
    whose pair of errors is shown."""
    n = len(body.encode())
    valid = [e for e in EDITIONS if rustc[e] is None]
    if any(ours[e] is not None and ours[e][0].startswith("CRASH") for e in EDITIONS):
        e = next(e for e in EDITIONS if ours[e] is not None and ours[e][0].startswith("CRASH"))
        return "crash", e, {}
    if valid:
        bad = [e for e in valid if ours[e] is not None]
        return ("valid rejected", bad[0], {}) if bad else ("both accept", valid[-1], {})
    taken = [e for e in EDITIONS if ours[e] is None]
    if taken:
        return "invalid accepted", taken[0], {}
    best, best_score, flags = None, -1, {"exact": False, "pos": False, "loose": False}
    for e in ("2021", "2024", "2018", "2015"):
        rm, rp = canonical(rustc[e], n)
        om, op = canonical(ours[e], n)
        exact, pos, lo = (rm == om and rp == op), rp == op, loose(rm) == loose(om)
        flags["exact"] |= exact
        flags["pos"] |= pos
        flags["loose"] |= lo
        score = 2 * pos + lo
        if score > best_score:
            best, best_score = e, score
    return "both reject", best, flags


def excerpt(body, pos, width=70):
    """One line of `body` around byte `pos` (all of a short body)."""
    raw = body.encode()
    if pos in (None, "end"):
        pos = len(raw)
    lo = max(0, pos - width // 2)
    hi = min(len(raw), pos + width // 2)
    text = raw[lo:pos].decode(errors="replace") + "⟨HERE⟩" + raw[pos:hi].decode(errors="replace")
    text = re.sub(r"\s+", " ", text)
    return ("…" if lo else "") + text + ("…" if hi < len(raw) else "")


def run_all(args, items):
    jobs = args.jobs
    tmpdir = tempfile.mkdtemp(prefix="rillow-differential-")
    results = [None] * len(items)
    lock = threading.Lock()
    done = [0]

    def one(k):
        _, _, body = items[k]
        rustc = {e: rustc_first_error(args.rustc, body, e, tmpdir) for e in EDITIONS}
        ours = {e: ours_first_error(args.tool, body, e, args.tool_edition) for e in EDITIONS}
        with lock:
            done[0] += 1
            if not args.quiet and done[0] % 200 == 0:
                print(f"differential: {done[0]}/{len(items)}", file=sys.stderr)
        return k, rustc, ours

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for k, rustc, ours in pool.map(one, range(len(items))):
            results[k] = (rustc, ours)
    os.rmdir(tmpdir)
    return results


def pct(a, b):
    return f"{100.0 * a / b:.0f}%" if b else "-"


def summarize(items, results, examples, max_keys):
    rows = defaultdict(Counter)
    reject = Counter()
    families = defaultdict(list)
    records = []
    for (origin, name, body), (rustc, ours) in zip(items, results):
        cat, e, flags = classify(body, rustc, ours)
        rows[cat][origin] += 1
        n = len(body.encode())
        rec = {"origin": origin, "name": name, "category": cat, "edition": e,
               "rustc": rustc, "ours": ours, "body": body}
        records.append(rec)
        if cat == "both reject":
            reject["all"] += 1
            for f in ("exact", "pos", "loose"):
                reject[f] += flags[f]
            if flags["pos"] and flags["loose"]:
                continue
            r, o = canonical(rustc[e], n), canonical(ours[e], n)
            key = (f"both reject, {family_kind(r, o)}",
                   f"rustc «{template(r[0])}» / ours «{template(o[0])}»")
        elif cat == "valid rejected":
            key = ("valid code rejected", f"ours «{template(ours[e][0])}»")
        elif cat == "invalid accepted":
            key = ("invalid code accepted", f"rustc «{template(rustc[e][0])}»")
        elif cat == "crash":
            key = ("rillow-expand crashed, aborted or hung", ours[e][0][:80])
        else:
            continue
        families[key].append(rec)

    origins = {"real file": "real files", "real fn body": "real fn bodies",
               "snippet": "snippets", "mutant": "mutants"}

    def counted(c):
        return ", ".join(f"{c[o]:,} {o if c[o] == 1 else p}" for o, p in origins.items() if c[o])

    def by_origin(cat):
        return counted(rows[cat]) or "0"

    out = []
    out.append("| | count |")
    out.append("|---|---|")
    out.append(f"| both accept | {by_origin('both accept')} |")
    out.append(f"| valid code rejected | {by_origin('valid rejected')} |")
    out.append(f"| invalid code accepted (every edition rejects) | {by_origin('invalid accepted')} |")
    a = reject["all"]
    out.append("| both reject, same first error (message and position, some edition) | "
               f"{reject['exact']:,} of {a:,} ({pct(reject['exact'], a)}) |")
    out.append(f"| both reject, same position | {pct(reject['pos'], a)} |")
    out.append("| both reject, same message apart from the length of an \"expected one of\" "
               f"list | {pct(reject['loose'], a)} |")
    if rows["crash"]:
        out.append(f"| rillow-expand crashed, aborted or hung | {by_origin('crash')} |")
    total = Counter()
    for c in rows.values():
        total.update(c)
    out.append("")
    out.append("Bodies: " + counted(total) +
               f"; each in editions {', '.join(EDITIONS)}.")
    out.append("")
    out.append("Families: the bodies rejected or accepted against rustc, and those both "
               "reject whose first position or message (ignoring list lengths) differs in "
               "every edition, by the way they differ; each with its most frequent pairs of "
               "messages (quoted tokens and numbers blanked) and the shortest examples, in the "
               "edition that agrees best.")
    kinds = defaultdict(dict)
    for (kind, key), recs in families.items():
        kinds[kind][key] = recs
    ranked_kinds = sorted(kinds.items(), key=lambda kv: (-sum(map(len, kv[1].values())), kv[0]))
    for kind, keyed in ranked_kinds:
        out.append("")
        out.append(f"### {sum(map(len, keyed.values()))} × {kind}")
        ranked = sorted(keyed.items(), key=lambda kv: (-len(kv[1]), kv[0]))
        for key, recs in ranked[:max_keys]:
            out.append(f"- {len(recs)} × {key}")
            family_examples(out, recs, examples)
        rest = sum(len(r) for _, r in ranked[max_keys:])
        if rest:
            out.append(f"- {rest} more in {len(ranked) - max_keys} other pairs")
    return "\n".join(out), records


def family_examples(out, recs, examples):
    """Appends the shortest `examples` of `recs` to `out`."""
    for r in sorted(recs, key=lambda r: (len(r["body"]), r["name"]))[:examples]:
        e = r["edition"]
        n = len(r["body"].encode())
        rustc, ours = r["rustc"][e], r["ours"][e]
        shown = (rustc or ours or (None, None))[1]
        out.append(f"  - `{excerpt(r['body'], None if shown is None else min(shown, n))}` "
                   f"({r['name']}; edition {e})")
        for who, err in (("rustc", rustc), ("ours ", ours)):
            if err:
                msg, pos = canonical(err, n)
                out.append(f"    - {who}: {msg} @ {pos}")
            else:
                out.append(f"    - {who}: accepts")


# ---------------------------------------------------------------------------
# Smoke mode: fixed bodies whose rustc and rillow-expand reports must agree in
# every edition (acceptance, and position when both reject). They check the
# pipeline: rustc's spans against the wrapper, the tool's byte offsets, the
# edition setting.

SMOKE = (
    "let x = 1;",
    "let x = 1 let y = 2;",
    "f(a b);",
    "let s = \"abc",
    "let k#x = 1;",
    "let c = c\"a\";",
    "let é = 1; let t = 'r#a;",
)


def smoke(args):
    items = [("snippet", f"smoke {k + 1}", b) for k, b in enumerate(SMOKE)]
    results = run_all(args, items)
    bad = 0
    for (_, name, body), (rustc, ours) in zip(items, results):
        n = len(body.encode())
        for e in EDITIONS:
            r, o = rustc[e], ours[e]
            ok = (r is None) == (o is None) and (r is None or canonical(r, n)[1] == canonical(o, n)[1])
            if not ok:
                bad += 1
                print(f"differential smoke: {name} `{body}` edition {e}: rustc {r}, ours {o}")
    print(f"differential: {len(items) * len(EDITIONS) - bad} passed, {bad} failed")
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="CMake build directory (default: build)")
    ap.add_argument("--rustc", default="rustc")
    ap.add_argument("--fns", type=int, default=400, help="real function bodies (default 400)")
    ap.add_argument("--files", type=int, default=60,
                    help="whole real files as bodies (default 60)")
    ap.add_argument("--mutants", type=int, default=2000, help="mutants (default 2000)")
    ap.add_argument("--max-file", type=int, default=40000,
                    help="largest body taken, in bytes (default 40000)")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--tool-edition", choices=EDITIONS,
                    help="lex every body in this edition in rillow-expand, whatever the "
                    "edition rustc compiles it in (2024 reserves every form at once)")
    ap.add_argument("-j", "--jobs", type=int,
                    default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    ap.add_argument("--examples", type=int, default=3, help="examples per family (default 3)")
    ap.add_argument("--out", help="directory for summary.md and results.jsonl "
                    "(default: BUILD/differential)")
    ap.add_argument("--families", type=int, default=6,
                    help="pairs of messages shown per family (default 6)")
    ap.add_argument("--from", dest="from_file", metavar="RESULTS",
                    help="summarize a results.jsonl written before instead of running")
    ap.add_argument("--smoke", action="store_true", help="the pipeline check only")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    if args.from_file:
        with open(args.from_file, encoding="utf-8") as f:
            recs = [json.loads(line) for line in f]
        items = [(r["origin"], r["name"], r["body"]) for r in recs]
        results = [({e: tuple(v) if v else None for e, v in r["rustc"].items()},
                    {e: tuple(v) if v else None for e, v in r["ours"].items()}) for r in recs]
        print(summarize(items, results, args.examples, args.families)[0])
        return 0
    args.tool = os.path.join(args.build, "rillow-expand")
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"differential: no {args.tool}; build it first")
    try:
        subprocess.run([args.rustc, "--version"], stdout=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        print(f"differential: no {args.rustc}; skipped")
        return 0
    if args.smoke:
        return smoke(args)
    items = collect_bodies(args)
    if not args.quiet:
        print(f"differential: {len(items)} bodies × {len(EDITIONS)} editions, "
              f"{args.jobs} jobs", file=sys.stderr)
    results = run_all(args, items)
    text, records = summarize(items, results, args.examples, args.families)
    out = args.out or os.path.join(args.build, "differential")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as f:
        f.write(text + "\n")
    with open(os.path.join(out, "results.jsonl"), "w", encoding="utf-8") as f:
        for r in records:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")
    print(text)
    print(f"\n(written to {out}/summary.md and results.jsonl)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
