"""The twenty training settings: which family parameter each feeds, and
the settings refused at the door."""

import pytest

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.training import DEFAULT_SETTINGS


@pytest.fixture(scope="module")
def experiment():
    ds = DataSet.load("diabetes")
    ds.data_prepare(target_feature="target", task_type="Regression")
    ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return Experiment(ds)


# keyword, value given, family, estimator parameter, value kept
SETTINGS = [
    ("gami_interactions", 4, "gaminet", "interact_num", 4),
    ("gami_random", 7, "gaminet", "random_state", 7),
    ("gami_mono_inc", ["bmi", "bp"], "gaminet", "mono_increasing_list", ["bmi", "bp"]),
    ("gami_mono_dec", ["s3"], "gaminet", "mono_decreasing_list", ["s3"]),
    ("gami_subnet_size_main_effect", [40, 40], "gaminet", "subnet_size_main_effect", [40, 40]),
    ("gami_subnet_size_interaction", [10], "gaminet", "subnet_size_interaction", [10]),
    ("gami_max_epochs", [500, 400, 300], "gaminet", "max_epochs", [500, 400, 300]),
    ("gami_learning_rates", [0.01, 0.001, 0.0001], "gaminet", "learning_rates", [0.01, 0.001, 0.0001]),
    ("ebm_interactions", 3, "ebm", "interactions", 3),
    ("ebm_outer_bags", 2, "ebm", "outer_bags", 2),
    ("ebm_inner_bags", 1, "ebm", "inner_bags", 1),
    ("ebm_max_bins", 64, "ebm", "max_bins", 64),
    ("ebm_max_interaction_bins", 16, "ebm", "max_interaction_bins", 16),
    ("relu_layer", [64, 32, 16], "reludnn", "hidden_layer_sizes", [64, 32, 16]),
    ("relu_epochs", 300, "reludnn", "max_epochs", 300),
    ("relu_lr", 0.01, "reludnn", "learning_rate", 0.01),
    ("relu_batch", 200, "reludnn", "batch_size", 200),
    ("relu_l1", 0.001, "reludnn", "l1_reg", 0.001),
    ("relu_earlystop_thres", 5, "reludnn", "early_stop_thres", 5),
    ("relu_random", 3, "reludnn", "random_state", 3),
]


def test_the_table_covers_the_twenty_settings():
    assert [row[0] for row in SETTINGS] == list(DEFAULT_SETTINGS)


@pytest.mark.parametrize("keyword, value, family, param, kept", SETTINGS)
def test_each_setting_reaches_its_family(experiment, keyword, value, family, param, kept):
    config = experiment.model_config_setting(**{keyword: value})
    assert config is experiment.model_config
    assert list(config) == ["ebm", "gaminet", "reludnn"]
    assert config[family][param] == kept
    # the estimator the next run trains carries it
    estimator = experiment.model_prepare()[family]["pipeline"].estimator
    assert estimator.get_params()[param] == kept
    # the other settings keep their initial values
    default = experiment.model_config_setting()
    for other_key, _, other_family, other_param, _ in SETTINGS:
        if other_key != keyword:
            assert config[other_family][other_param] == default[other_family][other_param]


def test_initial_values_match_the_forms(experiment):
    config = experiment.model_config_setting(**DEFAULT_SETTINGS)
    assert config["ebm"] == {"interactions": 10, "outer_bags": 8, "inner_bags": 0, "max_bins": 256,
                             "max_interaction_bins": 32}
    assert config["reludnn"]["hidden_layer_sizes"] == [40, 40]
    assert config["gaminet"]["max_epochs"] == [1000, 1000, 1000]
    assert config["gaminet"]["learning_rates"] == [0.001, 0.001, 0.0001]
    assert experiment.model_settings == DEFAULT_SETTINGS


@pytest.mark.parametrize("kwargs, message", [
    ({"gami_mono_inc": ["bmi", "height"]}, r"gami_mono_inc names unknown features: \['height'\]"),
    ({"gami_mono_dec": ["weight", "bp"]}, r"gami_mono_dec names unknown features: \['weight'\]"),
    ({"gami_mono_inc": "bmi"}, "gami_mono_inc must be a list of feature names"),
    ({"gami_mono_inc": ["bmi"], "gami_mono_dec": ["bmi"]}, "both increasing and decreasing"),
    ({"gami_mono_inc": ["sex"]}, r"categorical features cannot be monotone: \['sex'\]"),
    ({"gami_subnet_size_main_effect": []}, "gami_subnet_size_main_effect"),
    ({"gami_max_epochs": [1000, 1000]}, "gami_max_epochs must hold three values"),
    ({"gami_learning_rates": []}, "gami_learning_rates must hold three values"),
    ({"ebm_outer_bags": 0}, "ebm_outer_bags"),
    ({"ebm_max_bins": 1}, "ebm_max_bins must be at least 2"),
    ({"ebm_interactions": -1}, "ebm_interactions"),
    ({"relu_layer": {"a": 1}}, "relu_layer"),
    ({"relu_layer": [40, "40"]}, "relu_layer"),
    ({"relu_lr": 0.0}, "relu_lr must be positive"),
    ({"relu_batch": 0}, "relu_batch"),
    ({"relu_l1": -0.1}, "relu_l1"),
])
def test_bad_settings_are_refused_and_keep_the_configuration(experiment, kwargs, message):
    before = experiment.model_config_setting(ebm_interactions=5)
    with pytest.raises(ValueError, match=message):
        experiment.model_config_setting(**kwargs)
    assert experiment.model_config is before
