#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Sourced by run.sh and test.sh.
KV_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev libmpg123-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
  xvfb xauth fonts-inter fonts-dejavu-core lame
  python3 python3-numpy python3-mido sox midicsv
  xdotool imagemagick
  locales
)

kv_install_deps() {
  local missing=()
  for p in "${KV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing packages. Install them with:"
      echo "  sudo apt-get install -y ${missing[*]}"
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  kv_install_locales
}

# The tests read capital file names under a Turkish locale, where "I" lower-cases to a dotless i.
kv_install_locales() {
  locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing locale tr_TR.UTF-8. Generate it with:"
    echo "  sudo localedef -i tr_TR -f UTF-8 tr_TR.UTF-8"
    exit 1
  fi
  localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
}
