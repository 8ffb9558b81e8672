"""Every example notebook runs top to bottom in a fresh kernel without an
error, neither in a cell's output nor inside a widget's output area."""

import importlib.util
import json
import os
import sys
from pathlib import Path

import nbformat
import pytest

import vantrel

ROOT = Path(__file__).resolve().parents[2]
NOTEBOOKS = sorted((ROOT / "examples" / "notebooks").glob("*.ipynb"))
WIDGET_STATE = "application/vnd.jupyter.widget-state+json"


@pytest.fixture(scope="module")
def kernel_home(tmp_path_factory):
    """A kernelspec "python3" that starts this interpreter with this vantrel,
    placed first on the Jupyter data path."""
    home = tmp_path_factory.mktemp("jupyter")
    spec_dir = home / "kernels" / "python3"
    spec_dir.mkdir(parents=True)
    package_root = str(Path(vantrel.__file__).resolve().parents[1])
    path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
    spec = {"argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "Python 3", "language": "python",
            "env": {"PYTHONPATH": path, "MPLBACKEND": "Agg"}}
    (spec_dir / "kernel.json").write_text(json.dumps(spec))
    return home


def _errors(nb):
    found = []
    for i, cell in enumerate(nb.cells):
        for out in cell.get("outputs", []):
            if out.get("output_type") == "error":
                found.append("cell %d: %s: %s" % (i, out["ename"], out["evalue"]))
    state = nb.metadata.get("widgets", {}).get(WIDGET_STATE, {}).get("state", {})
    for model_id, model in state.items():
        for out in model.get("state", {}).get("outputs", []) or []:
            if out.get("output_type") == "error":
                found.append("widget %s: %s: %s" % (model_id, out["ename"], out["evalue"]))
    return found


@pytest.mark.parametrize("path", NOTEBOOKS, ids=[p.stem for p in NOTEBOOKS])
def test_notebook_runs_without_errors(path, kernel_home, notebook_client, tmp_path, monkeypatch):
    nb = nbformat.read(path, as_version=4)
    missing = [m for m in nb.metadata.get("vantrel", {}).get("requires", [])
               if importlib.util.find_spec(m) is None]
    if missing:
        pytest.skip("not built in this tree: %s" % ", ".join(missing))
    monkeypatch.setenv("JUPYTER_PATH", os.pathsep.join(
        p for p in [str(kernel_home), os.environ.get("JUPYTER_PATH", "")] if p))
    # every example runs in seconds: a cell still busy after two minutes is stuck
    client = notebook_client(nb, kernel_name=nb.metadata["kernelspec"]["name"], timeout=120,
                             startup_timeout=120, resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    assert _errors(nb) == []
