"""What a model registered again costs its analyses, for two builds of the
stacking and explanation code in one run: the build before (``e6e3347``),
which kept what a model's calls allocate for the model object's life,
keyed by its attributes with a trailing underscore, and the current one,
which measures it again at every registration and whenever any object the
model holds changes.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_refitted_calls.py [rounds] [--before REV] [--only CASES]

``--before``: the build to set beside the current one (default ``e6e3347``);
a build that measures again at each registration (``measure_again``) does
so here too. ``--only``: the cases to run, named as in the goals' lines and
separated by commas ("histogram boosting,Gaussian process", "plain rows").

Cases (each model registered, explained and given a first curve, then
registered again in a new experiment before every round, as in a notebook
run again):
- a user's own wrapper holding kernel ridge regression in a plain attribute,
  fitted on 30 training rows of scikit-learn's diabetes data (min-max
  scaled, a fifth for testing), explained, then fitted again in place on
  all 353 and registered again; beside it the same class fitted once on
  those rows;
- forests of 100 trees with ``n_jobs`` 2 and 4 and histogram boosting on
  the diabetes data (threaded models on a small table: measuring again at
  each registration must add no calls and no time beyond noise), and there
  too a ridge regression (a cheap model), an SVR and nearest neighbours
  (models that pay by the row);
- a user's ensemble of two kernel ridge regressions held in a list, and one
  holding them in a dict, a user's kernel regression keeping its training
  rows in plain attributes, and a user's model holding a booster of its own
  kept in slots, fitted on 30 rows, explained, fitted again in place on all
  353 and registered again, beside the same fitted once;
- scikit-learn's stacking and voting ensembles of a ridge regression and
  nearest neighbours on diabetes (a stacking ensemble rebinds a count of
  its members' outputs at every call);
- kernel ridge regression and a Gaussian process on 2,000 generated rows of
  8 features.

For each: the registration (registered in a new experiment, explained and
given its first curve, where what its calls allocate is measured again), a
later one-feature curve, a pair heat map and the robustness test of three
features: model calls, the rows of the largest call, seconds
(the best of ``rounds`` rounds, default 2, the builds in turn), and in a
pass with ``tracemalloc`` on, the calls made there and the traced peak in
MB. The load average is printed before and after: the machine is shared.

Goals: the refitted wrapper's and ensembles' largest call and traced peak
within 1.5 times those of the same fitted once; every other model's calls as the
build before's, its seconds within ``GOALS["against_before"]`` of them.
"""

import os
import sys
import time
import tracemalloc
import warnings

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from bench_threaded_calls import Build, load_line, prepared, quiet  # noqa: E402
from goals import report  # noqa: E402

from vantrel._testing import own_models  # noqa: E402
from vantrel._testing.counting import Calls  # noqa: E402

BEFORE = "e6e3347"
GOALS = {"refitted_against_once": 1.5, "against_before": 1.15}
ANALYSES = ("registration", "later curve", "pair", "robustness")
MB = 1 << 20


# counts a model's calls and keeps the rows of its largest; mixed in first
Recorded = Calls


def ensemble_class(held):
    from sklearn.base import BaseEstimator, RegressorMixin
    from sklearn.kernel_ridge import KernelRidge

    class KernelEnsemble(Recorded, RegressorMixin, BaseEstimator):
        """A user's own ensemble: kernel ridge regressions of two widths in
        a list or a dict, fitted again where they are."""

        def fit(self, X, y):
            if not hasattr(self, "parts_"):
                parts = [KernelRidge(kernel="rbf", gamma=gamma) for gamma in (0.2, 1.0)]
                self.parts_ = parts if held == "list" else dict(zip("ab", parts))
            for part in self._parts():
                part.fit(X, y)
            return self

        def _parts(self):
            return self.parts_ if held == "list" else list(self.parts_.values())

        def _predict(self, X):
            return np.mean([part.predict(X) for part in self._parts()], axis=0)

        def predict(self, X):
            return self._counted(self._predict, X)

    return KernelEnsemble


def wrapper_class():
    from sklearn.base import BaseEstimator, RegressorMixin
    from sklearn.kernel_ridge import KernelRidge

    class KernelWrapper(Recorded, RegressorMixin, BaseEstimator):
        """A user's own model: kernel ridge regression in a plain attribute."""

        def fit(self, X, y):
            self.inner = KernelRidge(kernel="rbf", gamma=0.5).fit(X, y)
            return self

        def __sklearn_is_fitted__(self):
            return hasattr(self, "inner")

        def _predict(self, X):
            return self.inner.predict(X)

        def predict(self, X):
            return self._counted(self._predict, X)

    return KernelWrapper


def recorded(make):
    def made():
        model = make()
        model.__class__ = type("Recorded" + type(model).__name__, (Recorded, type(model)), {})
        return model

    return made


def diabetes_data():
    from sklearn.datasets import load_diabetes

    return prepared(load_diabetes(as_frame=True).frame, "Regression")


def kernel_data(rows=2_000, width=8, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    return prepared(frame, "Regression")


def registered(data, model, build=None):
    from vantrel.workflow import Experiment

    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    # the current build's registration forgets what it measured; another
    # build's stacking module keeps its own measures
    forget = getattr(build.modules[0], "measure_again", None) if build and build.modules else None
    if forget is not None:
        forget(model)
    return experiment


def features_of(data):
    names = list(data.feature_names)[:4]
    return sorted(names, key=lambda f: -np.unique(data.x[:, data.feature_names.index(f)]).size)


def analyses(build, experiment, features):
    """Each analysis as a function of no arguments; ``experiment()`` gives
    the experiment."""
    return {
        "later curve": lambda: build.run(experiment(), "meaneffect_explain", "m", features[1]),
        "pair": lambda: build.run(experiment(), "meaneffect_explain", "m", features[0], features[1]),
        "robustness": lambda: experiment().get_robust("m", features[:3], 0.1),
    }


def again(build, data, model, features):
    """A new experiment with ``model`` registered, explained and given its
    first curve under ``build``."""
    experiment = registered(data, model, build)
    quiet(lambda: build.run(experiment, "explain_single", "m"))
    quiet(lambda: build.run(experiment, "meaneffect_explain", "m", features[0]))
    return experiment


def measure(label, data, models, builds, rounds):
    """``models``: build -> the fitted model each build runs (a refitted
    wrapper, a threaded model, a kernel model), registered again before
    every round."""
    features = features_of(data)
    got = {commit: {a: {"seconds": float("inf")} for a in ANALYSES} for commit in builds}
    for commit, build in builds.items():
        with build:
            again(build, data, models[commit], features)
    for traced in (False,) * rounds + (True,):
        for commit, build in builds.items():
            model = models[commit]
            with build:
                held = {}

                def registration():
                    held["experiment"] = again(build, data, model, features)

                steps = {"registration": registration}
                steps.update(analyses(build, lambda: held["experiment"], features))
                for name, fn in steps.items():
                    calls = model.calls
                    model.largest = 0
                    if traced:
                        tracemalloc.start()
                        base = tracemalloc.get_traced_memory()[0]
                    start = time.perf_counter()
                    quiet(fn)
                    seconds = time.perf_counter() - start
                    entry = got[commit][name]
                    if name != "registration" and name != "robustness":
                        entry["rows"] = held["experiment"].feature_rows("m")
                    if traced:
                        entry["peak"] = (tracemalloc.get_traced_memory()[1] - base) / MB
                        tracemalloc.stop()
                        entry["traced calls"] = model.calls - calls
                        entry["traced largest"] = model.largest
                    else:
                        entry["seconds"] = min(entry["seconds"], seconds)
                        entry["calls"] = model.calls - calls
                        entry["largest"] = model.largest
    print(f"\n{label}")
    print(f"  {'analysis':<12} " + " | ".join(f"{c:^52}" for c in builds))
    print(f"  {'':<12} " + " | ".join(f"{'calls':>6} {'largest':>8} {'s':>8} {'traced':>6} {'largest':>8} "
                                      f"{'MB':>8}" for _ in builds))
    for name in ANALYSES:
        cells = []
        for commit in builds:
            e = got[commit][name]
            cells.append(f"{e['calls']:>6} {e['largest']:>8} {e['seconds']:>8.3f} {e['traced calls']:>6} "
                         f"{e['traced largest']:>8} {e['peak']:>8.1f}")
        print(f"  {name:<12} " + " | ".join(cells), flush=True)
    print("  a curve's rows: " + ", ".join(f"{c} {got[c]['later curve'].get('rows')}" for c in builds))
    return got


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell
    from sklearn.ensemble import (HistGradientBoostingRegressor, RandomForestRegressor, StackingRegressor,
                                  VotingRegressor)
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.linear_model import Ridge
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.svm import SVR
    from threadpoolctl import threadpool_limits

    InteractiveShell.instance()
    args = sys.argv[1:]
    before = BEFORE
    if "--before" in args:
        at = args.index("--before")
        before = args[at + 1]
        del args[at:at + 2]
    only = None
    if "--only" in args:
        at = args.index("--only")
        only = args[at + 1].split(",")
        del args[at:at + 2]
    rounds = int(args[0]) if args else 2
    print(load_line())
    builds = {before: Build(before), "now": Build("now")}
    checks = []
    diabetes = diabetes_data()
    train_x, train_y = diabetes.train_x, diabetes.train_y

    # fitted on 30 rows, explained, fitted again in place on all
    own = {"wrapper": ("own wrapper of kernel ridge regression", wrapper_class()),
           "list ensemble": ("own ensemble of kernel ridge regressions in a list", ensemble_class("list")),
           "dict ensemble": ("own ensemble of kernel ridge regressions in a dict", ensemble_class("dict")),
           "plain rows": ("own kernel regression, its rows in plain attributes", recorded(own_models.PlainRows)),
           "slots booster": ("own model holding a booster kept in slots", recorded(own_models.SlotsHolder))}
    for short, (label, make) in own.items():
        if only is not None and short not in only:
            continue
        refitted = {}
        for commit, build in builds.items():
            model = make().fit(train_x[:30], train_y[:30])
            with build:
                again(build, diabetes, model, features_of(diabetes))
                quiet(lambda: build.run(registered(diabetes, model, build), "meaneffect_explain", "m",
                                        *features_of(diabetes)[:2]))
            refitted[commit] = model.fit(train_x, train_y)
        once = measure(f"{label} fitted once on diabetes's 353 training rows",
                       diabetes, {c: make().fit(train_x, train_y) for c in builds}, builds, rounds)
        got = measure("the same class fitted on 30 rows, explained, fitted again in place on the 353",
                      diabetes, refitted, builds, rounds)
        for name in ANALYSES:
            now, ref = got["now"][name], once["now"][name]
            limit = GOALS["refitted_against_once"]
            checks.append((f"refitted {short}, {name}: largest call {now['largest']} rows, {now['peak']:.1f} "
                           f"MB traced; fitted once {ref['largest']} rows, {ref['peak']:.1f} MB",
                           now["largest"] <= limit * ref["largest"] and now["peak"] <= limit * ref["peak"]))

    threaded = {"forest, n_jobs=2": lambda: RandomForestRegressor(n_estimators=100, n_jobs=2, random_state=0),
                "forest, n_jobs=4": lambda: RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0),
                "histogram boosting": lambda: HistGradientBoostingRegressor(random_state=0),
                # a cheap model, and models that pay by the row
                "ridge": lambda: Ridge(alpha=1.0),
                "SVR": lambda: SVR(),
                "nearest neighbours": lambda: KNeighborsRegressor(),
                # ensembles: a stacking one rebinds a count of its members' outputs at every call
                "stacking ensemble": lambda: StackingRegressor([("ridge", Ridge()),
                                                                ("neighbours", KNeighborsRegressor())], cv=3),
                "voting ensemble": lambda: VotingRegressor([("ridge", Ridge()),
                                                            ("neighbours", KNeighborsRegressor())])}
    kernels = kernel_data()
    kernel = {"kernel ridge regression": lambda: KernelRidge(kernel="rbf", gamma=0.1),
              "Gaussian process": lambda: GaussianProcessRegressor(RBF(2.0), optimizer=None, alpha=1e-2)}
    before_build = before
    with threadpool_limits(limits=2, user_api="openmp"):
        for label, data, makers in (("diabetes", diabetes, threaded), ("2,000 generated rows", kernels, kernel)):
            for name, make in makers.items():
                if only is not None and name not in only:
                    continue
                models = {c: recorded(make)().fit(data.train_x, data.train_y) for c in builds}
                got = measure(f"{name} on {label}, registered again", data, models, builds, rounds)
                for analysis in ANALYSES:
                    now, before = got["now"][analysis], got[before_build][analysis]
                    checks.append((f"{name} on {label}, {analysis}: {now['calls']} calls ({before['calls']} "
                                   f"before), {now['seconds']:.3f} s ({before['seconds']:.3f} s before)",
                                   now["calls"] == before["calls"] and now["traced calls"] == before["traced calls"]
                                   and now["seconds"] <= GOALS["against_before"] * before["seconds"]))
    print(load_line())
    report(checks)


if __name__ == "__main__":
    main()
