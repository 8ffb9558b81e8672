"""The explainers' example step runs end to end and writes its figures."""

import importlib.util
import pathlib

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "step_explainers.py"


def test_example_step_writes_four_figures(tmp_path, capsys):
    spec = importlib.util.spec_from_file_location("step_explainers", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    written = module.main(str(tmp_path))
    names = sorted(pathlib.Path(p).name for p in written)
    assert names == [
        "explainers_ale_bmi.png", "explainers_ale_bmi_s5.png",
        "explainers_pd_bmi.png", "explainers_pd_bmi_s5.png",
    ]
    assert all((tmp_path / n).stat().st_size > 1000 for n in names)
    assert "partial dependence of bmi" in capsys.readouterr().out
