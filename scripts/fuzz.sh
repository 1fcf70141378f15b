#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each of them, one after another.
#
#   scripts/fuzz.sh 30                  every target for 30 seconds
#   scripts/fuzz.sh -runs=10000000      every target for ten million executions
#   scripts/fuzz.sh 30 fuzz_safe_path   only the named targets
#   scripts/fuzz.sh 30 -max_len=1024    further arguments starting with "-" go to libFuzzer
#
# Each run starts from a scratch copy of the target's seed corpus (tests/fuzz/corpus/<name>, the
# target's name without "fuzz_"), so the committed corpus never changes. Logs go to
# build-fuzz/fuzz-logs/; an input that breaks a target is kept in build-fuzz/fuzz-findings/.
# Exits non-zero when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 <seconds | -runs=N> [target...]" >&2; exit 2; }
(($# >= 1)) || usage
case "$1" in
  -runs=[0-9]*) limit=("$1") ;;
  [0-9]*) [[ "$1" =~ ^[0-9]+$ ]] || usage; limit=(-max_total_time="$1") ;;
  *) usage ;;
esac
shift

all_targets=(fuzz_profile fuzz_hex_text fuzz_credit_text fuzz_launcher_record fuzz_server_list
  fuzz_patch_list fuzz_safe_path fuzz_signature_file fuzz_zip_reader fuzz_notice_page)
targets=()
for arg in "$@"; do
  case "$arg" in
    -*) limit+=("$arg") ;;
    *) targets+=("$arg") ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DUTIL_ONLY=ON -DENABLE_FUZZING=ON >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]}"

logs="$build/fuzz-logs"
findings="$build/fuzz-findings"
mkdir -p "$logs" "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-corpus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
summary=()
for target in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] || { echo "no seed corpus $seeds" >&2; exit 2; }
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  log="$logs/$target.log"
  echo "== $target (${limit[*]})"
  start=$(date +%s)
  status=0
  "$build/tests/fuzz/$target" "${limit[@]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  if ((status != 0)); then
    failed+=("$target")
    summary+=("$target: FINDING after ${runs:-?} executions, ${seconds}s (see $log)")
    tail -n 40 "$log" >&2
  else
    summary+=("$target: ${runs:-?} executions, ${seconds}s, no finding")
  fi
done

printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
