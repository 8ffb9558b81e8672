"""A JupyterLab server and a headless Chromium for the browser tests.

One server and one browser serve the whole session; the ``lab`` fixture
gives each test a handle on them whose screenshots land in the test's own
temporary folder. Without Chromium the tests are skipped, unless
``VANTREL_REQUIRE_BROWSER=1`` asks for them (then they fail).
"""

import itertools
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

import vantrel

CHROMIUM = os.environ.get("VANTREL_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("VANTREL_CHROMEDRIVER", "/usr/bin/chromedriver")
INLINE_BACKEND = "module://matplotlib_inline.backend_inline"


def _unavailable(reason):
    if os.environ.get("VANTREL_REQUIRE_BROWSER") == "1":
        pytest.fail("browser tests required (VANTREL_REQUIRE_BROWSER=1) but " + reason)
    pytest.skip(reason)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _kernel_home(root):
    """A kernelspec "python3" that runs this interpreter with this vantrel;
    figures use the notebook's inline backend whatever MPLBACKEND says."""
    spec_dir = root / "kernels" / "python3"
    spec_dir.mkdir(parents=True)
    package_root = str(Path(vantrel.__file__).resolve().parents[1])
    path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
    spec = {"argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "Python 3", "language": "python",
            "env": {"PYTHONPATH": path, "MPLBACKEND": INLINE_BACKEND}}
    (spec_dir / "kernel.json").write_text(json.dumps(spec))
    return root


class LabServer:
    def __init__(self, workdir):
        self.root = workdir / "notebooks"
        self.root.mkdir()
        self.port = _free_port()
        self.token = secrets.token_hex(16)
        env = dict(os.environ)
        env["JUPYTER_PATH"] = os.pathsep.join(
            p for p in [str(_kernel_home(workdir / "jupyter")), env.get("JUPYTER_PATH", "")] if p)
        env["JUPYTER_CONFIG_DIR"] = str(workdir / "config")
        # the news pop-up would sit on top of the lower right of the page
        (workdir / "config" / "labconfig").mkdir(parents=True)
        (workdir / "config" / "labconfig" / "page_config.json").write_text(json.dumps(
            {"disabledExtensions": {"@jupyterlab/apputils-extension:announcements": True}}))
        env["JUPYTER_RUNTIME_DIR"] = str(workdir / "runtime")
        env["MPLBACKEND"] = INLINE_BACKEND
        self.log = open(workdir / "lab.log", "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "jupyter", "lab", "--no-browser",
             "--ServerApp.ip=127.0.0.1", "--port=%d" % self.port,
             "--ServerApp.port_retries=0",
             "--ServerApp.token=%s" % self.token, "--ServerApp.root_dir=%s" % self.root,
             "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
             "--allow-root"],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.time() + 90
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("JupyterLab exited with code %s; see %s"
                                   % (self.proc.returncode, workdir / "lab.log"))
            try:
                self.api("GET", "/api/status")
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("JupyterLab did not answer within 90 s; see %s"
                                       % (workdir / "lab.log"))
                time.sleep(0.5)

    def api(self, method, path):
        req = urllib.request.Request(self.base + path, method=method,
                                     headers={"Authorization": "token " + self.token})
        with urllib.request.urlopen(req, timeout=10) as resp:
            body = resp.read()
        return json.loads(body) if body else None

    def stop_kernels(self):
        for session in self.api("GET", "/api/sessions") or []:
            self.api("DELETE", "/api/sessions/" + session["id"])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def _browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,900",
                "--disable-dev-shm-usage"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


@pytest.fixture(scope="session")
def _lab_session(tmp_path_factory):
    for path, what in ((CHROMIUM, "Chromium"), (CHROMEDRIVER, "chromedriver")):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            _unavailable("%s is not installed at %s" % (what, path))
    try:
        import selenium  # noqa: F401
    except ImportError:
        _unavailable("selenium is not installed")
    server = LabServer(tmp_path_factory.mktemp("lab"))
    try:
        driver = _browser()
    except Exception:
        server.stop()
        raise
    try:
        yield server, driver
    finally:
        driver.quit()
        server.stop()


_workspaces = itertools.count(1)


class Lab:
    """A test's handle on the session's JupyterLab page.

    ``open(path)`` copies a notebook into the server's root and opens it in a
    fresh workspace; ``run_all()`` runs every cell and waits for the last;
    ``wait_for``, ``click_button``, ``select``, ``images``, ``texts`` read and
    drive what the page shows; ``screenshot(name)`` saves a PNG into the
    test's temporary folder."""

    def __init__(self, server, driver, tmp_path):
        self.server, self.driver, self.tmp_path = server, driver, tmp_path

    # ---- notebooks --------------------------------------------------------
    def open(self, path, timeout=90):
        from selenium.webdriver.common.by import By

        path = Path(path)
        name = "%s-%d%s" % (path.stem, next(_workspaces), path.suffix)
        shutil.copy(path, self.server.root / name)
        self.server.stop_kernels()
        self.driver.get("%s/lab/workspaces/t%d/tree/%s?token=%s"
                        % (self.server.base, next(_workspaces), name, self.server.token))
        self.wait_for(".jp-NotebookPanel .jp-Notebook .jp-Cell", timeout=timeout)
        self._wait(lambda d: self._kernel_idle(), timeout, "the kernel to start")
        self.notebook = self.driver.find_element(By.CSS_SELECTOR, ".jp-NotebookPanel:not(.lm-mod-hidden)")
        return self

    def _kernel_idle(self):
        from selenium.webdriver.common.by import By

        found = self.driver.find_elements(By.CSS_SELECTOR, ".jp-Notebook-ExecutionIndicator")
        return any(e.get_attribute("data-status") == "idle" for e in found)

    def run_all(self, timeout=300):
        """Run every cell as a person does (first cell, then Shift+Enter per
        cell) and wait until every code cell has run."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.action_chains import ActionChains

        cells = self.notebook.find_elements(By.CSS_SELECTOR, ".jp-Notebook .jp-Cell")

        def focus_first_cell(d):
            try:
                self.notebook.find_element(By.CSS_SELECTOR, ".jp-Cell .jp-InputArea-editor .cm-content").click()
                return True
            except Exception:
                return False

        self._wait(focus_first_cell, 30, "the first cell's editor")
        actions = ActionChains(self.driver)
        for _ in cells:
            actions.key_down(Keys.SHIFT).send_keys(Keys.ENTER).key_up(Keys.SHIFT)
        actions.perform()
        # Shift+Enter on the last cell appends an empty one: only the cells
        # the notebook had are waited for
        count = len(cells)

        def finished(d):
            prompts = self.notebook.find_elements(By.CSS_SELECTOR, ".jp-Cell")[:count]
            prompts = [c.find_element(By.CSS_SELECTOR, ".jp-InputArea-prompt") for c in prompts
                       if "jp-CodeCell" in c.get_attribute("class")]
            return all(re.fullmatch(r"\[\d+\]:", p.text.strip()) for p in prompts) \
                and self._kernel_idle()

        self._wait(finished, timeout, "every cell to run")
        return self

    # ---- reading and driving the page --------------------------------------
    def _wait(self, condition, timeout, what):
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait

        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.25).until(condition)
        except TimeoutException:
            shot = self.screenshot("timeout")
            raise AssertionError("timed out after %ss waiting for %s (screenshot %s)"
                                 % (timeout, what, shot)) from None

    def wait_for(self, css, text=None, timeout=60):
        """The first element matching ``css`` (whose text contains ``text``
        when given), once it is there."""
        from selenium.webdriver.common.by import By

        def found(d):
            for e in d.find_elements(By.CSS_SELECTOR, css):
                try:
                    if text is None or text in e.text:
                        return e
                except Exception:
                    continue
            return False

        what = repr(css) + ("" if text is None else " with text %r" % text)
        return self._wait(found, timeout, what)

    def buttons(self):
        from selenium.webdriver.common.by import By

        return self.driver.find_elements(By.CSS_SELECTOR, ".jp-OutputArea button.jupyter-button")

    def click_button(self, text=None, icon=None, index=0, timeout=60):
        """Click the ``index``-th widget button whose text is ``text`` (or
        that carries the icon ``icon``, e.g. "history")."""
        from selenium.webdriver.common.by import By

        def matching(d):
            hits = []
            for b in self.buttons():
                if text is not None and b.text.strip() != text:
                    continue
                if icon is not None and not b.find_elements(By.CSS_SELECTOR, "i.fa-" + icon):
                    continue
                hits.append(b)
            return hits[index] if len(hits) > index else False

        button = self._wait(matching, timeout, "button %r" % (text or icon))
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
        button.click()
        return button

    def select(self, dropdown, option, timeout=60):
        """Choose ``option`` in an ipywidgets dropdown: ``dropdown`` is its
        position among the dropdowns of the page or its description text."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select

        def target(d):
            boxes = d.find_elements(By.CSS_SELECTOR, ".jp-OutputArea .widget-dropdown")
            if isinstance(dropdown, int):
                box = boxes[dropdown] if len(boxes) > dropdown else None
            else:
                box = next((b for b in boxes
                            if any(lbl.text.strip() == dropdown
                                   for lbl in b.find_elements(By.CSS_SELECTOR, "label"))), None)
            return box.find_element(By.CSS_SELECTOR, "select") if box is not None else False

        element = self._wait(target, timeout, "dropdown %r" % (dropdown,))
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
        Select(element).select_by_visible_text(option)
        return element

    def images(self):
        """The ``src`` of every image in the notebook's outputs, in order."""
        from selenium.webdriver.common.by import By

        return [e.get_attribute("src")
                for e in self.driver.find_elements(By.CSS_SELECTOR, ".jp-OutputArea img")]

    def texts(self, css=".jp-OutputArea-output"):
        from selenium.webdriver.common.by import By

        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, css)]

    def screenshot(self, name):
        path = self.tmp_path / ("%s.png" % name)
        self.driver.save_screenshot(str(path))
        return path


@pytest.fixture
def lab(_lab_session, tmp_path):
    """The session's JupyterLab page, for this test (see :class:`Lab`)."""
    server, driver = _lab_session
    return Lab(server, driver, tmp_path)
