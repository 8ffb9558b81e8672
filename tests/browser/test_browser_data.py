"""The browser harness itself: a plain ipywidgets notebook renders in
JupyterLab, a click reaches the kernel and its output shows on the page."""

import nbformat
from nbformat.v4 import new_code_cell, new_notebook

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


def test_click_updates_the_page(lab, tmp_path):
    nb = new_notebook(cells=[new_code_cell(CLICK_CELL)])
    nb.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    path = tmp_path / "click.ipynb"
    nbformat.write(nb, path)

    lab.open(path).run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="waiting")
    assert lab.images() == []
    lab.select("Colour:", "blue")
    lab.click_button("Go")
    lab.wait_for(".jp-OutputArea .widget-html", text="clicked blue")
    lab.wait_for(".jp-OutputArea img")
    assert all(src.startswith("data:image/png") for src in lab.images())
    assert lab.buttons()[0].find_elements("css selector", "i.fa-history")
    lab.screenshot("clicked")
