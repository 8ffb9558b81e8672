"""A JupyterLab server and a headless Chromium for the browser tests.

One server and one browser serve the whole session; the ``lab`` fixture
gives each test a handle on them whose screenshots land in the test's own
temporary folder. A test reads as a person's session: ``lab.open(path)``,
``lab.run_all()``, then wait for what the page shows, act on one control and
wait for the change. Every wait is bounded and fails with what it waited for
and the path of a screenshot of the page at that moment.

Without Chromium the tests are skipped, unless ``VANTREL_REQUIRE_BROWSER=1``
asks for them (then they fail).
"""

import base64
import io
import itertools
import json
import os
import re
import secrets
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

import nbformat
import numpy as np
import pytest

import vantrel

CHROMIUM = os.environ.get("VANTREL_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("VANTREL_CHROMEDRIVER", "/usr/bin/chromedriver")
INLINE_BACKEND = "module://matplotlib_inline.backend_inline"
KERNELSPEC = {"name": "python3", "display_name": "Python 3", "language": "python"}
PROMPT_DONE = re.compile(r"\[\d+\]:")
# IPython's error outputs carry this line; warnings on stderr do not
TRACEBACK = "Traceback (most recent call last)"


def _unavailable(reason):
    if os.environ.get("VANTREL_REQUIRE_BROWSER") == "1":
        pytest.fail("browser tests required (VANTREL_REQUIRE_BROWSER=1) but " + reason)
    pytest.skip(reason)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _write_json(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(content))


MIN_SIZE = (150, 100)          # px: the smallest chart the dashboards draw is a 2-inch-high strip
MIN_EXTENT = 0.6               # the drawing spans at least this share of the width and the height
MIN_SHARE = 0.005              # and covers at least this share of the pixels (a line chart: about 2%)
MIN_SHARE_OF_BEFORE = 0.5      # drawn pixels, against the same chart before the change


def decode_chart(src):
    from PIL import Image

    assert src and src.startswith("data:image/png;base64,"), "not an inline PNG: %r" % (src or "")[:60]
    image = Image.open(io.BytesIO(base64.b64decode(src.split(",", 1)[1]))).convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    pixels = np.asarray(Image.alpha_composite(white, image).convert("RGB"), dtype=int)
    return (255 * 3 - pixels.sum(axis=2)) > 60


def measure_chart(src):
    drawn = decode_chart(src)
    height, width = drawn.shape
    rows, cols = np.flatnonzero(drawn.any(axis=1)), np.flatnonzero(drawn.any(axis=0))
    extent = min((rows[-1] - rows[0] + 1) / height, (cols[-1] - cols[0] + 1) / width) if rows.size else 0.0
    return {"width": width, "height": height, "share": float(drawn.mean()), "extent": extent}


def whole_chart(chart, before=None):
    """Why ``chart`` is not a whole chart, or None; ``before`` is the same
    chart's measure before the change."""
    if chart["width"] < MIN_SIZE[0] or chart["height"] < MIN_SIZE[1]:
        return "only %dx%d px" % (chart["width"], chart["height"])
    if chart["extent"] < MIN_EXTENT or chart["share"] < MIN_SHARE:
        return "hardly drawn: %.1f%% of its pixels, spread over %.0f%% of it" % (
            100 * chart["share"], 100 * chart["extent"])
    if before is not None:
        if chart["width"] < 0.8 * before["width"] or chart["height"] < 0.8 * before["height"]:
            return "%dx%d px against %dx%d before" % (chart["width"], chart["height"],
                                                     before["width"], before["height"])
        if chart["share"] < MIN_SHARE_OF_BEFORE * before["share"]:
            return "%.1f%% of its pixels drawn against %.1f%% before" % (100 * chart["share"],
                                                                       100 * before["share"])
    return None


class LabServer:
    """A JupyterLab server of its own: its own kernelspec (this interpreter,
    this vantrel, inline figures), settings and workspaces, so that nothing
    from the machine's Jupyter setup changes what the tests see."""

    def __init__(self, workdir, timeout=120):
        self.workdir = workdir
        self.root = workdir / "notebooks"
        self.root.mkdir()
        self.port = _free_port()
        self.token = secrets.token_hex(16)
        self.base = "http://127.0.0.1:%d" % self.port
        self.log_path = workdir / "lab.log"

        data = workdir / "data"
        package_root = str(Path(vantrel.__file__).resolve().parents[1])
        path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
        _write_json(data / "kernels" / "python3" / "kernel.json", {
            "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": KERNELSPEC["display_name"], "language": "python",
            "env": {"PYTHONPATH": path, "MPLBACKEND": INLINE_BACKEND}})
        config = workdir / "config"
        # the news pop-up would sit on top of the lower right of the page
        _write_json(config / "labconfig" / "page_config.json",
                    {"disabledExtensions": {"@jupyterlab/apputils-extension:announcements": True}})
        settings = workdir / "user-settings"
        # every cell stays attached and laid out, so that the text of an
        # output below the fold reads as it does on screen
        _write_json(settings / "@jupyterlab" / "notebook-extension" / "tracker.jupyterlab-settings",
                    {"windowingMode": "none"})

        env = dict(os.environ)
        env["JUPYTER_PATH"] = os.pathsep.join(p for p in [str(data), env.get("JUPYTER_PATH", "")] if p)
        env["JUPYTER_CONFIG_DIR"] = str(config)
        env["JUPYTER_RUNTIME_DIR"] = str(workdir / "runtime")
        env["MPLBACKEND"] = INLINE_BACKEND
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "jupyter", "lab", "--no-browser",
             "--ServerApp.ip=127.0.0.1", "--port=%d" % self.port,
             "--ServerApp.port_retries=0",
             "--ServerApp.token=%s" % self.token, "--ServerApp.root_dir=%s" % self.root,
             "--LabApp.user_settings_dir=%s" % settings,
             "--LabApp.workspaces_dir=%s" % (workdir / "workspaces"),
             "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
             "--allow-root"],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + timeout
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("JupyterLab exited with code %s; see %s"
                                   % (self.proc.returncode, self.log_path))
            try:
                self.api("GET", "/api/status")
                break
            except OSError:
                if time.time() > deadline:
                    self.stop()
                    raise RuntimeError("JupyterLab did not answer within %d s; see %s"
                                       % (timeout, self.log_path))
                time.sleep(0.5)

    def api(self, method, path):
        req = urllib.request.Request(self.base + path, method=method,
                                     headers={"Authorization": "token " + self.token})
        with urllib.request.urlopen(req, timeout=20) as resp:
            body = resp.read()
        return json.loads(body) if body else None

    def kernel_state(self, name):
        """The execution state of the kernel of notebook ``name`` as the
        server knows it, or None while it has no session."""
        try:
            for session in self.api("GET", "/api/sessions") or []:
                if session.get("path") == name and session.get("kernel"):
                    return self.api("GET", "/api/kernels/" + session["kernel"]["id"])["execution_state"]
        except (OSError, KeyError, ValueError):
            pass
        return None

    def stop_kernels(self):
        for session in self.api("GET", "/api/sessions") or []:
            try:
                self.api("DELETE", "/api/sessions/" + session["id"])
            except urllib.error.HTTPError as err:
                if err.code != 404:  # already gone
                    raise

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
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(120)
    return driver


class _Session:
    """The server and the browser shared by every browser test."""

    def __init__(self, workdir):
        self.server = LabServer(workdir)
        try:
            self.driver = _browser()
        except Exception:
            self.server.stop()
            raise

    def live_driver(self):
        """The browser, started anew if the last one died, so that one
        crash fails one test and not every test after it."""
        from selenium.common.exceptions import WebDriverException

        try:
            self.driver.current_url
        except WebDriverException:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = _browser()
        return self.driver

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.server.stop()


@pytest.fixture(scope="session")
def _lab_session(tmp_path_factory):
    for path, what in ((CHROMIUM, "Chromium"), (CHROMEDRIVER, "chromedriver")):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            _unavailable("%s is not installed at %s" % (what, path))
    try:
        import selenium  # noqa: F401
    except ImportError:
        _unavailable("selenium is not installed")
    session = _Session(tmp_path_factory.mktemp("lab"))
    try:
        yield session
    finally:
        session.close()


_names = itertools.count(1)


class Lab:
    """A test's handle on the session's JupyterLab page.

    ``open(path)`` opens a clean copy of a notebook once its kernel is ready;
    ``run_all()`` runs every cell and waits for the last; ``wait_for``,
    ``click_button``, ``select``, ``images``, ``texts`` read and drive what
    the page shows; ``screenshot(name)`` saves a PNG into the test's
    temporary folder."""

    notebook_css = ".jp-NotebookPanel:not(.lm-mod-hidden)"

    # The start of most test notebooks, as in the example notebooks: the
    # diabetes data prepared, scaled and split, in the experiment `exp`.
    PREPARED_DIABETES = """\
from vantrel.workflow import DataSet, Experiment

data = DataSet.load("diabetes")
data.data_prepare(target_feature="target", task_type="Regression")
data.preprocessing(normalize_strategy="minmax")
data.prepare_splits(test_ratio=0.2, random_state=0)
exp = Experiment(data)
"""

    # a chart image's size and drawing, and why it is not whole (None when it is)
    measure = staticmethod(measure_chart)
    whole = staticmethod(whole_chart)

    def __init__(self, server, driver, tmp_path):
        self.server, self.driver, self.tmp_path = server, driver, tmp_path
        self.name = None

    # ---- notebooks --------------------------------------------------------
    def open(self, path, timeout=120):
        """Open a copy of the notebook at ``path`` (outputs cleared) in a
        fresh workspace, and wait until its kernel has started and answers."""
        path = Path(path)
        nb = nbformat.read(path, as_version=4)
        for cell in nb.cells:
            if cell.cell_type == "code":
                cell.outputs, cell.execution_count = [], None
        nb.metadata.pop("widgets", None)
        nb.metadata.setdefault("kernelspec", dict(KERNELSPEC))
        number = next(_names)
        self.name = "%s-%d.ipynb" % (path.stem, number)
        nbformat.write(nb, self.server.root / self.name)

        # the last test's kernel is stopped only once its page is gone, so
        # that the page does not ask for another kernel meanwhile
        self.driver.get("about:blank")
        self.server.stop_kernels()
        self.driver.get("%s/lab/workspaces/t%d/tree/%s?token=%s"
                        % (self.server.base, number, self.name, self.server.token))
        self.wait_for(self.notebook_css + " .jp-Notebook .jp-Cell", timeout=timeout)
        self._wait(lambda d: self._kernel_ready(), timeout, "the notebook's kernel to be ready")
        return self

    def open_code(self, *sources, name="notebook", timeout=120):
        """Write a notebook of one code cell per source into the test's
        folder and open it (see :meth:`open`)."""
        from nbformat.v4 import new_code_cell, new_notebook

        nb = new_notebook(cells=[new_code_cell(s) for s in sources])
        nb.metadata["kernelspec"] = dict(KERNELSPEC)
        path = self.tmp_path / ("%s.ipynb" % name)
        nbformat.write(nb, path)
        return self.open(path, timeout=timeout)

    def _kernel_ready(self):
        """The page shows this notebook's kernel by name and idle, and the
        server has it idle too. The page's status reads "idle" already
        while it has no kernel at all, hence the name."""
        self._accept_dialogs()
        status = self._css(self.notebook_css + " .jp-Notebook-ExecutionIndicator")
        names = self._css(self.notebook_css + " .jp-Toolbar-kernelName")
        return (any(e.get_attribute("data-status") == "idle" for e in status)
                and any(e.text.strip() == KERNELSPEC["display_name"] for e in names)
                and self.server.kernel_state(self.name) == "idle")

    def _accept_dialogs(self):
        """Accept a "Select Kernel" dialog: its default is the notebook's
        own kernel."""
        for button in self._css(".jp-Dialog .jp-Dialog-button.jp-mod-accept"):
            try:
                button.click()
            except Exception:
                pass

    def run_all(self, timeout=300, start_timeout=45):
        """Run > Run All Cells, and wait until every code cell has run.

        Works whatever the first cell is (a text cell has no editor to type
        into). When no cell has started within ``start_timeout`` seconds the
        command is given once more; a run that stops early (a cell raised,
        so the rest were not run) or leaves a traceback fails at once with
        the error's text."""
        for attempt in (1, 2):
            self._menu("Run", "Run All Cells")
            if self._poll(lambda: any(p != "[ ]:" for p in self._prompts()), start_timeout):
                break
            if attempt == 2:
                raise AssertionError(
                    "no cell started within %ss of Run > Run All Cells, tried twice; kernel %s "
                    "(screenshot %s)" % (start_timeout, self.server.kernel_state(self.name),
                                         self.screenshot("run-all-not-started")))

        stopped_since = [None]

        def finished(d):
            prompts = self._prompts()
            if not prompts:
                return False
            if all(PROMPT_DONE.fullmatch(p) for p in prompts):
                return self.server.kernel_state(self.name) == "idle"
            if "[*]:" in prompts or self.server.kernel_state(self.name) != "idle":
                stopped_since[0] = None
                return False
            # nothing queued, the kernel idle, some cells never ran: give the
            # page a moment to show the last prompts before calling it stopped
            stopped_since[0] = stopped_since[0] or time.time()
            if time.time() - stopped_since[0] > 3:
                raise AssertionError("the run stopped before cell %d of %d: %s (screenshot %s)"
                                     % (prompts.index("[ ]:") + 1, len(prompts), self._error_text(),
                                        self.screenshot("run-all-stopped")))
            return False

        self._wait(finished, timeout, "every cell to run")
        error = self._error_text()
        if error:
            raise AssertionError("a cell raised: %s (screenshot %s)"
                                 % (error, self.screenshot("run-all-error")))
        return self

    def _prompts(self):
        """The execution prompts of the notebook's code cells, in order."""
        out = []
        for e in self._css(self.notebook_css + " .jp-CodeCell .jp-InputArea-prompt"):
            try:
                out.append(e.text.strip() or "[ ]:")
            except Exception:
                out.append("[ ]:")
        return out

    def _error_text(self):
        texts = self.texts(self.notebook_css + " .jp-OutputArea-output[data-mime-type="
                           "'application/vnd.jupyter.stderr']")
        return "\n".join(t for t in texts if TRACEBACK in t)[-2000:]

    def _menu(self, menu, item, timeout=30):
        """Choose ``menu`` > ``item`` from the menu bar once the item is
        enabled (it needs the notebook to be the current document)."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys

        def chosen(d):
            self._accept_dialogs()
            bar = d.find_elements(By.XPATH, "//li[contains(@class,'lm-MenuBar-item')]"
                                            "[.//div[normalize-space(text())='%s']]" % menu)
            if not bar:
                return False
            bar[0].click()
            entries = d.find_elements(By.XPATH, "//li[contains(@class,'lm-Menu-item')]"
                                                "[.//div[normalize-space(text())='%s']]" % item)
            if entries and "lm-mod-disabled" not in entries[0].get_attribute("class"):
                entries[0].click()
                return True
            d.switch_to.active_element.send_keys(Keys.ESCAPE)
            return False

        self._wait(chosen, timeout, "%s > %s to be enabled" % (menu, item))

    def _poll(self, condition, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if condition():
                    return True
            except AssertionError:
                raise
            except Exception:
                pass
            time.sleep(0.25)
        return False

    # ---- reading and driving the page --------------------------------------
    def _css(self, css):
        from selenium.webdriver.common.by import By

        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def _wait(self, condition, timeout, what):
        from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait

        # an output redrawn while the condition reads it leaves stale
        # elements behind: that is the page still changing, so look again
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.25,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(condition)
        except TimeoutException:
            shot = self.screenshot("timeout")
            raise AssertionError("timed out after %ss waiting for %s (screenshot %s)"
                                 % (timeout, what, shot)) from None

    def wait_until(self, condition, what, timeout=90):
        """Wait until ``condition()`` (no arguments) is true and return its
        value; ``what`` names it in the failure message."""
        return self._wait(lambda d: condition(), timeout, what)

    def wait_for(self, css, text=None, timeout=60):
        """The first element matching ``css`` (whose text contains ``text``
        when given), once it is there."""

        def found(d):
            for e in self._css(css):
                try:
                    if text is None or text in e.text:
                        return e
                except Exception:
                    continue
            return False

        what = repr(css) + ("" if text is None else " with text %r" % text)
        return self._wait(found, timeout, what)

    def wait_for_new_images(self, before, count=None, timeout=90, what="a redrawn chart"):
        """The outputs' images once they differ from ``before`` (and number
        ``count`` when given)."""
        def changed():
            now = self.images()
            return now if now and now != before and (count is None or len(now) == count) else False

        return self.wait_until(changed, what, timeout)

    def buttons(self):
        return self._css(".jp-OutputArea button.jupyter-button")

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
            boxes = self._css(".jp-OutputArea .widget-dropdown")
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
        return [e.get_attribute("src") for e in self._css(".jp-OutputArea img")]

    def texts(self, css=".jp-OutputArea-output"):
        out = []
        for e in self._css(css):
            try:
                out.append(e.text)
            except Exception:
                pass
        return out

    def screenshot(self, name):
        path = self.tmp_path / ("%s.png" % name)
        try:
            self.driver.save_screenshot(str(path))
        except Exception as err:  # a dead browser must not hide the failure itself
            return "%s (not saved: %s)" % (path, err)
        return path


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.browser_failed = report.failed


@pytest.fixture
def lab(_lab_session, tmp_path, request):
    """The session's JupyterLab page, for this test (see :class:`Lab`). A
    failing test leaves a screenshot of the page as it was."""
    handle = Lab(_lab_session.server, _lab_session.live_driver(), tmp_path)
    yield handle
    if getattr(request.node, "browser_failed", False):
        print("screenshot of the failed page: %s" % handle.screenshot("failed"))
