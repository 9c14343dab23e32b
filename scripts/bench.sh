#!/usr/bin/env bash
# Builds the benchmarks (in ./build) and runs them all, one after the other, against the
# simulated chain: the bus transaction's reply wait, the upload transfer phases, the whole
# automatic update of the outdated chain and the idle program. The figures go to the screen and to build/bench/results.txt.
# Every program prints the machine's load average when it starts and ends: figures taken
# while other work loads the machine are noisy, so take them on a quiet machine and repeat.
#
#     scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
benchmarks=(ixa-transaction-bench ixa-upload-bench ixa-update-bench ixa-idle-bench)
cmake --build build -j "$(nproc)" --target "${benchmarks[@]}"

{
    echo "Benchmarks of $(git rev-parse --short HEAD 2>/dev/null || echo 'this tree'), $(date -u '+%Y-%m-%d %H:%M UTC')"
    for benchmark in "${benchmarks[@]}"; do
        echo
        "build/bench/$benchmark"
    done
} 2>&1 | tee build/bench/results.txt
