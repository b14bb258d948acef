#!/usr/bin/env bash
# The configuration protocol from the command line: one simulated appliance
# on 127.0.0.2 (debug on, password "vkr-demo"), and `vkrctl show --watch 20`
# against it with the password on stdin. Loopback only; no broadcast.
#
# Usage: scripts/demo-show.sh BUILD_DIR [vkrctl show options, e.g. --json]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
sim=$build/simulator/vkr7200-sim
vkrctl=$build/cli/vkrctl
for program in "$sim" "$vkrctl"; do
    if [ ! -x "$program" ]; then
        echo "demo-show: $program is missing; build first" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vkr-demo-show.XXXXXX")
sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

"$sim" --address 127.0.0.2 --password vkr-demo --hostname demo-clock --debug \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
deadline=$((SECONDS + 10))
until grep -q '^ready' "$work/sim.out" 2>/dev/null; do
    if ! kill -0 "$sim_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
        echo "demo-show: the simulator did not start:" >&2
        cat "$work/sim.err" >&2
        exit 1
    fi
    sleep 0.1
done
echo "demo-show: appliance ready on 127.0.0.2 (password vkr-demo); watching it for 20 s"
printf 'vkr-demo\n' | "$vkrctl" show --watch 20 "$@" 127.0.0.2
