#!/usr/bin/env bash
# Checks the lower bounds that pyproject.toml declares: installs vantrel into
# a fresh virtual environment with every dependency it names (the test extra
# included) held at the lowest version its range allows, without
# constraints.txt, then runs the main example and the tests against it.
#
#   benchmarks/floors.sh [pytest arguments...]   (default: tests/ without tests/browser)
#
# VENV (default build/floors) is the environment; its floor pins are written
# beside it as <VENV>.txt. Packages that pyproject.toml does not name resolve
# to their newest versions that fit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
venv="${VENV:-$root/build/floors}"
python="${PYTHON:-python3}"
floors="$venv.txt"

start=$(date +%s)
mkdir -p "$(dirname "$venv")"
"$python" - "$root/pyproject.toml" >"$floors" <<'EOF'
import re
import sys
import tomllib

with open(sys.argv[1], "rb") as f:
    project = tomllib.load(f)["project"]
requirements = list(project["dependencies"])
for extra in project.get("optional-dependencies", {}).values():
    requirements += extra
for requirement in requirements:
    match = re.fullmatch(r"\s*([A-Za-z0-9_.\-]+)\s*>=\s*([^,;\s]+)\s*(,.*)?", requirement)
    if match is None:
        sys.exit("no lower bound to check in %r" % requirement)
    print("%s==%s" % match.group(1, 2))
EOF
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/pip" install --quiet -c "$floors" "$root[test]"
echo "build and install at the floors: $(($(date +%s) - start)) s"
"$venv/bin/pip" check
# every floor pin is what got installed
"$venv/bin/python" - "$floors" <<'EOF'
import sys
from importlib.metadata import version

from packaging.version import Version

wrong = []
for line in open(sys.argv[1]):
    name, pinned = line.strip().split("==")
    if Version(version(name)) != Version(pinned):
        wrong.append("%s %s installed, %s pinned" % (name, version(name), pinned))
if wrong:
    sys.exit("not at the floor: " + "; ".join(wrong))
EOF

cd "$root"
rm -rf out
MPLBACKEND=Agg "$venv/bin/python" examples/diagnose_diabetes.py >"$venv.example.log"
echo "example at the floors: $(ls out/*.png | wc -l) figures (printed output in $venv.example.log)"
if [ $# -eq 0 ]; then
    set -- -q tests --ignore=tests/browser
fi
MPLBACKEND=Agg "$venv/bin/pytest" "$@"

