#!/bin/sh
# Runs the program on the bundled example. Until the packet run exists it shows the version
# screen.
set -e
BUILD=${1:-build}
echo "The packet run is not built yet: showing the version screen."
"$BUILD/varok" --ver
