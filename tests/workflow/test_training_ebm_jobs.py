"""The training page's EBM boosts its outer bags in worker processes side by
side, and the model it fits is the one of a single process."""

import numpy as np
import pandas as pd
import pytest

from vantrel.workflow import DataSet, Experiment

ROWS = 2500


def _experiment(rows, **settings):
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, size=(rows, 4))
    frame = pd.DataFrame(x, columns=["a", "b", "c", "d"])
    frame["d"] = np.where(x[:, 3] > 0, "up", "down")
    frame["target"] = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + (frame["d"] == "up") + 0.1 * rng.normal(size=rows)
    data = DataSet(frame)
    data.set_meta_info("d", "categorical")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    exp = Experiment(data)
    exp.model_config_setting(**settings)
    exp.model_list = ["ebm"]
    return exp


def _page_ebm(exp):
    return exp.model_prepare()["ebm"]["pipeline"].estimator


@pytest.mark.parametrize("usable_cores, outer_bags, jobs", [
    (8, 8, 4),  # seven free cores take two rounds of bags, as four do
    (5, 8, 4),
    (4, 8, 3),  # three rounds of at most three bags
    (3, 8, 2),
    (8, 3, 3),  # no process for a bag that does not exist
    (8, 1, 1),
    (1, 8, 1),  # no free core beside the kernel's own
])
def test_page_ebm_runs_its_outer_bags_side_by_side(usable_cores, outer_bags, jobs, monkeypatch):
    from joblib import cpu_count

    if cpu_count() < usable_cores:
        pytest.skip("this machine has fewer than %d usable cores" % usable_cores)
    # joblib counts no more cores than this variable allows
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", str(usable_cores))
    exp = _experiment(ROWS, ebm_outer_bags=outer_bags)
    assert _page_ebm(exp).n_jobs == jobs


def test_page_ebm_of_few_rows_stays_in_one_process():
    assert _page_ebm(_experiment(200)).n_jobs == 1


def test_bags_side_by_side_fit_the_model_of_one_process():
    from joblib import cpu_count

    if cpu_count() < 3:
        pytest.skip("side by side needs at least two free cores")
    exp = _experiment(ROWS, ebm_outer_bags=2, ebm_interactions=2)
    exp.custom_model_dict["side_by_side"] = exp.model_prepare()["ebm"]
    serial = exp.model_prepare()["ebm"]
    serial["pipeline"].estimator.set_params(n_jobs=1)
    exp.custom_model_dict["serial"] = serial
    fitted = [exp.singlerun(name).estimator for name in ("side_by_side", "serial")]
    assert [m.n_jobs for m in fitted] == [2, 1]
    a, b = fitted
    assert a.term_features_ == b.term_features_
    for sa, sb in zip(a.term_scores_, b.term_scores_):
        np.testing.assert_array_equal(sa, sb)
    np.testing.assert_array_equal(a.predict(exp.data.x), b.predict(exp.data.x))
