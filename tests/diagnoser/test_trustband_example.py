"""The reliability example step runs end to end on bundled data."""

import functools
import importlib.util
from pathlib import Path

import lightgbm
import pytest

tb = pytest.importorskip("vantrel.diagnoser.trustband")


@pytest.fixture(autouse=True)
def _two_lightgbm_threads(monkeypatch):
    """LightGBM trains on every core by default and crawls when the machine
    is busy with other work; two threads keep these small fits quick."""
    monkeypatch.setattr(tb, "LGBMRegressor", functools.partial(lightgbm.LGBMRegressor, n_jobs=2))


EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "step_trustband.py"


def test_example_fits_draws_and_saves(tmp_path, capsys):
    spec = importlib.util.spec_from_file_location("step_trustband", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    results = example.main(tmp_path / "out")
    printed = capsys.readouterr().out
    assert "Regressor: coverage" in printed and "Classifier: coverage" in printed
    pngs = sorted(p.name for p in (tmp_path / "out").glob("*.png"))
    assert pngs == [f"trustband_classifier_{k}.png" for k in range(2)] + [
        f"trustband_regressor_{k}.png" for k in range(4)]
    # Calibrated on unseen rows, both hold their target within sampling error.
    assert results["regressor"].reliability.coverage >= 0.8
    assert results["classifier"].reliability.coverage >= 0.9
