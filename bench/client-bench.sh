#!/usr/bin/env bash
# Measures the client's own windows (offscreen) against simulators:
# start-up to first paint, then inside a private network namespace (a bridge
# vkr0 with 10.77.0.0/24 and 254 simulated appliances, two more on loopback)
# the broadcast search, a search at one address, opening a configuration,
# the debug flood, memory and a 16 MiB firmware upload.
# Needs root (for the namespace). Usage: bench/client-bench.sh [BUILD-DIR] [FLOOD-SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
flood=${2:-10}
for t in client_bench vkr7200-sim vkr7200-mkfrm; do
    cmake --build "$build" --target "$t" -j2 >/dev/null
done
if [ "$(id -u)" -ne 0 ]; then
    echo "client-bench: needs root to create a private network namespace" >&2
    exit 2
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/simulator/vkr7200-mkfrm" --version 900 --size $((16 * 1024 * 1024 - 64)) "$work/16MiB.frm"

"$build/bench/client/client_bench" startup --runs "${STARTUP_RUNS:-10}" 2>/dev/null

# Everything below runs in the new namespace; the broadcast never leaves it.
unshare --net bash -s "$build" "$work" "$flood" <<'INNER'
set -euo pipefail
build=$1
work=$2
flood=$3
ip link set lo up
ip link add vkr0 type bridge
ip addr add 10.77.0.1/24 brd + dev vkr0
for i in $(seq 2 254); do echo "addr add 10.77.0.$i/24 dev vkr0"; done >"$work/ip.batch"
ip -batch "$work/ip.batch"
ip link set vkr0 up
sims=()
start_sim() {  # name args...
    local name=$1
    shift
    "$build/simulator/vkr7200-sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sims+=($!)
    for _ in $(seq 100); do
        grep -qs ready "$work/$name.out" && return 0
        sleep 0.1
    done
    echo "client-bench: simulator $name did not start" >&2
    return 1
}
stop_sims() {
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_sims EXIT
start_sim fleet --address 10.77.0.1 --fleet 254
start_sim open --address 127.0.30.1 --password bench
start_sim flood --address 127.0.30.2 --password bench --fault flood-debug
"$build/bench/client/client_bench" run --fleet-first 10.77.0.1 --fleet 254 \
    --open-host 127.0.30.1 --flood-host 127.0.30.2 --image "$work/16MiB.frm" \
    --flood-seconds "$flood" 2> >(grep -v -e XDG_RUNTIME_DIR -e 'This plugin does not support' >&2)
INNER
