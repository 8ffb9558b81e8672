"""The dashboards' forms as they lay out in a browser window of 1280 and
1920 px: every label on one line, every dropdown wide enough to show its
value, and no scrollbar under a box whose content fits."""

from pathlib import Path

import pytest

NOTEBOOKS = Path(__file__).resolve().parents[2] / "examples" / "notebooks"

# What the page shows that a person would call broken, as
# [kind, text or classes, measured sizes]:
#   "wrapped": a short label ("Task Type:") whose text runs over two lines;
#   "clipped": a dropdown narrower than the text of its value;
#   "scrollbar": a box that scrolls sideways by more than a pixel or two
#     while nothing in it is wider than its neighbours allow.
LAYOUT_FAULTS = r"""
const faults = [];
const area = '.jp-NotebookPanel:not(.lm-mod-hidden) .jp-OutputArea-output';
const ctx = document.createElement('canvas').getContext('2d');
for (const el of document.querySelectorAll(area + ' .widget-html-content, ' + area + ' .widget-label')) {
  const text = (el.innerText || '').trim();
  if (!text.endsWith(':') || text.length > 40 || el.getBoundingClientRect().width === 0) continue;
  // one client rectangle per line of each piece of text
  const tops = new Set();
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
  }
  if (tops.size > 1) faults.push(['wrapped', text, Math.round(el.getBoundingClientRect().width)]);
}
for (const el of document.querySelectorAll(area + ' select')) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || el.multiple || el.size > 1) continue;
  const option = el.options[el.selectedIndex];
  if (!option) continue;
  const cs = getComputedStyle(el);
  ctx.font = cs.fontStyle + ' ' + cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
  // the text, its padding and the drop-down arrow
  const needed = ctx.measureText(option.text).width + parseFloat(cs.paddingLeft) + 20;
  if (needed > el.clientWidth) faults.push(['clipped', option.text, Math.round(el.clientWidth), Math.round(needed)]);
}
for (const el of document.querySelectorAll(area + ' *')) {
  const cs = getComputedStyle(el);
  if (!(cs.overflowX === 'auto' || cs.overflowX === 'scroll')) continue;
  if (el.getBoundingClientRect().width === 0) continue;
  if (el.scrollWidth > el.clientWidth + 1)
    faults.push(['scrollbar', el.className, el.clientWidth, el.scrollWidth, (el.innerText || '').slice(0, 60)]);
}
return faults;
"""

DIAGNOSTICS_CELL = """\
from sklearn.tree import DecisionTreeRegressor
exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(data.train_x, data.train_y), name="tree")
exp.model_diagnose("tree")
"""

WIDTHS = (1280, 1920)


def faults_at_each_width(lab):
    """The layout faults of the page at each window width, by width."""
    found = {}
    try:
        for width in WIDTHS:
            lab.driver.set_window_size(width, 1000)
            # let the page lay out again at the new width
            lab.wait_until(lambda: lab.driver.execute_script("return window.innerWidth") == width,
                           "the window to be %d px wide" % width, timeout=20)
            lab.driver.execute_script("return new Promise(r => requestAnimationFrame(() => setTimeout(r, 300)))")
            faults = lab.driver.execute_script(LAYOUT_FAULTS)
            if faults:
                found[width] = faults
                lab.screenshot("layout-%d" % width)
    finally:
        lab.driver.set_window_size(1400, 900)
    return found


@pytest.mark.parametrize("notebook", ["data_dashboards", "model_training", "model_explanation"])
def test_notebook_dashboards_lay_out_cleanly(lab, notebook):
    lab.open(NOTEBOOKS / ("%s.ipynb" % notebook)).run_all(timeout=420)
    lab.wait_until(lambda: lab.images() or lab.texts(".jp-OutputArea .widget-html"), "the dashboards")
    found = faults_at_each_width(lab)
    assert not found, found


def test_diagnostics_forms_lay_out_cleanly(lab):
    lab.open_code(lab.PREPARED_DIABETES + DIAGNOSTICS_CELL, name="diagnostics-layout").run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="Residual Plot:", timeout=180)
    found = {}
    for tab, shown in (("Accuracy", "Residual Plot:"), ("WeakSpot", "Min Sample:"), ("Overfit", "Min Sample:"),
                       ("Reliability", None), ("Robustness", None), ("Resilience", "Worst Sample Ratio:")):
        lab.click_button(tab)
        if shown:
            lab.wait_for(".jp-OutputArea .widget-html", text=shown)
        lab.wait_until(lambda: lab.driver.execute_script(
            "return document.querySelectorAll('.jp-OutputArea img').length"), "a chart of the %s tab" % tab)
        for width, faults in faults_at_each_width(lab).items():
            found["%s at %d px" % (tab, width)] = faults
    assert not found, found
