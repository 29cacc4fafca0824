#!/usr/bin/env bash
# Installs the peers that bench/e2e.sh times beside zolcorr, for the
# benchmark only (the test command needs none of them): R with data.table
# and Python's pandas from Debian's packages, and polars for Node.js from the
# npm registry into build/peers/ (nothing global) with the npm that comes
# with Node.js (Debian's nodejs and npm packages when neither is there). Run
# as root for the Debian packages; e2e.sh times whichever peers it finds and
# says which.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  packages="r-base-core r-cran-data.table python3-pandas"
  command -v npm >/dev/null || packages="$packages nodejs npm"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $packages >/dev/null
else
  echo "bench-peers: not root, Debian packages skipped" >&2
fi
mkdir -p build/peers
npm install --silent --no-audit --no-fund --prefix build/peers nodejs-polars
# The native part is an optional dependency that npm does not always fetch:
# name it, at the same version.
version=$(node -p 'require("./build/peers/node_modules/nodejs-polars/package.json").version')
native=$(node -p '`nodejs-polars-${process.platform}-${process.arch}` +
                  (process.platform === "linux" ? "-gnu" : "")')
npm install --silent --no-audit --no-fund --prefix build/peers "$native@$version"
