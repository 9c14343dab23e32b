#!/usr/bin/env bash
# Builds the Intel-HEX parser's fuzzer with clang (build-fuzz/) and runs it for the given
# number of seconds (default 60). Fails when it finds a crash, a sanitizer report, a broken
# invariant or an input that takes longer than 10 s; the input is then kept as
# build-fuzz/crash-*, build-fuzz/timeout-* or build-fuzz/leak-*.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}

cmake -S tests/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-fuzz -j "$(nproc)"

# New inputs go to a corpus of the build; the committed seeds stay as they are.
mkdir -p build-fuzz/corpus
build-fuzz/IntelHexImageFuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict=tests/fuzz/intel-hex.dict -artifact_prefix=build-fuzz/ \
    build-fuzz/corpus tests/fuzz/seeds
