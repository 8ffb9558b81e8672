"""The overfit and underfit example step runs end to end on bundled data."""

import importlib.util
from pathlib import Path

import pytest

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "step_gapprobe.py"


def test_example_finds_draws_and_saves(tmp_path, capsys):
    spec = importlib.util.spec_from_file_location("step_gapprobe", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    display = gapprobe.display
    written = example.main(tmp_path / "out")
    assert gapprobe.display is display
    printed = capsys.readouterr().out
    assert printed.count("Overfit Regions cut-off at test - train MSE gap: ") == 4
    assert printed.count("Underfit Regions cut-off at test - train MSE gap: ") == 2
    pngs = sorted(p.name for p in (tmp_path / "out").glob("*.png"))
    assert len(written) == 6 and pngs == sorted(Path(p).name for p in written)
    assert "overfit_tree_bmi_s5.png" in pngs and "underfit_histogram_bmi.png" in pngs
