"""Interpretation of registered models: each family's result in the shape
the interpretation dashboard reads, every number taken from the fitted
model, and the errors for models that cannot be interpreted."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import GAMINetRegressor, ReluDNNClassifier

FAST = dict(gami_interactions=2, ebm_interactions=2, ebm_outer_bags=1, relu_layer=[12, 12], relu_epochs=120)


def _trained_experiment(name, task):
    full = DataSet.load(name)
    ds = DataSet(full.raw.iloc[:260], name=name)
    inactive = [c for c in ds.columns if c != "target"][5:]
    ds.data_prepare(target_feature="target", task_type=task, inactive_feature=inactive)
    ds.prepare_splits(test_ratio=0.25, cv_fold=5, random_state=0)
    exp = Experiment(ds)
    exp.model_config_setting(**FAST)
    for key, entry in exp.model_prepare().items():
        exp.custom_model_dict[key] = entry
        exp.singlerun(key)
        exp.register_model(entry["pipeline"], name=key, _mlflow=False)
    return exp


@pytest.fixture(scope="module")
def experiments():
    return {"Regression": _trained_experiment("diabetes", "Regression"),
            "Classification": _trained_experiment("breast_cancer", "Classification")}


def _output(exp, m, rows):
    est = exp.registered_pipeline[m].estimator
    x = exp.data.x[rows]
    return est.predict(x) if exp.data.task_type == "Regression" else est.decision_function(x)


CASES = [(family, task) for family in ("ebm", "gaminet", "reludnn") for task in ("Regression", "Classification")]


@pytest.mark.parametrize("family, task", CASES)
def test_result_shape_per_family(experiments, family, task):
    exp = experiments[task]
    res = exp.interpret_single(family)
    assert exp.res_inter[family] is res
    assert exp._get_model_name(exp.registered_pipeline[family]) == family
    names = exp.registered_pipeline[family].get_feature_names()
    assert sorted(exp.act_fea_lis[family]) == sorted(names)
    assert isinstance(res.summary(), pd.DataFrame) and len(res.summary()) > 0
    res.pc_plot(figsize=(8, 6), xlabel_rotation=90)
    assert plt.gcf().get_size_inches().tolist() == [8, 6]
    assert plt.gca().get_xticklabels()[0].get_rotation() == 90
    if family == "ebm":
        _check_ebm(exp, res, names)
    elif family == "gaminet":
        _check_gaminet(exp, res, names)
    else:
        _check_reludnn(exp, res, names)


def _check_ebm(exp, res, names):
    ebm = exp.registered_pipeline["ebm"].estimator
    assert res.n_features_in_ == len(names)
    x_train = exp.data.train_x
    np.testing.assert_allclose(res.min_value_, x_train.min(axis=0))
    np.testing.assert_allclose(res.max_value_, x_train.max(axis=0))
    imp = ebm.term_importances()
    for name, item in res.main_effect_.items():
        j = item["fidx"][0]
        assert names[j] == name
        assert item["importance"] == pytest.approx(imp[item["term"]])
        kind = res.estimator.feature_types[j]
        mapping = res.estimator.preprocessor_.col_mapping_[j]
        if kind == "categorical":
            cats = np.array([float(k) for k in mapping])
            probe = np.zeros((cats.size, res.n_features_in_))
            probe[:, j] = cats
            np.testing.assert_allclose(item["values"], item["predict_func"](probe))
            assert item["density"]["names"] == cats.tolist()
        else:
            assert mapping is None and kind == "continuous"
            grid = np.zeros((100, res.n_features_in_))
            grid[:, j] = np.linspace(res.min_value_[j], res.max_value_[j], 100)
            np.testing.assert_allclose(item["predict_func"](grid), ebm.eval_terms(grid)[:, item["term"]])
            assert sum(item["density"]["scores"]) == x_train.shape[0]
            assert len(item["density"]["names"]) == len(item["density"]["scores"]) + 1
    assert len(res.interaction_) == 2
    for key, item in res.interaction_.items():
        i, j = item["fidx"]
        assert key == (i, j)
        out = item["predict_func"](np.zeros((100 * 100, res.n_features_in_)))
        assert out.reshape(100, 100).shape == (100, 100)
        assert item["importance"] == pytest.approx(imp[item["term"]])
        assert exp.inter_effect_trunc_dict["ebm"][key] in exp.act_inter_lis["ebm"]
    # the terms and the intercept give the model's output
    contrib = res.contributions(exp.data.x[:20])
    np.testing.assert_allclose(contrib.sum(axis=1) + res.intercept_, _output(exp, "ebm", slice(0, 20)))


def _check_gaminet(exp, res, names):
    model = exp.registered_pipeline["gaminet"].estimator
    for j, name in enumerate(names):
        item = res[name]
        assert item["type"] in ("continuous", "categorical")
        np.testing.assert_allclose(item["outputs"], model.main_effect(j, np.asarray(item["inputs"])))
        assert item["importance"] == pytest.approx(model.main_effect_importances_[j])
        assert {"names", "scores"} <= set(item["density"])
        if item["type"] == "categorical":
            assert item["input_ticks"] == item["inputs"] and len(item["input_labels"]) == len(item["inputs"])
        else:
            assert len(item["inputs"]) == 100
    assert len(exp.act_inter_lis["gaminet"]) == len(model.interactions_) == 2
    for key, short in exp.inter_effect_trunc_dict["gaminet"].items():
        item = res[key]
        i, j = item["fidx"]
        xs, ys = item["inputs"]
        x0, x1, y0, y1 = item["axis_extent"]
        assert (x0, x1, y0, y1) == (min(xs), max(xs), min(ys), max(ys))
        assert ys[0] == max(ys)
        mat = np.asarray(item["outputs"])
        assert mat.shape == (len(ys), len(xs))
        # top row belongs to the largest value of the second feature, left column to the smallest of the first
        assert mat[0, 0] == pytest.approx(model.interaction_effect(
            model.interactions_.index((i, j)), [min(xs)], [max(ys)])[0])


def _check_reludnn(exp, res, names):
    short = exp.data.truncated_columns_dict[10]
    assert res.feature_names == [short[f] for f in names]
    table = res.summary()
    assert table["Count"].sum() == exp.data.train_x.shape[0]
    assert list(table["Count"]) == sorted(table["Count"], reverse=True)
    assert list(table.index[:2]) == ["LLM 1", "LLM 2"][: len(table)]
    assert exp.act_inter_lis["reludnn"] == [] and exp.inter_effect_trunc_dict["reludnn"] == {}
    res.profile_plot(feature_id=1, figsize=(8, 8))
    assert plt.gcf().get_size_inches().tolist() == [8, 8]
    points = plt.gca().collections[0].get_offsets()
    np.testing.assert_allclose(points[:, 1], res.weights_[:, 0])
    res.pair_plot(feature_idx=[1, 2], nllms=50, figsize=(6, 6), offdiagsmooth=False)
    assert len(plt.gcf().axes) == 4
    with pytest.raises(ValueError, match="feature_id must be a feature position from 1"):
        res.profile_plot(feature_id=0)


@pytest.mark.parametrize("family, task", CASES)
def test_importances_come_from_the_model(experiments, family, task):
    exp = experiments[task]
    exp.interpret_single(family)
    names, values = exp.interpret_vi(family)
    assert names == exp.act_fea_lis[family]
    assert values == sorted(values, reverse=True)
    effects = exp.interpret_ei(family)
    if family == "reludnn":
        assert effects is None
        assert sum(values) == pytest.approx(1.0)
    else:
        enames, evalues = effects
        assert set(names) <= set(enames) and len(enames) == len(names) + 2
        assert evalues == sorted(evalues, reverse=True)
    if family == "gaminet":
        model = exp.registered_pipeline[family].estimator
        assert dict(zip(names, values)) == pytest.approx(
            dict(zip(model.feature_names_, model.main_effect_importances_)))


@pytest.mark.parametrize("family, task", CASES)
@pytest.mark.parametrize("row", [0, 77])
def test_local_contributions_add_up_to_the_output(experiments, family, task, row):
    exp = experiments[task]
    labels, heights, value, title = exp.local_interpret(reg_model_name=family, sample_index=row)
    assert labels[-1] == "Intercept" and len(labels) == len(heights)
    assert value == pytest.approx(_output(exp, family, slice(row, row + 1))[0], abs=1e-8)
    assert sum(heights) == pytest.approx(value, abs=1e-8)
    assert "Sample %d" % row in title
    body = [abs(h) for h in heights[:-1]]
    assert body == sorted(body, reverse=True)


def test_interpretation_errors_name_the_model(experiments):
    exp = experiments["Regression"]
    with pytest.raises(KeyError, match="'ghost' is not registered"):
        exp.interpret_single("ghost")
    exp.register_model(LinearRegression().fit(exp.data.train_x, exp.data.train_y), name="linear")
    with pytest.raises(ValueError, match=r"'linear' \(LinearRegression\) is of no interpretable family"):
        exp.interpret_single("linear")
    with pytest.raises(ValueError, match="'linear'"):
        exp.local_interpret(reg_model_name="linear", sample_index=0)
    assert exp._get_model_name(exp.registered_pipeline["linear"]) == "LinearRegression"
    n = exp.data.x.shape[0]
    for bad in (n, -1, 1.5):
        with pytest.raises(IndexError, match="sample_index must be a row position from 0 to %d" % (n - 1)):
            exp.local_interpret(reg_model_name="gaminet", sample_index=bad)


def test_multiclass_models_are_refused():
    # The data set itself is two-class and registration refuses a three-class
    # model; one put in place of a registered model's estimator is still named.
    ds = DataSet.load("breast_cancer")
    ds.data_prepare(target_feature="target", task_type="Classification")
    ds.prepare_splits(test_ratio=0.3, cv_fold=5, random_state=0)
    exp = Experiment(ds)
    labels = np.digitize(ds.train_x[:, 0], np.quantile(ds.train_x[:, 0], [1 / 3, 2 / 3]))
    exp.register_model(ReluDNNClassifier(hidden_layer_sizes=[8], max_epochs=5).fit(ds.train_x, ds.train_y),
                       name="r")
    model = ReluDNNClassifier(hidden_layer_sizes=[8], max_epochs=50).fit(ds.train_x, labels)
    exp.registered_pipeline["r"].estimator = model
    with pytest.raises(ValueError, match="'r' is a classifier of 3 classes"):
        exp.interpret_single("r")


def test_replacing_a_registered_model_drops_its_old_interpretation(experiments):
    exp = experiments["Regression"]
    exp.register_model(exp.registered_pipeline["gaminet"], name="g2")
    exp.interpret_single("g2")
    other = GAMINetRegressor(interact_num=0, feature_names=exp.data.feature_names)
    exp.register_model(other.fit(exp.data.train_x, exp.data.train_y), name="g2", replace=True)
    assert "g2" not in exp.res_inter
    res = exp.interpret_ei("g2")
    assert len(res[0]) == len(exp.data.feature_names)


@pytest.mark.parametrize("missing", [np.nan, None])
def test_gaminet_labels_the_missing_level_of_a_text_feature_as_missing(missing):
    rng = np.random.RandomState(0)
    n = 240
    colour = rng.choice(["blue", "green", "red"], size=n).astype(object)
    colour[rng.rand(n) < 0.15] = missing
    x = rng.uniform(-1, 1, size=n)
    effect = pd.Series(colour).map({"blue": 0.0, "green": 1.0, "red": 2.0}).fillna(-1.0).to_numpy()
    frame = pd.DataFrame({"x": x, "colour": colour, "target": x + effect + 0.1 * rng.randn(n)})
    data = DataSet(frame, name="colours")
    data.set_meta_info("colour", "categorical")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    model = GAMINetRegressor(interact_num=0, feature_names=list(data.feature_names),
                             categorical_features=["colour"]).fit(data.train_x, data.train_y)
    exp = Experiment(data)
    exp.register_model(model, name="gaminet")
    item = exp.interpret_single("gaminet")["colour"]
    assert item["inputs"] == [0.0, 1.0, 2.0, 3.0]
    # named "nan" whichever missing value the data set holds (pandas 3 holds a
    # missing text as NaN; pandas 2 keeps the None it was given)
    assert item["input_labels"] == ["blue", "green", "red", "nan"]


@pytest.mark.parametrize("x", [np.full(50, 0.3), 0.3 + np.arange(50) % 4 * np.spacing(0.3)],
                         ids=["one value", "values equal to rounding"])
def test_density_of_a_feature_of_one_value_is_one_bin(x):
    from vantrel.workflow.models.results import density

    d = density(x)
    assert d["scores"] == [50] and len(d["names"]) == 2
    assert d["names"][0] < 0.3 < d["names"][1]


@pytest.mark.parametrize("x", [np.array([1.0, 1.0001] * 10, dtype=np.float32),
                               np.array([1000.0, 1000.05] * 10, dtype=np.float32),
                               np.array([1.0, 1.5] * 10, dtype=np.float16)],
                         ids=["float32 near 1", "float32 near 1000", "float16"])
def test_narrow_values_numpy_bins_apart_keep_their_bars(x):
    from vantrel._charts import binnable
    from vantrel.workflow.models.results import ReluDNNInterpretResult

    assert binnable(x, 10) is x
    # the pair plot's diagonal draws the local weights in their own type
    res = ReluDNNInterpretResult.__new__(ReluDNNInterpretResult)
    res.feature_names = ["a", "b"]
    res.weights_ = np.column_stack([x[:6], np.linspace(-1, 1, 6).astype(x.dtype)])
    res.llm_rows_ = np.arange(6)
    res.llm_counts_ = np.array([30, 20, 10, 5, 3, 2])
    res.pair_plot(feature_idx=(1, 2), nllms=6)
    heights = [p.get_height() for p in plt.gcf().axes[0].patches]
    assert len(heights) == 6 and [h for h in heights if h] == [43, 27]


def test_large_float32_values_equal_to_rounding_are_their_mean():
    from vantrel._charts import binnable

    x = np.float32(3e38) + np.arange(6, dtype=np.float32) % 2 * np.spacing(np.float32(3e38))
    drawn = binnable(x, 3)
    # their float32 sum would overflow to an infinite mean
    assert drawn.dtype == np.float64 and np.all(drawn == x.astype(np.float64).mean())


@pytest.mark.parametrize("x", [np.full(20, 1e8, dtype=np.float32), np.full(20, 60000, dtype=np.float16)],
                         ids=["float32", "float16"])
def test_one_large_value_numpy_cannot_widen_in_its_type_is_one_bar(x, numpy_cannot_cut):
    from vantrel._charts import binnable

    # numpy widens one value by half a unit each way, in the value's type
    assert numpy_cannot_cut(x, 1)
    drawn = binnable(x, 1)
    assert drawn.dtype == np.float64 and np.all(drawn == float(x[0]))
    assert np.histogram(drawn, bins=1)[0].tolist() == [20]


def test_pair_plot_draws_local_weights_equal_to_rounding_as_one_bar():
    from vantrel.workflow.models.results import ReluDNNInterpretResult

    # the diagonal's six bars cannot be cut from a range of two units in the last place
    res = ReluDNNInterpretResult.__new__(ReluDNNInterpretResult)
    res.feature_names = ["a", "b"]
    res.weights_ = np.column_stack([0.7 + np.arange(6) % 3 * np.spacing(0.7), np.linspace(-1, 1, 6)])
    res.llm_rows_ = np.arange(6)
    res.llm_counts_ = np.array([30, 20, 10, 5, 3, 2])
    res.pair_plot(feature_idx=(1, 2), nllms=6)
    first = plt.gcf().axes[0]
    heights = [p.get_height() for p in first.patches]
    assert len(heights) == 6 and np.count_nonzero(heights) == 1 and sum(heights) == 70
