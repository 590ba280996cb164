#!/usr/bin/env python3
"""Generates the crates that bench/rustc-expansion.sh builds.

Every crate has the same COUNT functions, half of them returning a `stream!`
and half a `try_stream!` whose bodies (about 100 to 300 tokens each) mix
`yield`, `?`, `for await`, `match`, closures, loops and macro calls.

  real    the bodies as a user writes them, expanded by `rillow::stream!` and
          `rillow::try_stream!` (the real proc macros).
  NAME    for each floor: the same functions, but every body is already
          expanded (by `rillow-expand`, the engine's command-line tool), and a
          local `macro_rules!` hands `(::rillow) <expansion>` to the floor's
          `stream_inner!`. After expansion rustc therefore typechecks and
          compiles exactly the code that the real macros produce; what differs
          is the expansion itself.
  syn_walk  the floors' crate, through bench/syn-baseline's `walk_inner!`,
          which parses each (expanded) body with syn, walks it with
          `visit_mut` and quotes it back: the least a syn-based macro pays.

  gen_expansion_crate.py --out DIR --root REPO --expand BIN [--runtime DIR] [--count N] [--seed S]
"""

import argparse
import os
import random
import re
import subprocess
import sys

# Pieces of stream bodies. `N` in a name is replaced by a per-use counter.
# PLAIN pieces work in both forms (they yield u64); the others need their form.
PLAIN = [
    """
let mut total_N = 0u64;
for (idx_N, name) in names.iter().enumerate() {
    match name.len() {
        0 => continue,
        len if len > 8 => { yield (len as u64) * (idx_N as u64); }
        len => total_N += len as u64,
    }
}
yield total_N;
""",
    """
let scale_N = |v: u64| -> u64 { v.wrapping_mul(31).rotate_left(5) ^ limit };
let label_N = format!("{}-{}", names.len(), limit);
if label_N.len() > 3 { yield scale_N(label_N.len() as u64); }
let picked_N: Vec<u64> = names.iter().filter(|n| !n.is_empty()).map(|n| n.len() as u64).collect();
for v in picked_N { if v > limit { break; } yield scale_N(v); }
""",
    """
let mut state_N = Some(limit);
while let Some(s) = state_N {
    state_N = if s > 1 { Some(s / 2) } else { None };
    if s % 3 == 0 { yield s; } else if s % 3 == 1 { yield s + 1; }
}
""",
    """
let pairs_N = vec![(1u64, 'a'), (2, 'b'), (3, 'c')];
debug_assert!(pairs_N.len() == 3, "pairs: {:?}", pairs_N);
for &(k, c) in &pairs_N {
    match c { 'a' | 'b' => yield k * limit, _ => { yield k; } }
}
""",
    """
let mut sorted_N: Vec<&String> = names.iter().collect();
sorted_N.sort_by(|a, b| b.len().cmp(&a.len()).then_with(|| a.cmp(b)));
'outer_N: for (i, w) in sorted_N.iter().enumerate() {
    for c in w.chars() {
        if c == '#' { continue 'outer_N; }
    }
    let weight_N = w.bytes().fold(i as u64, |acc, b| acc.wrapping_add(u64::from(b)));
    yield weight_N;
}
""",
]

# `for await` over `source` (items Vec<u8>): once per plain body.
PLAIN_AWAIT = """
for await chunk in source {
    let sum_N: u64 = chunk.iter().map(|b| u64::from(*b)).sum();
    if sum_N == 0 { continue; }
    yield sum_N;
}
"""

# Pieces with `?`, for the fallible form only.
TRY = [
    """
let parsed_N = input.trim().parse::<u64>()?;
let text_N = std::str::from_utf8(&header)?;
yield parsed_N + text_N.len() as u64;
""",
    """
let check_N = |s: &str| -> Result<u64, Error> { Ok(s.parse::<u64>()? + 1) };
let total_N = check_N(input.as_str())? + check_N("7")?;
if total_N > limit { return; }
yield total_N;
""",
    """
let fields_N: Vec<&str> = input.split(',').map(str::trim).collect();
let first_N = fields_N.first().copied().unwrap_or("0").parse::<u64>()?;
let rest_N = match fields_N.get(1) {
    Some(f) => f.parse::<u64>()?,
    None => { yield first_N; 0 }
};
yield first_N.max(rest_N);
""",
]

# `for await` over `source` (items Result<Vec<u8>, Error>): once per fallible body.
TRY_AWAIT = """
for await chunk in source {
    let chunk = chunk?;
    let word_N = std::str::from_utf8(&chunk)?.trim().to_owned();
    match word_N.parse::<u64>() {
        Ok(v) if v > limit => yield v,
        Ok(v) => { yield v * 2; }
        Err(_) => println!("skipping {:?}", word_N),
    }
}
"""

PRELUDE = """\
#![allow(warnings)]

use futures_core::Stream;

/// Error type of the fallible streams.
#[derive(Debug)]
pub struct Error(pub String);

impl From<std::num::ParseIntError> for Error {
    fn from(e: std::num::ParseIntError) -> Self { Error(e.to_string()) }
}

impl From<std::str::Utf8Error> for Error {
    fn from(e: std::str::Utf8Error) -> Self { Error(e.to_string()) }
}
"""

# Boxing every stream as a trait object makes rustc generate the code of
# every state machine, so that `cargo build` measures code generation too.
ROOTS_HEAD = """
/// A source stream of fixed items.
pub struct Items<T>(pub Vec<T>);

impl<T: Unpin> Stream for Items<T> {
    type Item = T;
    fn poll_next(
        mut self: std::pin::Pin<&mut Self>,
        _: &mut std::task::Context<'_>,
    ) -> std::task::Poll<Option<T>> {
        let this = &mut *self;
        std::task::Poll::Ready(if this.0.is_empty() { None } else { Some(this.0.remove(0)) })
    }
}

/// Boxed plain and fallible streams.
pub type Streams = (
    Vec<std::pin::Pin<Box<dyn Stream<Item = u64>>>>,
    Vec<std::pin::Pin<Box<dyn Stream<Item = Result<u64, Error>>>>>,
);

/// Every generated stream, boxed.
pub fn all_streams(input: String, names: Vec<String>, limit: u64) -> Streams {
    let mut plain: Vec<std::pin::Pin<Box<dyn Stream<Item = u64>>>> = Vec::new();
    let mut fallible: Vec<std::pin::Pin<Box<dyn Stream<Item = Result<u64, Error>>>>> = Vec::new();
"""

ROOT_PLAIN = "    plain.push(Box::pin(plain_%d(Items(vec![vec![1u8]]), names.clone(), limit)));\n"
ROOT_TRY = (
    "    fallible.push(Box::pin(fallible_%d(Items(vec![Ok(vec![1u8])]), input.clone(),"
    " vec![b'1'], names.clone(), limit)));\n"
)

FLOOR_WRAPPERS = """
macro_rules! stream {
    ($($body:tt)*) => { floor::%s!((::rillow) $($body)*) };
}

macro_rules! try_stream {
    ($($body:tt)*) => { floor::%s!((::rillow) $($body)*) };
}
"""

# Each floor crate: its macro crate under bench/ and the macros the wrappers
# call.
FLOORS = [
    ("floor_identity", "floor/floor_identity", "stream_inner", "try_stream_inner"),
    ("floor_walk", "floor/floor_walk", "stream_inner", "try_stream_inner"),
    ("syn_walk", "syn-baseline", "walk_inner", "walk_inner"),
]

TOKEN_RE = re.compile(
    r"""'(?:\\.|[^'\\])'|"(?:\\.|[^"\\])*"|'[A-Za-z_]\w*|[A-Za-z_]\w*|\d[\w.]*|::|=>|->|\.\.|&&|\|\||[+\-*/%^!=<>]=|\S"""
)


def count_tokens(text):
    """Approximate number of proc-macro token trees (leaves and delimiters)."""
    return len(TOKEN_RE.findall(text))


def make_bodies(count, seed):
    """The (is_try, body) of every function, deterministic for a seed."""
    rng = random.Random(seed)
    counter = [0]

    def fill(piece):
        counter[0] += 1
        return piece.replace("_N", "_%d" % counter[0])

    bodies = []
    for i in range(count):
        is_try = i % 2 == 1
        pool = PLAIN + TRY if is_try else PLAIN
        # Up to three pieces plus one `for await`, kept to about 300 tokens.
        pieces = [fill(TRY_AWAIT if is_try else PLAIN_AWAIT)]
        for p in rng.sample(pool, rng.randint(1, 3)):
            if len(pieces) == 1 or count_tokens("".join(pieces) + p) <= 300:
                pieces.insert(rng.randint(0, len(pieces)), fill(p))
        bodies.append((is_try, "".join(pieces)))
    return bodies


def function(i, is_try, body):
    """One function returning the stream built by `body` (already indented)."""
    if is_try:
        return (
            "pub fn fallible_%d<S>(source: S, input: String, header: Vec<u8>, names: Vec<String>,"
            " limit: u64)\n    -> impl Stream<Item = Result<u64, Error>>\nwhere\n"
            "    S: Stream<Item = Result<Vec<u8>, Error>>,\n{\n    try_stream! {%s    }\n}\n"
            % (i, body)
        )
    return (
        "pub fn plain_%d<S>(source: S, names: Vec<String>, limit: u64)"
        " -> impl Stream<Item = u64>\nwhere\n    S: Stream<Item = Vec<u8>>,\n{\n"
        "    stream! {%s    }\n}\n" % (i, body)
    )


def indent(text):
    return "".join("        " + l + "\n" if l else "\n" for l in text.strip("\n").split("\n"))


def expand(binary, is_try, body):
    """The engine's expansion of one body, in canonical token text."""
    args = [binary, "--crate", "::rillow"] + (["--try"] if is_try else [])
    res = subprocess.run(args, input=body.encode(), capture_output=True)
    if res.returncode != 0 or res.stderr.strip():
        sys.exit("rillow-expand failed (%d): %s\nbody:\n%s" % (res.returncode, res.stderr.decode(), body))
    return res.stdout.decode().strip()


def write_crate(path, name, deps, source):
    os.makedirs(os.path.join(path, "src"), exist_ok=True)
    with open(os.path.join(path, "Cargo.toml"), "w") as f:
        f.write(
            '[package]\nname = "%s"\nversion = "0.0.0"\nedition = "2021"\npublish = false\n\n'
            "[dependencies]\n%s\n[workspace]\n" % (name, deps)
        )
    with open(os.path.join(path, "src", "lib.rs"), "w") as f:
        f.write(source)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--root", required=True, help="the repository (for bench/floor)")
    ap.add_argument("--runtime", help="the runtime crate's directory (default ROOT/runtime)")
    ap.add_argument("--expand", required=True, help="path of the rillow-expand binary")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    root = os.path.abspath(args.root)
    runtime_dir = os.path.abspath(args.runtime or os.path.join(root, "runtime"))
    runtime = 'rillow = { path = "%s" }\n' % runtime_dir
    futures = 'futures-core = "0.3"\n'
    bodies = make_bodies(args.count, args.seed)

    real = [PRELUDE, "\nuse rillow::{stream, try_stream};\n"]
    expanded = []
    in_tokens = out_tokens = 0
    for i, (is_try, body) in enumerate(bodies):
        real.append("\n" + function(i, is_try, "\n" + indent(body)))
        exp = expand(args.expand, is_try, body)
        in_tokens += count_tokens(body)
        out_tokens += count_tokens(exp)
        expanded.append("\n" + function(i, is_try, "\n        " + exp + "\n"))

    roots = ROOTS_HEAD
    for i, (is_try, _) in enumerate(bodies):
        roots += ROOT_TRY % i if is_try else ROOT_PLAIN % i
    roots += "    (plain, fallible)\n}\n"
    real.append(roots)
    expanded.append(roots)

    write_crate(os.path.join(args.out, "real"), "expansion_real", runtime + futures, "".join(real))
    for floor, crate, plain, fallible in FLOORS:
        package = os.path.basename(crate)
        dep = 'floor = { package = "%s", path = "%s/bench/%s" }\n' % (package, root, crate)
        source = PRELUDE + FLOOR_WRAPPERS % (plain, fallible) + "".join(expanded)
        write_crate(os.path.join(args.out, floor), "expansion_" + floor, runtime + futures + dep, source)
    print(
        "%d invocations, %d tokens of bodies (%.0f per body), %d tokens after expansion (%.0f per body)"
        % (len(bodies), in_tokens, in_tokens / len(bodies), out_tokens, out_tokens / len(bodies))
    )


if __name__ == "__main__":
    main()
