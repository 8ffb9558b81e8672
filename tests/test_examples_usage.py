"""The usage line in each step example's docstring runs as written, from the
root of the clone, against the vantrel this interpreter imports (installed,
or the in-place build when PYTHONPATH points at it)."""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STEPS = sorted((ROOT / "examples").glob("step_*.py"))
USAGE = re.compile(r"^ {4}((?:[A-Z_]+=\S+ )*)\.venv/bin/python (examples/\S+\.py)(.*)$", re.M)


def _usage(path):
    found = USAGE.findall(path.read_text(encoding="utf-8"))
    assert len(found) == 1, "%s: no single usage line" % path.name
    assignments, script, rest = found[0]
    assert script == "examples/" + path.name
    env = dict(a.split("=", 1) for a in shlex.split(assignments))
    return env, script, rest


def test_every_step_usage_line_runs(tmp_path):
    runs = {}
    for path in STEPS:
        env, script, rest = _usage(path)
        args = [tmp_path / path.stem if a == "[outdir]" else a for a in shlex.split(rest)]
        # the line's own variables over this environment, as a shell does
        full_env = dict(os.environ, MPLBACKEND="Agg")
        full_env.update(env)
        runs[path.name] = subprocess.Popen([sys.executable, script, *map(str, args)], cwd=ROOT, env=full_env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    failed = {}
    for name, proc in runs.items():
        _, err = proc.communicate(timeout=600)
        if proc.returncode != 0:
            failed[name] = err.strip().splitlines()[-1:]
    assert failed == {}
    assert all(any((tmp_path / p.stem).iterdir()) for p in STEPS)
