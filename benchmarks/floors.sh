#!/usr/bin/env bash
# Checks the lower bounds that pyproject.toml declares: installs vantrel into
# a fresh virtual environment with every dependency it names (the test extra
# included) held at the lowest version its range allows, without
# constraints.txt, then runs the main example and the tests against it.
#
#   [WHEEL=path/to/vantrel.whl] benchmarks/floors.sh [pytest arguments...]
#
# (default: FLOOR_TESTS below)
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
# WHEEL: a wheel of vantrel built already (.ci/run builds one), installed
# in place of a build from the source tree
"$venv/bin/pip" install --quiet -c "$floors" "${WHEEL:-$root}[test]"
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
# By default the tests that reach what changes between the floors and the
# pins: how pandas stores and reads each column kind (the data modules, the
# data set, the engines' and explainers' frames), scikit-learn's checks of
# feature names, its estimators' interfaces and its ROC AUC of rows that lack
# one of a model's classes (the diagnostics), PyALE, threadpoolctl's pools
# (interrupted at every line of the holds too), the libraries' model classes
# named for their memory by the row, ipywidgets' widgets and the model
# families' libraries. The slow tests of threads, notebooks and dashboards
# in a kernel run at the pins only (the README's test command, in .ci/run).
FLOOR_TESTS=(
    tests/data/test_column_kinds_grid.py tests/data/test_data_bad_input.py
    tests/data/test_holefill_column_kinds.py tests/data/test_holefill_imputer.py
    tests/data/test_scoutplot_charts.py tests/data/test_scoutplot_column_kinds.py
    tests/data/test_scoutplot_describe.py tests/data/test_scoutplot_dispatch.py
    tests/data/test_scoutplot_histogram.py tests/data/test_scoutplot_module.py
    tests/diagnoser/test_frailscan_module.py tests/diagnoser/test_gapprobe_module.py
    tests/diagnoser/test_resilience_bad_input.py tests/diagnoser/test_trustband_module.py
    tests/diagnoser/test_frailscan_bad_input.py tests/diagnoser/test_gapprobe_bad_input.py
    tests/diagnoser/test_trustband_bad_input.py
    tests/diagnoser/test_gapprobe_example.py tests/diagnoser/test_trustband_example.py
    tests/diagnoser/test_engines_over_column_kinds.py tests/diagnoser/test_models_called_as_fitted.py
    tests/diagnoser/test_trustband_regressor_frames.py
    tests/explainer/test_ale_frames.py tests/explainer/test_ale_pyale.py
    tests/explainer/test_meaneffect_frames.py tests/explainer/test_meaneffect_example.py
    tests/explainer/test_effect_bad_input.py
    tests/dashboard/test_widgets.py tests/dashboard/test_plots.py tests/dashboard/test_frontend.py
    tests/dashboard/test_tableboard_prepare.py tests/dashboard/test_tableboard_summary.py
    tests/dashboard/test_trainboard_forms.py tests/dashboard/test_experiment_steps.py
    tests/workflow/test_dataset.py tests/workflow/test_dataset_column_kinds.py
    tests/workflow/test_dataset_frames.py tests/workflow/test_pipeline.py
    tests/workflow/test_models_families.py tests/workflow/test_row_memory.py
    tests/workflow/test_training_config.py tests/workflow/test_diagnostics.py
    tests/workflow/test_settings_interrupted.py
    tests/automl/test_parzentune_space.py tests/automl/test_parzentune_example.py
    tests/test_machinery.py tests/test_packaging.py
)
if [ $# -eq 0 ]; then
    # the settings' tests in threads of this interpreter (threadpoolctl's
    # ownership of OpenBLAS came in 3.8), not those in interpreters of their own
    set -- -q "${FLOOR_TESTS[@]}"
    MPLBACKEND=Agg "$venv/bin/pytest" -q tests/workflow/test_settings_in_threads.py -k "not overlapping_threads"
fi
MPLBACKEND=Agg "$venv/bin/pytest" "$@"

