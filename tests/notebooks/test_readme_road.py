"""The road that README.md walks runs as written: its code blocks, taken from
the README itself, one cell each, run top to bottom in a fresh kernel
without an error, neither in a cell's output nor inside a widget's output
area."""

import re
from pathlib import Path

import nbformat
import pytest
from nbformat.v4 import new_code_cell, new_notebook

ROOT = Path(__file__).resolve().parents[2]
SECTION = "## The road in a notebook"


def road_blocks(text):
    """The fenced python blocks of the README's road section (up to the next
    section of the same level)."""
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:] if end < 0 else text[start:end]
    return re.findall(r"^```python\n(.*?)^```$", section, flags=re.S | re.M)


def test_readme_road_runs_top_to_bottom(inline_kernel_home, notebook_client, notebook_errors, tmp_path):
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
    assert notebook_errors(nb, cell="block", first=1) == []
    # every block ran
    assert all(cell.execution_count for cell in nb.cells)
