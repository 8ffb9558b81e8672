"""The explanation dashboard in JupyterLab and a real browser: switching the
feature of the one-feature views redraws their charts."""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
NOTEBOOK = ROOT / "examples" / "notebooks" / "model_explanation.ipynb"
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")

pytestmark = pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER), reason="chromium and chromedriver are needed")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    folder = tmp_path_factory.mktemp("lab")
    shutil.copy(NOTEBOOK, folder / NOTEBOOK.name)
    port, token = free_port(), secrets.token_hex(16)
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = str(ROOT) + os.pathsep + env.get("PYTHONPATH", "")
    env.pop("MPLBACKEND", None)
    server = subprocess.Popen(
        [sys.executable, "-m", "jupyter", "lab", "--no-browser", "--ServerApp.ip=127.0.0.1",
         f"--port={port}", f"--ServerApp.token={token}", f"--ServerApp.root_dir={folder}", "--allow-root"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.time() + 60
        while True:
            try:
                urllib.request.urlopen(f"{base}/api/status?token={token}", timeout=2)
                break
            except OSError:
                if time.time() > deadline or server.poll() is not None:
                    raise RuntimeError("JupyterLab did not start")
                time.sleep(0.5)
        yield base, token, folder
    finally:
        server.terminate()
        server.wait(timeout=30)


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,900"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=webdriver.ChromeService(executable_path=CHROMEDRIVER), options=options)
    yield driver
    driver.quit()


def chart_of(select):
    """The chart image in the view whose dropdown `select` is."""
    view = select.find_element(By.XPATH, "ancestor::div[contains(@class, 'widget-vbox')][1]")
    images = view.find_elements(By.CSS_SELECTOR, ".jp-OutputArea img")
    return images[0].get_attribute("src") if images else None


def test_switching_the_feature_redraws_the_charts(lab, browser):
    base, token, folder = lab
    browser.get(f"{base}/lab/tree/{NOTEBOOK.name}?token={token}")
    wait = WebDriverWait(browser, 120)
    wait.until(lambda d: d.find_element(By.CSS_SELECTOR, ".jp-CodeCell .jp-InputArea-editor"))
    # Lab renders the cells again once the kernel is up; click the settled one
    time.sleep(3)
    browser.find_element(By.CSS_SELECTOR, ".jp-CodeCell .jp-InputArea-editor").click()
    for _ in range(5):
        webdriver.ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.ENTER).key_up(Keys.SHIFT).perform()
        time.sleep(0.5)

    def dashboard_ready(d):
        selects = d.find_elements(By.CSS_SELECTOR, ".widget-dropdown select")
        return selects if len(selects) >= 3 and chart_of(selects[0]) else False

    selects = WebDriverWait(browser, 240).until(dashboard_ready)
    toggle = browser.find_elements(By.CSS_SELECTOR, ".widget-toggle-buttons button")
    assert [b.text for b in toggle] == ["Global-Explainability", "Local-Explainability"]
    uni = selects[0]
    before = chart_of(uni)
    options = [o.text for o in Select(uni).options]
    assert len(options) == 10 and Select(uni).first_selected_option.text == options[0]
    Select(uni).select_by_visible_text(options[3])
    WebDriverWait(browser, 120).until(lambda d: chart_of(uni) not in (None, before))
    assert Select(uni).first_selected_option.text == options[3]

    # the local page: LIME and SHAP of sample 0, side by side
    next(b for b in toggle if b.text == "Local-Explainability").click()

    def local_charts(d):
        columns = [h.find_element(By.XPATH, "ancestor::div[contains(@class, 'widget-vbox')][1]")
                   for h in d.find_elements(By.XPATH, "//h4[text()='LIME:' or text()='SHAP:']")]
        drawn = [c.find_elements(By.CSS_SELECTOR, ".jp-OutputArea img") for c in columns]
        return len(columns) == 2 and all(drawn)

    WebDriverWait(browser, 120).until(local_charts)
    index = browser.find_element(By.CSS_SELECTOR, ".widget-inline-hbox input[type='number']")
    assert index.get_attribute("value") == "0" and index.get_attribute("max") == "441"
    errors = browser.find_elements(By.CSS_SELECTOR, ".notification.error, .jp-RenderedText[data-mime-type='application/vnd.jupyter.stderr']")
    browser.save_screenshot(str(folder / "reasonboard.png"))
    assert not [e.text for e in errors if "Error" in e.text]
