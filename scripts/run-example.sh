#!/usr/bin/env bash
# The main job: builds the module, the host and zolcorr for this x86-64 Linux
# machine (the same bits as the i686 product) and runs a weighted
# correlation request on the bundled example data set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tool
bash scripts/build.sh zolcorr moxdrel zolcorr >/dev/null
build/zolcorr/bin/zolcorr --freq plots --weight area_ha \
  --var rain_mm,temp_c,nitrogen_kg,yield_t tests/data/example.csv "$@"
