"""The interpretation dashboard in JupyterLab: it renders its charts, a new
feature redraws the main effect, and the toggle bar switches the view."""

from pathlib import Path

BUILD_CELL = """\
import numpy as np
import pandas as pd
from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import GAMINetRegressor
from vantrel.dashboard.insightboard import Insightboard

rng = np.random.RandomState(0)
frame = pd.DataFrame(rng.uniform(-1, 1, size=(300, 3)), columns=["slope", "wave", "noise"])
frame["target"] = 2 * frame["slope"] + np.sin(3 * frame["wave"]) + frame["slope"] * frame["wave"]
data = DataSet(frame)
data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
exp = Experiment(data)
model = GAMINetRegressor(interact_num=2, feature_names=list(data.feature_names)).fit(data.train_x, data.train_y)
exp.register_model(model, name="gaminet")
board = Insightboard(exp, "gaminet")
board.interpret_all_panel()
"""


def test_dashboard_renders_and_follows_the_controls(lab):
    lab.open_code(BUILD_CELL, name="insightboard").run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="Effect Plot:")
    # importance pair, main effect and interaction heat map
    lab.wait_until(lambda: len(lab.images()) == 4, "the four charts of the global view")
    before = lab.images()
    assert all(src.startswith("data:image/png") for src in before)
    lab.screenshot("global")

    first = lab.select("Feature:", "noise")
    assert first is not None
    after = lab.wait_for_new_images(before, count=4, what="the main effect of noise")
    changed = [k for k in range(4) if after[k] != before[k]]
    assert changed == [2]  # only the main-effect chart was redrawn
    lab.screenshot("feature")

    lab.click_button("Local-Interpretability")
    lab.wait_for(".jp-OutputArea .widget-html", text="Local Exact Interpretability:")
    lab.wait_until(lambda: len(lab.images()) == 1, "the local chart alone")
    lab.screenshot("local")



NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "model_interpretation.ipynb"


def other_option(lab, dropdown):
    """An option of the ``dropdown``-th dropdown other than the one shown."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    box = lab._css(".jp-OutputArea .widget-dropdown")[dropdown]
    select = Select(box.find_element(By.CSS_SELECTOR, "select"))
    shown = select.first_selected_option.text
    return next(o.text for o in select.options if o.text != shown)


def test_notebook_draws_the_text_levels_of_an_ebm_whole(lab):
    lab.open(NOTEBOOK).run_all()
    # four charts for each of the four dashboards of two or more features, three for the one-feature
    # network's (a note stands for its pair plot); the passenger EBM's come last
    lab.wait_until(lambda: len(lab.images()) == 19, "the charts of the five dashboards", timeout=180)
    before = lab.images()
    for src in before[-4:]:
        assert lab.whole(lab.measure(src)) is None
    lab.screenshot("text-levels")

    # its main effect, then its interaction: each redraws its own chart, whole. Another pair's
    # heat map may be flat, where the model holds no interaction for that pair (the EBM fitted
    # where pyarrow is installed holds none for class and age): it is not measured against the
    # pair before it
    for dropdown, chart, against_before in ((-2, 17, True), (-1, 18, False)):
        lab.select(dropdown, other_option(lab, dropdown))
        after = lab.wait_for_new_images(before, count=19, what="the redrawn chart %d" % chart)
        assert [k for k in range(19) if after[k] != before[k]] == [chart]
        assert lab.whole(lab.measure(after[chart]), lab.measure(before[chart]) if against_before else None) is None
        before = after
