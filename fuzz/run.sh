#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ and fuzzes the shell for the given number of seconds
# (default 60), split between the two targets, run in turn: dbms_fuzz (standard input) gets
# the larger half, dbms_fuzz_keys (a guided session typed key by key) the rest. The starting
# corpus of each is every transcript test input, copied afresh into build-fuzz/corpus/ and
# build-fuzz/corpus-keys/ (inputs the fuzzer finds interesting are kept there between runs).
# FUZZ_TARGETS names the targets to run (default "dbms_fuzz dbms_fuzz_keys"); one alone gets
# all the time.
# Exits non-zero on any finding: crash, sanitizer report, leak, timeout or out-of-memory; the
# input that showed it is written to build-fuzz/artifacts/.
# libFuzzer's random numbers start from a fixed value, printed before the run, so that a run
# can be repeated; the variable FUZZ_RANDOM_START gives another (0: libFuzzer picks one).
# With -jobs=N among the flags, N fuzzers run side by side on the corpus, job k (from 0) with
# the start value FUZZ_RANDOM_START + k, each its own (libFuzzer's own jobs would all take
# the one given); each job's output goes to build-fuzz/TARGET-K.log.
#   bash fuzz/run.sh [SECONDS] [extra libFuzzer flags...]
#   bash fuzz/run.sh --build-only      configure and build build-fuzz/, do not fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
start=${FUZZ_RANDOM_START:-1}
if ! [[ $start =~ ^[0-9]+$ ]]; then
  echo "fuzz: FUZZ_RANDOM_START must be a number, not '$start'" >&2
  exit 2
fi
build=$root/build-fuzz
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found; the fuzz target needs clang with its sanitizer runtimes" >&2
  exit 2
fi
# The generator is chosen only when the directory is new; the options are set every time, so a
# build-fuzz/ configured some other way still gets the fuzz target.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBMS_FUZZ=ON -DDBMS_TESTS=OFF -DDBMS_SANITIZE=OFF >/dev/null
cmake --build "$build" --target dbms_fuzz dbms_fuzz_keys -j "$(nproc 2>/dev/null || echo 2)"
if [ "$seconds" = --build-only ]; then
  exit 0
fi

targets=${FUZZ_TARGETS:-dbms_fuzz dbms_fuzz_keys}
read -r -a targets <<<"$targets"
for target in "${targets[@]}"; do
  case $target in
    dbms_fuzz | dbms_fuzz_keys) ;;
    *)
      echo "fuzz: FUZZ_TARGETS names dbms_fuzz and dbms_fuzz_keys, not '$target'" >&2
      exit 2
      ;;
  esac
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: FUZZ_TARGETS names no target" >&2
  exit 2
fi
artifacts=$build/artifacts
mkdir -p "$build/corpus" "$build/corpus-keys" "$artifacts"
# Each is named by its content's hash, as libFuzzer names what it adds, so copies never clash.
# An input's first byte chooses the options of its run. For dbms_fuzz (see FuzzShell.cpp)
# every file goes in three times, after a byte for the run without arguments (8), for none of
# the options (0) and for all of them (7); for dbms_fuzz_keys (see FuzzKeys.cpp) twice, after
# the guided options at 80 columns (0) and with echo at 24 (0x70).
add_to_corpus() {
  local hash choice corpus=$build/corpus
  local choices=('\010' '\000' '\007')
  if [ "$2" = keys ]; then
    corpus=$build/corpus-keys
    choices=('\000' '\160')
  fi
  for choice in "${choices[@]}"; do
    { printf "$choice"; cat "$1"; } >"$corpus/new"
    hash=$(sha1sum <"$corpus/new")
    mv "$corpus/new" "$corpus/${hash%% *}"
  done
}
for kind in shell keys; do
  for input in "$root"/tests/transcripts/*.in; do
    [ -f "$input" ] && add_to_corpus "$input" "$kind"
  done
  # A transcript's database files go in too, so that their statements are mutated as well.
  for file in "$root"/tests/transcripts/*.files/*; do
    [ -f "$file" ] && add_to_corpus "$file" "$kind"
  done
done

# The shell's own answer to running out of memory is a message, so its allocations fail (the
# fuzz target's operator new throws std::bad_alloc) beyond 16 MB at once or 2 GB resident, as
# they would on a small machine, instead of counting as a finding; the fuzzer's own limit stays
# above that for real runaway growth.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:soft_rss_limit_mb=2048:detect_stack_use_after_return=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# -jobs=N (and -workers, which only say how many run at once) are taken here, not passed on.
jobs=0
flags=()
for flag in "$@"; do
  case $flag in
    -jobs=*) jobs=${flag#-jobs=} ;;
    -workers=*) ;;
    *) flags+=("$flag") ;;
  esac
done
if ! [[ $jobs =~ ^[0-9]+$ ]]; then
  echo "fuzz: -jobs must be a number, not '$jobs'" >&2
  exit 2
fi
# libFuzzer's option for the start value of its random numbers.
start_option="-s""eed"
# One fuzzer of the target $target from the start value given (0: libFuzzer picks one), for
# $time seconds on $corpus, with the flags of the run.
fuzz_from() {
  "$build/fuzz/$target" \
    "$start_option=$1" \
    -max_total_time="$time" \
    -timeout=10 \
    -rss_limit_mb=4096 \
    -malloc_limit_mb=4096 \
    -max_len=4096 \
    -dict="$root/fuzz/dbms.dict" \
    -artifact_prefix="$artifacts/" \
    -entropic_scale_per_exec_time=1 \
    -print_final_stats=1 \
    ${flags[@]+"${flags[@]}"} \
    "$corpus"
}
# The targets run in turn; the first gets the larger half of the time (each at least 1 s).
overall=0
for index in "${!targets[@]}"; do
  target=${targets[$index]}
  if [ "${#targets[@]}" -eq 1 ]; then
    time=$seconds
  elif [ "$index" -eq 0 ]; then
    time=$((seconds - seconds / 2))
  else
    time=$((seconds / 2))
  fi
  [ "$time" -ge 1 ] || time=1
  corpus=$build/corpus
  [ "$target" = dbms_fuzz_keys ] && corpus=$build/corpus-keys
  echo "fuzz: $target for ${time}s"
  set +e
  if [ "$jobs" -le 1 ]; then
    echo "fuzz: random start value $start; FUZZ_RANDOM_START=$start repeats it"
    fuzz_from "$start"
    status=$?
  else
    echo "fuzz: $jobs jobs, random start values $start to $((start + jobs - 1))" \
      "(0 for each: libFuzzer picks); FUZZ_RANDOM_START=$start repeats them"
    pids=()
    for ((k = 0; k < jobs; k++)); do
      value=$((start == 0 ? 0 : start + k))
      fuzz_from "$value" >"$build/$target-$k.log" 2>&1 &
      pids+=($!)
    done
    status=0
    for k in "${!pids[@]}"; do
      if ! wait "${pids[$k]}"; then
        status=1
        echo "fuzz: job $k found something; see $build/$target-$k.log" >&2
      fi
    done
  fi
  set -e
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target: finding (exit status $status) with random start value $start;" \
      "reproduce with $build/fuzz/$target $artifacts/<file>" >&2
    overall=1
  fi
done
if [ "$overall" -ne 0 ]; then
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
