"""The data and exploratory dashboards as a person sees them in JupyterLab."""

import re
import time
from pathlib import Path

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "notebooks" / "data_dashboards.ipynb"


def run_all_cells(lab, timeout=240):
    """Run > Run All Cells from the menu bar (the notebook opens on a text
    cell, which has no editor to type Shift+Enter into), then wait until
    every code cell shows its execution count. On a busy machine Lab may ask
    for a kernel first and drop the run: keep Python 3 and run again."""
    driver = lab.driver
    notebook = ".jp-NotebookPanel:not(.lm-mod-hidden)"

    def dialog(d):
        return d.find_elements(By.CSS_SELECTOR, ".jp-Dialog .jp-Dialog-button.jp-mod-accept")

    def finished(d):
        prompts = d.find_elements(By.CSS_SELECTOR, notebook + " .jp-CodeCell .jp-InputArea-prompt")
        return bool(prompts) and all(re.fullmatch(r"\[\d+\]:", p.text.strip()) for p in prompts)

    deadline = time.time() + timeout
    while True:
        for button in dialog(driver):
            button.click()
        driver.find_element(By.XPATH, "//li[contains(@class,'lm-MenuBar-item')][.//div[text()='Run']]").click()
        lab.wait_for(".lm-Menu", timeout=10)
        driver.find_element(By.XPATH, "//li[contains(@class,'lm-Menu-item')][.//div[text()='Run All Cells']]").click()
        try:
            WebDriverWait(driver, 60, poll_frequency=0.25).until(lambda d: finished(d) or dialog(d))
        except TimeoutException:
            pass
        if finished(driver):
            return
        if time.time() > deadline:
            raise AssertionError("the cells did not all run within %ss (screenshot %s)"
                                 % (timeout, lab.screenshot("run-all-timeout")))


def test_data_dashboards_render_and_answer_clicks(lab):
    run_all_cells(lab.open(NOTEBOOK))
    for title in ("Numerical Attributes", "Categorical Attributes"):
        lab.wait_for(".lm-TabBar-tabLabel", text=title)
    lab.wait_for(".jp-OutputArea button.jupyter-button", text="UPDATE")
    lab.wait_for(".jp-OutputArea .notification.info", text="Default Data Preparation Done")
    lab.wait_for(".jp-OutputArea button.jupyter-button i.fa-history")
    lab.wait_for(".jp-OutputArea", text="Target colunm name")
    lab._wait(lambda d: len(lab.images()) >= 3, 90, "the three exploratory charts")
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
    lab._wait(lambda d: len(lab.images()) == len(before) and lab.images() != before, 90,
              "the correlation graph")
    lab.screenshot("correlation-graph")
