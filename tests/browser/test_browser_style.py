"""The dashboards' style sheet as a person meets it in JupyterLab: present
with the dashboards however their cells are run, a cell run again included,
and for a data dashboard built directly."""

import re
from pathlib import Path

NOTEBOOKS = Path(__file__).resolve().parents[2] / "examples" / "notebooks"
# the colours the sheet gives an info paragraph and an excluded table row
INFO_BACKGROUND = "rgb(209, 236, 241)"
STRUCK = "line-through"

SHEETS_ON_PAGE = ("return Array.from(document.querySelectorAll('style'))"
                  ".filter(s => s.textContent.includes('.notification.info')).length")


def info_background(lab, text):
    paragraph = lab.wait_for(".jp-OutputArea .notification.info", text=text)
    return lab.driver.execute_script("return getComputedStyle(arguments[0]).backgroundColor", paragraph)


def prompt_number(lab, index):
    prompts = lab._prompts()
    found = re.fullmatch(r"\[(\d+)\]:", prompts[index]) if len(prompts) > index else None
    return int(found.group(1)) if found else None


def run_cell_again(lab, index):
    """Click into code cell ``index`` and run it in place (Ctrl+Enter), as a
    person re-runs one cell; wait until it has run."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    before = prompt_number(lab, index)
    cell = lab._css(lab.notebook_css + " .jp-CodeCell")[index]
    editor = cell.find_element("css selector", ".jp-InputArea-editor")
    lab.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", editor)
    editor.click()
    ActionChains(lab.driver).key_down(Keys.CONTROL).send_keys(Keys.ENTER).key_up(Keys.CONTROL).perform()
    lab.wait_until(lambda: (prompt_number(lab, index) or 0) > (before or 0)
                   and lab.server.kernel_state(lab.name) == "idle", "cell %d to run again" % (index + 1))


def test_style_stays_when_the_first_dashboard_cell_runs_again(lab):
    lab.open(NOTEBOOKS / "data_road.ipynb").run_all()
    assert info_background(lab, "Default Data Preparation Done") == INFO_BACKGROUND
    run_cell_again(lab, 1)  # exp.data_summary(), the experiment's first dashboard
    lab.wait_for(".lm-TabBar-tabLabel", text="Numerical Attributes")
    assert lab.driver.execute_script(SHEETS_ON_PAGE) >= 1
    assert info_background(lab, "Default Data Preparation Done") == INFO_BACKGROUND
    # the panel of the cell run again is styled too
    lab.select(2, "bmi")
    lab.click_button("OK", index=1)
    row = lab.wait_for(".vn-table tr.excluded td", text="bmi")
    assert STRUCK in lab.driver.execute_script("return getComputedStyle(arguments[0]).textDecorationLine", row)
    lab.screenshot("styled-after-rerun")


def test_a_data_dashboard_built_directly_is_styled(lab):
    lab.open(NOTEBOOKS / "data_dashboards.ipynb").run_all()
    assert info_background(lab, "Default Data Preparation Done") == INFO_BACKGROUND
    lab.screenshot("styled-directly")
