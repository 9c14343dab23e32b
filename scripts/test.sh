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
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" -L '^(library|app)$' --output-on-failure) || status=1

build build-tsan -DIXA_SANITIZE=thread -DIXA_BUILD_APP=OFF
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" -L '^library$' --output-on-failure) || status=1

scripts/fuzz.sh 60 || status=1

if [ $status -eq 0 ]; then echo "All test runs passed"; else echo "Some test runs failed"; fi
exit $status
