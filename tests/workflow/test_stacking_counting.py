"""What a measured call counts of the numpy arrays it makes: its highest
bytes alive at once (not the sum of all it made), arrays resized in place
by what they hold after, and numpy's handler put back as it was, whatever
the call does: returns, raises, or is interrupted as its counting begins."""

import sys
import threading

import numpy as np
import pytest
from numpy._core.multiarray import get_handler_name
from sklearn.linear_model import Ridge

from vantrel.workflow import _allocations, stacking

MB = 1 << 20


def rows(seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(40, 3))
    return x, x @ np.array([1.0, -2.0, 0.5])


def in_a_new_thread(work):
    """What ``work()`` returns, run in a thread of its own: the thread
    starts with numpy's own handler, whatever a call that failed to put its
    handler back left in another thread."""
    done = {}

    def run():
        try:
            done["value"] = work()
        except BaseException as error:  # handed to the test's thread
            done["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in done:
        raise done["error"]
    return done["value"]


class Temporaries(Ridge):
    """Makes and lets go of ten arrays of 8 MB, one after another."""

    def predict(self, X):
        for _ in range(10):
            np.ones(MB).sum()
        return super().predict(X)


class Resizing(Ridge):
    """Makes an array of 1 MB and resizes it in place to 4 MB."""

    def predict(self, X):
        grown = np.zeros(MB // 8)
        grown.resize(MB // 2, refcheck=False)
        grown.sum()
        return super().predict(X)


class Failing(Ridge):
    def predict(self, X):
        np.ones(MB).sum()
        raise RuntimeError("the model failed")


@pytest.mark.parametrize("model, least, most", [
    (Temporaries, 8 * MB, 9 * MB),
    (Resizing, 4 * MB, 4.5 * MB),
], ids=["temporaries one after another", "an array resized in place"])
def test_a_call_reads_the_most_its_arrays_held_at_once(model, least, most):
    """Ten temporaries of 8 MB held one at a time read 8 MB, not 80; an
    array of 1 MB resized to 4 MB reads 4 MB, not 5 (its old size let go)."""
    x, y = rows()

    def call():
        before = get_handler_name()
        held = stacking.allocated_call(model().fit(x, y).predict, x)[1]
        return held, before, get_handler_name()

    held, before, after = in_a_new_thread(call)
    assert least <= held < most, held / MB
    assert after == before


def test_numpy_s_handler_is_put_back_after_many_calls_and_a_failing_one():
    """After each call, returning or raising, the handler numpy allocates
    with is the one it had before: calls add no counting layer to later
    arrays."""
    x, y = rows()
    model = Ridge().fit(x, y)

    def calls():
        names = [get_handler_name()]
        for _ in range(50):
            stacking.allocated_call(model.predict, x)
            names.append(get_handler_name())
        return names

    def failing():
        before = get_handler_name()
        with pytest.raises(RuntimeError, match="the model failed"):
            stacking.allocated_call(Failing().fit(x, y).predict, x)
        return before, get_handler_name()

    names = in_a_new_thread(calls)
    assert set(names) == {names[0]}, names
    before, after = in_a_new_thread(failing)
    assert after == before


def test_an_interrupt_as_the_counting_begins_leaves_numpy_s_handler_as_it_was():
    """A signal handled just as the counting has begun (here an interrupt
    raised by a profile function as the begin returns) ends the call, and
    numpy's handler is the one it had before."""
    x, y = rows()
    model = Ridge().fit(x, y)

    def interrupt(frame, event, arg):
        if event == "c_return" and arg is _allocations.begin:
            sys.setprofile(None)
            raise KeyboardInterrupt

    def interrupted_call():
        before = get_handler_name()
        sys.setprofile(interrupt)
        try:
            with pytest.raises(KeyboardInterrupt):
                stacking.allocated_call(model.predict, x)
        finally:
            sys.setprofile(None)
        return before, get_handler_name()

    before, after = in_a_new_thread(interrupted_call)
    assert after == before
