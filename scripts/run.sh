#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs the VST3 bundle into
# ~/.vst3 and starts the Standalone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/deps.sh
kv_install_deps

cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRAVOL_TESTS=OFF -DKESTRAVOL_BENCH=OFF
cmake --build build/release -j "$(nproc)"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/KESTRAVOL.vst3"
cp -r build/release/Kestravol_artefacts/Release/VST3/KESTRAVOL.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/KESTRAVOL.vst3"
exec build/release/Kestravol_artefacts/Release/Standalone/KESTRAVOL "$@"
