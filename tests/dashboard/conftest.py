"""Fixtures for the dashboard tests: a notebook front end for widgets built in
the test process, data sets and experiments with a fitted model, and a
recorder of the calls an object receives.

A test process has no kernel and no browser, so nothing would route what a
callback displays, prints or raises into the output widget that was current.
The ``shell`` fixture supplies those two missing pieces: an IPython shell that
``get_ipython()`` returns (so ``Output.__exit__`` records an error and
suppresses it, as it does in a kernel) and a front end that files every
display, print, cleared area, traceback and ``pyplot.show`` figure into the
``outputs`` of the ``Output`` widget that is entered, or into the cell's own
output list when none is. ``outputs_of`` reads them back.
"""

import itertools
import sys
import types
from collections import OrderedDict
from dataclasses import dataclass, field

import ipywidgets as widgets
import numpy as np
import pandas as pd
import matplotlib
import pytest
from ipywidgets.widgets import widget as _widget_module
from IPython.core.displaypub import DisplayPublisher
from IPython.core.interactiveshell import InteractiveShell
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor
from traitlets.config import Config

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import family_class

WIDGET_MIME = "application/vnd.jupyter.widget-view+json"
FIGURE_MIME = "application/vnd.vantrel.figure"
_BACKEND = "_vantrel_notebook_backend"


# --------------------------------------------------------------------------
# the front end: where output goes while a test drives widgets
# --------------------------------------------------------------------------
class NotebookFrontend:
    """What a notebook page and kernel do with a cell's output.

    ``cell`` holds the output records of the cell itself (top level);
    ``exceptions`` every exception shown as a traceback, in order, wherever
    it landed; ``figures`` the figures ``pyplot.show`` handed over, by key.
    """

    def __init__(self):
        self._ids = itertools.count(1)
        self.reset()

    def reset(self):
        self.cell = []
        self.exceptions = []
        self.figures = {}
        self._pending_clear = {}

    # the kernel side: Output.__enter__ asks for the parent message; a new id
    # per entry tells the innermost entered area from the outer ones
    def get_parent(self):
        return {"header": {"msg_id": "vn-%d" % next(self._ids)}}

    def _current_area(self):
        best, best_id = None, -1
        for w in list(_widget_module._instances.values()):
            if isinstance(w, widgets.Output) and w.msg_id.startswith("vn-"):
                n = int(w.msg_id[3:])
                if n > best_id:
                    best, best_id = w, n
        return best

    def _records_of(self, area):
        return self.cell if area is None else list(area.outputs)

    def append(self, record):
        area = self._current_area()
        key = id(area)
        if self._pending_clear.pop(key, False):
            self._clear(area)
        if area is None:
            target = self.cell
            if (record["output_type"] == "stream" and target
                    and target[-1]["output_type"] == "stream" and target[-1]["name"] == record["name"]):
                target[-1]["text"] += record["text"]
            else:
                target.append(record)
            return
        outputs = list(area.outputs)
        if (record["output_type"] == "stream" and outputs
                and outputs[-1]["output_type"] == "stream" and outputs[-1]["name"] == record["name"]):
            last = dict(outputs[-1])
            last["text"] += record["text"]
            outputs[-1] = last
        else:
            outputs.append(record)
        area.outputs = tuple(outputs)

    def _clear(self, area):
        if area is None:
            del self.cell[:]
        else:
            area.outputs = ()

    def clear(self, wait=False):
        area = self._current_area()
        if wait:
            self._pending_clear[id(area)] = True
        else:
            self._pending_clear.pop(id(area), None)
            self._clear(area)

    def show_figure(self, fig):
        key = len(self.figures) + 1
        self.figures[key] = fig
        self.append({"output_type": "display_data",
                     "data": {"text/plain": repr(fig), FIGURE_MIME: key}, "metadata": {}})

    def show_traceback(self, etype, evalue, stb):
        self.exceptions.append(evalue)
        self.append({"output_type": "error", "ename": getattr(etype, "__name__", str(etype)),
                     "evalue": str(evalue), "traceback": list(stb or [])})


class _FrontendPublisher(DisplayPublisher):
    frontend = None

    def publish(self, data, metadata=None, source=None, *, transient=None, update=False, **kwargs):
        self.frontend.append({"output_type": "display_data", "data": dict(data),
                              "metadata": dict(metadata or {})})

    def clear_output(self, wait=False):
        self.frontend.clear(wait)


class _FrontendStream:
    """stdout/stderr of the kernel: text goes to the current output area."""

    def __init__(self, frontend, name, original):
        self.frontend, self.name, self.original = frontend, name, original

    def write(self, text):
        if text:
            self.frontend.append({"output_type": "stream", "name": self.name, "text": str(text)})
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False

    @property
    def encoding(self):
        return "utf-8"


def _backend_module(frontend):
    """A matplotlib backend whose ``show`` hands every open figure to the
    front end and releases it, as the notebook's inline backend does; the
    figure object is kept so tests read its artists, not its pixels."""
    from matplotlib._pylab_helpers import Gcf
    from matplotlib.backend_bases import FigureManagerBase
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    mod = types.ModuleType(_BACKEND)
    mod.FigureCanvas = FigureCanvasAgg
    mod.FigureManager = FigureManagerBase

    def show(*args, **kwargs):
        for manager in Gcf.get_all_fig_managers():
            frontend.show_figure(manager.canvas.figure)
        Gcf.destroy_all()

    mod.show = show
    return mod


_active = []


@pytest.hookimpl(hookwrapper=True, trylast=True)
def pytest_runtest_call(item):
    # pytest re-installs its own capturing streams for the call phase; the
    # kernel's streams go inside them, for the duration of the test body
    if not _active:
        yield
        return
    frontend = _active[-1]
    saved = sys.stdout, sys.stderr
    sys.stdout = _FrontendStream(frontend, "stdout", saved[0])
    sys.stderr = _FrontendStream(frontend, "stderr", saved[1])
    try:
        yield
    finally:
        sys.stdout, sys.stderr = saved


@pytest.fixture(scope="session")
def _interactive_shell():
    config = Config()
    config.HistoryManager.enabled = False
    shell = InteractiveShell.instance(config=config)
    shell.frontend = NotebookFrontend()
    InteractiveShell.clear_instance()
    return shell


@pytest.fixture
def shell(_interactive_shell):
    """The IPython shell ``get_ipython()`` returns during the test, wired to
    a notebook front end (``shell.frontend``); cleaned up afterwards."""
    sh = _interactive_shell
    frontend = sh.frontend
    frontend.reset()
    for cls in InteractiveShell._walk_mro():
        cls._instance = sh
    publisher = _FrontendPublisher(shell=sh)
    publisher.frontend = frontend
    saved_pub = sh.display_pub
    sh.display_pub = publisher
    sh.kernel = frontend
    sh._showtraceback = frontend.show_traceback
    _active.append(frontend)
    # fixtures set up after this one print into the front end too; the test
    # body gets the same streams from pytest_runtest_call
    saved_streams = sys.stdout, sys.stderr
    sys.stdout = _FrontendStream(frontend, "stdout", saved_streams[0])
    sys.stderr = _FrontendStream(frontend, "stderr", saved_streams[1])
    sys.modules[_BACKEND] = _backend_module(frontend)
    saved_backend = matplotlib.get_backend()
    matplotlib.use("module://" + _BACKEND)
    before = set(_widget_module._instances)
    try:
        yield sh
    finally:
        _active.remove(frontend)
        sys.stdout, sys.stderr = saved_streams
        matplotlib.use(saved_backend)
        # switching back hooked pyplot into this shell again; unhook it while
        # the shell is still there, or a later plt.ioff() outside the harness
        # looks for a shell that no longer exists
        import matplotlib.pyplot as plt

        plt.uninstall_repl_displayhook()
        sys.modules.pop(_BACKEND, None)
        sh.display_pub = saved_pub
        del sh.kernel
        del sh._showtraceback
        InteractiveShell.clear_instance()
        for key in set(_widget_module._instances) - before:
            w = _widget_module._instances.get(key)
            if w is not None:
                w.close()


# --------------------------------------------------------------------------
# reading back what an area shows
# --------------------------------------------------------------------------
@dataclass
class Shown:
    """What a widget tree or the cell shows, in display order.

    ``texts``: printed text and plain-text displays (merged per stream run);
    ``html``: HTML displays (``text/html``) and values of HTML widgets;
    ``images``: matplotlib figures shown with ``pyplot.show`` and PNG data;
    ``errors``: exception class names of the tracebacks shown;
    ``widgets``: every widget met, outer before inner;
    ``records``: the raw output records of the Output areas met.
    """

    texts: list = field(default_factory=list)
    html: list = field(default_factory=list)
    images: list = field(default_factory=list)
    errors: list = field(default_factory=list)
    widgets: list = field(default_factory=list)
    records: list = field(default_factory=list)

    def of_type(self, kind):
        """The widgets met that are instances of ``kind``."""
        return [w for w in self.widgets if isinstance(w, kind)]


def _walk_records(records, frontend, shown):
    for rec in records:
        shown.records.append(rec)
        kind = rec.get("output_type")
        if kind == "stream":
            shown.texts.append(rec["text"])
        elif kind == "error":
            shown.errors.append(rec["ename"])
        elif kind in ("display_data", "execute_result"):
            data = rec.get("data", {})
            if WIDGET_MIME in data:
                w = _widget_module._instances.get(data[WIDGET_MIME]["model_id"])
                if w is not None:
                    _walk_widget(w, frontend, shown)
                continue
            if FIGURE_MIME in data:
                shown.images.append(frontend.figures[data[FIGURE_MIME]])
                continue
            if "image/png" in data:
                shown.images.append(data["image/png"])
            if "text/html" in data:
                shown.html.append(data["text/html"])
            elif "text/plain" in data:
                shown.texts.append(data["text/plain"])


def _walk_widget(w, frontend, shown):
    shown.widgets.append(w)
    if isinstance(w, widgets.Output):
        _walk_records(w.outputs, frontend, shown)
    elif isinstance(w, (widgets.HTML, widgets.HTMLMath)):
        shown.html.append(w.value)
    elif isinstance(w, widgets.Label):
        shown.texts.append(w.value)
    elif isinstance(w, widgets.Image):
        shown.images.append(w.value)
    elif isinstance(w, widgets.Box):
        for child in w.children:
            _walk_widget(child, frontend, shown)


@pytest.fixture
def outputs_of(shell):
    """``outputs_of(target)``: a :class:`Shown` of what ``target`` holds --
    an Output widget, a box (its children, nested Output areas included), or
    the ``shell`` itself for the cell's top-level output."""

    def collect(target):
        shown = Shown()
        if target is shell:
            _walk_records(shell.frontend.cell, shell.frontend, shown)
        elif isinstance(target, widgets.Widget):
            _walk_widget(target, shell.frontend, shown)
        else:
            raise TypeError("outputs_of takes a widget or the shell, got %s" % type(target).__name__)
        return shown

    return collect


# --------------------------------------------------------------------------
# data sets and experiments
# --------------------------------------------------------------------------
def _prepared(name, target_type):
    data = DataSet.load(name)
    if target_type is not None:
        data.set_meta_info("target", target_type)
    task = "Classification" if target_type == "categorical" else "Regression"
    data.data_prepare(inactive_feature=[], target_feature="target", task_type=task)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return data


@pytest.fixture(scope="session")
def _reg_data():
    return _prepared("diabetes", None)


@pytest.fixture(scope="session")
def _clf_data():
    return _prepared("breast_cancer", "categorical")


@pytest.fixture
def reg_data():
    """The diabetes data set, prepared (target "target", regression), scaled
    and split 80/20 with seed 0. A fresh object per test."""
    return _prepared("diabetes", None)


@pytest.fixture
def clf_data():
    """The breast-cancer data set (two classes), prepared, scaled and split."""
    return _prepared("breast_cancer", "categorical")


@pytest.fixture(scope="session")
def _reg_experiment(_reg_data):
    exp = Experiment(_reg_data)
    model = GradientBoostingRegressor(n_estimators=20, max_depth=2, random_state=0)
    model.fit(_reg_data.train_x, _reg_data.train_y)
    exp.register_model(model, name="gbm")
    return exp


@pytest.fixture(scope="session")
def _clf_experiment(_clf_data):
    exp = Experiment(_clf_data)
    model = GradientBoostingClassifier(n_estimators=20, max_depth=2, random_state=0)
    model.fit(_clf_data.train_x, _clf_data.train_y)
    exp.register_model(model, name="gbm")
    return exp


@pytest.fixture
def reg_experiment(_reg_experiment):
    """An Experiment on the diabetes data with a gradient-boosting regressor
    registered as "gbm" (shared by the session: do not change it)."""
    return _reg_experiment


@pytest.fixture
def clf_experiment(_clf_experiment):
    """An Experiment on the breast-cancer data with a gradient-boosting
    classifier registered as "gbm" (shared by the session: do not change it)."""
    return _clf_experiment


# --------------------------------------------------------------------------
# a recorder of calls on a real object
# --------------------------------------------------------------------------
@dataclass
class Call:
    name: str
    args: tuple
    kwargs: dict


class Recorder:
    """Forwards every attribute access to ``target``; each method called
    through it is recorded (name, positional and keyword arguments) in
    ``calls`` before it runs on the real object. Attribute assignments are
    forwarded too and recorded in ``assigned``."""

    def __init__(self, target, follow=()):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "calls", [])
        object.__setattr__(self, "assigned", OrderedDict())
        object.__setattr__(self, "_follow", dict(follow))

    def __getattr__(self, name):
        target = object.__getattribute__(self, "_target")
        follow = object.__getattribute__(self, "_follow")
        if name in follow:
            return follow[name]
        value = getattr(target, name)
        if callable(value) and not isinstance(value, type):
            calls = object.__getattribute__(self, "calls")

            def forward(*args, **kwargs):
                calls.append(Call(name, args, dict(kwargs)))
                return value(*args, **kwargs)

            forward.__name__ = name
            return forward
        return value

    def __setattr__(self, name, value):
        self.assigned[name] = value
        setattr(object.__getattribute__(self, "_target"), name, value)

    @property
    def names(self):
        """The names of the methods called, in order."""
        return [c.name for c in self.calls]

    def called(self, name):
        """The recorded calls of method ``name``, in order."""
        return [c for c in self.calls if c.name == name]

    def __repr__(self):
        return "Recorder(%r)" % (object.__getattribute__(self, "_target"),)


@pytest.fixture
def recording():
    """``recording(obj, follow={"data": recorder_of_data})``: a
    :class:`Recorder` around the real ``obj``; ``follow`` replaces attribute
    reads by other recorders (to record calls on ``experiment.data`` too)."""
    return Recorder


# --------------------------------------------------------------------------
# a writable stand-in of a data set, for tests of broken data sets
# --------------------------------------------------------------------------
def _loose_copy(data):
    """A plain object with writable copies of everything a dashboard reads of
    ``data`` (lists, dicts, arrays), so a test can break one member -- drop a
    name, narrow an array -- without touching the real data set, which
    refuses such changes. Its methods run on the copy's own mappings."""
    loose = types.SimpleNamespace()
    loose.columns = data.columns
    loose.data = np.array(data.data)
    loose.meta_info = {k: dict(v) for k, v in data.meta_info.items()}
    loose.truncated_columns_dict = {w: dict(m) for w, m in data.truncated_columns_dict.items()}
    for name in ("target_feature", "task_type"):
        setattr(loose, name, getattr(data, name))
    for name in ("active_feature", "feature_names", "inactive_feature"):
        setattr(loose, name, list(getattr(data, name)))
    for name in ("x", "y", "active_all_data", "train_idx", "test_idx"):
        value = getattr(data, name)
        setattr(loose, name, None if value is None else np.array(value))
    loose.active_levels = None if data.active_levels is None else dict(data.active_levels)
    if data.train_idx is not None:
        for name in ("train_x", "train_y", "test_x", "test_y"):
            setattr(loose, name, np.array(getattr(data, name)))
    if data.task_type is not None:
        loose.scoring = data.scoring
    loose.summary = data.summary

    def set_meta_info(name, type):
        loose.meta_info[name]["type"] = type

    loose.set_meta_info = set_meta_info
    return loose


@pytest.fixture
def loose_copy():
    """``loose_copy(data)``: a writable stand-in of a data set's members
    (see :func:`_loose_copy`), for tests of what a dashboard does with a
    broken or unusual data-set object."""
    return _loose_copy


# ---- a small data set whose names are the user's own text -------------------
def _named_data(numeric, kind, level):
    """A prepared regression data set of three numeric features named
    ``numeric``, a categorical feature ``kind`` whose first level is
    ``level``, and a target of all four."""
    rng = np.random.RandomState(0)
    n = 160
    frame = pd.DataFrame(rng.uniform(-1, 1, size=(n, 3)), columns=list(numeric))
    frame[kind] = np.where(rng.uniform(size=n) < 0.7, level, "two")
    first, second, third = numeric
    frame["target"] = frame[first] + 2 * frame[second] * frame[third] + (frame[kind] == level)
    data = DataSet(frame)
    data.set_meta_info(kind, "categorical")
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    return data


def _named_experiment(data, gbm_name, relu_name):
    """An experiment on ``data`` with a gradient-boosting model and a small
    ReLU network registered under the names given."""
    exp = Experiment(data)
    exp.register_model(GradientBoostingRegressor(n_estimators=10, max_depth=2, random_state=0)
                       .fit(data.train_x, data.train_y), name=gbm_name)
    relu = family_class("reludnn", "Regression")(hidden_layer_sizes=(8, 8), max_epochs=20, random_state=0)
    exp.register_model(relu.fit(data.train_x, data.train_y), name=relu_name)
    return exp


@pytest.fixture(scope="session")
def named_data():
    """``named_data(numeric, kind, level)``: see :func:`_named_data`."""
    return _named_data


@pytest.fixture(scope="session")
def named_experiment():
    """``named_experiment(data, gbm_name, relu_name)``: see
    :func:`_named_experiment`."""
    return _named_experiment
