#!/usr/bin/env bash
# Runs one transcript case: CASE.in on stdin of the shell, in a fresh working directory, as a
# user's script runs it (no arguments unless CASE.args gives some).
#   CASE.session the screen of the run, from which the exact expected standard output is made
#                (see transcripts/session.py)
#   CASE.out     or else the exact expected standard output itself
#   CASE.code    the expected exit status, when it is not 0
#   CASE.args    arguments for the program, one per line
#   CASE.files/  files put into the working directory before the run
#   CASE.setup   a bash script run in the working directory after that, for what a
#                repository cannot hold (FIFOs, hard links, permissions)
#   CASE.expect/ files that must be in the working directory afterwards, byte for byte
#   CASE.ls      the expected listing (ls -A) of the working directory afterwards
#   CASE.err     the exact expected standard error (passed through when absent)
# With DBMS_TRANSCRIPT_HINTS=1 the case runs with --hints added to its arguments (or taken out,
# where they hold it), and its standard error is not compared: hints must leave standard output
# and the exit status as they are.
set -u
# Both may be given relative to the current directory; the run happens elsewhere.
bin=$1
[[ $bin == */* && $bin != /* ]] && bin=$PWD/$bin
case=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
python=${PYTHON:-python3}
here=$(cd "$(dirname "$0")" && pwd)
args=()
if [ -f "$case.args" ]; then
  mapfile -t args <"$case.args"
fi
hints_toggled=0
if [ "${DBMS_TRANSCRIPT_HINTS:-0}" = 1 ]; then
  hints_toggled=1
  kept=()
  for a in "${args[@]}"; do
    [ "$a" = --hints ] || kept+=("$a")
  done
  if [ "${#kept[@]}" = "${#args[@]}" ]; then
    kept=(--hints "${args[@]}")
  fi
  args=("${kept[@]}")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
if [ -d "$case.files" ]; then
  cp -a "$case.files/." "$work/dir/"
fi
if [ -f "$case.setup" ]; then
  (cd "$work/dir" && bash "$case.setup") || { echo "$case.setup failed"; exit 1; }
fi
(cd "$work/dir" && timeout 60 "$bin" "${args[@]}" <"$case.in" >"$work/stdout" 2>"$work/stderr")
status=$?
failed=0
if [ -f "$case.err" ] && [ "$hints_toggled" = 0 ]; then
  if ! cmp -s "$case.err" "$work/stderr"; then
    echo "stderr differs from $case.err:"
    diff -u --text "$case.err" "$work/stderr" | head -n 50 | cat -A
    failed=1
  fi
else
  cat "$work/stderr" >&2
fi
if ! "$python" "$here/transcripts/session.py" compare "$case" "$work/stdout"; then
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
