#!/usr/bin/env bash
# Runs one transcript case: CASE.in on stdin of the shell, in a fresh working directory.
#   CASE.out     the exact expected standard output
#   CASE.code    the expected exit status, when it is not 0
#   CASE.files/  files put into the working directory before the run
#   CASE.setup   a bash script run in the working directory after that, for what a
#                repository cannot hold (FIFOs, hard links, permissions)
#   CASE.expect/ files that must be in the working directory afterwards, byte for byte
#   CASE.ls      the expected listing (ls -A) of the working directory afterwards
set -u
bin=$1
case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
if [ -d "$case.files" ]; then
  cp -a "$case.files/." "$work/dir/"
fi
if [ -f "$case.setup" ]; then
  (cd "$work/dir" && bash "$case.setup") || { echo "$case.setup failed"; exit 1; }
fi
(cd "$work/dir" && timeout 60 "$bin" <"$case.in" >"$work/stdout")
status=$?
failed=0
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
