"""The data and exploratory dashboards as a person sees them in JupyterLab."""

from pathlib import Path

NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "data_dashboards.ipynb"


def test_data_dashboards_render_and_answer_clicks(lab):
    lab.open(NOTEBOOK).run_all()
    for title in ("Numerical Attributes", "Categorical Attributes"):
        lab.wait_for(".lm-TabBar-tabLabel", text=title)
    lab.wait_for(".jp-OutputArea button.jupyter-button", text="UPDATE")
    lab.wait_for(".jp-OutputArea .notification.info", text="Default Data Preparation Done")
    lab.wait_for(".jp-OutputArea button.jupyter-button i.fa-history")
    lab.wait_for(".jp-OutputArea", text="Target colunm name")
    lab.wait_until(lambda: len(lab.images()) >= 6, "the three exploratory charts of each data set")
    # the passenger list holds text only: no numerical attribute, a two-class target
    lab.wait_for(".jp-OutputArea .notification.info", text="The data set has no numerical attribute")
    lab.wait_for(".jp-OutputArea", text="survived Classification ['no', 'yes']")
    # the weather table: a date column read as days, temperatures stored as objects read as numbers
    lab.wait_for(".jp-OutputArea", text="'temp_max': ('object', 'numerical')")
    lab.wait_for(".vn-table td", text="days since 1970-01-01 (2017-01-01 to 2020-12-31)")
    for src in lab.images()[-3:]:
        assert lab.whole(lab.measure(src)) is None
    assert not any("DeprecationWarning" in t for t in lab.texts())
    lab.screenshot("dashboards")

    # exclude an attribute: the message names it and its row is struck out
    lab.select(2, "bmi")
    lab.click_button("OK", index=1)
    lab.wait_for(".jp-OutputArea .notification.info", text='Excluded attribute "bmi"')
    lab.wait_for(".vn-table tr.excluded td", text="bmi")
    lab.screenshot("exclusion")

    # another plot type redraws the multivariate chart
    before = lab.images()
    lab.select("Plot Type:", "Correlation Graph")
    lab.wait_for_new_images(before, count=len(before), what="the correlation graph")
    lab.screenshot("correlation-graph")


# The page holds the charts as images only: this first cell notes, as text
# under itself, what each chart shown says (its x label, tick labels and
# legend), so the test can read what the image shows.
NOTE_CHARTS = """\
import html
import ipywidgets as widgets
import matplotlib.pyplot as plt
from IPython.display import display

chart_notes = widgets.HTML()
shown = plt.show

def noted_show(*args, **kwargs):
    figure = plt.gcf()
    if figure.axes:
        ax = figure.axes[0]
        legend = ax.get_legend()
        note = "%s | x: %s | legend: %s" % (
            ax.get_xlabel(), ", ".join(t.get_text() for t in ax.get_xticklabels()),
            ", ".join(t.get_text() for t in legend.get_texts()) if legend else "")
        chart_notes.value += "<p class='chart-note'>%s</p>" % html.escape(note)
    return shown(*args, **kwargs)

plt.show = noted_show
display(chart_notes)
"""


def test_exploratory_charts_name_the_levels(lab):
    import nbformat
    from nbformat.v4 import new_code_cell

    nb = nbformat.read(NOTEBOOK, as_version=4)
    nb.cells.insert(0, new_code_cell(NOTE_CHARTS))
    path = lab.tmp_path / "data_dashboards_noted.ipynb"
    nbformat.write(nb, path)
    lab.open(path).run_all()
    lab.wait_until(lambda: len(lab.images()) >= 6, "the three exploratory charts of each data set")

    def notes(start):
        return [n for n in lab.texts(".chart-note") if n.startswith(start)]

    # the passenger list opens on its tickets: bars, and stacks by class
    tickets = lab.wait_until(lambda: len(notes("ticket |")) == 2 and notes("ticket |"), "the ticket charts")
    for note in tickets:
        levels = note.split(" | ")[1][len("x: "):].split(", ")
        assert len(levels) == 50 and all(t.startswith("T") and t[1:].isdigit() for t in levels), note
    assert tickets[1].endswith("| legend: crew, first, second, third")

    # another feature, chosen on the page, is drawn by its level names
    before = lab.images()
    lab.select(-4, "class")
    after = lab.wait_for_new_images(before, count=len(before), what="the bars of the class")
    assert lab.whole(lab.measure(after[-3])) is None
    (note,) = lab.wait_until(lambda: notes("class |"), "the note of the class bars")
    assert note == "class | x: crew, first, second, third | legend:"
    lab.screenshot("level-names")
