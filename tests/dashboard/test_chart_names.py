"""Column, class and model names that hold ``$`` reach the dashboards' charts
as written.  Each dashboard is driven through its charts on such names; every
figure it showed is rendered and read back, and each output area shows only
its own figures (a chart that failed would have left its figure open, and
the next area to show a chart would show it again)."""

import ipywidgets as widgets
import pytest
from matplotlib.text import Text

from vantrel.dashboard.checkboard import Checkboard
from vantrel.dashboard.insightboard import Insightboard
from vantrel.dashboard.reasonboard import Reasonboard
from vantrel.dashboard.scoutboard import Scoutboard

DOLLARS, FRAC, MATH, KIND = "amount_$_total_$", r"s4 $\frac$", "$x^2$", "kind $"
LEVEL = "$one"
MODEL = "gbm $"


@pytest.fixture(scope="module")
def experiment(named_data, named_experiment):
    return named_experiment(named_data([DOLLARS, FRAC, MATH], KIND, LEVEL), MODEL, "relu")


def drive_scoutboard(exp, shown_of):
    panel = Scoutboard(exp.data).scoutboard()
    uni, first, second, plot_type = shown_of(panel).of_type(widgets.Dropdown)
    first.value, second.value = DOLLARS, MATH      # scatter
    first.value, second.value = KIND, FRAC         # vertical box
    first.value, second.value = FRAC, KIND         # horizontal box
    uni.value = KIND                               # bar chart of the levels
    plot_type.value = "Correlation Graph"
    uni.value = DOLLARS
    return [panel]


def drive_reasonboard(exp, shown_of):
    return [Reasonboard(exp, MODEL).explain_all_panel()]


def drive_insightboard(exp, shown_of):
    root = Insightboard(exp, "relu").interpret_all_panel()
    toggle = root.children[0]
    for view in toggle.options:
        toggle.value = view
    return [root]


def drive_checkboard(exp, shown_of):
    root = Checkboard(experiment=exp, reg_model_name=MODEL, feature_lis=[DOLLARS, FRAC, MATH],
                      numer_feature_lis=[DOLLARS, FRAC, MATH]).diagnose_all_panel()
    toggle = root.children[0]
    for tab in toggle.options:
        toggle.value = tab
        for dropdown in shown_of(root).of_type(widgets.Dropdown):
            # an immutable feature that leaves no worst rows is refused; other
            # choices of feature are drawn
            if MATH in dropdown.options and "None" not in dropdown.options:
                dropdown.value = MATH
    return [root]


@pytest.mark.parametrize("drive", [drive_scoutboard, drive_reasonboard, drive_insightboard, drive_checkboard],
                         ids=lambda f: f.__name__[6:])
def test_names_in_dashboard_charts_are_drawn_as_written(drive, experiment, shell, outputs_of):
    drive(experiment, outputs_of)
    frontend = shell.frontend
    assert frontend.exceptions == []
    assert frontend.figures
    math, failures = [], []
    for key, fig in frontend.figures.items():
        try:
            fig.canvas.draw()
        except Exception as exc:  # what the notebook would show as a second traceback
            failures.append((key, exc))
            continue
        # the local explanation library writes its own formulas, E[f(X)] and f(x)
        math += [t.get_text() for t in fig.findobj(Text) if t._preprocess_math(t.get_text())[1]
                 and any(part in t.get_text() for part in ("amount", "frac", "x^2", "kind", "one", "gbm"))]
    assert failures == [] and math == []
    # a figure left open by a failed chart is shown again by the next chart
    # shown anywhere: each figure is shown once
    shown = [id(fig) for fig in frontend.figures.values()]
    assert len(shown) == len(set(shown))
