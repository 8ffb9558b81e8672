"""PerturbResilience on frames of several column types: each noisy copy keeps
every column's type, so models that read category columns as categorical
(LightGBM, xgboost with enable_categorical) predict it as they were fitted;
noise goes to the numeric columns among the feature names only."""

import warnings

import lightgbm
import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_squared_error

R = pytest.importorskip("vantrel.diagnoser.resilience")

RNG = np.random.default_rng(11)
N = 240
SITES = ["north", "south", "east"]
FRAME = pd.DataFrame({
    "dose": RNG.normal(size=N),
    "site": pd.Categorical(RNG.choice(SITES, N), categories=SITES),
    "smoker": RNG.uniform(size=N) < 0.4,
    "visits": RNG.integers(0, 12, N),
}, index=RNG.permutation(N) + 100)
Y = (FRAME["dose"] + FRAME["site"].cat.codes * 1.5 + 2.0 * FRAME["smoker"] + 0.2 * FRAME["visits"]
     + 0.3 * RNG.normal(size=N)).to_numpy()
NUMBERS = FRAME.assign(site=FRAME["site"].cat.codes.astype(np.int64))
# categories of text, and of numbers (which an all-float copy could hold)
CATEGORIES = {
    "text categories": FRAME,
    "number categories": FRAME.assign(site=FRAME["site"].cat.rename_categories([10, 20, 30])),
}


def recording(cls):
    """The model class with the column types of every frame it predicts kept in `seen_`."""

    class Recording(cls):
        def predict(self, X, *args, **kwargs):
            self.__dict__.setdefault("seen_", []).append(X.dtypes.copy() if isinstance(X, pd.DataFrame) else X.dtype)
            return super().predict(X, *args, **kwargs)

    return Recording


MODELS = {
    "LightGBM": lambda: recording(lightgbm.LGBMRegressor)(n_estimators=30, n_jobs=2, verbose=-1),
    "xgboost": lambda: recording(xgboost.XGBRegressor)(n_estimators=30, n_jobs=2, enable_categorical=True,
                                                        tree_method="hist"),
}


def noisy_copy(x, noised, noise):
    """A deep copy of `x` with noise column c added to the column at noised[c]:
    a frame's numeric column becomes float64, an array becomes float64, and a
    frame that is then float64 throughout is a frame over one float64 matrix."""
    if isinstance(x, pd.DataFrame):
        new = x.copy()
        for c, p in enumerate(noised):
            if p is not None:
                new.isetitem(p, x.iloc[:, p].to_numpy(dtype=np.float64) + noise[:, c])
        if all(isinstance(d, np.dtype) and d == np.float64 for d in new.dtypes):
            new = pd.DataFrame(np.array(new, dtype=np.float64, order="C"), index=x.index, columns=x.columns,
                               copy=False)
        return new
    new = np.array(x, dtype=np.float64, order="C")
    for c, p in enumerate(noised):
        if p is not None:
            new[:, p] = np.asarray(x, dtype=np.float64)[:, p] + noise[:, c]
    return new


def replay(model, x, y, noised, scale=0.1, feature=None):
    """The sweep of one model written out: noise of one column per feature
    name, added where `noised` holds a column position (None: no noise)."""
    scores = [None] * 500
    for j in range(50):
        np.random.seed(j)
        noise = np.random.normal(loc=0, scale=scale, size=(len(x), len(noised)))
        new = noisy_copy(x, noised, noise)
        pred = model.predict(new)
        residual = np.abs(y - pred)
        for i in range(1, 11):
            if feature is None:
                worst = np.argsort(residual, kind="stable")[::-1][: int(len(y) * i * 0.1)]
            else:
                column = np.asarray(pd.DataFrame(new).iloc[:, feature], dtype=float)
                order = np.argsort(column, kind="stable")
                groups = [order[(N * b) // 10:(N * (b + 1)) // 10] for b in range(10)]
                worst = np.concatenate(
                    [g[np.argsort(residual[g], kind="stable")[::-1][: int(len(g) * i * 0.1)]] for g in groups])
            scores[(i - 1) * 50 + j] = {"m": mean_squared_error(y[worst], pred[worst])}
    return scores


def sweep(model, x, **kwargs):
    fit_keys = {k: kwargs.pop(k) for k in ("feature_name", "feature_id") if k in kwargs}
    p = R.PerturbResilience({"m": model}, perturb_alpha=0.1, **kwargs)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        p.fit({"m": x}, {"m": Y}, **fit_keys)
    return p


@pytest.mark.parametrize("feature", [None, 0])
@pytest.mark.parametrize("categories", list(CATEGORIES))
@pytest.mark.parametrize("make", list(MODELS), ids=list(MODELS))
def test_category_and_bool_columns_keep_their_type_and_get_no_noise(make, categories, feature):
    frame = CATEGORIES[categories]
    model = MODELS[make]().fit(frame, Y)
    model.seen_ = []
    p = sweep(model, frame, feature_id=feature)
    # the undisturbed frame once, then one noisy copy per seed
    assert len(model.seen_) == 51
    for dtypes in model.seen_[1:]:
        assert list(dtypes.index) == list(frame.columns)
        assert dtypes["dose"] == np.float64 and dtypes["visits"] == np.float64
        assert dtypes["smoker"] == np.bool_
        assert dtypes["site"] == frame["site"].dtype  # the same categories in the same order
    model.seen_ = []
    assert p.res_list == replay(model, frame, Y, noised=[0, None, None, 3], feature=feature)
    assert p.change_col == ["x0", "x1", "x2", "x3"]


@pytest.mark.parametrize("make", list(MODELS), ids=list(MODELS))
def test_an_integer_column_without_a_feature_name_stays_integer(make):
    model = MODELS[make]().fit(FRAME, Y)
    model.seen_ = []
    p = sweep(model, FRAME, feature_names=["dose", "site", "smoker"])
    assert all(d["visits"] == np.int64 and d["dose"] == np.float64 for d in model.seen_)
    model.seen_ = []
    assert p.res_list == replay(model, FRAME, Y, noised=[0, None, None])


# name: (rows the model is fitted on and given, columns that get noise)
NUMERIC = {
    "all-float frame": (FRAME[["dose"]].assign(visits=FRAME["visits"] / 3.0), [0, 1]),
    "frame of float and integer columns": (NUMBERS.drop(columns="smoker"), [0, 1, 2]),
    "frame with a bool column": (NUMBERS, [0, 1, None, 3]),
    "array": (NUMBERS.drop(columns="smoker").to_numpy(dtype=float), [0, 1, 2]),
}


@pytest.mark.parametrize("case", list(NUMERIC))
def test_scikit_learn_models_on_numeric_rows(case):
    x, noised = NUMERIC[case]
    model = Ridge().fit(x, Y)
    p = sweep(model, x)
    assert p.res_list == replay(model, x, Y, noised)
    assert p.none_performance == {"m": mean_squared_error(Y, model.predict(x))}
