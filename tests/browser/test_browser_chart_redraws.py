"""Charts stay whole after a control change, with JupyterLab's default
settings: every chart image on the page is decoded after each change and
must show axes and about as much drawing as the same chart did before it.

A figure that another kernel thread shows and closes while a callback still
draws it comes out as a complete PNG of an (almost) empty figure, or not at
all; both are caught here."""

import base64
import time

import pytest

pytest.importorskip("selenium")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

# the model of the example notebooks, fitted after Lab.PREPARED_DIABETES
SETUP = """\
from sklearn.ensemble import GradientBoostingRegressor
model = GradientBoostingRegressor(n_estimators=30, max_depth=2, random_state=0).fit(data.train_x, data.train_y)
exp.register_model(model, name="gbm")
"""
DIAGNOSE = 'exp.model_diagnose("gbm")'
EXPLAIN = 'exp.model_explain("gbm")'

# every chart image in the notebook's outputs, with the position of the
# Output widget that holds it (-1: none), in page order
IMAGES_JS = """
const panel = document.querySelector('.jp-NotebookPanel:not(.lm-mod-hidden)');
const outs = Array.from(panel.querySelectorAll('.widget-output'));
return Array.from(panel.querySelectorAll('.jp-OutputArea img'))
    .filter(img => img.offsetParent !== null)
    .map(img => [outs.indexOf(img.closest('.widget-output')), img.getAttribute('src')]);
"""

# the input or select of the control labelled `text` (its own description,
# or the label widget before it in its row); the `nth` of those
CONTROL_JS = """
const [text, nth] = arguments;
const panel = document.querySelector('.jp-NotebookPanel:not(.lm-mod-hidden)');
const field = el => el.querySelector('select, input');
const found = [];
for (const el of panel.querySelectorAll('.jp-OutputArea label, .jp-OutputArea .widget-html')) {
    if (el.textContent.trim() !== text) continue;
    const own = el.closest('.widget-inline-hbox');
    if (own && !own.classList.contains('widget-html') && field(own)) { found.push(field(own)); continue; }
    const row = el.closest('.widget-html');
    for (let next = row && row.nextElementSibling; next; next = next.nextElementSibling) {
        if (field(next)) { found.push(field(next)); break; }
    }
}
return found.length > nth ? found[nth] : null;
"""

class ChartWatch:
    """The charts on the page, checked after every change."""

    def __init__(self, lab):
        self.lab = lab
        self.checked = self.whole = 0
        self.faults = []
        self._measures = {}

    def images(self):
        return [tuple(pair) for pair in self.lab.driver.execute_script(IMAGES_JS)]

    def by_area(self, images):
        areas = {}
        for area, src in images:
            areas.setdefault(area, []).append(src)
        return areas

    def settled(self, before, timeout=180):
        """The page's images once they differ from ``before``, the kernel is
        idle and nothing has changed for three seconds."""
        state = {"images": None, "since": None, "changed": False}

        def quiet():
            now = self.images()
            state["changed"] = state["changed"] or now != before
            if now != state["images"]:
                state["images"], state["since"] = now, time.time()
                return False
            busy = self.lab.server.kernel_state(self.lab.name) != "idle"
            return (state["changed"] and not busy and time.time() - state["since"] >= 3) and now

        return self.lab.wait_until(quiet, "the charts to be redrawn", timeout)

    def measure(self, src):
        if src not in self._measures:
            self._measures[src] = self.lab.measure(src)
        return self._measures[src]

    def check(self, what, images, before=None):
        """Check every chart in ``images``; with ``before`` (the images
        before the change), each output area must hold as many charts as it
        did, each about as fully drawn as the one it replaced. A chart
        missing counts as a chart checked and not whole."""
        areas = self.by_area(images)
        previous = self.by_area(before) if before is not None else {}
        faults = len(self.faults)
        for area in sorted(set(areas) | set(previous)):
            now, old = areas.get(area, []), previous.get(area)
            for i, src in enumerate(now):
                self.checked += 1
                ref = self.measure(old[i]) if old is not None and i < len(old) else None
                fault = self.lab.whole(self.measure(src), ref)
                if fault:
                    saved = self.lab.tmp_path / ("chart-%d.png" % self.checked)
                    saved.write_bytes(base64.b64decode(src.split(",", 1)[1]))
                    self.faults.append("%s: chart %d of output area %d: %s (%s)" % (what, i, area, fault, saved))
                else:
                    self.whole += 1
            if old is not None and len(now) != len(old):
                self.checked += max(0, len(old) - len(now))
                self.faults.append("%s: output area %d holds %d charts, %d before"
                                   % (what, area, len(now), len(old)))
        if len(self.faults) > faults:
            self.lab.screenshot("charts-after-%d" % self.checked)

    def change(self, what, *acts):
        """Make the changes ``acts`` one right after the other, then check
        the charts once the page has settled."""
        before = self.images()
        for act in acts:
            act()
        self.check(what, self.settled(before), before)

    def summary(self):
        return "%d of %d charts whole" % (self.whole, self.checked)


def control(lab, label, nth=0):
    element = lab.wait_until(lambda: lab.driver.execute_script(CONTROL_JS, label, nth),
                             "the control %r" % label)
    lab.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    return element


def choose(lab, label, option=None, index=None, nth=0):
    def act():
        box = Select(control(lab, label, nth))
        if option is not None:
            box.select_by_visible_text(option)
        else:
            box.select_by_index(index)
    return act


def type_into(lab, label, value):
    def act():
        box = control(lab, label)
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(str(value), Keys.ENTER)
        box.send_keys(Keys.TAB)
    return act


def open_tab(lab, watch, name, marker):
    lab.click_button(name)
    lab.wait_for(".jp-OutputArea .widget-html", text=marker)
    images = watch.settled(None)
    watch.check(name + " tab", images)


def test_every_chart_is_whole_after_each_control_change(lab):
    watch = ChartWatch(lab)
    lab.open_code(lab.PREPARED_DIABETES + SETUP, DIAGNOSE, name="diagnostics").run_all(timeout=600)
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:", timeout=180)

    open_tab(lab, watch, "Robustness", "Noise Step:")
    watch.change("perturb bmi", choose(lab, "Perturb:", option="bmi"))
    watch.change("noise step 0.05", type_into(lab, "Noise Step:", 0.05))
    watch.change("noise level", choose(lab, "Noise Level:", index=3))
    # a person who does not wait for the chart before the next change
    watch.change("perturb s5, then a noise level at once",
                 choose(lab, "Perturb:", option="s5"), choose(lab, "Noise Level:", index=2))

    open_tab(lab, watch, "Reliability", "Expected Coverage:")
    watch.change("coverage 0.8", type_into(lab, "Expected Coverage:", 0.8))
    watch.change("depth 4", type_into(lab, "Res-LGBM Depth:", 4))
    watch.change("reliability feature", choose(lab, "Feature:", index=2))
    watch.change("bins 20", type_into(lab, "Bins:", 20))
    watch.change("coverage 0.7, then a feature at once",
                 type_into(lab, "Expected Coverage:", 0.7), choose(lab, "Feature:", index=4))

    open_tab(lab, watch, "Resilience", "Worst Sample Ratio:")
    watch.change("plot feature", choose(lab, "Plot Feature:", index=3))
    watch.change("worst ratio 0.3", choose(lab, "Worst Sample Ratio:", option="0.3"))

    lab.open_code(lab.PREPARED_DIABETES + SETUP, EXPLAIN, name="explanation").run_all(timeout=600)
    lab.wait_until(lambda: len(lab.driver.find_elements(By.CSS_SELECTOR, ".widget-dropdown select")) >= 3,
                   "the explanation dashboard", timeout=180)
    watch.check("global page", watch.settled(None))
    watch.change("one-feature effects", choose(lab, "Feature 1:", index=2, nth=0))
    # pairs whose accumulated local effects hold an interaction, so that
    # both pair views draw a chart
    watch.change("pair effects, second feature", choose(lab, "Feature 2:", option="bp"))
    watch.change("pair effects, first feature", choose(lab, "Feature 1:", option="s3", nth=1))

    lab.driver.find_element(By.XPATH, "//div[contains(@class,'widget-toggle-buttons')]"
                                      "//button[normalize-space()='Local-Explainability']").click()
    lab.wait_until(lambda: lab.driver.find_elements(By.XPATH, "//h4[text()='LIME:']"), "the local page")
    watch.check("local page", watch.settled(None))
    watch.change("sample index 5", type_into(lab, "Sample Index:", 5))

    print(watch.summary())
    assert not watch.faults, "%s:\n%s" % (watch.summary(), "\n".join(watch.faults))
