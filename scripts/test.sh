#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite through CTest: the full
# build (with the Windows programs, the tool among them, cross-compiled and run under Wine; the
# release packages made and checked), a short run of every fuzz
# target, then util/ again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --with-windows-tool
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DWINDOWS_LAUNCHER=ON -DWINDOWS_TOOL=ON
cmake --build build -j"$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

bash scripts/fuzz.sh 15

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUTIL_ONLY=ON -DENABLE_SANITIZERS=ON
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ctest --output-on-failure -j"$jobs")
