"""The browser harness itself: a plain ipywidgets notebook renders in
JupyterLab, a click reaches the kernel and its output shows on the page; a
cell that raises stops the run with its error."""

import pytest

CLICK_CELL = """\
import ipywidgets as widgets
import matplotlib.pyplot as plt
from IPython.display import display

out = widgets.Output()
label = widgets.HTML("<p class='notification info'>waiting</p>")
choice = widgets.Dropdown(options=["red", "blue"], value="red", description="Colour:")
button = widgets.Button(description="Go", icon="history")

def go(b):
    label.value = "<p class='notification info'>clicked %s</p>" % choice.value
    with out:
        plt.plot([0, 1], [0, 1], color=choice.value)
        plt.show()

button.on_click(go)
display(widgets.VBox([choice, button, label, out]))
"""


def test_click_updates_the_page(lab):
    lab.open_code(CLICK_CELL, name="click").run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="waiting")
    assert lab.images() == []
    lab.select("Colour:", "blue")
    lab.click_button("Go")
    lab.wait_for(".jp-OutputArea .widget-html", text="clicked blue")
    lab.wait_for(".jp-OutputArea img")
    assert all(src.startswith("data:image/png") for src in lab.images())
    # the notebook page's own icon font (Font Awesome 5 Free in JupyterLab 4,
    # which knows the 4.7 names) draws the icon: no link is needed for it
    (icon,) = lab.buttons()[0].find_elements("css selector", "i.fa-history")
    glyph = lab.driver.execute_script(
        "const s = getComputedStyle(arguments[0], '::before');"
        "return [s.content, getComputedStyle(arguments[0]).fontFamily];", icon)
    assert glyph[0] not in ("", "none", "normal") and "Font Awesome" in glyph[1]
    lab.screenshot("clicked")


def test_a_raising_cell_stops_the_run_with_its_error(lab):
    lab.open_code("first = 1", "raise ValueError('no such column: %s' % 'bmi2')", "third = 3", name="raising")
    with pytest.raises(AssertionError) as failure:
        lab.run_all()
    assert "before cell 3 of 3" in str(failure.value)
    assert "ValueError: no such column: bmi2" in str(failure.value)
