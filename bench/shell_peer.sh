#!/usr/bin/env bash
# What a user would write instead of daybrim: the same job with curl, jq and sqlite3.
# Asks the service for its reply, probes the picture in the screen's size (falling back to
# 1920x1080), downloads it beside the dated path and moves it there, points every row of the
# Dock's desktop-picture database at it and restarts the Dock.
#
# bench/run runs it inside private PID and network namespaces. Anywhere else it leaves the
# restart out, since "killall Dock" would reach every process of that name on the machine.
set -euo pipefail

service=${DAYBRIM_PEER_SERVICE:-http://127.0.0.1:18080/}

# PID 1 of this PID namespace is bench/run itself, and loopback is the only network interface.
inside_bench_sandbox() {
    tr '\0' ' ' </proc/1/cmdline | grep -q 'bench/run' \
        && [ "$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev)" = lo ]
}

echo "Downloading JSON..."
reply=$(curl -fsS "${service}HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US")
base="$service$(jq -er '.images[0].urlbase' <<<"$reply")"

size=$(xrandr --current | awk '/\*/ { print $1; exit }')
status=$(curl -sS -o /dev/null -w '%{http_code}' "${base}_$size.jpg")
if [ "$status" = 200 ]; then
    echo "Background for $size found."
    suffix="_$size.jpg"
else
    echo "No background for $size was found."
    echo "Using 1920x1080 instead."
    suffix=_1920x1080.jpg
fi

echo "Downloading background..."
folder="${XDG_PICTURES_DIR:-$HOME/Pictures}/Daybrim Backgrounds/$(date +%Y)"
mkdir -p "$folder"
partial=$(mktemp "$folder/.picture.XXXXXX")
trap 'rm -f "$partial"' EXIT
curl -fsS -o "$partial" "$base$suffix"

echo "Saving background..."
path="$folder/$(date +%-m-%-d-%Y).jpg"
mv -f "$partial" "$path"

echo "Setting background..."
database="${XDG_DATA_HOME:-$HOME/.local/share}/Dock/desktoppicture.db"
sqlite3 "$database" "UPDATE DATA SET VALUE = '${path//\'/\'\'}';"
if inside_bench_sandbox; then
    /usr/bin/killall Dock 2>/dev/null || true  # no Dock runs in the sandbox; the cost is the point
fi
