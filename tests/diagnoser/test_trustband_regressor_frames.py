"""The regression intervals of a frame are those of the array of its values:
the engine's own LightGBM quantile models read a frame's columns by position
as numbers (a category of numbers as those numbers, bool as 0 and 1), while
the user's model is still called as it was fitted."""

import warnings

import lightgbm
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeRegressor

tb = pytest.importorskip("vantrel.diagnoser.trustband")

RNG = np.random.default_rng(7)
N = 600
FRAME = pd.DataFrame({
    "dose": RNG.normal(size=N),
    # a few numeric levels with an effect LightGBM can split either way
    "grade": pd.Categorical(RNG.choice([1.5, 3.0, 4.5, 6.0, 7.5], N)),
    "smoker": RNG.uniform(size=N) < 0.4,
    "visits": RNG.integers(0, 12, N),
})
Y = (FRAME["dose"] + 2 * np.sin(FRAME["grade"].astype(float)) + FRAME["smoker"] + 0.1 * FRAME["visits"]
     + (0.2 + 0.3 * FRAME["smoker"]) * RNG.normal(size=N)).to_numpy()
ARRAY = np.asarray(FRAME, dtype=float)
# fitted on the array, so called with the frame's values; a tree's predictions
# do not depend on the memory order of the rows (a linear model's last bits
# do), so any difference between the two forms is the engine's
MODEL = DecisionTreeRegressor(max_depth=5, random_state=0).fit(ARRAY[:300], Y[:300])


def reliability(x, calibrated):
    front = tb.Reliability(MODEL, feature_names=list(FRAME.columns))
    calib = (x[300:400], Y[300:400]) if calibrated else ()
    front.fit(x[:300], Y[:300], x[400:], Y[400:], *calib)
    return front.reliability


def regressor(x, calibrated):
    engine = tb.ResidualConformalRegressor(alpha=0.1)
    calib = (x[300:400], Y[300:400]) if calibrated else ()
    engine.fit(MODEL, x[:300], Y[:300], x[400:], Y[400:], *calib)
    return engine


ENGINES = {"Reliability": reliability, "ResidualConformalRegressor": regressor}


def run(engine, x, calibrated):
    np.random.seed(0)  # the calibration split is unseeded
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return ENGINES[engine](x, calibrated)


@pytest.mark.parametrize("calibrated", [False, True], ids=["split", "calibration rows"])
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_frame_with_category_and_bool_columns_gives_the_intervals_of_its_array(engine, calibrated):
    on_frame = run(engine, FRAME, calibrated)
    on_array = run(engine, ARRAY, calibrated)
    for name in ("pred_low", "pred_up", "calib_low", "calib_up", "width"):
        np.testing.assert_array_equal(getattr(on_frame, name), getattr(on_array, name), err_msg=name)
    assert on_frame.coverage == on_array.coverage
    assert on_frame.test_x is not None and isinstance(on_frame.test_x, pd.DataFrame)


@pytest.mark.parametrize("column, values", [
    ("site", RNG.choice(["north", "south"], N).astype(object)),
    ("seen", pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(RNG.integers(0, 90, N), "D"))),
], ids=["column of text", "column of dates"])
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_column_of_text_or_dates_is_refused_by_name(engine, column, values):
    frame = FRAME.assign(**{column: values})
    # a model that reads the column itself is called with the frame as fitted
    encoder = OneHotEncoder(handle_unknown="ignore")
    model = make_pipeline(
        make_column_transformer((encoder, [column]), remainder="passthrough"), Ridge()).fit(frame, Y)
    with pytest.raises(ValueError, match=f"train_x column '{column}' .* cannot be read as numbers .*category"):
        if engine == "Reliability":
            tb.Reliability(model).fit(frame[:300], Y[:300], frame[400:], Y[400:])
        else:
            tb.ResidualConformalRegressor().fit(model, frame[:300], Y[:300], frame[400:], Y[400:])


# LightGBM reads a category column of text by itself; told which column of an
# array of codes is a category, it makes the same trees
SITES = np.array(["north", "south", "east", "west"])
SITE = RNG.integers(0, 4, N)
SITE_FRAME = pd.DataFrame({"dose": FRAME["dose"], "site": pd.Categorical(SITES[SITE], categories=SITES),
                           "visits": FRAME["visits"]})
SITE_Y = FRAME["dose"].to_numpy() + np.array([0.0, 2.0, -1.0, 4.0])[SITE] + (0.3 + 0.2 * SITE) * RNG.normal(size=N)
SITE_CODES = SITE_FRAME.assign(site=SITE).to_numpy(dtype=float)


def site_model(x):
    model = lightgbm.LGBMRegressor(n_estimators=40, n_jobs=1, verbose=-1, random_state=0)
    return model.fit(x[:300], SITE_Y[:300], categorical_feature=[1] if isinstance(x, np.ndarray) else "auto")


@pytest.mark.parametrize("calibrated", [False, True], ids=["split", "calibration rows"])
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_category_column_of_text_reads_by_its_codes_as_the_array_of_them(engine, calibrated):
    def intervals(x, test_x):
        model = site_model(x)
        np.random.seed(0)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            if engine == "Reliability":
                front = tb.Reliability(model, alpha=0.1)
                calib = (x[300:400], SITE_Y[300:400]) if calibrated else ()
                front.fit(x[:300], SITE_Y[:300], test_x, SITE_Y[400:], *calib)
                return front.reliability
            calib = (x[300:400], SITE_Y[300:400]) if calibrated else ()
            engine_ = tb.ResidualConformalRegressor(alpha=0.1)
            engine_.fit(model, x[:300], SITE_Y[:300], test_x, SITE_Y[400:], *calib)
            return engine_

    np.testing.assert_array_equal(site_model(SITE_FRAME).predict(SITE_FRAME), site_model(SITE_CODES).predict(SITE_CODES))
    on_array = intervals(SITE_CODES, SITE_CODES[400:])
    on_frame = intervals(SITE_FRAME, SITE_FRAME[400:])
    # test rows whose categories stand in another order, one of them unused,
    # read each level by the training rows' code for it
    reordered = SITE_FRAME[400:].astype({"site": pd.CategoricalDtype(["west", "up", "south", "north", "east"])})
    on_reordered = intervals(SITE_FRAME, reordered)
    for other in (on_frame, on_reordered):
        for name in ("pred_low", "pred_up", "calib_low", "calib_up", "width"):
            np.testing.assert_array_equal(getattr(other, name), getattr(on_array, name), err_msg=name)
    assert abs(on_frame.coverage - 0.9) < 0.08


def test_a_model_fitted_on_category_columns_is_called_with_the_frame():
    model = lightgbm.LGBMRegressor(n_estimators=40, n_jobs=2, verbose=-1).fit(FRAME[:300], Y[:300])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        front = tb.Reliability(model)
        front.fit(FRAME[:300], Y[:300], FRAME[400:], Y[400:], FRAME[300:400], Y[300:400])
    np.testing.assert_array_equal(front.reliability.pred_test, model.predict(FRAME[400:]))
    np.testing.assert_array_equal(front.reliability.pred_calib, model.predict(FRAME[300:400]))


# a category column with no category at all (every value missing) reads as
# missing, as the training rows' categories with every value missing do
@pytest.mark.parametrize("part", ["test", "calib"])
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_category_column_without_categories_reads_as_missing(engine, part):
    model = site_model(SITE_FRAME)

    def intervals(site):
        rows = {"test": SITE_FRAME[400:], "calib": SITE_FRAME[300:400]}
        rows[part] = rows[part].assign(site=pd.Categorical([None] * len(rows[part]), categories=site))
        np.random.seed(0)
        engine_ = tb.Reliability(model, alpha=0.1) if engine == "Reliability" else tb.ResidualConformalRegressor(
            alpha=0.1)
        args = (SITE_FRAME[:300], SITE_Y[:300], rows["test"], SITE_Y[400:], rows["calib"], SITE_Y[300:400])
        if engine == "Reliability":
            engine_.fit(*args)
            return engine_.reliability
        engine_.fit(model, *args)
        return engine_

    without = intervals([])
    with_levels = intervals(SITES)
    for name in ("pred_low", "pred_up", "calib_low", "calib_up", "width"):
        np.testing.assert_array_equal(getattr(without, name), getattr(with_levels, name), err_msg=name)
