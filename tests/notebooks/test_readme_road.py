"""The road that README.md walks runs as written: its code blocks, taken from
the README itself, one cell each, run top to bottom in a fresh kernel
without an error, neither in a cell's output nor inside a widget's output
area."""

import json
import os
import re
import sys
from pathlib import Path

import nbformat
import pytest
from nbformat.v4 import new_code_cell, new_notebook

import vantrel

ROOT = Path(__file__).resolve().parents[2]
WIDGET_STATE = "application/vnd.jupyter.widget-state+json"
SECTION = "## The road in a notebook"


def road_blocks(text):
    """The fenced python blocks of the README's road section (up to the next
    section of the same level)."""
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:] if end < 0 else text[start:end]
    return re.findall(r"^```python\n(.*?)^```$", section, flags=re.S | re.M)


@pytest.fixture
def kernel_home(tmp_path, monkeypatch):
    """A kernelspec "python3" that starts this interpreter with this vantrel,
    placed first on the Jupyter data path."""
    home = tmp_path / "jupyter"
    spec_dir = home / "kernels" / "python3"
    spec_dir.mkdir(parents=True)
    package_root = str(Path(vantrel.__file__).resolve().parents[1])
    path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
    spec = {"argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "Python 3", "language": "python",
            "env": {"PYTHONPATH": path, "MPLBACKEND": "module://matplotlib_inline.backend_inline"}}
    (spec_dir / "kernel.json").write_text(json.dumps(spec))
    monkeypatch.setenv("JUPYTER_PATH", os.pathsep.join(
        p for p in [str(home), os.environ.get("JUPYTER_PATH", "")] if p))
    return home


def _errors(nb):
    found = []
    for i, cell in enumerate(nb.cells):
        for out in cell.get("outputs", []):
            if out.get("output_type") == "error":
                found.append("block %d: %s: %s" % (i + 1, out["ename"], out["evalue"]))
    state = nb.metadata.get("widgets", {}).get(WIDGET_STATE, {}).get("state", {})
    for model_id, model in state.items():
        for out in model.get("state", {}).get("outputs", []) or []:
            if out.get("output_type") == "error":
                found.append("widget %s: %s: %s" % (model_id, out["ename"], out["evalue"]))
    return found


def test_readme_road_runs_top_to_bottom(kernel_home, notebook_client, tmp_path):
    blocks = road_blocks((ROOT / "README.md").read_text(encoding="utf-8"))
    text = "".join(blocks)
    # the road covers the bring-your-own part it promises
    for step in ("DataSet(frame)", "data_prepare(target_feature=", "preprocessing(", "prepare_splits(",
                 ".train_x, own.train_y", "register_model(", "model_interpret(", "model_explain(",
                 "model_diagnose("):
        assert step in text, step
    nb = new_notebook(cells=[new_code_cell(b) for b in blocks])
    nb.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    # every block runs in seconds: a cell still busy after two minutes is stuck
    client = notebook_client(nb, kernel_name="python3", timeout=120, startup_timeout=120,
                             store_widget_state=True, allow_errors=True,
                             resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    assert _errors(nb) == []
    # every block ran
    assert all(cell.execution_count for cell in nb.cells)
