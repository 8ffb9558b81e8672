"""HisDensityPlot: histogram-with-density data of one numeric column."""

import numpy as np
import pandas as pd
import pytest
from scipy.stats import gaussian_kde

from vantrel.data.scoutplot import HisDensityPlot


def widths(entry):
    mids = np.asarray(entry["mid"], dtype=float)
    return np.full(len(mids), mids[1] - mids[0]) if len(mids) > 1 else None


@pytest.mark.parametrize("unique_num, bars", [(29, [29, 29, 29]), (30, [10, 15, 20]), (5, [5, 5, 5])])
def test_three_bin_count_form(unique_num, bars):
    x = np.random.RandomState(0).normal(size=300)
    rec = HisDensityPlot().plot(x, False, unique_num)
    assert list(rec) == ["10", "15", "20"]
    kde = gaussian_kde(x)
    for key, k in zip(rec, bars):
        entry = rec[key]
        assert list(entry) == ["height", "mid", "density"]
        assert len(entry["height"]) == len(entry["mid"]) == len(entry["density"]) == k
        assert np.sum(np.asarray(entry["height"]) * widths(entry)) == pytest.approx(1.0)
        heights, edges = np.histogram(x, bins=k, density=True)
        assert entry["height"] == heights.tolist()
        assert all(type(m) is np.float64 for m in entry["mid"])
        np.testing.assert_array_equal(entry["mid"], (edges[1:] + edges[:-1]) / 2)
        # The density is evaluated natively with scipy's arithmetic.
        assert type(entry["density"]) is list
        np.testing.assert_allclose(entry["density"], kde(np.asarray(entry["mid"])), rtol=1e-10, atol=0)
        assert all(type(v) is float for v in entry["height"] + entry["density"])


def test_three_bin_count_form_on_forty_values_starts_half_a_bar_in():
    x = np.arange(40.0)
    entry = HisDensityPlot().plot(x, 0, 40)["10"]
    assert len(entry["mid"]) == 10
    assert entry["mid"][0] == pytest.approx(0 + 3.9 / 2)


@pytest.mark.parametrize("jupyter", [True, 1, None, "yes"])
def test_single_histogram_form_on_integers_uses_freedman_diaconis(jupyter):
    x = np.arange(1000)
    rec = HisDensityPlot().plot(x=x, jupyter=jupyter, unique_num=1000)
    assert list(rec) == ["10"]
    entry = rec["10"]
    assert list(entry) == ["height", "mid", "density_x", "density_y"]
    assert len(entry["height"]) == len(entry["mid"]) == 10
    assert len(entry["density_x"]) == len(entry["density_y"]) == 100
    assert entry["density_x"][0] == 0 and entry["density_x"][-1] == 999
    np.testing.assert_allclose(entry["density_y"], gaussian_kde(x.astype(float))(np.linspace(0, 999, 100)),
                               rtol=1e-10, atol=0)
    assert np.sum(np.asarray(entry["height"]) * 99.9) == pytest.approx(1.0)


def test_single_histogram_form_below_thirty_distinct_values():
    x = pd.Series([1.5, 1.5, 2.5, 4.0])
    rec = HisDensityPlot().plot(x, True, 3)
    assert list(rec) == ["10"] and len(rec["10"]["height"]) == 3


def test_input_is_not_changed():
    x = np.array([3, 1, 2, 5, 4])
    HisDensityPlot().plot(x, True, 5)
    HisDensityPlot().plot(x, False, 5)
    np.testing.assert_array_equal(x, [3, 1, 2, 5, 4])
    assert x.dtype.kind == "i"


# A constant column, an empty one and one whose middle half sits at one value
# used to raise; they now give bars from their distinct values.

@pytest.mark.parametrize("jupyter", [False, True])
def test_constant_values_give_one_bar_and_no_density(jupyter):
    rec = HisDensityPlot().plot(np.full(5, 2.0), jupyter, 1)
    entry = rec["10"]
    assert entry["height"] == [1.0] and entry["mid"] == [2.0]
    density_keys = ["density"] if jupyter is False else ["density_x", "density_y"]
    assert all(entry[k] == [] for k in density_keys)
    if jupyter is False:
        assert rec["15"] == rec["20"] == entry


@pytest.mark.parametrize("jupyter", [False, True])
@pytest.mark.parametrize("x", [np.full(20, 1e8, dtype=np.float32), np.full(20, 60000, dtype=np.float16)],
                         ids=["float32", "float16"])
def test_one_large_value_numpy_cannot_widen_in_its_type_is_one_bar(jupyter, x, numpy_cannot_cut):
    # numpy widens one value by half a unit each way, in the value's type
    assert numpy_cannot_cut(x, 1)
    for unique_num in (1, 2):
        rec = HisDensityPlot().plot(x, jupyter, unique_num)
        assert rec == HisDensityPlot().plot(np.full(20, float(x[0])), jupyter, 1)
        assert rec["10"]["height"] == [1.0] and rec["10"]["mid"] == [float(x[0])]


@pytest.mark.parametrize("jupyter", [False, True])
@pytest.mark.parametrize("distinct", [3, 12])
def test_values_equal_to_rounding_are_one_value(jupyter, distinct, numpy_cannot_cut):
    # apart in their last bits only: numpy cannot cut their range into bars
    x = 2.0 + np.arange(60) % distinct * np.spacing(2.0)
    assert numpy_cannot_cut(x, distinct)
    rec = HisDensityPlot().plot(x, jupyter, distinct)
    assert rec == HisDensityPlot().plot(np.full(60, x.mean()), jupyter, 1)


@pytest.mark.parametrize("jupyter", [False, True])
@pytest.mark.parametrize("x, bins", [
    (3.9583 + np.array([0, 4, 16])[np.arange(60) % 3] * np.spacing(3.9583), 10),
    ((np.arange(60) % 7 * 2).astype(np.float32) * np.finfo(np.float32).smallest_subnormal, 10),
    (1e-300 + np.arange(60) % 7 * np.spacing(1e-300), 3),
], ids=["bars unequal by rounding", "counts not those of the edges", "infinite density"])
def test_values_numpy_bins_into_meaningless_bars_are_one_value(jupyter, x, bins):
    # bars a unit or two in the last place wide: the rounding of their edges
    # makes them unequal; narrower than the smallest normal number, numpy
    # counts past its own edges, or their density overflows
    counts, edges = np.histogram(x, bins=bins)
    widths = np.diff(edges)
    by_edges = np.bincount(np.minimum(np.searchsorted(edges, x, side="right") - 1, bins - 1), minlength=bins)
    with np.errstate(over="ignore"):
        density = np.histogram(x, bins=bins, density=True)[0]
    assert (widths.max() > 1.25 * widths.min() or not np.array_equal(counts, by_edges)
            or not np.isfinite(density).all())
    rec = HisDensityPlot().plot(x, jupyter, bins)
    assert rec == HisDensityPlot().plot(np.full(60, x.mean(dtype=np.float64)), jupyter, 1)


# Close values numpy bins apart in their own precision: a float32 column
# within 0.01% of a value, float16 values half a unit apart.
NARROW = [np.array([1.0, 1.0001] * 10, dtype=np.float32), np.array([1000.0, 1000.05] * 10, dtype=np.float32),
          np.array([1.0, 1.5] * 10, dtype=np.float16)]


@pytest.mark.parametrize("jupyter", [False, True])
@pytest.mark.parametrize("x", NARROW, ids=["float32 near 1", "float32 near 1000", "float16"])
def test_narrow_values_numpy_bins_apart_keep_their_bars(jupyter, x):
    rec = HisDensityPlot().plot(x, jupyter, 10)
    for entry in rec.values():
        heights, edges = np.histogram(x, bins=10, density=True)
        assert entry["height"] == heights.tolist() and np.count_nonzero(heights) == 2
        np.testing.assert_array_equal(entry["mid"], (edges[1:] + edges[:-1]) / 2)
        assert len(entry["density" if jupyter is False else "density_y"]) > 0


@pytest.mark.parametrize("jupyter, keys", [(False, ["10", "15", "20"]), (True, ["10"])])
def test_no_values_give_empty_bars(jupyter, keys):
    rec = HisDensityPlot().plot(np.array([], dtype=float), jupyter, 0)
    assert list(rec) == keys
    assert all(v == [] for entry in rec.values() for v in entry.values())


def test_zero_interquartile_range_with_many_values_falls_back_to_sturges():
    x = np.concatenate([np.zeros(200), np.arange(1.0, 41.0)])
    entry = HisDensityPlot().plot(x, True, 41)["10"]
    assert len(entry["height"]) == int(np.ceil(np.log2(240) + 1))
    assert len(entry["density_y"]) == 100


def test_missing_values_are_rejected_by_numpy():
    with pytest.raises(ValueError):
        HisDensityPlot().plot(np.array([1.0, np.nan, 2.0]), False, 2)


@pytest.mark.parametrize("x", [
    np.random.default_rng(1).normal(size=20000),
    np.random.default_rng(2).exponential(size=3000) * 1e6,
    # Two clusters far apart: between them every term underflows.
    np.r_[np.random.default_rng(3).normal(size=40), np.random.default_rng(4).normal(size=40) + 1e4],
    np.r_[np.zeros(30), np.ones(30), 0.5],
    np.random.default_rng(5).normal(size=9) * 1e-150,
], ids=["normal", "wide", "far clusters", "two values", "tiny"])
@pytest.mark.parametrize("jupyter", [False, True])
def test_native_density_matches_scipy(x, jupyter):
    record = HisDensityPlot().plot(x, jupyter, len(np.unique(x)))
    kde = gaussian_kde(x)
    for entry in record.values():
        points = entry["density_x"] if jupyter else entry["mid"]
        values = entry["density_y"] if jupyter else entry["density"]
        np.testing.assert_allclose(values, kde(np.asarray(points, dtype=float)), rtol=1e-10, atol=0)
