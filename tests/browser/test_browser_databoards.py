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
