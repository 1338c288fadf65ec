#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the
# fuzz targets for a short while.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/deps.sh
kv_install_deps

jobs="$(nproc)"
fuzz_seconds="${KESTRAVOL_FUZZ_SECONDS:-60}"

# Full debug info makes most of the compile and link time of these JUCE-heavy builds and is
# not needed to run tests: line tables only (-g1), which still name the lines of a failure.
# The optimisation and the floating-point options stay those of RelWithDebInfo, so the audio
# is the same. The sanitizer builds need no more than -O1.
release_flags="-O2 -g1 -DNDEBUG"
sanitizer_flags="-O1 -g1 -DNDEBUG"
stage() { echo "== $1 ($(date -u +%H:%M:%S))"; }
# LLVM's linker links the test binaries several times faster than GNU ld.
fast_link=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
           -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)

# Everything CTest runs; the benchmarks are not run here and are not built.
stage "build"
cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVOL_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$release_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$release_flags" "${fast_link[@]}"
cmake --build build/test -j "$jobs"
stage "ctest"
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 900)

# Every test binary that starts threads (the workers, the snapshot hand-over between the
# message thread and the audio thread), under ThreadSanitizer. Any report fails the run.
if [ "${KESTRAVOL_TSAN_TESTS:-1}" != "0" ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  stage "ThreadSanitizer build"
  cmake -G Ninja -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVOL_TSAN=ON \
    -DKESTRAVOL_PLUGIN=OFF -DKESTRAVOL_BENCH=OFF "${launcher[@]}" "${fast_link[@]}" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags"
  tsan_tests=(processor_tests library_tests learning_tests model_tests engine_tests editor_tests
              view_tests export_tests
              processor_CommandFailures processor_ProcessorNoAllocTest processor_WorkerResultsOutOfMemory)
  cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
  stage "ThreadSanitizer tests"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan-suppressions.txt"
  # Window tests need a display. The block-partition test renders minutes of audio on one
  # thread, and the state scale tests and the widest-values restore work through large inputs
  # on one thread: under ThreadSanitizer they would take most of the stage and check no hand-over.
  printf '%s\n' "${tsan_tests[@]}" | xargs -P "$jobs" -I{} sh -c '
    set -f; run=""; args=""
    case {} in
      editor_*|view_*) run="tests/support/with-xvfb.sh" ;;
      processor_tests) args="--gtest_filter=-AudioBlockPartition.*:StateScaleTest.*:ProcessorStateTest.WidestValuesOurWriterWritesStillRestore" ;;
      library_tests) args="--gtest_filter=-FeatureCacheStoreScale.*" ;;
    esac
    $run build/tsan/tests/{} $args > build/tsan/{}.log 2>&1 \
      || { echo "ThreadSanitizer stage: {} failed:"; tail -n 80 build/tsan/{}.log; exit 1; }'
fi

# libFuzzer: a clang build of the fuzz targets, each run on its seed corpus.
if [ "$fuzz_seconds" -gt 0 ] && [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  stage "fuzz build"
  CC=clang-14 CXX=clang++-14 cmake -G Ninja -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAVOL_FUZZ=ON -DKESTRAVOL_PLUGIN=OFF -DKESTRAVOL_TESTS=OFF -DKESTRAVOL_BENCH=OFF "${fast_link[@]}" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags"
  cmake --build build/fuzz -j "$jobs"
  stage "fuzz run"
  pids=()
  for src in fuzz/*.cpp; do
    name="$(basename "$src" .cpp)"
    corpus="build/fuzz/corpus-$name"
    rm -rf "$corpus"; mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    bash fuzz/make-seeds.sh "$name" "$corpus"
    "build/fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
      -print_final_stats=1 "$corpus" > "build/fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  status=0
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
      echo "fuzz target ${entry#*:} found a failure:"; tail -n 60 "build/fuzz/${entry#*:}.log"; status=1
    else
      echo "fuzz target ${entry#*:}: $(grep -E '^stat::number_of_executed_units' "build/fuzz/${entry#*:}.log" || true)"
    fi
  done
  [ "$status" -eq 0 ] || exit 1
fi
stage "done"
