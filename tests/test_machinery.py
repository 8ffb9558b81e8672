"""The native method type behaves like a Python function."""

import gc
import inspect
import weakref

import pytest

frailscan = pytest.importorskip("vantrel.diagnoser.frailscan")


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
