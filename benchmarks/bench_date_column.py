"""A date column as levels against the same column as a day number.

    .venv/bin/python benchmarks/bench_date_column.py [--no-gaminet]

A generated weather-like table of 1,461 daily rows (2017-01-01 to
2020-12-31): a seasonal maximum and minimum temperature, wind, and the
two-class target "wet" (about 23% wet days), whose chance follows the
season and spells of wet weeks that drift with the date. The table is
prepared as the data dashboard prepares it (minmax scaling, 80% of the rows
training, stratified) twice: once with the column "date" forced
categorical (one level a day, as a date column was typed before), once as
the data set types it itself (a number of days since 1970-01-01). For each,
the EBM and the GAMI-Net of the training page's initial settings are
trained through the experiment's own steps; the script prints their test
AUC, train AUC and training time side by side.
"""

import sys
import time

import numpy as np
import pandas as pd


def weather(seed=0):
    rng = np.random.default_rng(seed)
    dates = pd.date_range("2017-01-01", "2020-12-31", freq="D")
    n = len(dates)
    season = np.cos(2 * np.pi * (dates.day_of_year.to_numpy() - 15) / 365.25)   # 1 in winter
    temp_max = 14 - 9 * season + rng.normal(0, 3, n)
    temp_min = temp_max - 7 - rng.gamma(2, 1.2, n)
    wind = rng.gamma(3, 1.3, n)
    # wet spells: a smooth drift over the weeks, shared by neighbouring days
    spell = pd.Series(rng.normal(0, 1, n)).rolling(21, center=True, min_periods=1).mean().to_numpy() * 10
    logit = -2.4 + 1.6 * season + spell + 0.12 * (wind - 3.9)
    wet = rng.uniform(size=n) < 1 / (1 + np.exp(-logit))
    return pd.DataFrame({"date": dates, "temp_max": temp_max.round(1), "temp_min": temp_min.round(1),
                         "wind": wind.round(1), "wet": wet})


def prepared(frame, date_as_levels):
    from vantrel.workflow import DataSet

    data = DataSet(frame, name="weather")
    if date_as_levels:
        data.set_meta_info("date", "categorical")
    data.data_prepare(target_feature="wet", task_type="Classification")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return data


def run(data, key):
    """Test AUC, train AUC and training time of the page's initial model of
    family ``key``."""
    from vantrel.workflow import Experiment

    exp = Experiment(data)
    exp.model_config_setting()
    exp.model_list = [key]
    exp.custom_model_dict[key] = exp.model_prepare()[key]
    start = time.perf_counter()
    pipeline = exp.singlerun(key)
    seconds = time.perf_counter() - start
    auc = data.scoring["AUC"]
    return (auc(pipeline.estimator, data.test_x, data.test_y),
            auc(pipeline.estimator, data.train_x, data.train_y), seconds)


def main(argv):
    frame = weather()
    print("weather-like table: %d rows, %.1f%% wet days" % (len(frame), 100 * frame["wet"].mean()))
    families = ["ebm"] if "--no-gaminet" in argv else ["ebm", "gaminet"]
    print("%-8s  %-22s  %8s  %9s  %9s" % ("model", "date", "test AUC", "train AUC", "time (s)"))
    for key in families:
        for levels in (True, False):
            data = prepared(frame, levels)
            kind = "levels (%d)" % len(np.unique(data.x[:, 0])) if levels else "day number"
            test, train, seconds = run(data, key)
            print("%-8s  %-22s  %8.3f  %9.3f  %9.1f" % (key, kind, test, train, seconds))


if __name__ == "__main__":
    main(sys.argv[1:])
