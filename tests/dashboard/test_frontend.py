"""The notebook front end of the dashboard fixtures routes output as a kernel
and JupyterLab do: into the innermost entered Output area."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import pytest
from IPython import get_ipython
from IPython.display import HTML, clear_output, display


def test_output_areas_collect_prints_displays_and_nested_areas(shell, outputs_of):
    outer, inner = widgets.Output(), widgets.Output()
    with outer:
        print("first line")
        display(widgets.VBox([widgets.HTML("<p class='notification info'>done</p>"), inner]))
        with inner:
            display(HTML("<b>inner</b>"))
            plt.plot([1, 2], [3, 4])
            plt.show()
        print("last line")
    shown = outputs_of(outer)
    assert shown.texts == ["first line\n", "last line\n"]
    assert shown.html == ["<p class='notification info'>done</p>", "<b>inner</b>"]
    assert len(shown.images) == 1 and shown.images[0].axes[0].lines[0].get_ydata().tolist() == [3, 4]
    assert plt.get_fignums() == []
    assert outputs_of(shell).records == []


def test_error_inside_an_area_is_shown_there_and_suppressed(shell, outputs_of):
    assert get_ipython() is shell
    out = widgets.Output()
    with out:
        print("before")
        raise KeyError("boom")
    shown = outputs_of(out)
    assert shown.errors == ["KeyError"] and shown.texts == ["before\n"]
    assert isinstance(shell.frontend.exceptions[0], KeyError)


def test_callbacks_clear_and_redraw_like_interactive_output(shell, outputs_of):
    box = widgets.Dropdown(options=["a", "b"], value="a")

    def draw(choice):
        print("chose", choice)
        if choice == "b":
            raise ValueError("no b")

    out = widgets.interactive_output(draw, {"choice": box})
    assert outputs_of(out).texts == ["chose a\n"]
    box.value = "b"
    assert outputs_of(out).texts == ["chose b\n"] and outputs_of(out).errors == ["ValueError"]
    with out:
        clear_output()
    assert outputs_of(out).records == []


def test_button_callback_errors_reach_the_cell_not_the_test(shell, outputs_of):
    button = widgets.Button(description="go")
    button.on_click(lambda b: 1 / 0)
    button.click()
    display(button)
    shown = outputs_of(shell)
    assert shown.errors == ["ZeroDivisionError"] and shown.widgets == [button]


def test_shell_is_gone_after_the_test():
    assert get_ipython() is None


def test_recording_forwards_and_records(recording, reg_data):
    rec = recording(reg_data)
    summary = rec.summary()
    rec.set_meta_info("sex", "numerical")
    rec.extra = 1
    assert rec.names == ["summary", "set_meta_info"]
    assert rec.called("set_meta_info")[0].args == ("sex", "numerical")
    assert reg_data.meta_info["sex"]["type"] == "numerical" and reg_data.extra == 1
    assert list(summary) == ["Numerical", "Categorical", "Shape"]
    assert rec.columns == reg_data.columns


@pytest.mark.parametrize("name", ["reg_experiment", "clf_experiment"])
def test_experiments_hold_a_fitted_model(name, request):
    exp = request.getfixturevalue(name)
    pipe = exp.get_pipeline("gbm")
    assert pipe.predict(exp.data.test_x).shape == exp.data.test_y.shape
