"""The shared native machinery behaves like the Python it stands for: functions,
closures, generators, with-blocks, errors, and the buffer views kernels read."""

import collections.abc
import contextlib
import copy
import functools
import gc
import inspect
import os
import pickle
import subprocess
import sys
import weakref

import ipywidgets
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.tree import DecisionTreeRegressor

frailscan = pytest.importorskip("vantrel.diagnoser.frailscan")
# Private native functions made with the machinery, one piece each.
machinery = pytest.importorskip("vantrel._testing.machinery")


def test_method_binds_and_reports_like_a_function():
    cls = frailscan.HistogramSlicing
    fn = cls.__dict__["get_index"]
    assert fn.__name__ == "get_index"
    assert fn.__qualname__ == "HistogramSlicing.get_index"
    assert fn.__module__ == "vantrel.diagnoser.frailscan"
    assert fn.__defaults__ == (None, None, False)
    assert fn.__doc__ is None
    assert fn.__globals__ is vars(frailscan)
    assert str(inspect.signature(fn)) == "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)"
    obj = cls.__new__(cls)
    bound = obj.get_index
    assert inspect.ismethod(bound) and bound.__self__ is obj and bound.__func__ is fn
    assert str(inspect.signature(bound)) == "(x, lb1, ub1, lb2=None, ub2=None, right=False)"
    assert all(
        p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        for p in inspect.signature(fn).parameters.values()
    )


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2, 3, 4), {}, "missing 1 required positional argument: 'fnames'"),
        ((1, 2, 3, 4, 5, 6), {}, "takes 6 positional arguments but 7 were given"),
        ((1, 2, 3, 4), {"fname": 5}, "got an unexpected keyword argument 'fname'"),
        ((1, 2, 3, 4, 5), {"test_y": 5}, "got multiple values for argument 'test_y'"),
    ],
)
def test_bad_calls_raise_type_error_before_the_body(args, kwargs, message):
    obj = frailscan.HistogramSlicing.__new__(frailscan.HistogramSlicing)
    with pytest.raises(TypeError, match=message):
        obj.analyze(*args, **kwargs)


def test_subclass_overrides_and_class_is_collectable():
    class Mine(frailscan.HistogramSlicing):
        def get_index(self, *args, **kwargs):
            return "mine"

    assert type(Mine) is type
    assert Mine.__mro__[1:] == (frailscan.HistogramSlicing, frailscan.BaseSlicing, object)
    obj = Mine.__new__(Mine)
    assert obj.get_index() == "mine"
    obj.me = obj  # a cycle through the instance dict
    ref = weakref.ref(obj)
    del obj
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- names, arguments, errors, captures


def test_names_must_stay_strings():
    fn = machinery.make_counter(0)
    for attr, value in [("__name__", 3), ("__qualname__", None), ("__name__", b"counter")]:
        with pytest.raises(TypeError, match=f"^{attr} must be set to a string object$"):
            setattr(fn, attr, value)
    fn.__name__, fn.__qualname__, fn.__module__ = "renamed", "Outer.renamed", None
    assert (fn.__name__, fn.__qualname__, fn.__module__) == ("renamed", "Outer.renamed", None)
    assert repr(fn).startswith("<function Outer.renamed at 0x")


def test_arguments_by_name_and_an_undeclared_name():
    assert machinery.args_by_name(1, 5, 6, 7, x=3) == {"first": 1, "second": 5, "rest": (6, 7), "options": {"x": 3}}
    assert machinery.args_by_name(first=0) == {"first": 0, "second": 2, "rest": (), "options": {}}
    with pytest.raises(SystemError, match=r"^unknown_arg\(\) has no parameter 'nowhere'$"):
        machinery.unknown_arg(1)


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("cast", TypeError, r"^raise_cpp\(\) expected a real number, got list$"),
        ("value", ValueError, "^a value error from C\\+\\+$"),
        ("runtime", RuntimeError, "^a runtime error from C\\+\\+$"),
        ("out_of_range", IndexError, "^an index out of range in C\\+\\+$"),
        ("logic", RuntimeError, "^a logic error from C\\+\\+$"),
        ("bad_alloc", MemoryError, None),
        ("int", RuntimeError, "unknown exception"),
        ("missing", KeyError, "missing"),
    ],
)
def test_cpp_errors_reach_python_as_their_counterparts(kind, error, message):
    with pytest.raises(error, match=message) as info:
        machinery.raise_cpp(kind)
    assert type(info.value) is error


def test_failed_conversion_names_the_function_and_the_type_expected():
    with pytest.raises(TypeError, match=r"^convert_float\(\) expected a real number, got list$"):
        machinery.convert_float([1.0])
    assert machinery.convert_float(2) == 4.0
    slicer = frailscan.EnsembleTreeSlicing.__new__(frailscan.EnsembleTreeSlicing)
    table = np.zeros((2,))
    with pytest.raises(TypeError, match=r"predict_func_table\(\) expected an integer, got float"):
        slicer.predict_func_table(np.zeros((3, 2)), [0.5], [np.array([0.0, 1.0, 2.0])], table, False)


def test_closure_whose_captures_were_cleared_raises_instead_of_crashing():
    counter = machinery.make_counter(10)
    assert counter() == 11 and counter(5) == 16
    machinery.clear_references(counter)
    with pytest.raises(RuntimeError, match="counter\\(\\) can no longer run: its captured objects were released"):
        counter(1)


# ---------------------------------------------------------------- pickling, copying, weak references


def test_functions_pickle_by_name_and_take_weak_references():
    for fn in (frailscan.HistogramSlicing.fit1d, machinery.run_with):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(fn, protocol)) is fn
        assert copy.copy(fn) is fn and copy.deepcopy(fn) is fn
        ref = weakref.ref(fn)
        assert ref() is fn
    counter = machinery.make_counter(0)
    ref = weakref.ref(counter)
    del counter
    gc.collect()
    assert ref() is None


def test_closures_pickle_only_when_they_can_be_remade():
    counter = machinery.make_counter(0)
    with pytest.raises(TypeError, match="^cannot pickle native closure 'make_counter.<locals>.counter'$"):
        pickle.dumps(counter)
    assert copy.deepcopy(counter) is counter  # atomic, as for any function
    factor = [3]
    scale = machinery.make_scaler(factor)
    loaded = pickle.loads(pickle.dumps(scale))
    assert loaded is not scale and loaded.__qualname__ == "make_scaler.<locals>.scale"
    assert loaded(2) == [3, 3] == scale(2)
    copied = copy.deepcopy(scale)
    factor.append(4)
    assert copied(1) == [3] and scale(1) == [3, 4]  # the copy captured a copy


def test_registered_closures_are_remade_in_a_fresh_interpreter(tmp_path):
    slicer = frailscan.HistogramSlicing(DecisionTreeRegressor())
    path = tmp_path / "closures.pickle"
    path.write_bytes(pickle.dumps((slicer, machinery.make_scaler(3))))
    script = (
        "import pickle, sys\n"
        "slicer, scale = pickle.loads(open(sys.argv[1], 'rb').read())\n"
        "print(list(slicer.scoring([1.0, 2.0], [0.0, 0.0])), scale(2), slicer.scoring.__module__)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    # started outside the checkout, so that it loads the same vantrel as
    # this process (a source tree without built modules would shadow it)
    out = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, env=env,
                         check=True, cwd=tmp_path)
    assert out.stdout.split("\n")[0] == "[np.float64(1.0), np.float64(4.0)] 6 vantrel.diagnoser.frailscan"


def _objective(params):
    return -((params["x"] - 1.0) ** 2), 0.0


@pytest.fixture(scope="module")
def diabetes_parts():
    data = load_diabetes()
    x, y = data.data[:200], data.target[:200]
    model = DecisionTreeRegressor(max_depth=4, random_state=0).fit(x[:120], y[:120])
    return x, y, list(data.feature_names), model


def _weakspot(x, y, names, model, **kw):
    from vantrel.diagnoser.frailscan import WeakSpot

    engine = WeakSpot(model, feature_names=names, **kw)
    engine.fit(x[:120], y[:120], x[120:], y[120:])
    return engine, lambda e: e.diagnose("bmi")


def _overfit(x, y, names, model):
    from vantrel.diagnoser.gapprobe import OverFit

    engine = OverFit(model, feature_names=names, min_support=10)
    engine.fit(x[:120], y[:120], x[120:], y[120:])
    return engine, lambda e: e.diagnose("bmi")


def _resilience(x, y, names, model):
    from vantrel.diagnoser.resilience import Resilience

    engine = Resilience(model, feature_names=names)
    engine.fit(x[120:], y[120:])
    return engine, lambda e: e.diagnose()


def _reliability(x, y, names, model):
    from vantrel.diagnoser.trustband import Reliability

    engine = Reliability(model, alpha=0.1)
    engine.fit(x[:80], y[:80], x[80:140], y[80:140], x[140:], y[140:])
    return engine, lambda e: (e.diagnose(), e.reliability.coverage)


def _meaneffect(x, y, names, model):
    from vantrel.explainer.meaneffect import Meaneffect

    engine = Meaneffect(model, names, grid=5)
    engine.fit(x[:50])
    return engine, lambda e: dict(e.explain("bmi"))


def _ale(x, y, names, model):
    from vantrel.explainer.ale import ALE

    engine = ALE(model, names, grid=5)
    engine.fit(x[:50])
    return engine, lambda e: e.explain("bmi")


def _parzentune(x, y, names, model):
    from vantrel.automl.parzentune import Parzentune

    engine = Parzentune({"x": {"Type": "continuous", "Range": [0.0, 2.0], "Wrapper": float}}, max_runs=4, random_state=0)
    engine.fmax(_objective)
    return engine, lambda e: e.logs.drop(columns=[c for c in e.logs.columns if "time" in c.lower()])


def _same(a, b):
    if isinstance(a, dict):
        assert a.keys() == b.keys()
        for k in a:
            _same(a[k], b[k])
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b)
        for u, v in zip(a, b):
            _same(u, v)
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, (np.ndarray, pd.Series, float, np.floating)):
        np.testing.assert_array_equal(np.asarray(a), np.asarray(b))
    else:
        assert a == b


@pytest.mark.parametrize(
    "make",
    [_weakspot, functools.partial(_weakspot, method="xgb", n_estimators=3), _overfit, _resilience, _reliability,
     _meaneffect, _ale, _parzentune],
    ids=["WeakSpot", "WeakSpot-xgb", "OverFit", "Resilience", "Reliability", "Meaneffect", "ALE", "Parzentune"],
)
def test_fitted_engines_survive_pickle_and_deepcopy(make, diabetes_parts, monkeypatch):
    import lightgbm

    from vantrel.diagnoser import trustband

    # LightGBM takes every core by default and crawls on a busy machine.
    monkeypatch.setattr(trustband, "LGBMRegressor", functools.partial(lightgbm.LGBMRegressor, n_jobs=2))
    engine, result = make(*diabetes_parts)
    before = result(engine)
    for again in (pickle.loads(pickle.dumps(engine)), copy.deepcopy(engine)):
        assert type(again) is type(engine) and again is not engine
        _same(result(again), before)


# ---------------------------------------------------------------- buffers handed to kernels


def _field_of_packed_records(v):
    records = np.zeros(len(v), dtype=np.dtype([("tag", "i1"), ("value", "f8")]))  # 9-byte rows
    records["value"] = v
    return records["value"]


def _at_odd_byte_offset(v):
    raw = np.zeros(v.size * 8 + 1, dtype=np.uint8)
    out = raw[1:].view(np.float64).reshape(v.shape)
    out[...] = v
    return out


def _read_only(v):
    out = v.copy()
    out.flags.writeable = False
    return out


def _strided(v):
    out = np.zeros((3,) + v.shape)
    out[1] = v
    return out.transpose(*range(1, v.ndim + 1), 0)[..., 1]


VARIANTS = {
    "strided": _strided,
    "reversed": lambda v: np.ascontiguousarray(v[::-1])[::-1],
    "packed record field": _field_of_packed_records,
    "odd byte offset": _at_odd_byte_offset,
    "Fortran-ordered": lambda v: np.asfortranarray(np.stack([v, -v]))[0],
    "read-only": _read_only,
    "big-endian": lambda v: v.astype(">f8"),
    "float32": lambda v: v.astype(np.float32),
    "int": lambda v: np.round(v * 4).astype(np.int64),
    "object": lambda v: v.astype(object),
}


@pytest.fixture(scope="module")
def bin_search_data():
    rng = np.random.default_rng(3)
    x = rng.normal(size=400)
    y = x + rng.normal(scale=np.where(x > 0.8, 2.0, 0.2))  # large errors on the right
    return x, y, x.copy()


@pytest.mark.parametrize("variant", VARIANTS, ids=list(VARIANTS))
def test_bin_search_reads_any_array_like_a_clean_copy(variant, bin_search_data, stub_slicer):
    x, y, pred = bin_search_data
    handed = VARIANTS[variant](x)
    clean = np.array(handed)  # same values and dtype, contiguous and aligned
    regions, edges = stub_slicer.fit1d(handed, y, pred)
    want_regions, want_edges = stub_slicer.fit1d(clean, y, pred)
    np.testing.assert_array_equal(edges, want_edges)
    assert regions == want_regions and regions  # a weak region is found
    assert edges[0] == np.min(clean) and edges[-1] == np.max(clean)


@pytest.fixture
def stub_slicer():
    s = frailscan.HistogramSlicing(DecisionTreeRegressor(), threshold=0.5, min_support=5)
    s.fidx = [0]
    s._sign = -1
    return s


def _packed_matrix(m):
    records = np.zeros(m.shape[0], dtype=np.dtype([("tag", "i1"), ("value", "f8", (m.shape[1],))]))
    records["value"] = m
    return records["value"]  # rows 17 bytes apart


MATRIX_VARIANTS = {
    "Fortran-ordered": np.asfortranarray,
    "transposed view": lambda m: np.ascontiguousarray(m.T).T,
    "reversed columns": lambda m: np.ascontiguousarray(m[:, ::-1])[:, ::-1],
    "packed records": _packed_matrix,
    "odd byte offset": _at_odd_byte_offset,
    "every other row": lambda m: np.repeat(m, 2, axis=0)[::2],
    "float32": lambda m: m.astype(np.float32),
}


@pytest.mark.parametrize("variant", MATRIX_VARIANTS, ids=list(MATRIX_VARIANTS))
def test_matrix_columns_read_any_layout_like_a_clean_copy(variant):
    m = np.arange(21.0).reshape(7, 3) / 7 - 1
    handed = MATRIX_VARIANTS[variant](m)
    assert machinery.element_view_sum(handed) == machinery.element_view_sum(np.array(handed, dtype=np.float64))
    assert machinery.element_view_sum(handed[:, 1]) == machinery.element_view_sum(np.array(handed[:, 1], dtype=float))


# ---------------------------------------------------------------- with_block is the with statement


class Recorder:
    """A context manager that records what it is given and answers `answer`."""

    def __init__(self, answer=None, exit_error=None):
        self.answer, self.exit_error, self.calls = answer, exit_error, []

    def __enter__(self):
        self.calls.append("enter")
        return "entered"

    def __exit__(self, etype, value, tb):
        self.calls.append((etype, type(value), tb is not None, sys.exc_info()[1] is value))
        if self.exit_error:
            raise self.exit_error
        return self.answer


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class OnInstanceOnly:
    def __init__(self):
        self.__enter__ = lambda: None
        self.__exit__ = lambda *a: None


class EnterOnly:
    def __enter__(self):
        return self


class StaticExit:
    def __enter__(self):
        return "static"

    @staticmethod
    def __exit__(*args):
        return len(args) == 3


def _python_with(ctx, body):
    with ctx as entered:
        return body(entered)


def _outcome(run, ctx, body):
    try:
        return ("returned", run(ctx, body))
    except BaseException as exc:  # noqa: BLE001 -- KeyboardInterrupt is one of the cases
        context = exc.__context__
        return ("raised", type(exc), str(exc), type(context), str(context) if context else None)


def _fail(error):
    def body(entered):
        raise error

    return body


WITH_CASES = {
    "body returns": (Recorder, lambda e: e * 2),
    "error passes through": (Recorder, _fail(ValueError("body failed"))),
    "true answer suppresses": (lambda: Recorder(True), _fail(ValueError("body failed"))),
    "truthy answer suppresses": (lambda: Recorder([0]), _fail(KeyError("k"))),
    "falsy answer re-raises": (lambda: Recorder(""), _fail(KeyError("k"))),
    "KeyboardInterrupt suppressed": (lambda: Recorder(1), _fail(KeyboardInterrupt())),
    "failing truth test replaces": (lambda: Recorder(BadTruth()), _fail(ValueError("body failed"))),
    "failing __exit__ replaces": (lambda: Recorder(exit_error=OSError("exit failed")), _fail(ValueError("v"))),
    "failing __exit__ after success": (lambda: Recorder(exit_error=OSError("exit failed")), lambda e: 1),
    "methods on the instance only": (OnInstanceOnly, lambda e: 1),
    "no __exit__": (EnterOnly, lambda e: 1),
    "not a context manager": (lambda: 3, lambda e: 1),
    "static __exit__": (StaticExit, _fail(ValueError("v"))),
    "contextlib generator": (lambda: contextlib.suppress(IndexError), _fail(IndexError("i"))),
    "ipywidgets Output": (ipywidgets.Output, _fail(ValueError("in output"))),
}


@pytest.mark.parametrize("case", WITH_CASES, ids=list(WITH_CASES))
def test_with_block_behaves_as_the_with_statement(case):
    make_ctx, body = WITH_CASES[case]
    native_ctx, python_ctx = make_ctx(), make_ctx()
    native = _outcome(lambda c, b: machinery.run_with(c, b), native_ctx, body)
    python = _outcome(_python_with, python_ctx, body)
    assert native == python
    assert getattr(native_ctx, "calls", None) == getattr(python_ctx, "calls", None)


@pytest.mark.parametrize(
    "kind, error",
    [("runtime", RuntimeError), ("value", ValueError), ("cast", TypeError), ("out_of_range", IndexError)],
)
@pytest.mark.parametrize("answer", [None, True])
def test_with_block_hands_cpp_errors_to_exit_in_their_python_form(kind, error, answer):
    ctx = Recorder(answer)
    if answer:
        assert machinery.run_with(ctx, lambda e: "ignored", kind) is None
    else:
        with pytest.raises(error):
            machinery.run_with(ctx, None, kind)
    assert ctx.calls == ["enter", (error, error, False, True)]


# ---------------------------------------------------------------- native generators


def _python_countdown(n, fail_at=None):
    for i in range(n):
        if i == fail_at:
            raise RuntimeError("walk failed")
        yield i
    if fail_at == n:
        raise RuntimeError("walk failed")


def _drive(gen, steps):
    """Applies `steps` to a generator and records each result or error."""
    out = []
    for step in steps:
        try:
            if step == "next":
                out.append(next(gen))
            elif step == "list":
                out.append(list(gen))
            elif step == "send None":
                out.append(gen.send(None))
            elif step == "send 1":
                out.append(gen.send(1))
            elif step == "throw":
                out.append(gen.throw(ValueError("thrown")))
            elif step == "throw type":
                out.append(gen.throw(KeyError, "key"))
            elif step == "throw bad":
                out.append(gen.throw(3))
            elif step == "close":
                out.append(gen.close())
            elif step == "break":
                for item in gen:
                    out.append(item)
                    break
        except BaseException as exc:  # noqa: BLE001
            out.append((type(exc), str(exc)))
    return out


@pytest.mark.parametrize(
    "n, fail_at, steps",
    [
        (4, None, ["next", "send None", "list", "next", "send None"]),
        (4, None, ["send 1", "next", "send 1", "list"]),
        (4, None, ["break", "break", "close", "next", "list"]),
        (4, None, ["next", "throw", "next", "list"]),
        (4, None, ["throw type", "next"]),
        (4, None, ["list", "throw", "close"]),
        (4, None, ["throw bad", "next", "close", "close", "send None"]),
        (4, 2, ["next", "next", "next", "next"]),
        (3, 3, ["list", "list"]),
    ],
)
def test_native_generator_follows_the_generator_protocol(n, fail_at, steps):
    assert _drive(machinery.countdown(n, fail_at), steps) == _drive(_python_countdown(n, fail_at), steps)


def test_tree_walks_are_full_generators():
    from vantrel.diagnoser.gapprobe import TreeDetector

    x = np.random.default_rng(0).normal(size=(200, 2))
    tree = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, x[:, 0] ** 2).tree_
    for cls in (frailscan.TreeSlicing, TreeDetector):
        walker = cls.__new__(cls)
        leaves = list(walker.dfs(tree, 0, {}))
        gen = walker.dfs(tree, 0, {})
        assert isinstance(gen, collections.abc.Generator)
        assert gen.send(None) == leaves[0] and next(gen) == leaves[1]
        with pytest.raises(ValueError, match="stop here"):
            gen.throw(ValueError("stop here"))
        assert list(gen) == []
        gen = walker.dfs(tree, 0, {})
        next(gen)
        assert gen.close() is None and list(gen) == []


@pytest.mark.parametrize(
    "params, message",
    [
        (["a", "a"], "duplicate argument 'a' in function definition"),
        ([("a", 1), "b"], "parameter 'b' without a default follows parameter with default"),
        (["*rest", "b"], "parameter 'b' follows the \\* parameter"),
        (["*rest", "*more"], "more than one \\* parameter"),
        (["**options", "*rest"], "parameter 'rest' follows the \\*\\* parameter"),
        (["a", "**a"], "duplicate argument 'a'"),
    ],
)
def test_parameters_def_would_refuse_are_refused_when_the_function_is_built(params, message):
    with pytest.raises(SystemError, match=f"^built\\(\\): {message}"):
        machinery.build_function(params)


def test_built_function_binds_like_def():
    fn = machinery.build_function(["a", ("b", 2), "*rest", "**options"])
    assert str(inspect.signature(fn)) == "(a, b=2, *rest, **options)"
    assert fn(1, 3, 4, z=5) == {"a": 1, "b": 3, "rest": (4,), "options": {"z": 5}}
    assert fn(a=0) == {"a": 0, "b": 2, "rest": (), "options": {}}
