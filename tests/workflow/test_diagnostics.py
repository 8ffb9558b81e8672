"""The experiment's diagnostics: results computed from the registered model
and its split, the engines run as they are, bad input named at the door."""

import re

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
from sklearn import metrics  # noqa: E402
from sklearn.linear_model import LogisticRegression, RidgeClassifier  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

from vantrel.diagnoser.frailscan import WeakSpot  # noqa: E402
from vantrel.diagnoser.gapprobe import OverFit, UnderFit  # noqa: E402
from vantrel.diagnoser.resilience import Resilience  # noqa: E402
from vantrel.diagnoser.trustband import Reliability  # noqa: E402
from vantrel.workflow import DataSet, Experiment  # noqa: E402


@pytest.fixture(scope="module")
def reg(prepare_bundled):
    data = prepare_bundled("diabetes", "Regression")
    exp = Experiment(data)
    exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(data.train_x, data.train_y), name="dt")
    return exp


@pytest.fixture(scope="module")
def clf(prepare_bundled):
    data = prepare_bundled("breast_cancer", "Classification")
    exp = Experiment(data)
    exp.register_model(LogisticRegression(max_iter=1000).fit(data.train_x, data.train_y), name="lr")
    exp.register_model(RidgeClassifier().fit(data.train_x, data.train_y), name="ridge")
    return exp


def test_accuracy_rows_come_from_the_split(reg, clf):
    acc = reg.get_accuracy("dt")
    acc.get_scoring()
    acc.get_metric()
    assert acc.metrics_list == ["MSE", "MAE", "R2"]
    pipe, data = reg.registered_pipeline["dt"], reg.data
    test_mse = metrics.mean_squared_error(data.y[pipe.te_idx], pipe.estimator.predict(data.x[pipe.te_idx]))
    assert acc.scoring[1][0] == "Test" and acc.scoring[1][1] == pytest.approx(test_mse, abs=1e-6)
    acc.show()
    assert plt.get_fignums()

    acc = clf.get_accuracy("lr")
    acc.get_scoring()
    acc.get_metric()
    assert acc.metrics_list == ["ACC", "AUC", "F1", "LogLoss"]
    pipe, data = clf.registered_pipeline["lr"], clf.data
    auc = metrics.roc_auc_score(data.y[pipe.te_idx], pipe.estimator.predict_proba(data.x[pipe.te_idx])[:, 1])
    assert acc.scoring[1][2] == pytest.approx(auc, abs=1e-6)


def test_residuals_of_regressor_and_classifier(reg, clf):
    name = reg.data.feature_names[2]
    res = reg.get_residual(name, "dt")
    pipe, data = reg.registered_pipeline["dt"], reg.data
    np.testing.assert_allclose(res["x"], data.x[pipe.te_idx, 2])
    np.testing.assert_allclose(res["residual"], data.y[pipe.te_idx] - pipe.estimator.predict(data.x[pipe.te_idx]))
    np.testing.assert_allclose(res["response"], data.y[pipe.te_idx])

    res = clf.get_residual(clf.data.feature_names[0], "lr")
    y = clf.data.y[clf.registered_pipeline["lr"].te_idx]
    r = res["residual"]
    assert (r[y == 1] >= 0).all() and (r[y == 0] <= 0).all() and (np.abs(r) <= 1).all()
    proba = clf.registered_pipeline["lr"].estimator.predict_proba(clf.data.x[clf.registered_pipeline["lr"].te_idx])
    np.testing.assert_allclose(np.abs(r), np.where(y == 1, 1 - proba[:, 1], proba[:, 1]))
    np.testing.assert_array_equal(res["response"], (y == 1).astype(float))


@pytest.mark.parametrize("operation, engine_cls, method", [
    ("frailscan", WeakSpot, "histogram"),
    ("frailscan", WeakSpot, "xgb"),
    ("overfitting_detection", OverFit, "tree"),
    ("underfitting_detection", UnderFit, "histogram"),
])
def test_region_operations_run_the_engines(operation, engine_cls, method, reg, capsys):
    f1, f2 = reg.data.feature_names[2], reg.data.feature_names[3]
    engine = getattr(reg, operation)("dt", fidx1=f1, fidx2=f2, method=method, threshold_ratio=1.1, min_support=3)
    assert isinstance(engine, engine_cls)
    assert (engine.method, engine.threshold_ratio, engine.min_support) == (method, 1.1, 3)
    assert "cut-off" in capsys.readouterr().out


def test_resilience_reliability_and_robustness(reg, clf):
    f = reg.data.feature_names[2]
    res = reg.get_resilience("dt", f)
    assert isinstance(res, Resilience) and res.feature_name == f
    for k in range(1, 10):
        assert np.round(k * 0.1, 2) in list(res.res_index)

    rel = reg.get_reliability("dt", alpha=1 - 0.9, depth=3)
    assert isinstance(rel, Reliability) and type(rel.reliability).__name__ == "ResidualConformalRegressor"
    assert (rel.alpha, rel.reliability.depth) == (1 - 0.9, 3)
    assert type(clf.get_reliability("lr").reliability).__name__ == "AdaptiveConformalClassifier"

    rob = reg.get_robust("dt", [f], 0.05)
    assert rob.noise_levels[:5] == [0.0, 0.05, 0.1, 0.15, 0.2]
    pipe, data = reg.registered_pipeline["dt"], reg.data
    base = metrics.mean_squared_error(data.y[pipe.te_idx], pipe.estimator.predict(data.x[pipe.te_idx]))
    np.testing.assert_allclose(rob.scores[0], base)
    noisy = rob.noisy_test_x(0.3)
    changed = np.any(noisy != data.x[pipe.te_idx], axis=0)
    assert changed.tolist() == [name == f for name in data.feature_names]
    rob.plot_robust()
    rob.plot_resilience(std_=0.1)
    assert len(plt.get_fignums()) == 2


@pytest.mark.parametrize("call, message", [
    (lambda e: e.get_accuracy("nope"), "model 'nope' is not registered"),
    (lambda e: e.get_residual("no such", "lr"), "feature: 'no such' is not a feature of model 'lr'"),
    (lambda e: e.frailscan("lr", fidx1="no such"), "fidx1: 'no such'"),
    (lambda e: e.frailscan("lr", fidx1="mean radius", method="bogus"), "method must be one of"),
    (lambda e: e.get_robust("lr", ["mean radius", "no such"], 0.1), "feature_list: ['no such']"),
    (lambda e: e.get_robust("lr", ["mean radius"], -1), "step must be a non-negative number"),
    (lambda e: e.get_reliability("lr", alpha=0), "alpha must lie strictly between 0 and 1"),
    (lambda e: e.get_reliability("lr", alpha=1.0), "alpha must lie strictly between 0 and 1"),
    (lambda e: e.get_reliability("lr", alpha="a"), "alpha must be a number strictly between 0 and 1"),
    (lambda e: e.get_reliability("lr", alpha=None), "alpha must be a number strictly between 0 and 1"),
    (lambda e: e.get_reliability("lr", alpha=float("nan")), "alpha must lie strictly between 0 and 1"),
    (lambda e: e.get_reliability("lr", depth="a"), "depth must be a positive whole number, got 'a'"),
    (lambda e: e.get_reliability("lr", depth=2.5), "depth must be a positive whole number"),
    (lambda e: e.get_accuracy("ridge"), "has no predict_proba"),
    (lambda e: e.get_residual("mean radius", "ridge"), "has no predict_proba"),
    (lambda e: e.get_resilience("ridge"), "has no predict_proba"),
])
def test_bad_input_is_named(call, message, clf):
    with pytest.raises((KeyError, ValueError)) as err:
        call(clf)
    text = err.value.args[0]
    assert message in text


def test_one_class_in_the_test_split_is_named(prepare_bundled):
    data = prepare_bundled("breast_cancer", "Classification")
    exp = Experiment(data)
    exp.register_model(LogisticRegression(max_iter=1000).fit(data.train_x, data.train_y), name="lr")
    pipe = exp.registered_pipeline["lr"]
    pipe.te_idx = pipe.te_idx[data.y[pipe.te_idx] == 1]
    for call in (lambda: exp.get_accuracy("lr"), lambda: exp.get_resilience("lr"),
                 lambda: exp.get_reliability("lr"), lambda: exp.get_robust("lr", [], 0.1)):
        with pytest.raises(ValueError, match="needs two classes in the test split"):
            call()


@pytest.fixture(scope="module")
def weather(weather_frame):
    """A weak classifier of wet days: AUC about 0.69 on its test days, the
    worst-predicted tenth of which are all wet."""
    data = DataSet(weather_frame[["temp_max", "temp_min", "wind", "wet"]])
    data.data_prepare(target_feature="wet", task_type="Classification")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    exp.register_model(LogisticRegression().fit(data.train_x, data.train_y), name="lr")
    return exp


@pytest.mark.parametrize("feature", [None, "temp_max"])
def test_resilience_of_a_classifier_whose_worst_rows_are_one_class(weather, feature):
    import warnings

    pipe, data = weather.registered_pipeline["lr"], weather.data
    y = np.asarray(data.y[pipe.te_idx])
    p = pipe.estimator.predict_proba(data.x[pipe.te_idx])[:, 1]
    assert 0.65 < metrics.roc_auc_score(y, p) < 0.72
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        warnings.simplefilter("error", RuntimeWarning)
        res = weather.get_resilience("lr", feature)
        res.show()
    result = res.diagnose()
    assert len(result["alpha"]) == len(result["performace"]) == 10
    assert result["non_performance"] == metrics.roc_auc_score(y, p)
    scored = 0
    for ratio, score in zip(result["alpha"], result["performace"]):
        rows = np.asarray(res.resilience_dict[ratio].worst_sample_ind, dtype=int)
        if np.unique(y[rows]).size == 1:
            assert np.isnan(score)
        else:
            assert score == metrics.roc_auc_score(y[rows], p[rows])
            scored += 1
    assert np.isnan(result["performace"][0]) and scored >= 8


def test_resilience_under_noise_where_the_worst_rows_are_one_class(weather, monkeypatch):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj, *a, **k: shown.append(obj))
    rob = weather.get_robust("lr", ["temp_max", "wind"], 0.01)
    assert np.isfinite(rob.scores).all()
    rob.plot_resilience(std_=0.0)
    line = plt.gcf().axes[0].lines[0]
    assert np.isnan(line.get_ydata()[0]) and np.isfinite(line.get_ydata()[1:]).all()
    # a paragraph naming the ratio left out, and only that ratio
    assert [type(obj).__name__ for obj in shown] == ["HTML"]
    assert shown[0].data == ("<p class='notification info'>At the worst sample ratio 0.1 the worst rows hold one "
                             "class only: their AUC is undefined, so the curve has no point there.</p>")


@pytest.mark.parametrize("rows, train_rows", [(3, 2), (4, 3)])
def test_reliability_of_tiny_data_says_what_is_too_small(rows, train_rows):
    import pandas as pd

    rng = np.random.RandomState(0)
    x = rng.rand(rows, 3)
    frame = pd.DataFrame(x, columns=["a", "b", "c"])
    frame["target"] = 3 * x[:, 0] + rng.rand(rows)
    data = DataSet(frame)
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, cv_fold=2, random_state=0)
    assert (len(data.train_y), data.x.shape[0] - len(data.train_y)) == (train_rows, 1)
    exp = Experiment(data)
    exp.register_model(DecisionTreeRegressor(random_state=0).fit(data.train_x, data.train_y), name="dt")
    if train_rows < 3:
        with pytest.raises(ValueError, match=r"The reliability test of a regressor needs at least 3 training "
                                             r"rows: .* the training split of model 'dt' holds 2\."):
            exp.get_reliability("dt")
    else:
        assert exp.get_reliability("dt").reliability.test_y.shape == (1,)


def test_reliability_chart_of_intervals_of_one_width(car_knn, monkeypatch):
    import vantrel.diagnoser.trustband as trustband

    monkeypatch.setattr(trustband, "display", lambda *args: None)
    exp = car_knn
    rounded = 0
    # the calibration rows are drawn anew on every call: draw them ten ways
    for seed in range(10):
        np.random.seed(seed)
        rel = exp.get_reliability("knn")
        width = rel.reliability.width
        assert np.ptp(width) < 1e-12
        rounded += np.ptp(width) > 0
        rel.show()
        heights = [p.get_height() for p in plt.gcf().axes[0].patches]
        assert np.count_nonzero(heights) == 1 and sum(heights) == len(width)
    assert rounded > 0


def test_model_diagnose_displays_the_dashboard(reg, monkeypatch):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj, *a, **k: shown.append(obj))
    reg.model_diagnose("dt")
    assert type(shown[-1]).__name__ == "VBox"
    assert list(shown[-1].children[0].options) == ["Accuracy", "WeakSpot", "Overfit", "Reliability",
                                                    "Robustness", "Resilience"]


def three_class_model_in_place(prepare_bundled):
    """An experiment whose model "lr" is a three-class model: the data set is
    two-class and registration refuses such a model, so it is put in place
    of a registered model's estimator."""
    data = prepare_bundled("breast_cancer", "Classification")
    exp = Experiment(data)
    labels = np.digitize(data.train_x[:, 0], np.quantile(data.train_x[:, 0], [1 / 3, 2 / 3]))
    exp.register_model(LogisticRegression(max_iter=1000).fit(data.train_x, data.train_y), name="lr")
    exp.registered_pipeline["lr"].estimator = LogisticRegression(max_iter=1000).fit(data.train_x, labels)
    return exp, data


def test_residual_of_a_classifier_needs_two_classes(prepare_bundled):
    exp, data = three_class_model_in_place(prepare_bundled)
    with pytest.raises(ValueError, match="The residual chart of a classifier needs two classes, model 'lr' has 3"):
        exp.get_residual(data.feature_names[0], "lr")


def test_resilience_of_a_three_class_model_says_it_scores_two_classes(prepare_bundled):
    import warnings

    exp, data = three_class_model_in_place(prepare_bundled)
    with warnings.catch_warnings():
        # the robustness scores of a model of classes the test rows do not hold
        warnings.simplefilter("ignore")
        rob = exp.get_robust("lr", [data.feature_names[0]], 0.1)
    message = ("^LogisticRegression is a classifier of 3 classes: resilience scores classifiers of two classes, "
               "by ROC AUC, and regressors, by MSE$")
    for call in (lambda: exp.get_resilience("lr"), lambda: exp.get_resilience("lr", data.feature_names[0]),
                 lambda: rob.plot_resilience(0.1)):
        with pytest.raises(ValueError, match=message):
            call()


@pytest.mark.parametrize("aucs", [
    lambda exp, data: exp.get_robust("lr", [data.feature_names[0]], 0.1).scores.ravel(),
    lambda exp, data: [row[2] for row in exp.get_accuracy("lr").get_scoring()],
], ids=["robustness", "accuracy table"])
def test_auc_of_rows_lacking_a_class_of_the_model_is_nan_with_a_warning(prepare_bundled, aucs):
    # the model's classes are 0, 1 and 2, the rows' only 0 and 1: the
    # one-vs-rest AUC of class 2 is undefined, and so is the mean
    from sklearn.exceptions import UndefinedMetricWarning

    exp, data = three_class_model_in_place(prepare_bundled)
    with pytest.warns(UndefinedMetricWarning, match=r"^ROC AUC is undefined: the rows scored hold no row of "
                                                    r"class 2 of the model's classes \[0, 1, 2\]$"):
        values = aucs(exp, data)
    assert len(values) > 0 and np.isnan(values).all()


def test_accuracy_table_f1_is_the_leaderboard_f1():
    # an unbalanced two-class frame and a weak model: the F1 of the positive
    # class and the macro average of both classes' F1 differ clearly
    import pandas as pd

    rng = np.random.RandomState(0)
    x = rng.normal(size=(400, 3))
    frame = pd.DataFrame(x, columns=["a", "b", "c"])
    frame["target"] = (x[:, 0] + rng.normal(scale=1.5, size=400) > 1.2).astype(int)
    data = DataSet(frame)
    data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.prepare_splits(test_ratio=0.3, random_state=0)
    exp = Experiment(data)
    exp.register_model(LogisticRegression().fit(data.train_x, data.train_y), name="lr")
    pipe = exp.registered_pipeline["lr"]
    test_y = data.y[pipe.te_idx]
    pred = pipe.estimator.predict(data.x[pipe.te_idx])
    expected = metrics.f1_score(test_y, pred)
    assert abs(expected - metrics.f1_score(test_y, pred, average="macro")) > 0.1

    acc = exp.get_accuracy("lr")
    acc.get_scoring()
    table = dict(zip(acc.get_metric(), acc.scoring[1][1:]))
    board = exp.get_Regboard("F1")
    assert table["F1"] == pytest.approx(expected, abs=1e-6)
    assert board.loc[0, "F1"] == pytest.approx(expected, abs=1e-12)


@pytest.fixture(scope="module")
def cars():
    """A random forest on a car table of 392 rows (79 test rows): ten groups
    of a feature hold about eight test rows each."""
    import pandas as pd
    from sklearn.ensemble import RandomForestRegressor

    rng = np.random.default_rng(3)
    n = 392
    cyl = rng.choice([4.0, 6.0, 8.0], n, p=[0.5, 0.25, 0.25])
    disp = cyl * 38 + rng.normal(0, 25, n)
    hp = 0.45 * disp + rng.normal(0, 12, n)
    weight = 1600 + 6.5 * disp + rng.normal(0, 250, n)
    acc = 20 - hp / 40 + rng.normal(0, 1.5, n)
    year = rng.integers(70, 83, n).astype(float)
    mpg = 46 - 0.006 * weight - 0.03 * hp + 0.6 * (year - 76) + rng.normal(0, 2.5, n)
    frame = pd.DataFrame({"Cyl": cyl, "Displacement": disp, "Horsepower": hp, "Weight": weight,
                          "Acceleration": acc, "Year": year, "mpg": mpg})
    data = DataSet(frame)
    data.set_meta_info("Cyl", "categorical")
    data.data_prepare(target_feature="mpg")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    exp.register_model(RandomForestRegressor(n_estimators=30, random_state=0).fit(data.train_x, data.train_y),
                       name="rf")
    return exp


def test_resilience_by_each_feature_of_a_small_table(cars):
    pipe, data = cars.registered_pipeline["rf"], cars.data
    x, y = data.x[pipe.te_idx], data.y[pipe.te_idx]
    assert len(y) == 79
    residual = np.abs(y - pipe.estimator.predict(x))
    for position, feature in enumerate(data.feature_names):
        res = cars.get_resilience("rf", feature=feature)
        assert np.isfinite(res.res_list).all() and len(res.res_list) == 10
        # a tenth of a group of seven or eight rows is its one worst row
        rows = res.resilience_dict[0.1].worst_sample_ind
        _, sizes = np.unique(x[:, position], return_counts=True)
        expected = 10 if sizes.size >= 10 else sum(max(int(k * 0.1), 1) for k in sizes)
        assert len(rows) == len(set(rows)) == expected
        assert res.res_list[0] == metrics.mean_squared_error(y[rows], pipe.estimator.predict(x[rows]))
        # the first ratio's rows are worse than the test rows on average
        assert residual[rows].mean() > residual.mean()


@pytest.mark.parametrize("experiment, model, features, categorical", [
    ("cars", "rf", ["Horsepower", "Cyl"], ["Cyl"]),
    ("reg", "dt", ["sex", "bmi"], ["sex"]),
])
def test_noise_on_categorical_features_is_refused(request, experiment, model, features, categorical):
    exp = request.getfixturevalue(experiment)
    assert [exp.data.meta_info[f]["type"] for f in categorical] == ["categorical"]
    with pytest.raises(ValueError, match=r"feature_list: %s are categorical features of model '%s'; the robustness "
                                         r"test adds Gaussian noise to numerical features only"
                                         % (re.escape(str(categorical)), model)):
        exp.get_robust(model, features, 0.5)


def test_noise_follows_the_types_the_features_were_prepared_with(cars):
    data = cars.data
    # the summary panel's OK after the preparation: the prepared values stay
    # codes of Cyl and numbers of Horsepower until the next preparation
    data.set_meta_info("Cyl", "numerical")
    data.set_meta_info("Horsepower", "categorical")
    try:
        result = cars.get_robust("rf", ["Horsepower"], 0.5)
        assert np.isfinite(result.scores).all()
        with pytest.raises(ValueError, match=r"feature_list: \['Cyl'\] are categorical features of model 'rf'"):
            cars.get_robust("rf", ["Horsepower", "Cyl"], 0.5)
    finally:
        data.set_meta_info("Cyl", "categorical")
        data.set_meta_info("Horsepower", "numerical")


def reliability_of_target_labels(labels):
    """The classifier reliability of an experiment whose target holds
    `labels` for the classes of one generated data set."""
    import pandas as pd

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 3))
    y = (x[:, 0] + rng.normal(size=400) > 0).astype(int)
    frame = pd.DataFrame(x, columns=["a", "b", "c"])
    frame["target"] = np.asarray(labels, dtype=object)[y]
    data = DataSet(frame)
    data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.preprocessing()
    data.prepare_splits(test_ratio=0.25, random_state=0)
    exp = Experiment(data)
    exp.register_model(LogisticRegression().fit(data.train_x, data.train_y), name="lr")
    rel = exp.get_reliability("lr", alpha=0.3)
    return rel.diagnose(), rel.reliability


@pytest.mark.parametrize("labels", [[1, 2], [5, 6], ["no", "yes"]], ids=str)
def test_reliability_of_a_target_of_other_labels_reads_their_class_codes(labels):
    # The data set codes a classification target 0 and 1: the engine is
    # handed the codes, whatever labels the target holds.
    sizes, engine = reliability_of_target_labels(labels)
    expected_sizes, expected = reliability_of_target_labels([0, 1])
    assert np.unique(engine.test_y).tolist() == [0, 1]
    for key in expected_sizes:
        np.testing.assert_array_equal(sizes[key], expected_sizes[key])
    assert (engine.q, engine.coverage, engine.width) == (expected.q, expected.coverage, expected.width)
    assert engine.class_conf == expected.class_conf
