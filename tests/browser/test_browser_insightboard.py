"""The interpretation dashboard in JupyterLab: it renders its charts, a new
feature redraws the main effect, and the toggle bar switches the view."""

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
