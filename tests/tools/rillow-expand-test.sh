#!/usr/bin/env bash
# rillow-expand from the outside: --pretty with and without a rustfmt on the
# PATH (stand-in rustfmt scripts record how they were called and answer as
# told), its fallbacks, the reasons given for a FILE that cannot be read, and
# the --edition and --error-format json options.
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all rillow-expand checks passed"
