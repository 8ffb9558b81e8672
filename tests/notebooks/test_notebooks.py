"""Every example notebook runs top to bottom in a fresh kernel without an
error, neither in a cell's output nor inside a widget's output area."""

import importlib.util
from pathlib import Path

import nbformat
import pytest

ROOT = Path(__file__).resolve().parents[2]
NOTEBOOKS = sorted((ROOT / "examples" / "notebooks").glob("*.ipynb"))


@pytest.mark.parametrize("path", NOTEBOOKS, ids=[p.stem for p in NOTEBOOKS])
def test_notebook_runs_without_errors(path, kernel_home, on_jupyter_path, notebook_client, notebook_errors,
                                      tmp_path):
    nb = nbformat.read(path, as_version=4)
    missing = [m for m in nb.metadata.get("vantrel", {}).get("requires", [])
               if importlib.util.find_spec(m) is None]
    if missing:
        pytest.skip("not built in this tree: %s" % ", ".join(missing))
    on_jupyter_path(kernel_home)
    # every example runs in seconds: a cell still busy after two minutes is stuck
    client = notebook_client(nb, kernel_name=nb.metadata["kernelspec"]["name"], timeout=120,
                             startup_timeout=120, resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    assert notebook_errors(nb) == []
