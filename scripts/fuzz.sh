#!/usr/bin/env bash
# Fuzzes every target of Tests/Fuzz with clang 14 and libFuzzer.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 600; TARGET names (audio_file, ...) default
# to every folder of Tests/Fuzz/corpus. The targets are built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (SORVEL_FUZZ_BUILD_DIR). Each
# target fuzzes on one core, SORVEL_FUZZ_PARALLEL (default 2) at once, from a
# working copy of its corpus (build-fuzz/corpus/<target>/), with the limits
# every input must keep: 10 s, 512 MB. Inputs that crash, hang or run out of
# memory land in build-fuzz/artifacts/<target>/. After the runs each working
# corpus is merged into Tests/Fuzz/corpus/<target>/ when SORVEL_FUZZ_MERGE=1
# (only inputs that reach code the corpus does not, hit counts aside, none
# larger than SORVEL_FUZZ_MERGE_MAX_LEN bytes, default 1024: the corpora stay
# small enough for every test run to replay).
# The closing table (build-fuzz/fuzz-record.txt) gives per target the time
# fuzzed, executions per second, corpus size and the faults found.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SORVEL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${1:-600}"
shift || true
PARALLEL="${SORVEL_FUZZ_PARALLEL:-2}"

# Every target has a corpus folder of the same name.
TARGETS=("$@")
((${#TARGETS[@]})) || mapfile -t TARGETS < <(ls "$ROOT/Tests/Fuzz/corpus")

# clang 14 and its runtime (libFuzzer, the sanitizers) are Debian packages.
missing=()
for pkg in clang-14 libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A failed set-up or build still ends with a closing verdict.
fuzz_phase="set-up or build"
trap 'code=$?; ((code == 0)) || [ -z "$fuzz_phase" ] || echo "fuzz.sh: FAIL ($fuzz_phase, exit $code)"' EXIT

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
SAN_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSORVEL_FUZZ_LIBFUZZER=ON -DCMAKE_C_FLAGS="$SAN_FLAGS" -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$BUILD" -j"${SORVEL_FUZZ_JOBS:-2}" --target sorvel_fuzz_targets
fuzz_phase="fuzzing"

# The framework's allocation hooks (JUCE_ENABLE_ALLOCATION_HOOKS) replace the
# plain operator new/delete pair with malloc/free but not the nothrow new that
# libFuzzer itself uses, so ASan's new/free pairing check is off; leaks are
# left to scripts/sanitize.sh address.
export ASAN_OPTIONS="${ASAN_OPTIONS:-alloc_dealloc_mismatch=0:detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TMPDIR="$BUILD/fuzz-tmp"
mkdir -p "$TMPDIR" "$BUILD/logs"

run_target() {
    local name="$1" work="$BUILD/corpus/$1" artifacts="$BUILD/artifacts/$1/"
    mkdir -p "$work" "$artifacts"
    cp -n "$ROOT/Tests/Fuzz/corpus/$name/"* "$work/" 2>/dev/null || true
    "$BUILD/fuzz/fuzz_$name" "$work" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=512 \
        -artifact_prefix="$artifacts" -print_final_stats=1 -close_fd_mask=1 \
        > "$BUILD/logs/$name.log" 2>&1 || true
}

running=0
for name in "${TARGETS[@]}"; do
    run_target "$name" &
    running=$((running + 1))
    if ((running >= PARALLEL)); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

record="$BUILD/fuzz-record.txt"
{
    printf '%-16s %8s %10s %8s %s\n' target seconds exec/s corpus faults
    for name in "${TARGETS[@]}"; do
        log="$BUILD/logs/$name.log"
        execs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
        took=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
        corpus=$(ls "$BUILD/corpus/$name" | wc -l)
        faults=$(ls "$BUILD/artifacts/$name" | wc -l)
        printf '%-16s %8s %10s %8s %s\n' "$name" "$SECONDS_PER_TARGET" "$execs" "$corpus" "$faults ($took runs)"
    done
} | tee "$record"

if [ "${SORVEL_FUZZ_MERGE:-0}" = 1 ]; then
    for name in "${TARGETS[@]}"; do
        "$BUILD/fuzz/fuzz_$name" -merge=1 -use_counters=0 -max_len="${SORVEL_FUZZ_MERGE_MAX_LEN:-1024}" "$ROOT/Tests/Fuzz/corpus/$name" "$BUILD/corpus/$name" \
            >> "$BUILD/logs/$name.merge.log" 2>&1 || true
    done
fi

# Any file in an artifacts folder is a fault to fix (and an input for the corpus).
fuzz_phase=""
faults=$(find "$BUILD/artifacts" -type f | wc -l)
if ((faults)); then
    echo "fuzz.sh: FAIL ($faults fault input(s) in $BUILD/artifacts, exit 1)"
    exit 1
fi
echo "fuzz.sh: PASS (${#TARGETS[@]} target(s), ${SECONDS_PER_TARGET} s each, no faults, exit 0)"
