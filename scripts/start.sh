#!/usr/bin/env bash
# Sets up, builds (in ./build) and starts the Ixa Update Tool. When no USB serial adapter
# is attached, the tool talks to a simulated chain, which is stopped when the tool exits:
# the outdated chain (tools/scenarios/outdated-chain.json), so that Update has work to do,
# or the scenario file given as the one argument. A port list given in IXA_SERIAL_PORTS
# is used as it is.
#
#     scripts/start.sh                                     # the outdated chain
#     scripts/start.sh tools/scenarios/current-chain.json  # a chain with nothing to update
set -euo pipefail

if [ "$#" -gt 1 ]; then
    echo "usage: scripts/start.sh [SCENARIO_FILE]" >&2
    exit 2
fi

# A relative scenario path counts from where the command was given.
scenario=$(realpath -- "${1:-$(dirname "$0")/../tools/scenarios/outdated-chain.json}")
cd "$(dirname "$0")/.."

if [ ! -f "$scenario" ]; then
    echo "start.sh: no scenario file $scenario" >&2
    exit 2
fi

scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)" --target IxaUpdateTool ixa-sim

program=build/app/IxaUpdateTool_artefacts/RelWithDebInfo/IxaUpdateTool

if [ -z "${DISPLAY:-}" ]; then
    echo "start.sh: there is no display (DISPLAY is empty). Start the tool from a desktop session." >&2
    exit 1
fi

# The controller is cabled through a USB serial adapter; the machine's own UARTs
# (often a virtual machine's console) are not taken for an attached chain.
hasSerialHardware() {
    local tty
    for tty in /sys/class/tty/*; do
        [ -e "$tty/device" ] || continue
        case "$(readlink -f "$tty/device")" in
            */usb*) return 0 ;;
        esac
    done
    return 1
}

if [ -n "${IXA_SERIAL_PORTS+set}" ] || hasSerialHardware; then
    exec "$program"
fi

simFolder=$(mktemp -d)
link=$simFolder/ixa-sim-link
build/tools/ixa-sim --scenario "$scenario" --link "$link" &
simPid=$!
trap 'kill "$simPid" 2> /dev/null; wait "$simPid" 2> /dev/null; rm -rf "$simFolder"' EXIT

for _ in $(seq 50); do
    [ -e "$link" ] && break
    kill -0 "$simPid" 2> /dev/null || break
    sleep 0.1
done

if [ ! -e "$link" ]; then
    echo "start.sh: the simulated chain did not start." >&2
    exit 1
fi

echo "No USB serial adapter: the tool talks to the simulated chain of $scenario."
status=0
IXA_SERIAL_PORTS="SIM=$link" "$program" || status=$?
exit "$status"
