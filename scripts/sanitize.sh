#!/usr/bin/env bash
# Builds Sorvel with a sanitizer into a folder of its own and runs suites under it.
#
#   scripts/sanitize.sh address   # build-asan/: AddressSanitizer + UndefinedBehaviorSanitizer,
#                                 #   the headless pass and the fuzz corpus replay
#   scripts/sanitize.sh thread    # build-tsan/: ThreadSanitizer, the rendering, batch and
#                                 #   command-line, graph (generations too), library and
#                                 #   threading suites
#
# Any sanitizer report ends the run with a non-zero exit code
# (-fno-sanitize-recover=undefined, halt_on_error). ThreadSanitizer reads
# scripts/tsan-suppressions.txt: only races inside the framework itself, each
# with a one-line reason. Extra arguments go to the test passes.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIND="${1:-}"
shift || true
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

case "$KIND" in
    address)
        BUILD="$ROOT/build-asan"
        FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
        # alloc_dealloc_mismatch=0: the framework's allocation hooks replace the plain
        # operator new/delete with malloc/free but not the nothrow and array forms.
        export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:alloc_dealloc_mismatch=0}"
        export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
        export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan-suppressions.txt}"
        ;;
    thread)
        BUILD="$ROOT/build-tsan"
        FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
        export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan-suppressions.txt}"
        ;;
    *)
        echo "usage: scripts/sanitize.sh address|thread [test-pass arguments]" >&2
        exit 2
        ;;
esac

# Every way out ends with one line that says PASS or FAIL and the exit code;
# a failed configure or build counts as FAIL too.
start=$SECONDS
phase=build
sanitize_closing_line() {
    local code=$?
    local verdict=PASS
    [ "$code" -eq 0 ] || verdict=FAIL
    echo "sanitize.sh $KIND: $verdict ($phase, $((SECONDS - start)) s, exit $code)"
}
trap sanitize_closing_line EXIT

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
        -DCMAKE_EXE_LINKER_FLAGS="${FLAGS%% -fno-omit*}" -DCMAKE_SHARED_LINKER_FLAGS="${FLAGS%% -fno-omit*}"
fi
cmake --build "$BUILD" -j"${SORVEL_SANITIZE_JOBS:-2}"

phase="test runs after a $((SECONDS - start)) s build"
status=0
if [ "$KIND" = address ]; then
    python3 "$ROOT/scripts/run_test_passes.py" "$BUILD" --passes=headless,fuzz "$@" || status=$?
else
    # A filter takes a category and its sub-categories ("Rendering" also runs
    # "Rendering/TailLength"), so each family is named where it lives.
    for filter in Rendering render-finalization Integration/RenderLifecycle Models/RenderPipelineBuilder \
                  Batch Integration/Batch CLI Integration/CLI \
                  Graph Unit/Graph "Node Graph" Models/SorvelNodeGraph "Generation Readers Race" \
                  Library Concurrency Infrastructure/Threading; do
        python3 "$ROOT/scripts/run_test_passes.py" "$BUILD" --passes=headless --test-filter "$filter" "$@" || status=$?
    done
fi
exit $status
