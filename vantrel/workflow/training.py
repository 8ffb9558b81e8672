"""Model families, training, tuning and registration of trained models."""

import numbers
import time
from collections import OrderedDict
from collections.abc import Mapping

import numpy as np
import pandas as pd
from sklearn.base import clone, is_classifier
from sklearn.model_selection import train_test_split

from . import models as _models
from .models import MODEL_KEYS, family_class, family_of
from .models._checks import (check_layer_sizes, check_nonnegative_float, check_nonnegative_int,
                             check_positive_int, check_stage_list)
from .pipeline import ModelPipeline

#: the training settings of a run with every form at its initial values
DEFAULT_SETTINGS = OrderedDict([
    ("gami_interactions", 10), ("gami_random", 0), ("gami_mono_inc", []), ("gami_mono_dec", []),
    ("gami_subnet_size_main_effect", [20]), ("gami_subnet_size_interaction", [20, 20]),
    ("gami_max_epochs", [1000, 1000, 1000]), ("gami_learning_rates", [1e-3, 1e-3, 1e-4]),
    ("ebm_interactions", 10), ("ebm_outer_bags", 8), ("ebm_inner_bags", 0), ("ebm_max_bins", 256),
    ("ebm_max_interaction_bins", 32),
    ("relu_layer", [40, 40]), ("relu_epochs", 1000), ("relu_lr", 0.001), ("relu_batch", 500),
    ("relu_l1", 1e-5), ("relu_earlystop_thres", 20), ("relu_random", 0),
])

DEFAULT_MODEL_NAMES = OrderedDict([("ebm", "EBM"), ("gaminet", "GAMI-Net"), ("reludnn", "ReLU-DNN")])

SEARCH_METHODS = ("Parzentune", "Random_Search")

# share of the training rows that scores the candidates of a tuning run
_TUNE_VALIDATION = 0.2

# Below this many training rows an EBM boosts its outer bags one after
# another in the kernel's own process.  A bag of a few hundred rows takes
# about half a second, and the first fit side by side also starts the
# worker processes (each imports the libraries), which takes seconds when
# the machine is busy.  Measured with the page's 8 bags in a fresh kernel on
# an eight-core machine (benchmarks/bench_ebm_training.py --small): with
# other work filling it three times over, side by side took about a second
# longer at 40 to 400 training rows, broke even at 800 and gained from
# 1,600 on; with less other work it gained a second or two at every size.
# Either way a fit of fewer rows takes a few seconds, and one process
# spares a small table the worker processes.
EBM_PARALLEL_MIN_ROWS = 1000


def _short_reason(exc):
    """The kind and the first line of an error, cut to fit a table cell."""
    lines = str(exc).strip().splitlines()
    text = "%s: %s" % (type(exc).__name__, lines[0] if lines else "")
    return text if len(text) <= 120 else text[:117] + "..."


class TrainingError(RuntimeError):
    """Training, scoring or tuning of a named model failed."""


class DefaultModels(Mapping):
    """Model key -> a fresh, untrained ``ModelEntry`` of that family with the
    experiment's current configuration (``model_config``) on its current
    data. Its pipelines know the data's feature names before any training."""

    def __init__(self, experiment):
        self._experiment = experiment

    def __getitem__(self, key):
        if key not in MODEL_KEYS:
            raise KeyError("unknown model family %r; the families are %s" % (key, list(MODEL_KEYS)))
        return self._experiment._make_entry(key)

    def __iter__(self):
        return iter(MODEL_KEYS)

    def __len__(self):
        return len(MODEL_KEYS)

    def __repr__(self):
        return "DefaultModels(%s)" % list(MODEL_KEYS)


def ebm_jobs(outer_bags, rows):
    """Worker processes for the outer bags of an EBM fitted on ``rows`` rows.

    interpret-core boosts each outer bag in a process of its own (joblib),
    so the bags run side by side without native thread pools, which stall
    when the machine's cores are busy. Its own default uses all cores but
    one; of those, only as many are started as finish the bags in the same
    number of rounds (8 bags on 7 free cores take two rounds, as on 4), so
    no process is started that would only wait."""
    from joblib import cpu_count

    if outer_bags <= 1 or rows < EBM_PARALLEL_MIN_ROWS:
        return 1
    workers = max(1, cpu_count() - 1)
    rounds = -(-outer_bags // workers)
    return -(-outer_bags // rounds)


def _feature_list(value, name, known):
    """A list of feature names, each one of ``known``."""
    if value is None:
        return []
    if isinstance(value, str):
        raise ValueError("%s must be a list of feature names, got the text %r" % (name, value))
    items = list(value)
    unknown = [f for f in items if f not in known]
    if unknown:
        raise ValueError("%s names unknown features: %s; the features are %s" % (name, unknown, list(known)))
    return [str(f) for f in items]


class TrainingSteps:
    """Steps of :class:`Experiment`: configuration, training, ranking and
    tuning of the model families "ebm", "gaminet" and "reludnn".

    A ``ModelEntry`` is a dict: "pipeline" (a :class:`ModelPipeline`, fitted
    once trained), "family" (the model key), "params" (the family's
    estimator parameters), "trained" and "train_time" (seconds).
    """

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
        self.model_list = list(MODEL_KEYS)
        self.model_name_config = OrderedDict(DEFAULT_MODEL_NAMES)
        self.model_settings = OrderedDict(DEFAULT_SETTINGS)
        self.model_config = None
        self.model_dict = DefaultModels(self)
        # the pages last shown, for code that drives them after the cell
        self.training_panel = None
        self.tuning_panel = None

    # ---- configuration -------------------------------------------------
    def model_config_setting(self, gami_interactions=10, gami_random=0, gami_mono_inc=None,
                             gami_mono_dec=None, gami_subnet_size_main_effect=(20,),
                             gami_subnet_size_interaction=(20, 20), gami_max_epochs=(1000, 1000, 1000),
                             gami_learning_rates=(1e-3, 1e-3, 1e-4), ebm_interactions=10,
                             ebm_outer_bags=8, ebm_inner_bags=0, ebm_max_bins=256,
                             ebm_max_interaction_bins=32, relu_layer=(40, 40), relu_epochs=1000,
                             relu_lr=0.001, relu_batch=500, relu_l1=1e-5, relu_earlystop_thres=20,
                             relu_random=0):
        """Check the training settings of the three families and keep them.

        Returns the configuration, also kept in ``model_config``: model key
        -> the estimator parameters of that family, in the key order
        "ebm", "gaminet", "reludnn". Feature lists must name features of
        the prepared data; a feature cannot be both increasing and
        decreasing.
        """
        known = list(self.data.feature_names or [])
        inc = _feature_list(gami_mono_inc, "gami_mono_inc", known)
        dec = _feature_list(gami_mono_dec, "gami_mono_dec", known)
        both = [f for f in inc if f in dec]
        if both:
            raise ValueError("features cannot be both increasing and decreasing: %s" % both)
        # the models are fitted on the prepared values, coded by the types of the preparation
        prepared = dict(zip(self.data.feature_names, self.data.feature_types))
        categorical = [f for f in inc + dec if prepared[f] == "categorical"]
        if categorical:
            raise ValueError("categorical features cannot be monotone: %s" % categorical)
        if check_positive_int(ebm_max_bins, "ebm_max_bins") < 2:
            raise ValueError("ebm_max_bins must be at least 2, got %r" % (ebm_max_bins,))
        if check_positive_int(ebm_max_interaction_bins, "ebm_max_interaction_bins") < 2:
            raise ValueError("ebm_max_interaction_bins must be at least 2, got %r" % (ebm_max_interaction_bins,))
        if check_nonnegative_float(relu_lr, "relu_lr") == 0:
            raise ValueError("relu_lr must be positive, got %r" % (relu_lr,))
        settings = OrderedDict([
            ("gami_interactions", check_nonnegative_int(gami_interactions, "gami_interactions")),
            ("gami_random", check_nonnegative_int(gami_random, "gami_random")),
            ("gami_mono_inc", inc), ("gami_mono_dec", dec),
            ("gami_subnet_size_main_effect",
             check_layer_sizes(gami_subnet_size_main_effect, "gami_subnet_size_main_effect")),
            ("gami_subnet_size_interaction",
             check_layer_sizes(gami_subnet_size_interaction, "gami_subnet_size_interaction")),
            ("gami_max_epochs", check_stage_list(gami_max_epochs, "gami_max_epochs", "int")),
            ("gami_learning_rates", check_stage_list(gami_learning_rates, "gami_learning_rates", "float")),
            ("ebm_interactions", check_nonnegative_int(ebm_interactions, "ebm_interactions")),
            ("ebm_outer_bags", check_positive_int(ebm_outer_bags, "ebm_outer_bags")),
            ("ebm_inner_bags", check_nonnegative_int(ebm_inner_bags, "ebm_inner_bags")),
            ("ebm_max_bins", int(ebm_max_bins)),
            ("ebm_max_interaction_bins", int(ebm_max_interaction_bins)),
            ("relu_layer", check_layer_sizes(relu_layer, "relu_layer")),
            ("relu_epochs", check_positive_int(relu_epochs, "relu_epochs")),
            ("relu_lr", float(relu_lr)),
            ("relu_batch", check_positive_int(relu_batch, "relu_batch")),
            ("relu_l1", check_nonnegative_float(relu_l1, "relu_l1")),
            ("relu_earlystop_thres", check_positive_int(relu_earlystop_thres, "relu_earlystop_thres")),
            ("relu_random", check_nonnegative_int(relu_random, "relu_random")),
        ])
        self.model_settings = settings
        self.model_config = self._family_params(settings)
        return self.model_config

    @staticmethod
    def _family_params(s):
        return OrderedDict([
            ("ebm", OrderedDict([("interactions", s["ebm_interactions"]), ("outer_bags", s["ebm_outer_bags"]),
                                 ("inner_bags", s["ebm_inner_bags"]), ("max_bins", s["ebm_max_bins"]),
                                 ("max_interaction_bins", s["ebm_max_interaction_bins"])])),
            ("gaminet", OrderedDict([
                ("interact_num", s["gami_interactions"]), ("random_state", s["gami_random"]),
                ("mono_increasing_list", list(s["gami_mono_inc"])),
                ("mono_decreasing_list", list(s["gami_mono_dec"])),
                ("subnet_size_main_effect", list(s["gami_subnet_size_main_effect"])),
                ("subnet_size_interaction", list(s["gami_subnet_size_interaction"])),
                ("max_epochs", list(s["gami_max_epochs"])), ("learning_rates", list(s["gami_learning_rates"]))])),
            ("reludnn", OrderedDict([
                ("hidden_layer_sizes", list(s["relu_layer"])), ("max_epochs", s["relu_epochs"]),
                ("learning_rate", s["relu_lr"]), ("batch_size", s["relu_batch"]), ("l1_reg", s["relu_l1"]),
                ("early_stop_thres", s["relu_earlystop_thres"]), ("random_state", s["relu_random"])])),
        ])

    def _current_config(self):
        if self.model_config is None:
            return self._family_params(DEFAULT_SETTINGS)
        return self.model_config

    def _make_entry(self, key):
        """An untrained ``ModelEntry`` of family ``key`` for the current data."""
        data = self.data
        data._require_prepared("build a model")
        params = OrderedDict(self._current_config()[key])
        names = list(data.feature_names)
        types = data.feature_types
        estimator = family_class(key, data.task_type)(**params)
        if key == "ebm":
            rows = data.x.shape[0] if data.train_idx is None else len(data.train_idx)
            estimator.set_params(feature_names=names, feature_types=_models.ebm.ebm_feature_types(types),
                                 n_jobs=ebm_jobs(params["outer_bags"], rows), random_state=0)
        elif key == "gaminet":
            estimator.set_params(feature_names=names,
                                 categorical_features=[f for f, t in zip(names, types) if t == "categorical"])
        pipeline = ModelPipeline(estimator, name=key)
        # the feature names are known before training (the forms read them)
        pipeline.feature_names = names
        return {"pipeline": pipeline, "family": key, "params": params, "trained": False, "train_time": None}

    def model_prepare(self):
        """Model key -> untrained ``ModelEntry`` for every key of ``model_list``."""
        unknown = [k for k in self.model_list if k not in MODEL_KEYS]
        if unknown:
            raise ValueError("model_list names unknown model families: %s; the families are %s"
                             % (unknown, list(MODEL_KEYS)))
        return OrderedDict((key, self._make_entry(key)) for key in self.model_list)

    # ---- training ------------------------------------------------------
    def _custom_entry(self, m):
        try:
            return self.custom_model_dict[m]
        except KeyError:
            known = list(self.custom_model_dict) or "none"
            raise KeyError("model %r is not among the trained models; they are: %s" % (m, known)) from None

    def singlerun(self, m):
        """Train the entry filed under ``m`` in ``custom_model_dict`` on the
        training split. A run that fails removes the entry (nothing
        half-trained is kept) and raises an error naming the model."""
        entry = self._custom_entry(m)
        self.data._require_splits("train model %r" % (m,))
        start = time.perf_counter()
        try:
            pipeline = ModelPipeline(clone(entry["pipeline"].estimator), name=m).fit(self.data)
        except Exception as exc:
            self.custom_model_dict.pop(m, None)
            raise TrainingError("training model %r failed: %s: %s" % (m, type(exc).__name__, exc)) from exc
        entry["pipeline"] = pipeline
        entry["trained"] = True
        entry["train_time"] = time.perf_counter() - start
        return pipeline

    # ---- ranking -------------------------------------------------------
    def _scorer(self, metric):
        scoring = self.data.scoring
        if metric not in scoring:
            raise ValueError("unknown metric %r; choose one of %s" % (metric, list(scoring)))
        scorer = scoring[metric]
        return scorer, getattr(scorer, "_sign", 1)

    def _score(self, name, pipeline, metric, rows):
        scorer, sign = self._scorer(metric)
        try:
            value = scorer(pipeline.array_estimator, self.data.x[rows], self.data.y[rows])
        except Exception as exc:
            raise TrainingError("scoring model %r by %s failed: %s: %s"
                                % (name, metric, type(exc).__name__, exc)) from exc
        return float(value) * sign

    def _board(self, pipelines, metric):
        """One row per model, best ``metric`` first. A model that cannot be
        scored keeps its row, without scores and with the reason in a
        "Note" column (present only then), after the scored ones: one
        broken entry must not hide the board of the others."""
        _, sign = self._scorer(metric)
        rows, notes = [], []
        for name, pipeline in pipelines.items():
            row = {"Model": name,
                   "Family": family_of(pipeline.estimator) or type(pipeline.estimator).__name__}
            note = ""
            if not pipeline.fitted_on(self.data):
                note = "not scored: fitted on another preparation of the data"
            else:
                try:
                    row[metric] = self._score(name, pipeline, metric, pipeline.te_idx)
                    row["Train " + metric] = self._score(name, pipeline, metric, pipeline.tr_idx)
                except TrainingError as exc:
                    note = "not scored: " + _short_reason(exc.__cause__)
            if note:
                row[metric] = row["Train " + metric] = np.nan
            rows.append(row)
            notes.append(note)
        columns = ["Model", "Family", metric, "Train " + metric]
        board = pd.DataFrame(rows, columns=columns)
        if any(notes):
            board["Note"] = notes
        if len(board):
            board = board.sort_values(metric, ascending=sign < 0, kind="mergesort",
                                      na_position="last").reset_index(drop=True)
        return board

    def get_leaderboard(self, metric):
        """The trained models of ``custom_model_dict`` ranked by ``metric`` on
        the test split (best first), with their training-split score."""
        trained = OrderedDict((k, e["pipeline"]) for k, e in self.custom_model_dict.items()
                              if getattr(e["pipeline"], "te_idx", None) is not None)
        return self._board(trained, metric)

    def get_Regboard(self, metric):
        """The registered models ranked by ``metric`` on the test split."""
        return self._board(self.registered_pipeline, metric)

    # ---- tuning --------------------------------------------------------
    def refit_tuned(self, m, params):
        """A new pipeline of model ``m`` with the parameter set ``params``,
        fitted on the training split."""
        entry = self._custom_entry(m)
        estimator = self._with_params(m, entry["pipeline"].estimator, params)
        try:
            return ModelPipeline(estimator, name="%s_tuned" % m).fit(self.data)
        except Exception as exc:
            raise TrainingError("refitting model %r with %s failed: %s: %s"
                                % (m, dict(params), type(exc).__name__, exc)) from exc

    @staticmethod
    def _with_params(m, estimator, params):
        if not isinstance(params, Mapping):
            raise TypeError("params must be a mapping of parameter names to values, got %s"
                            % type(params).__name__)
        valid = estimator.get_params(deep=False)
        unknown = [p for p in params if p not in valid]
        if unknown:
            raise ValueError("model %r (%s) has no parameters %s" % (m, type(estimator).__name__, unknown))
        return clone(estimator).set_params(**dict(params))

    def _check_space(self, m, estimator, config_space):
        if not isinstance(config_space, Mapping) or not config_space:
            raise ValueError("config_space must be a non-empty mapping of parameter names to entries")
        valid = estimator.get_params(deep=False)
        unknown = [p for p in config_space if p not in valid]
        if unknown:
            raise ValueError("config_space names parameters that model %r (%s) does not have: %s"
                             % (m, type(estimator).__name__, unknown))
        for name, entry in config_space.items():
            kind = entry.get("Type") if isinstance(entry, Mapping) else None
            if kind == "continuous":
                rng = list(entry.get("Range", ()))
                if len(rng) < 2 or not all(isinstance(v, numbers.Real) for v in rng[:2]) or rng[0] > rng[1]:
                    raise ValueError("config_space[%r]: Range must hold a low and a high bound, low <= high; got %r"
                                     % (name, entry.get("Range")))
                if not callable(entry.get("Wrapper")):
                    raise ValueError("config_space[%r]: Wrapper must be callable" % (name,))
            elif kind in ("integer", "categorical"):
                values = list(entry.get("Mapping", ()))
                if not values:
                    raise ValueError("config_space[%r]: Mapping holds no value (is the minimum above the maximum?)"
                                     % (name,))
                if kind == "integer" and (not all(isinstance(v, numbers.Real) for v in values)
                                          or (len(values) > 1 and values[1] <= values[0])):
                    raise ValueError("config_space[%r]: an integer Mapping must hold increasing numbers, got %r"
                                     % (name, values))
            else:
                raise ValueError("config_space[%r]: Type must be 'continuous', 'integer' or 'categorical', got %r"
                                 % (name, kind))

    @staticmethod
    def _random_point(rng, config_space):
        point = OrderedDict()
        for name, entry in config_space.items():
            kind = entry["Type"]
            if kind == "continuous":
                lo, hi = entry["Range"][0], entry["Range"][1]
                point[name] = entry["Wrapper"](float(rng.uniform(lo, hi)))
            elif kind == "integer":
                values = list(entry["Mapping"])
                if len(values) > 1:
                    step = values[1] - values[0]
                    values = list(np.arange(min(values), max(values) + step / 2.0, step))
                point[name] = int(values[int(rng.integers(len(values)))])
            else:
                values = list(entry["Mapping"])
                point[name] = values[int(rng.integers(len(values)))]
        return point

    @staticmethod
    def _parzen_space(config_space):
        """The space as the Parzen search takes it: an integer entry of a
        single value becomes a one-choice categorical entry (the search
        cannot draw from a range of one value)."""
        space = OrderedDict()
        for name, entry in config_space.items():
            if entry["Type"] == "integer" and len(list(entry["Mapping"])) == 1:
                space[name] = {"Type": "categorical", "Mapping": [int(list(entry["Mapping"])[0])]}
            else:
                space[name] = entry
        return space

    def tune_all(self, model_name=None, tune_iteration=10, search_algorithm="Random_Search",
                 config_space=None, scoring_metric=None):
        """Search the parameters of ``config_space`` for model ``model_name``.

        Each candidate is fitted on 80% of the training rows and scored by
        ``scoring_metric`` on the other 20%. ``search_algorithm`` is
        "Parzentune" (tree-structured Parzen search) or "Random_Search"
        (seeded uniform draws). Returns the leaderboard (one row per trial,
        best first, indexed by trial number) and the tuned parameter sets
        indexed by the same trial numbers.
        """
        if search_algorithm not in SEARCH_METHODS:
            raise ValueError("search_algorithm must be one of %s, got %r" % (list(SEARCH_METHODS), search_algorithm))
        entry = self._custom_entry(model_name)
        scorer, sign = self._scorer(scoring_metric)
        if isinstance(tune_iteration, bool) or not isinstance(tune_iteration, numbers.Integral) \
                or tune_iteration < 1:
            raise ValueError("tune_iteration must be a positive whole number, got %r" % (tune_iteration,))
        base = entry["pipeline"].estimator
        self._check_space(model_name, base, config_space)
        data = self.data
        data._require_splits("tune model %r" % (model_name,))
        rows = np.asarray(data.train_idx)
        stratify = data.y[rows] if is_classifier(base) else None
        try:
            fit_rows, val_rows = train_test_split(rows, test_size=_TUNE_VALIDATION, random_state=0,
                                                  stratify=stratify)
        except ValueError:
            fit_rows, val_rows = train_test_split(rows, test_size=_TUNE_VALIDATION, random_state=0)
        trials = []

        def evaluate(params):
            record = OrderedDict(params)
            start = time.perf_counter()
            estimator = self._with_params(model_name, base, record)
            try:
                estimator.fit(data.x[fit_rows], data.y[fit_rows])
                score = float(scorer(estimator, data.x[val_rows], data.y[val_rows]))
            except Exception as exc:
                raise TrainingError("tuning model %r failed with %s: %s: %s"
                                    % (model_name, dict(record), type(exc).__name__, exc)) from exc
            spent = time.perf_counter() - start
            trials.append((record, score, spent))
            return score, spent

        if search_algorithm == "Parzentune":
            from vantrel.automl.parzentune import Parzentune

            Parzentune(self._parzen_space(config_space), max_runs=int(tune_iteration),
                       random_state=0).fmax(evaluate)
        else:
            rng = np.random.default_rng(0)
            for _ in range(int(tune_iteration)):
                evaluate(self._random_point(rng, config_space))
        table = []
        for record, score, spent in trials:
            row = OrderedDict((k, v if np.isscalar(v) else str(v)) for k, v in record.items())
            row[scoring_metric] = score * sign
            row["Time"] = spent
            table.append(row)
        board = pd.DataFrame(table, columns=list(config_space) + [scoring_metric, "Time"])
        order = sorted(range(len(trials)), key=lambda i: (-trials[i][1], i))
        board = board.loc[order]
        tuned = OrderedDict((i, dict(trials[i][0])) for i in order)
        return board, tuned

    # ---- dashboards ----------------------------------------------------
    def model_train(self):
        """Display the training page of the model dashboard; the page object
        is kept as :attr:`training_panel`."""
        from IPython.display import display
        from vantrel.dashboard.trainboard import ModelTrainingPanel

        panel = ModelTrainingPanel(self.platform, self, self.data, list(MODEL_KEYS),
                                   dict(self.model_name_config))
        display(panel.train_all_panel())
        self.training_panel = panel

    def model_tune(self):
        """Display the tuning page of the model dashboard; the page object is
        kept as :attr:`tuning_panel`."""
        from vantrel.dashboard.trainboard import ModelTuningPanel

        panel = ModelTuningPanel(self.platform, self, self.data)
        panel.show()
        self.tuning_panel = panel
