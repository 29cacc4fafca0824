#!/usr/bin/env bash
# The main job: builds the module, the host and zolcorr for Linux i686 and
# runs a weighted correlation request on the bundled example data set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux-i686 moxdrel zolcorr >/dev/null
build/linux-i686/bin/zolcorr --freq plots --weight area_ha \
  --var rain_mm,temp_c,nitrogen_kg,yield_t tests/data/example.csv "$@"
