"""Holefill given a column of another kind than it was fitted on: each missing
value is filled with what fit learnt for the column, whatever marks it."""

import numpy as np
import pandas as pd
import pytest

from vantrel.data.holefill import Holefill

nan = np.nan

SIZES = [1.0, nan, 3.0, 4.0]

# pandas' markers of a missing value held as objects, NaT among them: none of
# them is a date
ALL_MISSING = {
    "NaT": [pd.NaT],
    "NaT and None": [pd.NaT, None],
    "None, pd.NA and NaT": [None, pd.NA, pd.NaT],
    "numpy's NaT": [np.datetime64("NaT")],
}


# the array of a frame's values has no column names, which the imputers fitted
# on the frame warn of
@pytest.mark.filterwarnings("ignore:X does not have valid feature names")
@pytest.mark.parametrize("markers", ALL_MISSING.values(), ids=ALL_MISSING)
@pytest.mark.parametrize("strategy", ["median", "mean"])
@pytest.mark.parametrize("form", [lambda f: f, lambda f: f.to_numpy()], ids=["frame", "to_numpy"])
def test_a_batch_whose_only_values_are_missing_objects_is_filled(markers, strategy, form):
    imputer = Holefill([0, 1], [], numeric_imputation_strategy=strategy)
    imputer.fit(pd.DataFrame({"size": SIZES, "c": [1.0, 2.0, nan, 6.0]}), None)
    fill = imputer.transform(pd.DataFrame({"size": [nan], "c": [nan]}))[0]
    batch = pd.DataFrame({"size": [2.0] * len(markers), "c": pd.Series(markers, dtype=object)})
    out = imputer.transform(form(batch))
    np.testing.assert_array_equal(out, [[2.0, fill[1]]] * len(markers))


@pytest.mark.parametrize("markers", ALL_MISSING.values(), ids=ALL_MISSING)
@pytest.mark.parametrize("strategy", ["median", "mean"])
def test_a_column_of_only_missing_objects_at_fit_is_filled_as_one_of_nan(markers, strategy):
    column = (markers * 4)[:4]
    given = pd.DataFrame({"size": SIZES, "c": pd.Series(column, dtype=object)})
    imputer = Holefill([0, 1], [], numeric_imputation_strategy=strategy)
    out = imputer.fit_transform(given, None)
    expected = Holefill([0, 1], [], numeric_imputation_strategy=strategy).fit_transform(
        given.assign(c=nan), None)
    np.testing.assert_array_equal(out, expected)
    # a batch of one NaT is filled by what that fit learnt
    np.testing.assert_array_equal(imputer.transform(given.iloc[[1]]), expected[[1]])


def text_category(values):
    return pd.Series(values, dtype="string").astype("category")


# columns whose values pandas hands over as objects with pd.NA: pandas'
# "string", a category of it, and nullable numbers where the column was
# fitted on text
@pytest.mark.parametrize("fitted, given", [
    (text_category(["b", "a", "b", "c"]), text_category(["a", None, "c"])),
    (text_category(["b", None, "b", "c"]), text_category(["a", None, "c"])),
    (text_category(["b", "a", "b", "c"]), pd.Series(["a", pd.NA, "c"], dtype="string")),
    (pd.Series([2.0, nan, 2.0, 5.0]), pd.Series(["a", pd.NA, "c"], dtype="string")),
    (pd.array([2, None, 2, 5], dtype="Int64"), text_category(["a", None, "c"])),
    (pd.Categorical(["b", None, "b", "c"]), pd.array([1, None, 3], dtype="Int64")),
    (pd.Categorical(["b", None, "b", "c"]), pd.array([True, None, False], dtype="boolean")),
    (text_category(["b", None, "b", "c"]), pd.array([1.5, None, 3.0], dtype="Float64")),
], ids=["category of string", "category of string with pd.NA at fit", "category of string, given string",
        "floats, given string", "Int64, given a category of string", "category, given Int64",
        "category, given boolean", "category of string, given Float64"])
@pytest.mark.parametrize("strategy", ["most_frequent", "constant"])
def test_a_column_handed_over_with_pd_na_is_filled(fitted, given, strategy):
    imputer = Holefill([0], [1], categorical_imputation_strategy=strategy)
    fit_out = imputer.fit_transform(pd.DataFrame({"size": SIZES, "c": fitted}), None)
    fill = imputer.transform(pd.DataFrame({"size": [nan], "c": pd.Series([nan], dtype=object)}))[0, 1]
    if pd.isna(pd.Series(fitted)).any():
        assert fit_out[1, 1] == fill
    out = imputer.transform(pd.DataFrame({"size": [1.0, nan, 3.0], "c": given}))
    present = pd.Series(given).astype(object)
    assert out[:, 1].tolist() == [present[0], fill, present[2]]
    np.testing.assert_array_equal(out[:, 0].astype(float), [1.0, 3.0, 3.0])


RAW = pd.DataFrame({"size": SIZES, "count": [3, 1, 3, 7], "smoker": [True, False, True, True],
                    "site": pd.Series(["a", None, "a", "b"], dtype=object)})


# fitted on the nullable columns of `convert_dtypes()` (with a missing value
# in each) and given the frame's own int64 and bool columns, which hold none
@pytest.mark.parametrize("nlist, clist, strategies", [
    ([0], [1, 2, 3], {"categorical_imputation_strategy": "constant"}),
    ([0], [3], {}),
    ([0], [1, 2, 3], {}),
], ids=["constant", "in neither list", "most_frequent"])
def test_ints_and_bools_given_where_their_nullable_kind_was_fitted_are_filled(nlist, clist, strategies):
    fitted = RAW.convert_dtypes()
    fitted.loc[1, "count"] = pd.NA
    fitted.loc[2, "smoker"] = pd.NA
    assert [str(t) for t in fitted.dtypes] == ["Int64", "Int64", "boolean", "string"]
    imputer = Holefill(nlist, clist, **strategies)
    imputer.fit(fitted, None)
    out = imputer.transform(RAW)
    assert out.shape == RAW.shape
    assert out[:, 1].tolist() == [3, 1, 3, 7]
    assert out[:, 2].tolist() == [1.0, 0.0, 1.0, 1.0]
    np.testing.assert_array_equal(out[[0, 2, 3], 3], ["a", "a", "b"])


@pytest.mark.parametrize("given", [np.array([[5, 6], [7, 8]]), np.array([[True, False], [False, True]])],
                         ids=["ints", "bools"])
def test_an_array_of_ints_or_bools_given_where_floats_were_fitted_is_read_as_floats(given):
    imputer = Holefill([], [0, 1], categorical_imputation_strategy="constant")
    imputer.fit(np.array([[1.0, nan], [2.0, 3.0], [nan, 3.0]]), None)
    out = imputer.transform(given)
    np.testing.assert_array_equal(out, given.astype(float))
    assert out.dtype == np.float64
