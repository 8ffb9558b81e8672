#!/usr/bin/env bash
# Builds every extension module with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize, installs them next to a
# copy of the Python package, and runs the test suite against that copy.
#
#   benchmarks/sanitize.sh [pytest arguments...]   (default: the whole suite)
#
# CPython keeps objects alive until exit on purpose, so leak detection is off;
# PYTHONMALLOC=malloc routes Python's own objects through the sanitizer's
# allocator, so a use after free of a Python object is caught too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
python="${PYTHON:-/work/main/.venv/bin/python}"
build="$root/build/sanitize"
site="$build/site"
jobs="${JOBS:-4}"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON \
      -DVANTREL_INPLACE=OFF -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$site"
(cd "$root" && find vantrel -name '*.py' -exec install -D -m 644 {} "$site/{}" \;)
cmake --install "$build" --prefix "$site" >/dev/null
built=$(date +%s)
echo "sanitized build: $((built - start)) s"

# The interpreter is not linked against libstdc++; preloading it beside the
# sanitizer runtime lets the runtime find the C++ throw it intercepts.
asan="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so)"
status=0
(
  cd "$root"
  export LD_PRELOAD="$asan"
  export PYTHONMALLOC=malloc
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0:detect_odr_violation=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export PYTHONPATH="$site"
  export MPLBACKEND=Agg
  (cd "$build" && "$python" -c "import vantrel.diagnoser.frailscan as m, sys; sys.exit(not m.__file__.startswith('$site'))") ||
    { echo "the sanitized modules are not the ones imported" >&2; exit 2; }
  # Not `python -m pytest`: that would put the source tree, with its own
  # unsanitized modules, first on sys.path.
  "$(dirname "$python")/pytest" -q -p no:cacheprovider "${@:-tests}"
) || status=$?
echo "sanitized test run: $(( $(date +%s) - built )) s (exit status $status)"
exit $status
