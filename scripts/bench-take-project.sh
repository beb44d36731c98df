#!/usr/bin/env bash
# Reads an editor project that names one take of 3,000 words in 3,000 clips, each spelling it its
# own way, and checks that it takes under 5 s and 500 MB (the clips share their take). Builds into
# build/ first.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || bash scripts/build.sh
cmake --build build -j "${ORVANTA_JOBS:-$(nproc)}" --target take-project-bench >/dev/null
line=$(build/recorder/core/take/take-project-bench)
echo "$line"
python3 - "$line" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
ok = r["clips"] == 3000 and r["seconds"] < 5 and r["peakMegabytes"] < 500
print("bench-take-project:", "ok" if ok else "too slow or too large")
sys.exit(0 if ok else 1)
PY
