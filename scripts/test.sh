#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (library, simulator, program under
# Xvfb), then the library's and the program's in-process tests under AddressSanitizer + UBSan,
# then the library's tests under ThreadSanitizer, then one minute of fuzzing the Intel-HEX
# parser. Tests that start the real program or wait on the real clock run once, in the normal
# build (see the labels in tests/app/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
status=0

build() { # dir, extra cmake options...
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
    cmake --build "$dir" -j "$jobs"
}

build build
(cd build && ctest -j "$jobs" --output-on-failure) || status=1

build build-asan -DIXA_SANITIZE=address
# Reports go to files, so that one from a process whose output no test reads (the simulated
# chain, a probe program) fails the run as well; they are shown after the tests.
reports=$PWD/build-asan/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
asanOptions=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
(cd build-asan && ASAN_OPTIONS=$asanOptions:log_path=$reports/asan \
    UBSAN_OPTIONS=print_stacktrace=1:log_path=$reports/ubsan \
    ctest -j "$jobs" -L '^(library|app)$' --output-on-failure) || status=1
if [ -n "$(ls -A "$reports")" ]; then
    tail -n +1 "$reports"/*
    status=1
fi

build build-tsan -DIXA_SANITIZE=thread -DIXA_BUILD_APP=OFF
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" -L '^library$' --output-on-failure) || status=1

scripts/fuzz.sh 60 || status=1

if [ $status -eq 0 ]; then echo "All test runs passed"; else echo "Some test runs failed"; fi
exit $status
