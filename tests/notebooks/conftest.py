"""What the notebook tests share: a kernelspec that starts this interpreter
with this vantrel, and the errors a run notebook holds."""

import json
import os
import sys
from pathlib import Path

import pytest

import vantrel

WIDGET_STATE = "application/vnd.jupyter.widget-state+json"


def _write_kernelspec(home, backend):
    """A kernelspec "python3" under ``home`` that starts this interpreter with
    this vantrel and the matplotlib backend ``backend``."""
    spec_dir = home / "kernels" / "python3"
    spec_dir.mkdir(parents=True)
    package_root = str(Path(vantrel.__file__).resolve().parents[1])
    path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
    spec = {"argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "Python 3", "language": "python",
            "env": {"PYTHONPATH": path, "MPLBACKEND": backend}}
    (spec_dir / "kernel.json").write_text(json.dumps(spec))
    return home


def _on_jupyter_path(monkeypatch, home):
    monkeypatch.setenv("JUPYTER_PATH", os.pathsep.join(
        p for p in [str(home), os.environ.get("JUPYTER_PATH", "")] if p))


@pytest.fixture(scope="module")
def kernel_home(tmp_path_factory):
    """The folder of a kernelspec "python3" drawing with Agg; a test puts it
    first on the Jupyter data path itself."""
    return _write_kernelspec(tmp_path_factory.mktemp("jupyter"), "Agg")


@pytest.fixture
def inline_kernel_home(tmp_path, monkeypatch):
    """A kernelspec "python3" drawing as a notebook page does (the inline
    backend), placed first on the Jupyter data path."""
    home = _write_kernelspec(tmp_path / "jupyter", "module://matplotlib_inline.backend_inline")
    _on_jupyter_path(monkeypatch, home)
    return home


@pytest.fixture(scope="session")
def notebook_errors():
    """``notebook_errors(nb, cell="cell", first=0)``: the errors a run
    notebook holds, in a cell's outputs (numbered from ``first``) or inside
    a widget's output area, one line each."""
    def errors(nb, cell="cell", first=0):
        found = []
        for i, c in enumerate(nb.cells, start=first):
            for out in c.get("outputs", []):
                if out.get("output_type") == "error":
                    found.append("%s %d: %s: %s" % (cell, i, out["ename"], out["evalue"]))
        state = nb.metadata.get("widgets", {}).get(WIDGET_STATE, {}).get("state", {})
        for model_id, model in state.items():
            for out in model.get("state", {}).get("outputs", []) or []:
                if out.get("output_type") == "error":
                    found.append("widget %s: %s: %s" % (model_id, out["ename"], out["evalue"]))
        return found

    return errors


@pytest.fixture
def on_jupyter_path(monkeypatch):
    """``on_jupyter_path(home)``: puts ``home`` first on the Jupyter data
    path for this test."""
    return lambda home: _on_jupyter_path(monkeypatch, home)
