#!/usr/bin/env bash
# The main job: builds the plug-in and its host, then decodes the sample GIF
# through the plug-in into a BMP that any image viewer opens. It needs only
# cmake and a C++ compiler: its build folder, build-demo, has the tests off,
# so that neither GoogleTest nor giflib is looked for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIFIMPORT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target spihost gifimport >/dev/null
mkdir -p out
host=$build/bin/spihost
"$host" about
"$host" probe samples/rose.gif
"$host" info samples/rose.gif
# Its last line says what it wrote.
"$host" decode samples/rose.gif out/rose.bmp
