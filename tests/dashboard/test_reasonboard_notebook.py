"""The model-explanation notebook runs in a real kernel and leaves the
dashboard with its charts in the notebook."""

import os
import re
import sys
from pathlib import Path

import nbformat
import pytest

import vantrel

nbclient = pytest.importorskip("nbclient")

ROOT = Path(__file__).resolve().parents[2]
# the folder holding the vantrel this process imports: the source tree in
# development, site-packages once installed
PACKAGE_ROOT = Path(vantrel.__file__).resolve().parents[1]
NOTEBOOK = ROOT / "examples" / "notebooks" / "model_explanation.ipynb"


@pytest.fixture
def kernel_env(monkeypatch):
    # the kernel is started as "python": the interpreter running the tests,
    # importing the same vantrel
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    monkeypatch.setenv("PYTHONPATH", str(PACKAGE_ROOT) + os.pathsep + os.environ.get("PYTHONPATH", ""))
    monkeypatch.setenv("MPLBACKEND", "module://matplotlib_inline.backend_inline")


def test_notebook_runs_and_keeps_the_dashboard(kernel_env, notebook_client, tmp_path):
    nb = nbformat.read(NOTEBOOK, as_version=4)
    assert nb.metadata.kernelspec == {"name": "python3", "display_name": "Python 3", "language": "python"}
    # the notebook runs in seconds: a cell still busy after two minutes is stuck
    client = notebook_client(nb, timeout=120, kernel_name="python3", store_widget_state=True,
                             resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    outputs = [o for cell in nb.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    text = "".join(o.get("text", "") for o in outputs)
    assert "most important:" in text and "rows follow" in text

    state = nb.metadata.widgets["application/vnd.jupyter.widget-state+json"]["state"]
    models = [m["state"] for m in state.values()]
    toggles = [m for m in models if m.get("_options_labels") == ["Global-Explainability", "Local-Explainability"]]
    # the diabetes model's dashboard, the text-level table's and the SVR's
    assert len(toggles) == 3
    said = "".join(o.get("text", "") for m in models if m.get("_model_name") == "OutputModel"
                   for o in m.get("outputs", []) if o.get("output_type") == "stream")
    # the SVR's heat map averages the 1,000-row sample of its 3,000 rows,
    # and says so
    assert re.search(r"The partial dependence of '\w+' and '\w+' is averaged over 1,000 of 3,000 rows\.", said)
    # its curves average as many rows as its first curve's timed calls
    # decide, on this machine's speed: a sample where they cost too much,
    # said in a line; never fewer than 1,000
    sampled = re.findall(r"The partial dependence of '\w+' is averaged over ([\d,]+) of ([\d,]+) rows\.", said)
    assert all(rows == "3,000" and 1_000 <= int(n.replace(",", "")) < 3_000 for n, rows in sampled)
    # under a kernel every chart lands in its own output area
    images = [o for m in models if m.get("_model_name") == "OutputModel" for o in m.get("outputs", [])
              if "image/png" in o.get("data", {})]
    # importance, two curves, two heat maps, SHAP and LIME
    assert len(images) >= 7
    notes = [m.get("value", "") for m in models if m.get("_model_name") == "HTMLModel"]
    assert not [n for n in notes if "notification error" in n]
