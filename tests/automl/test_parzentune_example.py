"""The example step runs a real search end to end."""

import importlib.util
from pathlib import Path

import pandas as pd
import pytest

pytest.importorskip("vantrel.automl.parzentune")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "step_parzentune.py"


def test_example_prints_and_saves_the_log(tmp_path, capsys):
    spec = importlib.util.spec_from_file_location("step_parzentune", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    tuner = example.main(tmp_path / "out", max_runs=4)
    printed = capsys.readouterr().out
    assert "Parzentune: 4 evaluations in" in printed and "Best AUC" in printed
    saved = pd.read_csv(tmp_path / "out" / "parzentune_log.csv")
    assert list(saved.columns) == ["max_depth", "criterion", "ccp_alpha", "Score", "Time"]
    assert saved["Score"].tolist() == pytest.approx(tuner.logs["Score"].tolist())
