#!/usr/bin/env bash
# Measures libvuza_sdk against 254 simulated appliances inside a private
# network namespace (a bridge vkr0 with 10.77.0.0/24): broadcast discovery,
# a search at one address, the details of all, a 16 MiB firmware upload.
# Needs root (for the namespace). Usage: bench/sdk-bench.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for t in sdk_bench vkr7200-sim vkr7200-mkfrm; do
    cmake --build "$build" --target "$t" >/dev/null
done
if [ "$(id -u)" -ne 0 ]; then
    echo "sdk-bench: needs root to create a private network namespace" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/simulator/vkr7200-mkfrm" --version 900 --size $((16 * 1024 * 1024 - 64)) "$work/16MiB.frm"

# Everything below runs in the new namespace; the broadcast never leaves it.
unshare --net bash -s "$build" "$work" <<'INNER'
set -euo pipefail
build=$1
work=$2
ip link set lo up
ip link add vkr0 type bridge
ip addr add 10.77.0.1/24 brd + dev vkr0
for i in $(seq 2 254); do echo "addr add 10.77.0.$i/24 dev vkr0"; done >"$work/ip.batch"
ip -batch "$work/ip.batch"
ip link set vkr0 up
"$build/simulator/vkr7200-sim" --address 10.77.0.1 --fleet 254 >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 100); do
    grep -q ready "$work/sim.out" && break
    sleep 0.1
done
rc=0
"$build/bench/sdk/sdk_bench" 10.77.0.1 254 "$work/16MiB.frm" || rc=$?
kill "$sim"
wait "$sim" || true
exit $rc
INNER
