"""The data-dashboard notebook's exploratory charts, read in the kernel that
ran it: they name the levels of the data, not their codes."""

import importlib.util
import json
import os
from pathlib import Path

import nbformat
import pytest
from nbformat.v4 import new_code_cell

NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "data_dashboards.ipynb"

# The kernel draws with Agg, which shows nothing and keeps every figure open:
# the last cell reports the texts of each one.
REPORT = """\
import json
import matplotlib.pyplot as plt

def chart_texts(fig):
    ax = fig.axes[0]
    legend = ax.get_legend()
    return {"xlabel": ax.get_xlabel(), "ylabel": ax.get_ylabel(),
            "x": [t.get_text() for t in ax.get_xticklabels()],
            "y": [t.get_text() for t in ax.get_yticklabels()],
            "legend_title": legend.get_title().get_text() if legend else None,
            "legend": [t.get_text() for t in legend.get_texts()] if legend else []}

print(json.dumps([chart_texts(plt.figure(n)) for n in plt.get_fignums()]))
"""


@pytest.fixture(scope="module")
def charts(kernel_home, notebook_client, notebook_errors, tmp_path_factory):
    nb = nbformat.read(NOTEBOOK, as_version=4)
    missing = [m for m in nb.metadata.get("vantrel", {}).get("requires", []) if importlib.util.find_spec(m) is None]
    if missing:
        pytest.skip("not built in this tree: %s" % ", ".join(missing))
    nb.cells.append(new_code_cell(REPORT))
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("JUPYTER_PATH", os.pathsep.join(p for p in [str(kernel_home), os.environ.get("JUPYTER_PATH", "")]
                                                      if p))
        client = notebook_client(nb, kernel_name=nb.metadata["kernelspec"]["name"], timeout=120,
                                 startup_timeout=120,
                                 resources={"metadata": {"path": str(tmp_path_factory.mktemp("run"))}})
        client.execute()
    assert notebook_errors(nb) == []
    (report,) = [o for o in nb.cells[-1].outputs if o.get("name") == "stdout"]
    return json.loads(report["text"])


def test_the_passenger_charts_name_the_levels(charts):
    tickets = [c for c in charts if c["xlabel"] == "ticket"]
    # its bars and its stacks against the class, as the panel opens
    bars = next(c for c in tickets if c["legend_title"] is None)
    stacks = next(c for c in tickets if c["legend_title"] == "class")
    for chart in (bars, stacks):
        assert len(chart["x"]) == 50 and all(t.startswith("T") and t[1:].isdigit() for t in chart["x"])
    assert stacks["legend"] == ["crew", "first", "second", "third"]


def test_the_correlations_read_every_column(charts):
    heatmaps = [c for c in charts if c["x"] == ["ticket", "class", "age", "sex", "survived"]]
    assert len(heatmaps) == 1


def test_the_ordered_sizes_are_drawn_in_their_own_order(charts):
    sizes = [c for c in charts if c["xlabel"] == "size"]
    # the bars and the size against the target, as the panel opens
    assert len(sizes) == 2 and all(c["x"] == ["small", "mid", "large"] for c in sizes)
