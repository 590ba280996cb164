#!/usr/bin/env bash
# rillow-expand from the outside: --pretty with and without a rustfmt on the
# PATH (stand-in rustfmt scripts record how they were called and answer as
# told), its fallbacks and its edition, the reasons given for a FILE that
# cannot be read and for bad arguments, where an unclosed delimiter is
# reported, the --edition, --error-format json, --invisible-groups and
# --spans options, and --fn.
#
#   tests/tools/rillow-expand-test.sh PATH/TO/rillow-expand
set -euo pipefail
tool=$1
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Compares file $2 with the text $3 for check $1.
same() {
  if ! diff -u <(printf '%s' "$3") "$2" >"$tmp/diff"; then
    fail "$1"
    cat "$tmp/diff" >&2
  fi
}

# A directory for PATH that holds only the given stand-in rustfmt (none if
# the script is empty). The stand-ins run with /bin/sh and use only its
# builtins and the absolute commands below.
mkdir -p "$tmp/empty"
standin() {
  local dir="$tmp/$1"
  mkdir -p "$dir"
  printf '#!/bin/sh\n%s\n' "$2" >"$dir/rustfmt"
  chmod +x "$dir/rustfmt"
  echo "$dir"
}
cat_bin="$(command -v cat)"

canonical="$("$tool" "$here/nested.rs")"
expected_pretty="$(cat "$here/nested.pretty")"$'\n'

# 1. No rustfmt on the PATH: the tool's own layout.
PATH="$tmp/empty" "$tool" --pretty "$here/nested.rs" >"$tmp/out" 2>"$tmp/err"
same "own layout without rustfmt" "$tmp/out" "$expected_pretty"
same "nothing on stderr without rustfmt" "$tmp/err" ""

# 2. A rustfmt that records its arguments and input and answers with a
#    formatted constant: the arguments are fixed, the input is the expansion
#    as the value of a constant, and the value is taken back out.
dir="$(standin record "for a in \"\$@\"; do printf '%s\n' \"\$a\"; done >'$tmp/args'
$cat_bin >'$tmp/input'
printf 'const _: () = {\n    formatted();\n};\n'")"
PATH="$dir" "$tool" --pretty "$here/nested.rs" >"$tmp/out" 2>"$tmp/err"
same "rustfmt's arguments" "$tmp/args" $'--edition\n2021\n--emit\nstdout\n'
same "rustfmt's input" "$tmp/input" "const _: () = $canonical;"$'\n'
same "rustfmt's layout, unwrapped" "$tmp/out" $'{\n    formatted();\n}\n'
same "nothing on stderr with rustfmt" "$tmp/err" ""

# 3. Compile errors go to rustfmt as items, as they are.
printf 'let x = ;' >"$tmp/bad.rs"
PATH="$dir" "$tool" --pretty "$tmp/bad.rs" >"$tmp/out" 2>/dev/null
same "compile errors given to rustfmt as items" "$tmp/input" \
  "$("$tool" "$tmp/bad.rs" 2>/dev/null)"$'\n'

# 4. A rustfmt that fails, or answers in an unexpected shape: the tool's own
#    layout, and the reason on stderr.
dir="$(standin failing "$cat_bin >/dev/null; exit 1")"
PATH="$dir" "$tool" --pretty "$here/nested.rs" >"$tmp/out" 2>"$tmp/err"
same "own layout when rustfmt fails" "$tmp/out" "$expected_pretty"
same "why, when rustfmt fails" "$tmp/err" \
  $'rillow-expand: rustfmt exited with status 1; laid out by rillow-expand instead\n'
dir="$(standin odd "$cat_bin >/dev/null; printf 'fn main() {}\n'")"
PATH="$dir" "$tool" --pretty "$here/nested.rs" >"$tmp/out" 2>"$tmp/err"
same "own layout for an odd answer" "$tmp/out" "$expected_pretty"
same "why, for an odd answer" "$tmp/err" \
  $'rillow-expand: rustfmt\'s output has an unexpected shape; laid out by rillow-expand instead\n'

# 5. A rustfmt that exits at once without reading a large input: no SIGPIPE,
#    the tool's own layout.
for i in $(seq 1 20000); do printf 'yield %d;\n' "$i"; done >"$tmp/big.rs"
dir="$(standin early "exit 0")"
status=0
PATH="$dir" "$tool" --pretty "$tmp/big.rs" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || fail "early rustfmt: exit status $status"
[ "$(wc -l <"$tmp/out")" -gt 20000 ] || fail "early rustfmt: no layout of the big body"
grep -q "laid out by rillow-expand instead" "$tmp/err" || fail "early rustfmt: no reason given"

# 6. A real rustfmt, when there is one: a block comes back.
if command -v rustfmt >/dev/null && rustfmt --version >/dev/null 2>&1; then
  "$tool" --pretty "$here/nested.rs" >"$tmp/out" 2>"$tmp/err"
  same "nothing on stderr with the real rustfmt" "$tmp/err" ""
  [ "$(head -n 1 "$tmp/out")" = "{" ] && [ "$(tail -n 1 "$tmp/out")" = "}" ] ||
    fail "the real rustfmt's layout is not one block"
  grep -q "^        ::rillow::__private::async_body!($" "$tmp/out" ||
    fail "the real rustfmt's layout lacks the envelope line"
else
  echo "no rustfmt on the PATH: its check skipped"
fi

# 7. Unreadable FILEs say why; --loose and --pretty exclude each other.
status=0
"$tool" "$tmp/missing.rs" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "missing file: exit status $status"
same "missing file" "$tmp/err" "rillow-expand: cannot read $tmp/missing.rs: No such file or directory"$'\n'
status=0
"$tool" "$tmp" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "directory: exit status $status"
same "directory" "$tmp/err" "rillow-expand: cannot read $tmp: Is a directory"$'\n'
status=0
"$tool" --loose --pretty "$here/nested.rs" >/dev/null 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "--loose --pretty: exit status $status"
grep -q "do not go together" "$tmp/err" || fail "--loose --pretty: no message"
status=0
"$tool" --loose --spans "$here/nested.rs" >/dev/null 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "--loose --spans: exit status $status"

# --spans: the lowered `yield` stands at the `yield`, its value is the user's.
printf 'yield 1;\n' | "$tool" --spans >"$tmp/out"
grep -q "{@1:1/cs if@1:1/cs false@1:1/cs" "$tmp/out" &&
  grep -q "__yield_tx@1:1/cs } .@1:1/cs send@1:1/cs (@1:1/cs 1@1:7 ) .@1:1/cs await@1:1/cs" "$tmp/out" ||
  fail "--spans: $(cat "$tmp/out")"

# 8. --edition picks the lexer's edition (default 2021); --error-format json
#    gives each error's message, line, column and byte offset.
json_err() {  # edition, text: the exit status, then standard error
  local status=0
  printf '%s' "$2" | "$tool" --edition "$1" --error-format json >/dev/null 2>"$tmp/err" ||
    status=$?
  echo "$status"
  cat "$tmp/err"
}
same "reserved prefix in 2021" <(json_err 2021 'let k#x = 1;') \
  $'1\n{"message":"prefix `k` is unknown","line":1,"column":5,"byte":4}\n'
same "reserved prefix by default" <(printf 'let k#x = 1;' | "$tool" --error-format=json 2>&1 >/dev/null) \
  $'{"message":"prefix `k` is unknown","line":1,"column":5,"byte":4}\n'
[ "$(json_err 2015 'let k#x = 1;' | head -n 1)" = 0 ] || fail "k#x lexes in 2015"
[ "$(json_err 2018 'let x = c"a";' | head -n 1)" = 0 ] || fail "c\"a\" lexes in 2018"
same "multi-hash in 2024" <(json_err 2024 'a ## b') \
  $'1\n{"message":"reserved multi-hash token is forbidden","line":1,"column":3,"byte":2}\n'
same "columns count characters, bytes bytes" <(json_err 2021 $'\xC3\xA9 \xC3\xA9 "x') \
  $'1\n{"message":"unterminated double quote string","line":1,"column":5,"byte":6}\n'
json_err 2021 $'f(a\n  b);' >"$tmp/out"
grep -q '"line":2,"column":3,"byte":6}$' "$tmp/out" || fail "json error position: $(cat "$tmp/out")"
json_err 2021 'let x = 1' >"$tmp/out"
grep -q '"byte":9}$' "$tmp/out" || fail "json end of input: $(cat "$tmp/out")"
for bad in "--edition 2017" "--error-format xml" "--edition"; do
  status=0
  # shellcheck disable=SC2086
  "$tool" $bad </dev/null >/dev/null 2>"$tmp/err" || status=$?
  [ "$status" -eq 1 ] || fail "$bad: exit status $status"
done

# 9. A bad argument is one line naming it, pointing to --help, and nothing
#    on standard output.
for bad in "--frobnicate:unknown option \`--frobnicate\`" "-x:unknown option \`-x\`" \
  "--edition 2017:unknown edition \`2017\`" "--crate:--crate needs a PATH" \
  "a.rs b.rs:more than one FILE"; do
  args=${bad%%:*}
  status=0
  # shellcheck disable=SC2086
  "$tool" $args </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
  [ "$status" -eq 1 ] || fail "$args: exit status $status"
  same "$args: one line" "$tmp/err" "rillow-expand: ${bad#*:} (see rillow-expand --help)"$'\n'
  same "$args: nothing on stdout" "$tmp/out" ""
done

# 10. An unclosed delimiter is reported where it opens (the innermost one
#     left open), as rustc marks it, not at the end of the input.
printf 'let v = vec![1, 2];\nlet w = f(v,\n  3;\nyield w;\n' >"$tmp/open.rs"
status=0
"$tool" "$tmp/open.rs" >/dev/null 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "unclosed delimiter: exit status $status"
same "unclosed delimiter, where it opens" "$tmp/err" \
  "$tmp/open.rs:2:10: error: this file contains an unclosed delimiter"$'\n'
same "unclosed delimiter, json" <(json_err 2021 $'{\n  let x = [(1, 2),\n') \
  $'1\n{"message":"this file contains an unclosed delimiter","line":2,"column":11,"byte":12}\n'

# 11. --pretty formats in the edition of --edition (2018 for 2015, where
#     rustfmt cannot read the body's `async` block): the stand-in records the
#     arguments.
dir="$(standin record2 "for a in \"\$@\"; do printf '%s\n' \"\$a\"; done >'$tmp/args'
$cat_bin >/dev/null
printf 'const _: () = {};\n'")"
for pair in 2015:2018 2018:2018 2021:2021 2024:2024; do
  PATH="$dir" "$tool" --pretty --edition "${pair%:*}" "$here/nested.rs" >/dev/null 2>"$tmp/err"
  same "rustfmt's edition for --edition ${pair%:*}" "$tmp/args" \
    "--edition"$'\n'"${pair#*:}"$'\n--emit\nstdout\n'
done
#     With the real rustfmt: a let chain, which only 2024 has, is formatted
#     by rustfmt in 2024 (no fallback on standard error).
if command -v rustfmt >/dev/null && rustfmt --version >/dev/null 2>&1; then
  printf 'if let Some(x) = a && let Some(y) = b { yield x + y; }\n' >"$tmp/chain.rs"
  "$tool" --pretty --edition 2024 "$tmp/chain.rs" >"$tmp/out" 2>"$tmp/err"
  same "a let chain formatted by rustfmt in 2024" "$tmp/err" ""
  grep -q "^ *&& let Some(y) = b$" "$tmp/out" || fail "the let chain's layout: $(cat "$tmp/out")"
fi

# 12. --invisible-groups reads U+27E6 and U+27E7 as an invisible group's
#     delimiters: the group is one operand, made explicit in the output, and
#     --spans writes it back in the same brackets; without the option the
#     bracket is not a token.
open_b=$'\xe2\x9f\xa6'
close_b=$'\xe2\x9f\xa7'
printf 'yield %s1 + 2%s * 3;\n' "$open_b" "$close_b" >"$tmp/group.rs"
"$tool" --invisible-groups "$tmp/group.rs" >"$tmp/out"
grep -q "( ( 1 + 2 ) \* 3 )" "$tmp/out" || fail "invisible group as one operand: $(cat "$tmp/out")"
printf 'let v = vec![%sx%s];\n' "$open_b" "$close_b" |
  "$tool" --invisible-groups --spans >"$tmp/out"
grep -q "\[@1:13 ${open_b}@1:14 x@1:15 ${close_b} \]" "$tmp/out" ||
  fail "--spans writes the invisible group: $(cat "$tmp/out")"
status=0
"$tool" "$tmp/group.rs" >/dev/null 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a bracket without --invisible-groups: exit status $status"
same "a bracket without --invisible-groups" "$tmp/err" \
  "$tmp/group.rs:1:7: error: unknown start of token: \\u{27e6}"$'\n'

# 13. --spans shows where an error about a missing `;` stands: just after the
#     token before it when a line break follows (`+`), else at the next token
#     (with the context of the token before).
printf 'let a = 1\nlet b = 2;\n' | "$tool" --spans >"$tmp/out" 2>/dev/null
same "missing ; at a line break" "$tmp/out" \
  'compile_error@1:9+ !@1:9+ {@1:9+ "expected `;`, found keyword `let`"@1:9+ }'$'\n'
printf 'let a = 1 let b = 2;\n' | "$tool" --spans >"$tmp/out" 2>/dev/null
same "missing ; before a token on the line" "$tmp/out" \
  'compile_error@1:11/1:9 !@1:11/1:9 {@1:11/1:9 "expected `;`, found keyword `let`"@1:11/1:9 }'$'\n'

# 14. --fn: the text is what stream_fn! (with --try, try_stream_fn!) is
#     given, the options group first; the function comes out with its
#     arguments moved into the stream, whose body is left for stream! to
#     expand. --raw takes the path group too; a mistake is reported where it
#     is, and a text without the options group aborts.
printf '(item = u32)\nasync fn f(a: u32, b: &str) {\n    yield a;\n}\n' >"$tmp/fn.rs"
"$tool" --fn --crate my::rt "$tmp/fn.rs" >"$tmp/out"
same "--fn" "$tmp/out" "fn f < '__rillow_0 > ( a : u32 , b : & '__rillow_0 str ) -> impl my :: rt :: \
__private :: Stream < Item = u32 > + my :: rt :: __private :: Captures < '__rillow_0 > { my :: rt :: \
stream ! { let a = a ; let b = b ; { yield a ; } } }"$'\n'
printf '(::rillow) (ok = u8, error = E) pub async fn g() { yield 1; }' |
  "$tool" --fn --try --raw >"$tmp/out"
same "--fn --try --raw" "$tmp/out" "pub fn g ( ) -> impl :: rillow :: __private :: Stream < Item = \
:: core :: result :: Result < u8 , E > > { :: rillow :: try_stream ! { { yield 1 ; } } }"$'\n'
printf '(item = u32)\nfn g() {}\n' | "$tool" --fn --error-format json 2>"$tmp/err" >/dev/null
grep -q '"line":2,"column":1,"byte":13}$' "$tmp/err" || fail "--fn, not async: $(cat "$tmp/err")"
status=0
printf 'async fn g() { yield 1; }' | "$tool" --fn >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 2 ] || fail "--fn without options: exit status $status"
grep -q "expected the options in parentheses" "$tmp/err" || fail "--fn without options: $(cat "$tmp/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all rillow-expand checks passed"
