"""Interpretation results of the model families, computed from the fitted
estimators: effects, importances, densities and local linear models."""

from collections import OrderedDict

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd

from vantrel._charts import binnable, chart, chart_text, chart_texts

GRID_POINTS = 100
_DENSITY_BINS = 20
_PARALLEL_ROWS = 200


SEPARATOR = " vs. "


def interaction_label(a, b):
    """The display name of the interaction of the features named ``a`` and
    ``b``: the two names joined by " vs. ", a name that holds " vs. "
    itself put in parentheses so that the pair stays readable."""
    return SEPARATOR.join("(%s)" % n if SEPARATOR in n else n for n in (str(a), str(b)))


def term_label(names, fidx):
    """The display name of the term on the features at positions ``fidx``."""
    parts = [names[j] for j in fidx]
    if len(parts) == 1:
        return str(parts[0])
    if len(parts) == 2:
        return interaction_label(*parts)
    return " x ".join(str(p) for p in parts)


def distinct_labels(labels):
    """``labels`` with each repeat told apart: the second "a vs. b" becomes
    "a vs. b (2)", the third "a vs. b (3)", never a label already taken.
    Terms are keyed by their feature positions; their display names must
    still name one term each in a chart or a dropdown."""
    labels = [str(label) for label in labels]
    taken = set(labels)
    seen = set()
    out = []
    for label in labels:
        if label not in seen:
            seen.add(label)
            out.append(label)
            continue
        k = 2
        while "%s (%d)" % (label, k) in taken:
            k += 1
        shown = "%s (%d)" % (label, k)
        taken.add(shown)
        out.append(shown)
    return out


def level_labels(codes, text=None):
    """The tick label of each level code: the level's name from ``text``
    (the names in the order of their codes) where the code is a whole
    number within it, else the code itself as text."""
    out = []
    for c in codes:
        c = float(c)
        named = text is not None and c.is_integer() and 0 <= int(c) < len(text)
        out.append(str(text[int(c)]) if named else str(c))
    return out


def nearest_levels(values, levels):
    """Each of ``values`` replaced by the nearest of the sorted level codes
    ``levels``, a value halfway between two codes by the larger one, so
    values below the first code take the first and values above the last
    take the last; NaN stays NaN (a missing value is no level)."""
    values = np.asarray(values, dtype=float)
    levels = np.asarray(levels, dtype=float)
    upper = np.clip(np.searchsorted(levels, values, side="left"), 1, levels.size - 1) if levels.size > 1 \
        else np.zeros(values.shape, dtype=int)
    lower = np.maximum(upper - 1, 0)
    take_upper = (levels[upper] - values) <= (values - levels[lower])
    out = np.where(take_upper, levels[upper], levels[lower])
    return np.where(np.isnan(values), np.nan, out)


def density(x, categories=None):
    """Where the training values of one feature lie: for a continuous feature
    the histogram bin edges ("names") and counts ("scores"); for a
    categorical one the categories and their counts."""
    x = np.asarray(x, dtype=float)
    if categories is not None:
        cats = np.asarray(categories, dtype=float)
        return {"names": cats.tolist(), "scores": [int(np.sum(x == c)) for c in cats]}
    bins = int(min(_DENSITY_BINS, max(1, np.unique(x).size)))
    drawn = binnable(x, bins)
    if drawn is not x:  # distinct values equal to rounding: one value's bin
        x, bins = drawn, 1
    counts, edges = np.histogram(x, bins=bins)
    return {"names": edges.tolist(), "scores": counts.astype(int).tolist()}


@chart
def _parallel_plot(values, labels, title, figsize, xlabel_rotation):
    values = np.asarray(values, dtype=float)
    if values.shape[0] > _PARALLEL_ROWS:
        values = values[np.linspace(0, values.shape[0] - 1, _PARALLEL_ROWS).astype(int)]
    fig, ax = plt.subplots(figsize=figsize)
    pos = np.arange(len(labels))
    for row in values:
        ax.plot(pos, row, color="tab:blue", alpha=0.2, linewidth=0.8)
    ax.axhline(0.0, color="grey", linewidth=0.8)
    ax.set_xticks(pos)
    ax.set_xticklabels(chart_texts(labels), rotation=xlabel_rotation)
    ax.set_title(title, fontsize=15)
    return fig


def _effect_summary(names, kinds, importances):
    table = pd.DataFrame({"Effect": list(names), "Type": list(kinds),
                          "Importance": np.asarray(importances, dtype=float)})
    return table.sort_values("Importance", ascending=False, kind="mergesort").reset_index(drop=True)


# ---- EBM ---------------------------------------------------------------
class _ColumnMapping:
    """The category mapping of each column (None for continuous columns)."""

    def __init__(self, col_mapping):
        self.col_mapping_ = col_mapping


def _numeric_levels(mapping):
    """The sorted level codes of a categorical column's label -> bin
    mapping; None for a continuous column, or for labels that are not all
    numbers (such levels cannot be reached from a numeric grid)."""
    if mapping is None:
        return None
    try:
        codes = np.array([float(k) for k in mapping], dtype=float)
    except (TypeError, ValueError):
        return None
    codes = codes[~np.isnan(codes)]
    return np.unique(codes) if codes.size else None


class EBMColumns:
    """The column facts of a fitted EBM that its effect charts read:
    ``feature_types`` ("categorical" or "continuous" per column) and
    ``preprocessor_.col_mapping_`` (per column, the category label -> bin
    mapping of a categorical column, None otherwise). ``model`` is the
    fitted EBM itself."""

    def __init__(self, model):
        self.model = model
        self.feature_types = ["categorical" if t == "nominal" or t == "ordinal" else "continuous"
                              for t in model.feature_types_in_]
        self.preprocessor_ = _ColumnMapping(
            [dict(model.bins_[j][0]) if self.feature_types[j] == "categorical" else None
             for j in range(model.n_features_in_)])


class EBMInterpretResult:
    """Interpretation of a fitted explainable boosting machine.

    ``main_effect_``: feature name -> {"fidx", "importance", "values",
    "density", "predict_func", "type", "input_ticks", "input_labels"};
    ``interaction_``: interaction key (the pair of feature positions, a
    tuple) -> {"fidx", "importance", "predict_func"}. A "predict_func"
    takes rows of every feature and returns that term's contribution, read
    from the model's own term scores. ``min_value_``/``max_value_`` are the
    training range of each feature.

    A categorical main effect carries, as GAMI-Net's does, its level codes
    in the order of "values" ("input_ticks") and the level names
    ("input_labels", from ``category_labels``: feature name -> the names
    in the order of their codes; the code itself where no name is given).
    ``level_codes_`` holds the sorted level codes of each categorical
    feature (None for a continuous one).
    """

    def __init__(self, model, feature_names, x_train, category_labels=None):
        self.model = model
        self.estimator = EBMColumns(model)
        self.feature_names = list(feature_names)
        self.n_features_in_ = int(model.n_features_in_)
        x_train = np.asarray(x_train, dtype=float)
        self._x_train = x_train
        self.min_value_ = x_train.min(axis=0)
        self.max_value_ = x_train.max(axis=0)
        self.intercept_ = float(np.ravel(model.intercept_)[0])
        self.level_codes_ = [_numeric_levels(m) for m in self.estimator.preprocessor_.col_mapping_]
        labels = category_labels or {}
        importances = np.asarray(model.term_importances(), dtype=float)
        self.main_effect_ = OrderedDict()
        self.interaction_ = OrderedDict()
        for t, feats in enumerate(model.term_features_):
            func = self._term_function(t)
            if len(feats) == 1:
                j = feats[0]
                name = self.feature_names[j]
                mapping = self.estimator.preprocessor_.col_mapping_[j]
                record = {"fidx": [j], "term": t, "importance": float(importances[t]), "predict_func": func}
                if mapping is not None:
                    scores = np.asarray(model.term_scores_[t], dtype=float)
                    cats = [float(k) for k in mapping]
                    record.update(values=[float(scores[b]) for b in mapping.values()],
                                  density=density(x_train[:, j], cats), type="categorical",
                                  input_ticks=cats, input_labels=level_labels(cats, labels.get(name)))
                else:
                    record.update(values=None, density=density(x_train[:, j]), type="continuous",
                                  input_ticks=[], input_labels=[])
                self.main_effect_[name] = record
            elif len(feats) == 2:
                i, j = (int(f) for f in feats)
                self.interaction_[(i, j)] = {"fidx": [i, j], "term": t, "importance": float(importances[t]),
                                             "predict_func": func}

    def _term_function(self, t):
        """The contribution of term ``t`` to rows of every feature. EBM scores
        a categorical feature by its exact level, so a value between two
        level codes (as an even grid over the feature's range gives) would
        score as an unseen level, that is 0; such a value takes the
        nearest level code instead, which draws each level as a block."""
        model = self.model
        snapped = [(int(j), self.level_codes_[int(j)]) for j in model.term_features_[t]
                   if self.level_codes_[int(j)] is not None]

        def predict_func(x):
            x = np.array(x, dtype=float)
            if x.ndim == 2:
                for j, codes in snapped:
                    x[:, j] = nearest_levels(x[:, j], codes)
            return np.asarray(model.eval_terms(x))[:, t]
        return predict_func

    def contributions(self, x):
        """Per-row contribution of every term, in ``effect_names`` order."""
        return np.asarray(self.model.eval_terms(np.asarray(x, dtype=float)))

    @property
    def effect_names(self):
        return distinct_labels([term_label(self.feature_names, feats) for feats in self.model.term_features_])

    def summary(self):
        """Every term of the model with its importance, most important first."""
        imp = self.model.term_importances()
        kinds = ["main effect" if len(f) == 1 else "interaction" for f in self.model.term_features_]
        return _effect_summary(self.effect_names, kinds, imp)

    def pc_plot(self, figsize=(8, 6), xlabel_rotation=90):
        """Parallel coordinates of the term contributions of the training rows."""
        return _parallel_plot(self.contributions(self._x_train), self.effect_names, "Term contributions",
                              figsize, xlabel_rotation)


# ---- GAMI-Net ----------------------------------------------------------
class GAMINetInterpretResult(OrderedDict):
    """Interpretation of a fitted GAMI-Net: a mapping from feature name to its
    main-effect record ("type", "importance", "inputs", "outputs",
    "density", "input_ticks", "input_labels") and from interaction key (the
    pair of feature positions, a tuple) to its interaction record ("type", "fidx", "importance", "inputs",
    "outputs", "axis_extent"). Interaction "outputs" hold one row per value
    of the second feature, from its largest value down, and one column per
    value of the first feature, from its smallest up, as "axis_extent"
    (first low, first high, second low, second high) lays them out."""

    def __init__(self, model, x_train, category_labels=None):
        super().__init__()
        self.model = model
        x_train = np.asarray(x_train, dtype=float)
        self._x_train = x_train
        self.intercept_ = float(model.intercept_value_)
        names = model.feature_names_
        labels = category_labels or {}
        grids = {}
        for j, name in enumerate(names):
            if model.feature_types_[j] == "categorical":
                cats = np.asarray(model.categories_[j], dtype=float)
                grids[j] = cats
                tick_labels = level_labels(cats, labels.get(name))
                self[name] = {"type": "categorical", "importance": float(model.main_effect_importances_[j]),
                              "inputs": cats.tolist(), "outputs": model.main_effect(j, cats).tolist(),
                              "density": density(x_train[:, j], cats),
                              "input_ticks": cats.tolist(), "input_labels": tick_labels}
            else:
                grid = np.linspace(x_train[:, j].min(), x_train[:, j].max(), GRID_POINTS)
                grids[j] = grid
                self[name] = {"type": "continuous", "importance": float(model.main_effect_importances_[j]),
                              "inputs": grid.tolist(), "outputs": model.main_effect(j, grid).tolist(),
                              "density": density(x_train[:, j]), "input_ticks": [], "input_labels": []}
        for k, (i, j) in enumerate(model.interactions_):
            xs, ys = grids[i], grids[j][::-1]
            gx, gy = np.meshgrid(xs, ys)
            out = model.interaction_effect(k, gx.ravel(), gy.ravel()).reshape(gx.shape)
            self[(int(i), int(j))] = {
                "type": "pairwise", "fidx": [i, j], "importance": float(model.interaction_importances_[k]),
                "inputs": [xs.tolist(), ys.tolist()], "outputs": out,
                "axis_extent": [float(xs.min()), float(xs.max()), float(ys.min()), float(ys.max())]}

    @property
    def effect_names(self):
        names = list(self.model.feature_names_)
        return distinct_labels([str(n) for n in names] + [interaction_label(names[i], names[j])
                                                           for i, j in self.model.interactions_])

    def contributions(self, x):
        return self.model.contributions(x)

    def summary(self):
        """Every effect of the model with its importance, most important first."""
        imp = np.concatenate([self.model.main_effect_importances_, self.model.interaction_importances_])
        kinds = ["main effect"] * len(self.model.feature_names_) + ["interaction"] * len(self.model.interactions_)
        return _effect_summary(self.effect_names, kinds, imp)

    def pc_plot(self, figsize=(8, 6), xlabel_rotation=90):
        """Parallel coordinates of the effect contributions of the training rows."""
        return _parallel_plot(self.contributions(self._x_train), self.effect_names, "Effect contributions",
                              figsize, xlabel_rotation)


# ---- ReLU-DNN ----------------------------------------------------------
class ReluDNNInterpretResult:
    """Interpretation of a fitted ReLU network by its local linear models
    (LLMs) on the training rows: each distinct activation pattern is one
    LLM, with the weights and bias that reproduce the network's output
    (prediction, or logit of the second class) on the rows sharing it.

    ``feature_names`` are the names the charts show; ``profile_plot`` and
    ``pair_plot`` address a feature by its position in them counted from 1.
    """

    def __init__(self, model, x_train, y_train, feature_names, full_feature_names=None):
        self.model = model
        self.feature_names = list(feature_names)
        self.full_feature_names = list(full_feature_names or feature_names)
        x_train = np.asarray(x_train, dtype=float)
        weights, bias, pattern = model.local_linear_models(x_train)
        if weights.shape[1] != 1:
            raise ValueError("local linear models are read for one output; this network has %d"
                             % weights.shape[1])
        self.x_ = x_train
        self.y_ = np.asarray(y_train)
        self.weights_ = weights[:, 0, :]
        self.bias_ = bias[:, 0]
        self.output_ = np.einsum("nf,nf->n", self.weights_, x_train) + self.bias_
        _, first, ids, counts = np.unique(np.packbits(pattern, axis=1), axis=0, return_index=True,
                                          return_inverse=True, return_counts=True)
        ids = np.ravel(ids)
        # LLM 1 is the one shared by the most rows
        rank = np.empty(counts.size, dtype=int)
        rank[np.lexsort((first, -counts))] = np.arange(counts.size)
        self.llm_ids_ = rank[ids]
        self.llm_counts_ = np.bincount(self.llm_ids_)
        self.llm_rows_ = np.array([np.flatnonzero(self.llm_ids_ == k)[0] for k in range(counts.size)])

    @property
    def llm_weights_(self):
        """Weights of each LLM, LLM 1 first: one row per LLM."""
        return self.weights_[self.llm_rows_]

    @property
    def llm_bias_(self):
        return self.bias_[self.llm_rows_]

    def feature_importance(self):
        """Mean absolute local contribution of each feature, measured from the
        feature's training mean, scaled to sum to 1."""
        contrib = np.abs(self.weights_ * (self.x_ - self.x_.mean(axis=0)))
        imp = contrib.mean(axis=0)
        total = imp.sum()
        return imp / total if total > 0 else imp

    def summary(self):
        """One row per LLM, most shared first: rows sharing it ("Count"),
        mean and spread of their response, the fit of the LLM on them
        (mean squared error of the output for regression, AUC for
        classification, NaN where one class only) and its bias."""
        rows = []
        classify = hasattr(self.model, "classes_")
        for k in range(self.llm_counts_.size):
            idx = self.llm_ids_ == k
            y = self.y_[idx]
            row = OrderedDict([("Count", int(idx.sum()))])
            if classify:
                codes = np.searchsorted(self.model.classes_, y).astype(float)
                row["Response Mean"] = float(codes.mean())
                row["Response Std"] = float(codes.std())
                row["Local AUC"] = _auc(codes, self.output_[idx])
            else:
                y = y.astype(float)
                row["Response Mean"] = float(y.mean())
                row["Response Std"] = float(y.std())
                row["Local MSE"] = float(np.mean((y - self.output_[idx]) ** 2))
            row["Intercept"] = float(self.llm_bias_[k])
            rows.append(row)
        return pd.DataFrame(rows, index=["LLM %d" % (k + 1) for k in range(len(rows))])

    def _feature_position(self, feature_id):
        if isinstance(feature_id, bool) or not isinstance(feature_id, (int, np.integer)) \
                or not 1 <= feature_id <= len(self.feature_names):
            raise ValueError("feature_id must be a feature position from 1 to %d, got %r"
                             % (len(self.feature_names), feature_id))
        return int(feature_id) - 1

    @chart
    def profile_plot(self, feature_id=1, figsize=(8, 8)):
        """The local weight of one feature against its value, one point per
        training row, coloured by LLM."""
        j = self._feature_position(feature_id)
        fig, ax = plt.subplots(figsize=figsize)
        ax.scatter(self.x_[:, j], self.weights_[:, j], c=self.llm_ids_ % 20, cmap="tab20", s=12)
        ax.axhline(0.0, color="grey", linewidth=0.8)
        ax.set_xlabel(chart_text(self.feature_names[j]))
        ax.set_ylabel("Local weight")
        ax.set_title("Local linear profile of %s" % chart_text(self.feature_names[j]), fontsize=15)
        return fig

    @chart
    def pair_plot(self, feature_idx=(1, 2), nllms=50, figsize=(6, 6), offdiagsmooth=False):
        """The local weights of two features over the ``nllms`` most shared
        LLMs: their distributions on the diagonal, one point per LLM (sized
        by the rows it covers) off it, or a smoothed density of the points
        with ``offdiagsmooth``."""
        if len(feature_idx) != 2:
            raise ValueError("feature_idx must hold two feature positions, got %r" % (feature_idx,))
        cols = [self._feature_position(f) for f in feature_idx]
        if isinstance(nllms, bool) or not isinstance(nllms, (int, np.integer)) or nllms < 1:
            raise ValueError("nllms must be a positive whole number, got %r" % (nllms,))
        top = min(int(nllms), self.llm_counts_.size)
        w = self.llm_weights_[:top][:, cols]
        size = self.llm_counts_[:top]
        fig, axes = plt.subplots(2, 2, figsize=figsize)
        labels = [chart_text(self.feature_names[c]) for c in cols]
        for a in range(2):
            for b in range(2):
                ax = axes[a, b]
                if a == b:
                    bins = min(20, max(1, top))
                    ax.hist(binnable(w[:, a], bins), weights=size, bins=bins, color="tab:blue")
                elif offdiagsmooth and top > 2:
                    ax.hist2d(w[:, b], w[:, a], bins=10, weights=size, cmap="Blues")
                else:
                    ax.scatter(w[:, b], w[:, a], s=10 + 90 * size / size.max(), alpha=0.6)
                if a == 1:
                    ax.set_xlabel(labels[b])
                if b == 0:
                    ax.set_ylabel(labels[a])
        fig.suptitle("Local weights of the top %d LLMs" % top, fontsize=15)
        return fig

    def pc_plot(self, figsize=(8, 6), xlabel_rotation=90):
        """Parallel coordinates of the LLM weights, one line per LLM."""
        return _parallel_plot(self.llm_weights_, self.feature_names, "Local linear model weights",
                              figsize, xlabel_rotation)


def _auc(labels, scores):
    """Area under the ROC curve of binary ``labels``; NaN with one class."""
    pos, neg = scores[labels == 1], scores[labels == 0]
    if pos.size == 0 or neg.size == 0:
        return float("nan")
    ranks = pd.Series(np.concatenate([pos, neg])).rank().to_numpy()
    return float((ranks[: pos.size].sum() - pos.size * (pos.size + 1) / 2.0) / (pos.size * neg.size))
