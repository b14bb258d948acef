#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the install and
# the Debian packages made from it, the suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and a
# short run of every fuzzer.
#
# Environment: VKR_FUZZ_SECONDS (default 30) per fuzzer; VKR_TEST_STAGES to
# pick stages (default "format plain package asan tsan fuzz"). The format
# stage fails on any source file that the checked-in .clang-format would
# change; the plain build treats warnings as errors. The fuzz stage is a smoke
# run: fuzz_frames for 60 s, the others at 30 s, about three and a half minutes; the long runs and
# their figures are in docs/reliability.md (Fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh

jobs=$(nproc)
stages=${VKR_TEST_STAGES:-format plain package asan tsan fuzz}
fuzz_seconds=${VKR_FUZZ_SECONDS:-30}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

passed=0
failed=0
summary=()

run_ctest() {  # name build-dir [ctest args...]
    local name=$1 dir=$2
    shift 2
    local log="$dir/ctest.log"
    set +e
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
    local total=0 bad=0
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        bad=${BASH_REMATCH[1]}
        total=${BASH_REMATCH[2]}
    fi
    if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then
        bad=1
    fi
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    summary+=("$name: $((total - bad)) passed, $bad failed")
}

configure() {  # dir [cmake args...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

for stage in $stages; do
    case $stage in
    format)
        # Every C++ file under version control, as the house style has it.
        if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
            passed=$((passed + 1))
            summary+=("format: passed")
        else
            failed=$((failed + 1))
            summary+=("format: FAILED (run clang-format -i on the files above)")
        fi
        ;;
    plain)
        configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKR_WERROR=ON
        run_ctest plain build
        ;;
    package)
        # The plain tree again, configured for /usr (nothing is compiled
        # twice): cmake --install, cpack -G DEB, lintian and the unpacked
        # packages at work, all in scratch folders (packaging/check.sh).
        configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKR_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
        set +e
        bash packaging/check.sh build 2>&1 | tee build/package-check.log
        rc=${PIPESTATUS[0]}
        set -e
        line=$(grep -E '^package checks: [0-9]+ passed, [0-9]+ failed$' build/package-check.log || true)
        if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
            ok=${BASH_REMATCH[1]}
            bad=${BASH_REMATCH[2]}
        else
            ok=0
            bad=1
        fi
        if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then
            bad=1
        fi
        passed=$((passed + ok))
        failed=$((failed + bad))
        summary+=("package: $ok passed, $bad failed")
        ;;
    asan)
        configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVKR_SANITIZE=address
        run_ctest asan build-asan -LE nosanitize
        ;;
    tsan)
        configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DVKR_SANITIZE=thread -DVKR_GUI=OFF
        run_ctest tsan build-tsan -L threaded
        ;;
    fuzz)
        CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVKR_FUZZ=ON -DVKR_GUI=OFF -DVKR_TESTS=OFF
        for fuzzer in build-fuzz/fuzz/fuzz_*; do
            [ -x "$fuzzer" ] || continue
            name=$(basename "$fuzzer")
            # These talk over loopback inside a network namespace of their own.
            if grep -q enterPrivateNetwork "fuzz/$name.cpp" 2>/dev/null &&
                ! unshare --net true 2>/dev/null && ! unshare -r --net true 2>/dev/null; then
                summary+=("$name: skipped (no network namespaces here)")
                continue
            fi
            corpus="build-fuzz/corpus-$name"
            mkdir -p "$corpus"
            seeds="fuzz/seeds/${name#fuzz_}"
            seconds=$fuzz_seconds
            # The configuration stream's receive path gets a full minute at least.
            if [ "$name" = fuzz_frames ] && [ "$seconds" -lt 60 ]; then
                seconds=60
            fi
            echo "== $name for ${seconds}s"
            args=("$corpus")
            [ -d "$seeds" ] && args+=("$seeds")
            if "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
                -artifact_prefix="build-fuzz/$name-" "${args[@]}" 2>"build-fuzz/$name.log"; then
                grep -E 'stat::number_of_executed_units|cov:' "build-fuzz/$name.log" | tail -n 2 || true
                passed=$((passed + 1))
                summary+=("$name: passed")
            else
                tail -n 40 "build-fuzz/$name.log"
                failed=$((failed + 1))
                summary+=("$name: FAILED")
            fi
        done
        ;;
    *)
        echo "unknown stage $stage" >&2
        exit 2
        ;;
    esac
done

echo
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
