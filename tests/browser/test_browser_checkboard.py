"""The diagnostics dashboard in JupyterLab: the tab bar switches tabs and a
new weak-spot method redraws the weak-spot chart."""

import time

import nbformat
from nbformat.v4 import new_code_cell, new_notebook

BOARD_CELL = """\
from sklearn.tree import DecisionTreeRegressor
from vantrel.workflow import DataSet, Experiment

data = DataSet.load("diabetes")
data.data_prepare(target_feature="target", task_type="Regression")
data.preprocessing(normalize_strategy="minmax")
data.prepare_splits(test_ratio=0.2, random_state=0)
exp = Experiment(data)
exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(data.train_x, data.train_y), name="tree")
exp.model_diagnose("tree")
"""


def _wait_for_change(lab, before, timeout=120):
    end = time.time() + timeout
    while time.time() < end:
        now = lab.images()
        if now and now != before:
            return now
        time.sleep(0.5)
    raise AssertionError("the chart did not change")


def test_switch_tabs_and_change_weakspot_method(lab, tmp_path):
    nb = new_notebook(cells=[new_code_cell(BOARD_CELL)])
    nb.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    path = tmp_path / "diagnostics.ipynb"
    nbformat.write(nb, path)

    try:
        lab.open(path).run_all()
    except AssertionError:
        # On a loaded machine the page has been seen to drop the very first
        # execution request of a fresh server; a real fault fails again.
        lab.open(path).run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:", timeout=180)
    labels = [b.text.strip() for b in lab.buttons()]
    assert labels[:6] == ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
    lab.wait_for(".jp-OutputArea img")
    accuracy_images = lab.images()
    lab.screenshot("accuracy")

    lab.click_button("WeakSpot")
    lab.wait_for(".jp-OutputArea .widget-html", text="Min Sample:")
    histogram_images = _wait_for_change(lab, accuracy_images)
    assert "Residual Plot:" not in " ".join(lab.texts())
    lab.screenshot("weakspot-histogram")

    # Feature 1 comes first among the dropdowns, then Method
    lab.select(1, "Tree slicing")
    tree_images = _wait_for_change(lab, histogram_images)
    assert all(src.startswith("data:image/png") for src in tree_images)
    lab.screenshot("weakspot-tree")

    lab.click_button("Resilience")
    lab.wait_for(".jp-OutputArea .widget-html", text="Worst Sample Ratio:")
    lab.click_button("Accuracy")
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:")
