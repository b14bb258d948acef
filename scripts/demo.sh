#!/usr/bin/env bash
# Starts the client against three simulated appliances in a private network.
#
# Usage: scripts/demo.sh BUILD_DIR
#
# Everything runs inside a network namespace of its own: a bridge vkr0 holds
# the client's address 10.77.0.1/24 and the appliances' 10.77.0.11..13, so a
# broadcast search never reaches the machine's own network. With $DISPLAY set
# the client opens there (through /tmp/.X11-unix) and the demo ends when you
# close it; without one it runs under xvfb-run, searches by itself and saves a
# screenshot of the main window to docs/screenshot-main.png.
#
# The appliances (password "vkr-demo" on all three):
#   10.77.0.11 lobby-clock  firmware 300, running
#   10.77.0.12 lab-clock    firmware 259 (too old to configure; upgrade it)
#   10.77.0.13 rack-clock   firmware 300, debug mode
# A firmware image to try the Upgrade command with is written to the
# demo's temporary folder (its path is printed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sim=$build/simulator/vkr7200-sim
mkfrm=$build/simulator/vkr7200-mkfrm
client=$build/app/vkr7200-config
for program in "$sim" "$client"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; build first (scripts/run.sh does)" >&2
        exit 1
    fi
done

# Step 1: into a private network namespace (as root directly, otherwise in a
# user namespace of our own).
if [ "${VKR_DEMO_INSIDE:-}" != 1 ]; then
    export VKR_DEMO_INSIDE=1
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --net -- bash "$0" "$build"
    fi
    exec unshare --user --map-root-user --net -- bash "$0" "$build"
fi

# Step 2: the private network.
ip link set lo up
ip link add vkr0 type bridge
ip addr add 10.77.0.1/24 brd + dev vkr0
for host in 11 12 13; do
    ip addr add "10.77.0.$host/24" dev vkr0
done
ip link set vkr0 up

work=$(mktemp -d "${TMPDIR:-/tmp}/vkr-demo.XXXXXX")
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Waits until file holds a line matching pattern, or gives up after seconds.
wait_for_line() {  # file pattern seconds pid
    local file=$1 pattern=$2 deadline=$((SECONDS + $3)) pid=$4
    while ! grep -q "$pattern" "$file" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            return 1
        fi
        sleep 0.1
    done
}

# Step 3: the appliances, one simulator each, since they differ.
start_sim() {  # name args...
    local name=$1
    shift
    "$sim" --password vkr-demo --open-management --state-file "$work/$name.json" "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    if ! wait_for_line "$work/$name.out" '^ready' 10 "$!"; then
        echo "demo: the simulator for $name did not start:" >&2
        cat "$work/$name.err" >&2
        exit 1
    fi
}
start_sim lobby-clock --address 10.77.0.11 --hostname lobby-clock --version 300 --serial 72000011
start_sim lab-clock --address 10.77.0.12 --hostname lab-clock --version 259 --serial 72000012
start_sim rack-clock --address 10.77.0.13 --hostname rack-clock --version 300 --debug --serial 72000013
echo "demo: appliances ready on 10.77.0.11, 10.77.0.12 and 10.77.0.13 (password vkr-demo)"

if [ -x "$mkfrm" ]; then
    "$mkfrm" --version 301 --size 262144 "$work/firmware-301.frm"
    echo "demo: a firmware image to upgrade with: $work/firmware-301.frm"
fi

# Step 4: the client.
if [ -n "${DISPLAY:-}" ]; then
    echo "demo: starting vkr7200-config on $DISPLAY; close it to end the demo"
    "$client" &
    pids+=($!)
    wait "$!" || true
    exit 0
fi

shot="$root/docs/screenshot-main.png"
mkdir -p "$root/docs"
# Under xvfb-run the client searches by itself; the screenshot follows once
# it reports the filled list.
cat >"$work/screenshot.sh" <<INNER
#!/usr/bin/env bash
set -euo pipefail
VKR_DEMO_AUTOSEARCH=1 "$client" 2>"$work/client.err" &
client_pid=\$!
trap 'kill \$client_pid 2>/dev/null || true; wait \$client_pid 2>/dev/null || true' EXIT
deadline=\$((SECONDS + 30))
until grep -q 'search listed' "$work/client.err" 2>/dev/null; do
    if ! kill -0 \$client_pid 2>/dev/null || [ "\$SECONDS" -ge "\$deadline" ]; then
        echo "demo: the client did not finish its search" >&2
        cat "$work/client.err" >&2
        exit 1
    fi
    sleep 0.1
done
grep 'search listed' "$work/client.err"
# Let the list repaint after the popup went away.
sleep 0.5
import -window "VKR-7200 v6 Configuration Client" "$shot"
INNER
echo "demo: no DISPLAY; running the client under xvfb-run for a screenshot"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/screenshot.sh"
echo "demo: saved $shot"
