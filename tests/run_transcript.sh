#!/usr/bin/env bash
# Runs one transcript case: CASE.in on stdin of the shell, in a fresh working directory.
#   CASE.out     the exact expected standard output
#   CASE.code    the expected exit status, when it is not 0
#   CASE.files/  files put into the working directory before the run
#   CASE.expect/ files that must be in the working directory afterwards, byte for byte
#   CASE.ls      the expected listing (ls -A) of the working directory afterwards
#   CASE.args    the program's arguments, one per line (none when absent)
#   CASE.err     the exact expected standard error (passed through when absent)
set -u
bin=$1
case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
if [ -d "$case.files" ]; then
  cp -a "$case.files/." "$work/dir/"
fi
args=()
if [ -f "$case.args" ]; then
  mapfile -t args <"$case.args"
fi
(cd "$work/dir" && timeout 60 "$bin" "${args[@]}" <"$case.in" >"$work/stdout" 2>"$work/stderr")
status=$?
failed=0
if [ -f "$case.err" ]; then
  if ! cmp -s "$case.err" "$work/stderr"; then
    echo "stderr differs from $case.err:"
    diff -u --text "$case.err" "$work/stderr" | head -n 50 | cat -A
    failed=1
  fi
else
  cat "$work/stderr" >&2
fi
if ! cmp -s "$case.out" "$work/stdout"; then
  echo "stdout differs from $case.out:"
  diff -u --text "$case.out" "$work/stdout" | head -n 200 | cat -A
  failed=1
fi
expected=0
[ -f "$case.code" ] && expected=$(tr -d '[:space:]' <"$case.code")
if [ "$status" != "$expected" ]; then
  echo "exit status $status, expected $expected"
  failed=1
fi
if [ -d "$case.expect" ]; then
  for f in "$case.expect"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$work/dir/$name"; then
      echo "file $name differs from $f:"
      diff -u --text "$f" "$work/dir/$name" | head -n 100 | cat -A
      failed=1
    fi
  done
fi
if [ -f "$case.ls" ]; then
  if ! diff -u "$case.ls" <(cd "$work/dir" && LC_ALL=C ls -A); then
    echo "working directory listing differs from $case.ls"
    failed=1
  fi
fi
exit $failed
