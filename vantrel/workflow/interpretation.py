"""Inherent interpretation of EBM, GAMI-Net and ReLU-DNN models."""

import numbers

import numpy as np
import pandas as pd

from .models import family_of
from .models.results import (EBMInterpretResult, GAMINetInterpretResult, ReluDNNInterpretResult,
                             interaction_label)
from .pipeline import ModelPipeline


class InterpretationSteps:
    """Steps of :class:`Experiment`: the inherent interpretation of registered
    models of the EBM, GAMI-Net and ReLU-DNN families.

    After ``interpret_single(m)``: ``res_inter[m]`` is the model's
    interpretation result, ``act_fea_lis[m]`` its feature names (most
    important first), ``act_inter_lis[m]`` the display names of its
    interactions (most important first) and ``inter_effect_trunc_dict[m]``
    the interaction key -> display name mapping. An interaction is keyed by
    the positions of its two features (a tuple), so that features whose
    names hold " vs. " cannot make two terms share a key (display names
    may still coincide).
    """

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
        self.act_fea_lis = {}
        self.act_inter_lis = {}
        self.inter_effect_trunc_dict = {}
        # the dashboard last shown, for code that drives it after the cell
        self.insightboard = None

    @staticmethod
    def _get_model_name(pipeline):
        """The model key of a pipeline's (or an estimator's) family: "ebm",
        "gaminet" or "reludnn"; the estimator's class name otherwise."""
        estimator = pipeline.estimator if isinstance(pipeline, ModelPipeline) else pipeline
        return family_of(estimator) or type(estimator).__name__

    def _interpretable(self, m):
        pipeline = self.get_pipeline(m)
        family = family_of(pipeline.estimator)
        if family is None:
            raise ValueError("model %r (%s) is of no interpretable family; interpretation needs an EBM, "
                             "GAMI-Net or ReLU-DNN model" % (m, type(pipeline.estimator).__name__))
        classes = getattr(pipeline.estimator, "classes_", None)
        if classes is not None and len(classes) > 2:
            raise ValueError("model %r is a classifier of %d classes; interpretation reads one output, "
                             "that of a regressor or a two-class classifier" % (m, len(classes)))
        return pipeline, family

    def _category_labels(self, names):
        """Raw labels of each categorical feature, in the order of its codes.

        The data set codes the missing values of a feature as a level of
        their own after the others; that level is labelled "nan", not by its
        code, whichever missing value the column holds (a column of text
        holds None under pandas 2 and NaN under pandas 3)."""
        out = {}
        # the codes are those of the preparation, by the types it was made with
        prepared = dict(zip(self.data.feature_names, self.data.feature_types))
        for name in names:
            if prepared.get(name) == "categorical":
                col = self.data.raw[name]
                try:
                    levels = pd.factorize(col, sort=True)[1]
                except TypeError:
                    # mixed labels sort by their text form, as the data set codes them
                    levels = pd.factorize(col.astype(str).where(col.notna()), sort=True)[1]
                labels = [str(v) for v in levels]
                if col.isna().any():
                    labels.append("nan")
                out[name] = labels
        return out

    def interpret_single(self, m):
        """Prepare the interpretation of the registered model ``m``."""
        pipeline, family = self._interpretable(m)
        est = pipeline.estimator
        names = pipeline.get_feature_names()
        x_train, y_train = pipeline.train_data(self.data)
        short10 = self.data.truncated_columns_dict[10]
        if family == "ebm":
            res = EBMInterpretResult(est, names, x_train, self._category_labels(names))
            feat_imp = [(f, res.main_effect_[f]["importance"]) for f in names if f in res.main_effect_]
            inter = [(k, r["importance"], r["fidx"]) for k, r in res.interaction_.items()]
        elif family == "gaminet":
            res = GAMINetInterpretResult(est, x_train, self._category_labels(names))
            feat_imp = [(f, res[f]["importance"]) for f in names]
            inter = [((int(i), int(j)), res[(int(i), int(j))]["importance"], [i, j])
                     for i, j in est.interactions_]
        else:
            res = ReluDNNInterpretResult(est, x_train, y_train,
                                         [short10.get(f, f) for f in names], names)
            feat_imp = list(zip(names, res.feature_importance()))
            inter = []
        order = sorted(range(len(feat_imp)), key=lambda k: (-feat_imp[k][1], k))
        inter_order = sorted(range(len(inter)), key=lambda k: (-inter[k][1], k))
        display = {}
        for k in inter_order:
            key, _, (i, j) = inter[k]
            display[key] = interaction_label(short10.get(names[i], names[i]), short10.get(names[j], names[j]))
        self.res_inter[m] = res
        self.act_fea_lis[m] = [feat_imp[k][0] for k in order]
        self.inter_effect_trunc_dict[m] = display
        self.act_inter_lis[m] = list(display.values())
        return res

    def _result(self, m):
        self._interpretable(m)
        if m not in self.res_inter:
            self.interpret_single(m)
        return self.res_inter[m]

    def interpret_vi(self, m):
        """Feature importance of model ``m``: (feature names, importances),
        most important first."""
        res = self._result(m)
        pipeline = self.get_pipeline(m)
        names = pipeline.get_feature_names()
        if isinstance(res, ReluDNNInterpretResult):
            values = dict(zip(names, res.feature_importance()))
        elif isinstance(res, EBMInterpretResult):
            values = {f: r["importance"] for f, r in res.main_effect_.items()}
        else:
            values = {f: res[f]["importance"] for f in names}
        ordered = self.act_fea_lis[m]
        return [list(ordered), [float(values[f]) for f in ordered]]

    def interpret_ei(self, m):
        """Effect importance of model ``m``: (effect names, importances) over
        main effects and interactions, most important first; None for a
        ReLU-DNN, which has no additive effects."""
        res = self._result(m)
        if isinstance(res, ReluDNNInterpretResult):
            return None
        table = res.summary()
        return [table["Effect"].tolist(), table["Importance"].astype(float).tolist()]

    def local_interpret(self, reg_model_name=None, sample_index=0):
        """The exact local interpretation of row ``sample_index`` of the
        prepared data: (labels, contributions, output, title). The
        contributions of the effects (EBM, GAMI-Net) or of the features
        under the row's local linear model (ReLU-DNN), plus the
        "Intercept", add up to the model's output (the prediction of a
        regressor, the logit of a classifier's second class)."""
        m = reg_model_name
        res = self._result(m)
        n_rows = self.data.x.shape[0]
        if isinstance(sample_index, bool) or not isinstance(sample_index, numbers.Integral) \
                or not 0 <= sample_index < n_rows:
            raise IndexError("sample_index must be a row position from 0 to %d, got %r"
                             % (n_rows - 1, sample_index))
        row = self.data.x[int(sample_index)][None, :]
        if isinstance(res, ReluDNNInterpretResult):
            weights, bias, _ = res.model.local_linear_models(row)
            labels = list(res.full_feature_names)
            heights = weights[0, 0] * row[0]
            intercept = float(bias[0, 0])
        elif isinstance(res, EBMInterpretResult):
            labels = res.effect_names
            heights = res.contributions(row)[0]
            intercept = res.intercept_
        else:
            labels = res.effect_names
            heights = res.contributions(row)[0]
            intercept = res.intercept_
        heights = np.asarray(heights, dtype=float)
        order = sorted(range(len(labels)), key=lambda k: (-abs(heights[k]), k))
        x = [labels[k] for k in order] + ["Intercept"]
        y = [float(heights[k]) for k in order] + [intercept]
        value = float(np.sum(heights) + intercept)
        actual = self.data.y[int(sample_index)]
        title = "Sample %d: output %.4f, actual %s" % (sample_index, value, actual)
        return x, y, value, title

    # ---- dashboard -----------------------------------------------------
    def model_interpret(self, m):
        """Display the interpretation dashboard of the registered model ``m``;
        the dashboard object is kept as :attr:`insightboard`."""
        from IPython.display import display
        from vantrel.dashboard.insightboard import Insightboard

        self._interpretable(m)
        board = Insightboard(self, m, self.platform)
        display(board.interpret_all_panel())
        self.insightboard = board
