#!/usr/bin/env bash
# Installs every Debian package the host, its tests and its benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config ccache \
  libboost1.74-dev libboost-filesystem1.74-dev libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev \
  libhidapi-dev libserialport-dev \
  libcups2-dev cups cups-daemon libudev-dev umockdev libumockdev-dev libasound2-dev \
  libsodium-dev libqrencode-dev \
  libgtop2-dev \
  rapidjson-dev \
  libwebkit2gtk-4.1-dev libglib2.0-dev libglib2.0-dev-bin libx11-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  desktop-file-utils iputils-ping util-linux \
  socat xvfb xauth x11-xserver-utils x11-utils openbox webkit2gtk-driver python3 python3-websockets \
  nodejs \
  ca-certificates curl procps \
  locales \
  afl++ iproute2
