"""What the caller's function gives back is checked at every evaluation."""

import pytest

from vantrel.automl.parzentune import Parzentune

CONFIG = {"x": {"Type": "continuous", "Range": [0.0, 1.0], "Wrapper": float}}


def returning(value, good_first=0):
    calls = []

    def objective(params):
        calls.append(params)
        return (0.5, 0.0) if len(calls) <= good_first else value
    return objective


@pytest.mark.parametrize("value, error, message", [
    ((float("nan"), 0.0), ValueError, r"returned \(nan, 0\.0\): the score is not finite"),
    ((float("inf"), 0.0), ValueError, r"returned \(inf, 0\.0\): the score is not finite"),
    ((-float("inf"), 0.0), ValueError, "the score is not finite"),
    (0.5, TypeError, "returned 0.5: cannot unpack non-iterable float object"),
    (("high", 0.0), TypeError, "the score is not a number"),
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
])
@pytest.mark.parametrize("good_first", [0, 2])
def test_bad_results_are_refused_naming_the_evaluation(value, error, message, good_first):
    search = Parzentune(CONFIG, max_runs=5)
    with pytest.raises(error, match=message) as caught:
        search.fmax(returning(value, good_first))
    assert f"evaluation {good_first + 1} at {{'x': " in str(caught.value)
    assert len(search.logs) == good_first


@pytest.mark.parametrize("max_runs", [0, -2])
def test_a_search_of_no_runs_is_refused(max_runs):
    with pytest.raises(ValueError, match=f"max_runs must be at least 1, got {max_runs}"):
        Parzentune(CONFIG, max_runs=max_runs)
