"""The diagnostics dashboard in JupyterLab: the tab bar switches tabs and a
new weak-spot method redraws the weak-spot chart."""

from pathlib import Path

BOARD_CELL = """\
from sklearn.tree import DecisionTreeRegressor
exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(data.train_x, data.train_y), name="tree")
exp.model_diagnose("tree")
"""


def test_switch_tabs_and_change_weakspot_method(lab):
    lab.open_code(lab.PREPARED_DIABETES + BOARD_CELL, name="diagnostics").run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:", timeout=180)
    labels = [b.text.strip() for b in lab.buttons()]
    assert labels[:6] == ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
    lab.wait_for(".jp-OutputArea img")
    accuracy_images = lab.images()
    lab.screenshot("accuracy")

    lab.click_button("WeakSpot")
    lab.wait_for(".jp-OutputArea .widget-html", text="Min Sample:")
    histogram_images = lab.wait_for_new_images(accuracy_images, what="the weak-spot histogram")
    assert "Residual Plot:" not in " ".join(lab.texts())
    lab.screenshot("weakspot-histogram")

    # Feature 1 comes first among the dropdowns, then Method
    lab.select(1, "Tree slicing")
    tree_images = lab.wait_for_new_images(histogram_images, what="the weak-spot tree")
    assert all(src.startswith("data:image/png") for src in tree_images)
    lab.screenshot("weakspot-tree")

    lab.click_button("Resilience")
    lab.wait_for(".jp-OutputArea .widget-html", text="Worst Sample Ratio:")
    lab.click_button("Accuracy")
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:")


NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "model_diagnostics.ipynb"


def test_notebook_robustness_without_numerical_features_says_so(lab):
    lab.open(NOTEBOOK).run_all()
    # the third dashboard is the passenger list's, every feature text; the small table's comes last
    lab.wait_until(lambda: [b.text.strip() for b in lab.buttons()].count("Robustness") == 4,
                   "the four dashboards", timeout=180)
    lab.click_button("Robustness", index=2)
    lab.wait_for(".jp-OutputArea .notification.info", text="There is no numerical feature to perturb")
    lab.screenshot("robustness-no-numerical-feature")
