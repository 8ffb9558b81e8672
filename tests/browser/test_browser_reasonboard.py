"""The explanation dashboard in JupyterLab and a real browser: switching the
feature of the one-feature views redraws their charts, the local page
shows LIME and SHAP of one sample, and a heat map averaged over a sample
of the rows says so."""

import re
from pathlib import Path

import pytest

pytest.importorskip("selenium")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "model_explanation.ipynb"


def chart_of(select):
    """The chart image in the view whose dropdown `select` is."""
    view = select.find_element(By.XPATH, "ancestor::div[contains(@class, 'widget-vbox')][1]")
    images = view.find_elements(By.CSS_SELECTOR, ".jp-OutputArea img")
    return images[0].get_attribute("src") if images else None


def test_switching_the_feature_redraws_the_charts(lab):
    lab.open(NOTEBOOK).run_all()
    browser = lab.driver

    def dashboard_ready():
        selects = browser.find_elements(By.CSS_SELECTOR, ".widget-dropdown select")
        return selects if len(selects) >= 3 and chart_of(selects[0]) else False

    selects = lab.wait_until(dashboard_ready, "the global page's dropdowns and first chart")
    # the diabetes dashboard's toggle; the sales table's dashboard follows it
    toggle = browser.find_elements(By.CSS_SELECTOR, ".widget-toggle-buttons button")[:2]
    assert [b.text for b in toggle] == ["Global-Explainability", "Local-Explainability"]
    uni = selects[0]
    before = chart_of(uni)
    options = [o.text for o in Select(uni).options]
    assert len(options) == 10 and Select(uni).first_selected_option.text == options[0]
    lab.screenshot("global")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", uni)
    Select(uni).select_by_visible_text(options[3])
    lab.wait_until(lambda: chart_of(uni) not in (None, before), "the one-feature chart of %s" % options[3])
    assert Select(uni).first_selected_option.text == options[3]

    # the local page: LIME and SHAP of sample 0, side by side
    next(b for b in toggle if b.text == "Local-Explainability").click()

    def local_charts():
        columns = [h.find_element(By.XPATH, "ancestor::div[contains(@class, 'widget-vbox')][1]")
                   for h in browser.find_elements(By.XPATH, "//h4[text()='LIME:' or text()='SHAP:']")]
        drawn = [c.find_elements(By.CSS_SELECTOR, ".jp-OutputArea img") for c in columns]
        return len(columns) == 2 and all(drawn)

    lab.wait_until(local_charts, "the LIME and SHAP charts of sample 0", timeout=120)
    index = browser.find_element(By.CSS_SELECTOR, ".widget-inline-hbox input[type='number']")
    assert index.get_attribute("value") == "0" and index.get_attribute("max") == "441"
    # the SVR's dashboard, last in the notebook: its heat map averages a
    # sample of the rows and says so in the chart's output area
    def sample_said():
        texts = [e.text for e in browser.find_elements(By.CSS_SELECTOR, ".jp-OutputArea-output pre")]
        return [t for t in texts if re.search(r"and '\w+' is averaged over 1,000 of 3,000 rows\.", t)]

    lab.wait_until(sample_said, "the SVR dashboard's note of its sampled rows", timeout=180)
    errors = browser.find_elements(
        By.CSS_SELECTOR, ".notification.error, .jp-RenderedText[data-mime-type='application/vnd.jupyter.stderr']")
    lab.screenshot("local")
    assert not [e.text for e in errors if "Error" in e.text]
