"""PyALE's effect computations, with the index alignment of pandas'
arithmetic done here.

pandas puts two operands of unlike indexes on the join of their indexes by
``Series.align`` / ``DataFrame.align``, which runs inside a
``warnings.catch_warnings(record=True)`` of its own (to reword one of its
warnings). That block belongs to the process, not to the thread: while it
records, every thread's warnings go to its record, and threads entering and
leaving such blocks together can leave ``warnings._showwarnmsg_impl`` as the
``append`` of a record long finished, so that no later warning of the
process is shown. PyALE's own pair effect aligns so three times a call, a
curve with confidence intervals twice.

The functions here are PyALE 1.2.0's own (Dana Jomar, MIT License), step
for step, except that each of those operations is handed operands already
on the join of their indexes, taken by the join's own indexers as ``align``
takes them (:func:`_on_joined_index`): the arithmetic then meets equal
indexes and aligns nothing, and every number is PyALE's. The pair effect
reads its quantile levels by :func:`grid_quantile`.
"""

import numpy as np
import pandas as pd
from PyALE._src.lib import CI_estimate, order_groups, quantile_ied
from sklearn.neighbors import NearestNeighbors

__all__ = ["grid_quantile", "curve_continuous", "curve_discrete", "curve_categorical", "pair_continuous"]


def grid_quantile(x_vec, q):
    """PyALE's quantiles of ``x_vec`` at the levels ``q``, cut back to those
    up to 1, the last one exactly 1 (see :mod:`vantrel.explainer.PyALE`)."""
    q = np.asarray(q, dtype=float)
    if len(q) > 1:
        q = q[q <= 1 + (q[1] - q[0]) / 2]
        q[-1] = 1.0
    return quantile_ied(x_vec, q)


def _on_joined_index(left, right, level=None):
    """Series ``left`` and ``right`` on the outer join of their indexes, as
    pandas' arithmetic aligns two series before it computes: an operation
    on the pair then aligns nothing (a frame's operation with a series
    aligns them whatever their indexes)."""
    if left.index.equals(right.index):
        return left, right
    index, left_at, right_at = left.index.join(right.index, how="outer", level=level, return_indexers=True)
    return _at_rows(left, index, left_at), _at_rows(right, index, right_at)


def _at_rows(series, index, rows):
    """``series`` with ``index``, holding at each label the value ``rows``
    gives it (NaN for -1), or its own values in order where ``rows`` is None."""
    if rows is None:
        return series.set_axis(index)
    return pd.Series(pd.api.extensions.take(series.to_numpy(), rows, allow_fill=True), index=index,
                     name=series.name)


def _add_intervals(res_df, ci_est, C):
    # PyALE subtracts and adds the half-widths, which lack a label or more
    # of the effect's (the lowest grid point, the lowest value), by label
    lowerCI_name = "lowerCI_" + str(int(C * 100)) + "%"
    upperCI_name = "upperCI_" + str(int(C * 100)) + "%"
    effect, half_width = _on_joined_index(res_df["eff"], ci_est["CI_estimate"])
    res_df[lowerCI_name] = effect.subtract(half_width)
    res_df[upperCI_name] = effect.add(half_width)


def curve_continuous(X, model, feature, grid_size=20, include_CI=True, C=0.95):
    """PyALE's ``aleplot_1D_continuous``."""
    quantiles = np.linspace(0, 1, grid_size + 1, endpoint=True)
    bins = [X[feature].min()] + quantile_ied(X[feature], quantiles).to_list()
    bins = np.unique(bins)
    feat_cut = pd.cut(X[feature], bins, include_lowest=True)

    bin_codes = feat_cut.cat.codes

    X1 = X.copy()
    X2 = X.copy()
    X1[feature] = [bins[i] for i in bin_codes]
    X2[feature] = [bins[i + 1] for i in bin_codes]
    try:
        y_1 = model.predict(X1).ravel()
        y_2 = model.predict(X2).ravel()
    except Exception:
        raise Exception(
            "Please check that your model is fitted, and accepts X as input."
        )

    delta_df = pd.DataFrame({feature: bins[bin_codes + 1], "Delta": y_2 - y_1})
    res_df = delta_df.groupby([feature], observed=False).Delta.agg(
        [("eff", "mean"), "size"]
    )
    res_df["eff"] = res_df["eff"].cumsum()
    res_df.loc[min(bins), :] = 0
    mean_mv_avg = (
        (res_df["eff"] + res_df["eff"].shift(1, fill_value=0)) / 2 * res_df["size"]
    ).sum() / res_df["size"].sum()
    res_df = res_df.sort_index().assign(eff=res_df["eff"] - mean_mv_avg)
    if include_CI:
        ci_est = delta_df.groupby(feature, observed=False).Delta.agg(
            [("CI_estimate", lambda x: CI_estimate(x, C=C))]
        )
        ci_est = ci_est.sort_index()
        _add_intervals(res_df, ci_est, C)
    return res_df


def _moved_a_level(X, feature, groups, feature_codes):
    """``X`` with each row's ``feature`` one level up (but those at the
    last level) and one level down (but those at the first), and which
    rows moved each way."""
    X_plus = X.copy()
    X_neg = X.copy()
    ind_plus = X[feature] != groups[len(groups) - 1]
    ind_neg = X[feature] != groups[0]
    X_plus.loc[ind_plus, feature] = groups[feature_codes[ind_plus] + 1]
    X_neg.loc[ind_neg, feature] = groups[feature_codes[ind_neg] - 1]
    return X_plus, X_neg, ind_plus, ind_neg


def _effects_by_level(X, feature, groups, feature_codes, ind_plus, ind_neg, predictions, include_CI, C):
    """The common end of PyALE's curves of a discrete and a categorical
    feature; ``predictions`` of the rows as they are, moved up and moved
    down."""
    y_hat, y_hat_plus, y_hat_neg = predictions
    groups_counts = X.groupby(feature, observed=False).size()
    groups_props = groups_counts / sum(groups_counts)

    Delta_plus = y_hat_plus - y_hat[ind_plus]
    Delta_neg = y_hat[ind_neg] - y_hat_neg

    delta_df = pd.concat(
        [
            pd.DataFrame(
                {"eff": Delta_plus, feature: groups[feature_codes[ind_plus] + 1]}
            ),
            pd.DataFrame({"eff": Delta_neg, feature: groups[feature_codes[ind_neg]]}),
        ]
    )
    res_df = delta_df.groupby([feature], observed=False).mean()
    res_df["eff"] = res_df["eff"].cumsum()
    res_df.loc[groups[0]] = 0
    res_df = res_df.sort_index()
    res_df["eff"] = res_df["eff"] - sum(res_df["eff"] * groups_props)
    res_df["size"] = groups_counts
    if include_CI:
        ci_est = delta_df.groupby([feature], observed=False).eff.agg(
            [("CI_estimate", lambda x: CI_estimate(x, C=C))]
        )
        _add_intervals(res_df, ci_est, C)
    return res_df


def curve_discrete(X, model, feature, include_CI=True, C=0.95):
    """PyALE's ``aleplot_1D_discrete``."""
    groups = X[feature].unique()
    groups.sort()

    groups_codes = {groups[x]: x for x in range(len(groups))}
    feature_codes = X[feature].replace(groups_codes).astype(int)

    X_plus, X_neg, ind_plus, ind_neg = _moved_a_level(X, feature, groups, feature_codes)
    try:
        y_hat = model.predict(X).ravel()
        y_hat_plus = model.predict(X_plus[ind_plus]).ravel()
        y_hat_neg = model.predict(X_neg[ind_neg]).ravel()
    except Exception:
        raise Exception(
            "Please check that your model is fitted, and accepts X as input."
        )
    return _effects_by_level(X, feature, groups, feature_codes, ind_plus, ind_neg,
                             (y_hat, y_hat_plus, y_hat_neg), include_CI, C)


def curve_categorical(X, model, feature, encode_fun, predictors, include_CI=True, C=0.95):
    """PyALE's ``aleplot_1D_categorical``."""
    if (X[feature].dtype.name != "category") or (not X[feature].cat.ordered):
        X[feature] = X[feature].astype(str)
        groups_order = order_groups(X, feature)
        groups = groups_order.index.values
        X[feature] = X[feature].astype(
            pd.api.types.CategoricalDtype(categories=groups, ordered=True)
        )

    groups = X[feature].unique()
    groups = groups.sort_values()
    feature_codes = X[feature].cat.codes

    X_plus, X_neg, ind_plus, ind_neg = _moved_a_level(X, feature, groups, feature_codes)
    try:
        X_coded = pd.concat([X.drop(feature, axis=1), encode_fun(X[[feature]])], axis=1)
        y_hat = model.predict(X_coded[predictors]).ravel()

        X_plus_coded = pd.concat(
            [X_plus.drop(feature, axis=1), encode_fun(X_plus[[feature]])], axis=1
        )
        y_hat_plus = model.predict(X_plus_coded[ind_plus][predictors]).ravel()

        X_neg_coded = pd.concat(
            [X_neg.drop(feature, axis=1), encode_fun(X_neg[[feature]])], axis=1
        )
        y_hat_neg = model.predict(X_neg_coded[ind_neg][predictors]).ravel()
    except Exception:
        raise Exception(
            """There seems to be a problem when predicting with the model.
            Please check the following: 
                - Your model is fitted.
                - The list of predictors contains the names of all the features"""
            """ used for training the model.
                - The encoding function takes the raw feature and returns the"""
            """ right columns encoding it, including the case of a missing category.
            """
        )
    return _effects_by_level(X, feature, groups, feature_codes, ind_plus, ind_neg,
                             (y_hat, y_hat_plus, y_hat_neg), include_CI, C)


def pair_continuous(X, model, features, grid_size=40, impute_empty_cells=True):
    """PyALE's ``aleplot_2D_continuous``, its quantile levels read by
    :func:`grid_quantile`."""
    X = X.reset_index(drop=True)

    quantiles = np.append(0, np.arange(1 / grid_size, 1 + 1 / grid_size, 1 / grid_size))
    bins_0 = [X[features[0]].min()] + grid_quantile(X[features[0]], quantiles).to_list()
    bins_0 = np.unique(bins_0)
    feat_cut_0 = pd.cut(X[features[0]], bins_0, include_lowest=True)
    bin_codes_0 = feat_cut_0.cat.codes
    bin_codes_unique_0 = np.unique(bin_codes_0)

    bins_1 = [X[features[1]].min()] + grid_quantile(X[features[1]], quantiles).to_list()
    bins_1 = np.unique(bins_1)
    feat_cut_1 = pd.cut(X[features[1]], bins_1, include_lowest=True)
    bin_codes_1 = feat_cut_1.cat.codes
    bin_codes_unique_1 = np.unique(bin_codes_1)

    X11 = X.copy()
    X12 = X.copy()
    X21 = X.copy()
    X22 = X.copy()

    X11[features] = pd.DataFrame(
        {
            features[0]: [bins_0[i] for i in bin_codes_0],
            features[1]: [bins_1[i] for i in bin_codes_1],
        }
    )
    X12[features] = pd.DataFrame(
        {
            features[0]: [bins_0[i] for i in bin_codes_0],
            features[1]: [bins_1[i + 1] for i in bin_codes_1],
        }
    )
    X21[features] = pd.DataFrame(
        {
            features[0]: [bins_0[i + 1] for i in bin_codes_0],
            features[1]: [bins_1[i] for i in bin_codes_1],
        }
    )
    X22[features] = pd.DataFrame(
        {
            features[0]: [bins_0[i + 1] for i in bin_codes_0],
            features[1]: [bins_1[i + 1] for i in bin_codes_1],
        }
    )

    y_11 = model.predict(X11).ravel()
    y_12 = model.predict(X12).ravel()
    y_21 = model.predict(X21).ravel()
    y_22 = model.predict(X22).ravel()

    delta_df = pd.DataFrame(
        {
            features[0]: bin_codes_0 + 1,
            features[1]: bin_codes_1 + 1,
            "Delta": (y_22 - y_21) - (y_12 - y_11),
        }
    )
    index_combinations = pd.MultiIndex.from_product(
        [bin_codes_unique_0 + 1, bin_codes_unique_1 + 1], names=features
    )

    delta_df = delta_df.groupby([features[0], features[1]]).Delta.agg(["size", "mean"])

    sizes_df = delta_df["size"].reindex(index_combinations, fill_value=0)
    # PyALE's own sizing of the second feature's bins by the first's count
    # (vantrel.explainer.PyALE computes a pair in the order it holds for)
    sizes_0 = sizes_df.groupby(level=0).sum().reindex(range(len(bins_0)), fill_value=0)
    sizes_1 = sizes_df.groupby(level=1).sum().reindex(range(len(bins_0)), fill_value=0)

    eff_df = delta_df["mean"].reindex(index_combinations, fill_value=np.nan)

    # the effects of the cells no row falls in: those of the nearest cell
    if impute_empty_cells is True:
        row_na_idx = np.where(eff_df.isna())[0]
        feat0_code_na = eff_df.iloc[row_na_idx].index.get_level_values(0)
        feat1_code_na = eff_df.iloc[row_na_idx].index.get_level_values(1)

        row_notna_idx = np.where(eff_df.notna())[0]
        feat0_code_notna = eff_df.iloc[row_notna_idx].index.get_level_values(0)
        feat1_code_notna = eff_df.iloc[row_notna_idx].index.get_level_values(1)

        if len(row_na_idx) != 0:
            range0 = bins_0.max() - bins_0.min()
            range1 = bins_1.max() - bins_1.min()

            feats_at_na = pd.DataFrame(
                {
                    features[0]: (bins_0[feat0_code_na - 1] + bins_0[feat0_code_na])
                    / (2 * range0),
                    features[1]: (bins_1[feat1_code_na - 1] + bins_1[feat1_code_na])
                    / (2 * range1),
                }
            )
            feats_at_notna = pd.DataFrame(
                {
                    features[0]: (bins_0[feat0_code_notna - 1] + bins_0[feat0_code_notna])
                    / (2 * range0),
                    features[1]: (bins_1[feat1_code_notna - 1] + bins_1[feat1_code_notna])
                    / (2 * range1),
                }
            )
            nbrs = NearestNeighbors(n_neighbors=1, algorithm="kd_tree").fit(feats_at_notna)
            _, indices = nbrs.kneighbors(feats_at_na)
            eff_df.iloc[row_na_idx] = eff_df.iloc[
                row_notna_idx[indices.flatten()]
            ].to_list()

    eff_df = eff_df.groupby(level=0).cumsum().groupby(level=1).cumsum()

    # centred by the cumulative mean of the moving average along each axis
    eff_df_0 = eff_df - eff_df.groupby(level=1).shift(periods=1, fill_value=0)
    fJ0, sizes_0 = _on_joined_index(
        (
            sizes_df
            * (
                eff_df_0.groupby(level=0).shift(periods=1, fill_value=0)
                + eff_df_0
            )
            / 2
        )
        .groupby(level=0)
        .sum(),
        sizes_0,
    )
    fJ0 = fJ0.div(sizes_0).fillna(0).cumsum()

    eff_df_1 = eff_df - eff_df.groupby(level=0).shift(periods=1, fill_value=0)
    fJ1, sizes_1 = _on_joined_index(
        (
            sizes_df
            * (eff_df_1.groupby(level=1).shift(periods=1, fill_value=0) + eff_df_1)
            / 2
        )
        .groupby(level=1)
        .sum(),
        sizes_1,
    )
    fJ1 = fJ1.div(sizes_1).fillna(0).cumsum()

    all_combinations = pd.MultiIndex.from_product(
        [[x for x in range(len(bins_0))], [x for x in range(len(bins_1))]],
        names=features,
    )
    eff_df = eff_df.reindex(all_combinations, fill_value=0)
    eff_df, fJ0 = _on_joined_index(eff_df, fJ0, level=0)
    eff_df = eff_df.subtract(fJ0, level=0)
    eff_df, fJ1 = _on_joined_index(eff_df, fJ1, level=1)
    eff_df = eff_df.subtract(fJ1, level=1)

    # and by the total average of the moving average over 4 cells
    idx = pd.IndexSlice
    eff_df = (
        eff_df
        - (
            sizes_df
            * (
                eff_df.loc[
                    idx[0 : len(bin_codes_unique_0) - 1],
                    idx[0 : len(bin_codes_unique_1) - 1],
                    :,
                ].values
                + eff_df.loc[
                    idx[1 : len(bin_codes_unique_0)],
                    idx[1 : len(bin_codes_unique_1)],
                    :,
                ].values
                + eff_df.loc[
                    idx[0 : len(bin_codes_unique_0) - 1],
                    idx[1 : len(bin_codes_unique_1)],
                    :,
                ].values
                + eff_df.loc[
                    idx[1 : len(bin_codes_unique_0)],
                    idx[0 : len(bin_codes_unique_1) - 1],
                    :,
                ].values
            )
            / 4
        ).sum()
        / sizes_df.sum()
    )

    eff_df = eff_df.reset_index(name="eff")
    eff_df[features[0]] = bins_0[eff_df[features[0]].values]
    eff_df[features[1]] = bins_1[eff_df[features[1]].values]
    eff_grid = eff_df.pivot_table(columns=features[1], values="eff", index=features[0])

    return eff_grid
