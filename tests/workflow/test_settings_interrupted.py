"""An interrupt (Ctrl-C) may come at any line of the code that holds the
process's settings for an analysis. Wherever it comes, the hold is given
up: no request is left held, no lock taken, each setting is as it was
found, and later holds, and the analyses that make them, work.

A trace function raises KeyboardInterrupt at the start of a line the
settings module runs: one line in each run, each line it runs in turn
(every time it runs it: a function met on the way in and on the way out
is interrupted at both). The held settings are those of the test's own
thread: its OpenMP and the shared OpenBLAS pool (3 threads each here),
the core count joblib reports, its warnings and a logger's records."""

import contextlib
import logging
import os
import sys
import warnings

import numpy as np
import pytest
import threadpoolctl
from threadpoolctl import threadpool_info, threadpool_limits

from vantrel import _process_settings as settings
from vantrel._process_settings import capped_cpu_count, keep_quieting, native_threads, quiet_logger, quiet_warnings

SOURCE = os.path.realpath(settings.__file__)
PROBE = "a probe of the test's"
OUTER = "another message of the test's"
LOGGER = "vantrel.tests.interrupted"


def traced(run, at=None):
    """Runs ``run()`` with a trace of the lines the settings module runs:
    returns those lines, (function, line number) in the order run. Where
    ``at`` is given, a KeyboardInterrupt is raised at the start of the line
    at that place in the order, which must come out of ``run``."""
    lines = []

    def line(frame, event, arg):
        if event == "line":
            lines.append((frame.f_code.co_name, frame.f_lineno))
            if len(lines) - 1 == at:
                raise KeyboardInterrupt
        return line

    sys.settrace(lambda frame, event, arg: line if os.path.realpath(frame.f_code.co_filename) == SOURCE
                 else None)
    try:
        run()
    except KeyboardInterrupt:
        assert len(lines) - 1 == at, "an interrupt the test did not raise"
        return lines
    finally:
        sys.settrace(None)
    assert at is None, "the interrupt at %r never came out" % (lines[at],)
    return lines


def taken_locks():
    """The names of the settings' locks left taken; each is freed, for the
    test to end without waiting on it for good."""
    locks = {"thread pools": settings._shared_pools.holders.lock, "core count": settings._cpu_count.holders.lock,
             "warnings": settings._warning_holders.lock}
    locks.update({"logger " + name: holders.lock for name, holders in settings._logger_holders.items()})
    taken = [name for name, lock in locks.items() if lock.locked()]
    for name in taken:
        locks[name].release()
    if settings._entry_lock._is_owned():
        taken.append("entries")
        while settings._entry_lock._is_owned():
            settings._entry_lock.release()
    return taken


def pools():
    return {(i["user_api"], i["filepath"]): i["num_threads"] for i in threadpool_info()}


class ThreadPools:
    holders = settings._shared_pools.holders

    def setup(self, stack):
        # scikit-learn's ensembles load its OpenMP
        import sklearn.ensemble  # noqa: F401

        stack.enter_context(threadpool_limits(limits=3))
        assert {api for api, _ in pools()} == {"blas", "openmp"}, pools()

    def hold(self, outer=False):
        return native_threads(2 if outer else 1)

    def use(self):
        rows = np.arange(40_000.0).reshape(200, 200)
        return rows @ rows

    def read(self):
        # the count of threadpoolctl's own holds of OpenBLAS in this thread,
        # read as the settings module reads it: threadpoolctl keeps one from 3.8
        ownership = getattr(threadpoolctl, "CONTROLLING_THREAD_OWNERSHIP", None)
        return {"pools": pools(), "owned": None if ownership is None else ownership.count}

    def held(self):
        return set(pools().values()) == {1}


class CoreCount:
    holders = settings._cpu_count.holders

    def setup(self, stack):
        stack.enter_context(pytest.MonkeyPatch.context()).delenv("LOKY_MAX_CPU_COUNT", raising=False)

    def hold(self, outer=False):
        return capped_cpu_count(2 if outer else 1)

    def use(self):
        pass

    def read(self):
        return {"LOKY_MAX_CPU_COUNT": os.environ.get("LOKY_MAX_CPU_COUNT")}

    def held(self):
        return os.environ.get("LOKY_MAX_CPU_COUNT") == "1"


class Warnings:
    holders = settings._warning_holders

    def setup(self, stack):
        self.shown = stack.enter_context(warnings.catch_warnings(record=True))
        warnings.simplefilter("always")

    def hold(self, outer=False):
        return quiet_warnings((OUTER if outer else PROBE, UserWarning))

    def use(self):
        # as PyALE's calls do
        keep_quieting()
        warnings.warn(PROBE, UserWarning)

    def read(self):
        del self.shown[:]
        for message in (PROBE, OUTER):
            warnings.warn(message, UserWarning)
        shown = [str(w.message) for w in self.shown if not issubclass(w.category, ResourceWarning)]
        del self.shown[:]
        # an entry of a hold within another's may stay twice until the last
        # holder leaves (the quieting thread is never without one): the
        # quieting entries are read as a set
        ours = [f for f in warnings.filters if f[2].__name__.startswith(settings._CATEGORY_PREFIX)]
        return {"filters": [f for f in warnings.filters if f not in ours], "quieting": set(ours),
                "shown here": shown}

    def held(self):
        return PROBE not in self.read()["shown here"]


class Records:
    def setup(self, stack):
        self.logger = logging.getLogger(LOGGER)
        self.records = []
        handler = logging.Handler()
        handler.emit = lambda record: self.records.append(record.getMessage())
        self.logger.addHandler(handler)
        stack.callback(self.logger.removeHandler, handler)
        self.logger.setLevel(logging.DEBUG)
        stack.callback(self.logger.setLevel, logging.NOTSET)

    @property
    def holders(self):
        return settings._logger_holders[LOGGER]

    def hold(self, outer=False):
        return quiet_logger(self.logger, below=logging.ERROR if outer else logging.WARNING)

    def use(self):
        self.logger.info(PROBE)

    def read(self):
        del self.records[:]
        self.logger.info(PROBE)
        return {"filters": list(self.logger.filters), "level": self.logger.level, "passed here": self.records[:]}

    def held(self):
        return self.read()["passed here"] == []


SETTINGS = {"thread pools": ThreadPools, "core count": CoreCount, "warnings": Warnings, "logger": Records}


@pytest.mark.parametrize("outer", [False, True], ids=["alone", "inside another hold"])
@pytest.mark.parametrize("setting", list(SETTINGS))
def test_an_interrupt_at_any_line_of_a_hold_leaves_nothing_held(setting, outer):
    kind = SETTINGS[setting]()

    def run():
        with kind.hold():
            kind.use()

    with contextlib.ExitStack() as stack:
        kind.setup(stack)
        # made once: the rule's entry, the logger's filter
        run()
        before = kind.read()
        with kind.hold(outer=True) if outer else contextlib.nullcontext():
            found, held = kind.read(), len(kind.holders.requests)
            lines = traced(run)
            assert kind.holders._change.__name__ in {name for name, _ in lines}
            assert kind.read() == found
            for at, line in enumerate(lines):
                traced(run, at)
                where = "interrupted at %s, line %d" % line
                assert taken_locks() == [], where
                assert len(kind.holders.requests) == held, where
                assert kind.read() == found, where
                with kind.hold():
                    assert kind.held(), where
                assert kind.read() == found, where
        assert kind.read() == before
        assert len(kind.holders.requests) == 0


def test_capped_analyses_work_after_an_interrupt_at_each_line_of_their_caps(diabetes):
    """The caps analyses hold (the core count joblib reports and every
    thread pool at 2 for the engines, OpenBLAS at 1 for the networks'
    fits), interrupted at each line in turn with no repair between: the
    analyses then give the results they gave before and leave the
    settings as found."""
    # scikit-learn's ensembles load its OpenMP
    import sklearn.ensemble  # noqa: F401
    from sklearn.linear_model import Ridge

    from vantrel.workflow import Experiment
    from vantrel.workflow.diagnostics import engine_threads
    from vantrel.workflow.models.reludnn import ReluDNNRegressor

    experiment = Experiment(diabetes)
    experiment.register_model(Ridge().fit(diabetes.train_x, diabetes.train_y), name="ridge")

    def analyses():
        network = ReluDNNRegressor(hidden_layer_sizes=(4,), max_epochs=2, random_state=0)
        return (list(experiment.get_resilience("ridge").res_list),
                network.fit(diabetes.train_x, diabetes.train_y).predict(diabetes.test_x).tolist())

    with threadpool_limits(limits=3):
        alone = analyses()
        found = pools(), os.environ.get("LOKY_MAX_CPU_COUNT")
        for caps in (engine_threads, lambda: native_threads(1, user_api="blas")):
            def run():
                with caps():
                    pass
            for at in range(len(traced(run))):
                traced(run, at)
                assert taken_locks() == []
        assert analyses() == alone
        assert (pools(), os.environ.get("LOKY_MAX_CPU_COUNT")) == found
