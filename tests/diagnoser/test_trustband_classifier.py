"""Conformal prediction sets of AdaptiveConformalClassifier and its charts."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

tb = pytest.importorskip("vantrel.diagnoser.trustband")


class TableClassifier(ClassifierMixin, BaseEstimator):
    """A fitted classifier whose probabilities are the rows of a table,
    picked by the integer in the first feature column."""

    def __init__(self, table):
        self.table = table

    def fit(self, x, y):
        self.classes_ = np.arange(np.asarray(self.table).shape[1])
        return self

    def predict_proba(self, x):
        return np.asarray(self.table, dtype=float)[np.asarray(x)[:, 0].astype(int)]

    def predict(self, x):
        return self.predict_proba(x).argmax(axis=1)


def rows(idx):
    return np.asarray(idx).reshape(-1, 1)


def engine_for(calib_p, calib_y, test_p, test_y, alpha=0.1):
    """An engine fitted on hand-made calibration and test probabilities."""
    table = np.vstack([calib_p, test_p])
    model = TableClassifier(table).fit(None, None)
    n = len(calib_p)
    eng = tb.AdaptiveConformalClassifier(alpha)
    eng.fit(model, None, None, rows(np.arange(n, n + len(test_p))), np.asarray(test_y),
            rows(np.arange(n)), np.asarray(calib_y))
    return eng


@pytest.fixture
def shown(displays):
    """What the module displays, in order."""
    return displays(tb)


def reference(calib_p, calib_y, test_p, alpha):
    """The set rule written with numpy, row by row."""
    pos = np.asarray(calib_y).astype(int)
    order = np.argsort(calib_p, axis=1, kind="stable")[:, ::-1]
    values = np.take_along_axis(calib_p, order, axis=1)
    at = np.array([np.where(order[i] == pos[i])[0][0] for i in range(len(pos))])
    score = np.cumsum(values, axis=1)[np.arange(len(pos)), at]
    n = len(calib_y)
    q = np.quantile(score, min((1 - alpha) * (n + 1) / n, 1.0))
    return q, rule_sets(test_p, q)


def rule_sets(test_p, q):
    """Each test row's shortest run of most probable classes reaching q; a
    two-class model whose q reaches its largest test probability gets the
    full set on every row."""
    k = test_p.shape[1]
    if k == 2 and q >= test_p.max():
        return [[0, 1]] * len(test_p)
    t_order = np.argsort(test_p, axis=1, kind="stable")[:, ::-1]
    t_cum = np.cumsum(np.take_along_axis(test_p, t_order, axis=1), axis=1)
    sets = []
    for i in range(len(test_p)):
        reach = np.nonzero(t_cum[i] >= q)[0]
        # A row falling short of q by rounding: one class of two, every class of more.
        stop = reach[0] if len(reach) else (0 if k == 2 else k - 1)
        s = [int(c) for c in t_order[i, :stop + 1]]
        sets.append([0, 1] if s == [1, 0] else s)
    return sets


@pytest.mark.parametrize("k, decimals", [(2, 1), (3, 1), (3, 3), (5, 2)])
def test_sets_and_threshold_match_the_rule(k, decimals):
    rng = np.random.default_rng(k * 10 + decimals)
    p = rng.dirichlet(np.ones(k), size=400)
    # Rounded rows give ties between classes.
    p = np.round(p, decimals)
    p[:, -1] = 1 - p[:, :-1].sum(axis=1)
    p = np.clip(p, 0, 1)
    y = rng.integers(0, k, size=400)
    eng = engine_for(p[:150], y[:150], p[150:], y[150:], alpha=0.2)
    q, sets = reference(p[:150], y[:150], p[150:], 0.2)
    assert eng.q == q
    assert eng.test_class == sets
    assert all(type(c) is int for s in eng.test_class for c in s)
    assert eng.max_test == p[150:].max()
    assert eng.test_sorted_index.shape == (250, k)
    np.testing.assert_allclose(np.cumsum(eng.test_sorted_value, axis=1)[:, -1], p[150:].sum(axis=1))


@pytest.mark.parametrize("k, codes", [(2, [1]), (3, [1, 2]), (3, [2])])
def test_calibration_scores_the_column_of_each_code_when_class_0_is_not_among_them(k, codes):
    rng = np.random.default_rng(k)
    p = rng.dirichlet(np.ones(k), size=300)
    calib_y = rng.choice(codes, size=100)
    test_y = rng.integers(0, k, size=200)
    # A low level keeps q below the largest probability: sets of one class.
    eng = engine_for(p[:100], calib_y, p[100:], test_y, alpha=0.6)
    q, sets = reference(p[:100], calib_y, p[100:], 0.6)
    assert q < p[100:].max()
    assert eng.q == q
    assert eng.test_class == sets


def test_ties_put_the_larger_code_first_as_numpy_argsort_does():
    p = np.array([[0.5, 0.5]])
    eng = engine_for(np.array([[0.9, 0.1]] * 10), np.zeros(10, int), p, [0], alpha=0.5)
    assert eng.test_sorted_index.tolist() == [np.argsort([0.5, 0.5])[::-1].tolist()] == [[1, 0]]
    assert eng.test_class == [[0, 1]]  # the set [1, 0] is written [0, 1]


def test_three_class_sets_keep_probability_order_except_one_zero():
    calib = np.array([[0.3, 0.6, 0.1]] * 20)
    calib_y = np.zeros(20, int)  # every score 0.6 + 0.3
    test = np.array([[0.35, 0.55, 0.10],   # [1, 0]  -> [0, 1]
                     [0.30, 0.05, 0.65],   # [2, 0]
                     [0.05, 0.05, 0.90]])  # [2]
    eng = engine_for(calib, calib_y, test, [0, 0, 2])
    assert eng.q == pytest.approx(0.9)
    assert eng.test_class == [[0, 1], [2, 0], [2]]
    eng.diagnose()
    assert [list(s) for s in eng.label_list] == [[0, 1], [2], [2, 0]]
    assert eng.class_conf == {0: {"[0, 1]": 1, "[2, 0]": 1}, 2: {"[2]": 1}}


def test_a_running_sum_equal_to_q_stops_there():
    calib = np.array([[0.75, 0.25]] * 9)
    eng = engine_for(calib, np.zeros(9, int), np.array([[0.75, 0.25], [0.7, 0.3], [0.8, 0.2]]), [0, 0, 0])
    assert eng.q == 0.75
    assert eng.test_class == [[0], [0, 1], [0]]


@pytest.mark.parametrize("n, level_is_one", [(8, True), (9, True), (10, False)])
def test_small_calibration_sets_clip_the_level_to_one(n, level_is_one):
    rng = np.random.default_rng(n)
    calib = rng.dirichlet([1, 1], size=n)
    y = rng.integers(0, 2, size=n)
    eng = engine_for(calib, y, np.array([[0.99, 0.01]]), [0])
    pos = y
    top = calib[np.arange(n), pos]
    scores = np.where(top >= calib[np.arange(n), 1 - pos], top, top + calib[np.arange(n), 1 - pos])
    level = 1.0 if level_is_one else 0.99
    assert (1 - 0.1) * (n + 1) / n >= 1.0 or not level_is_one
    assert eng.q == np.quantile(scores, level)


def test_full_set_case_gives_a_two_class_model_both_classes_on_every_row(shown):
    calib = np.array([[0.3, 0.7]] * 10)
    calib_y = np.zeros(10, int)  # true class ranked last: every score is the row total
    test = np.array([[0.1, 0.9], [0.6, 0.4], [0.5, 0.5], [0.35, 0.65]])
    eng = engine_for(calib, calib_y, test, [1, 0, 1, 1])
    assert eng.q >= eng.max_test
    assert eng.test_class == [[0, 1]] * 4
    result = eng.diagnose()
    assert eng.label_list == ["[0, 1]"]
    assert eng.class_conf == {0: {"[0, 1]": 1}, 1: {"[0, 1]": 3}}
    assert eng.coverage == 1.0 and eng.width == 0.5
    assert result["number of class"].tolist() == [2] and result["sample count"].tolist() == [4]
    eng.plot()
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["{0,1}"]
    assert sorted(b.get_height() for b in ax.patches if b.get_height() > 0) == [1, 3]
    assert [w.value for w in shown] == ["<b>Results:</b>", "Empirical Coverage: 1.0",
                                        "Average Bandwidth: 0.5"]


class FixedProbabilities(ClassifierMixin, BaseEstimator):
    """A classifier giving every row the same class probabilities."""

    def __init__(self, proba=(0.5, 0.3, 0.2)):
        self.proba = proba

    def fit(self, x, y):
        self.classes_ = np.arange(len(self.proba))
        return self

    def predict_proba(self, x):
        return np.tile(np.asarray(self.proba, dtype=float), (len(x), 1))

    def predict(self, x):
        return np.full(len(x), int(np.argmax(self.proba)))


def test_more_classes_take_the_set_rule_where_q_reaches_the_largest_probability(shown):
    # Labels 0, 1, 2 in the shares 5:4:1; scores 0.5, 0.8 and 1.0, so q is
    # 0.8, above every test probability, and the two most probable classes
    # reach it.
    y = np.tile([0] * 5 + [1] * 4 + [2], 20)
    x = np.zeros((len(y), 1))
    front = tb.Reliability(FixedProbabilities().fit(x, y), alpha=0.2)
    front.fit(x, y, x, y, x, y)
    eng = front.reliability
    assert eng.q == pytest.approx(0.8) and eng.q >= eng.max_test == 0.5
    assert eng.test_class == [[0, 1]] * 200
    result = front.diagnose()
    assert eng.coverage == pytest.approx(0.9) and eng.width == pytest.approx(0.5)
    assert result["number of class"].tolist() == [2] and result["sample count"].tolist() == [200]
    assert [list(s) for s in eng.label_list] == [[0, 1]]
    assert eng.class_conf == {0: {"[0, 1]": 100}, 1: {"[0, 1]": 80}, 2: {"[0, 1]": 20}}
    front.show()
    assert [t.get_text() for t in plt.gca().get_legend().get_texts()] == ["{0,1}"]
    assert [w.value for w in shown][1:] == ["Empirical Coverage: 0.9", "Average Bandwidth: 0.5"]


def test_a_row_of_more_classes_short_of_q_by_rounding_keeps_every_class():
    calib = np.array([[0.2, 0.3, 0.5]] * 10)
    calib_y = np.zeros(10, int)  # true class ranked last: every score is the row total, 1.0
    test = np.array([[0.1, 0.2, 0.7], [0.6, 0.3, 0.1], [0.2, 0.5, 0.3]])
    # The first two rows add up to 0.9999999999999999, the third to 1.0.
    assert np.cumsum(-np.sort(-test, axis=1), axis=1)[:, -1].tolist() == [1 - 2 ** -53] * 2 + [1.0]
    eng = engine_for(calib, calib_y, test, [2, 0, 1])
    assert eng.q == 1.0 and eng.q >= eng.max_test
    assert eng.test_class == [[2, 1, 0], [0, 1, 2], [1, 2, 0]] == rule_sets(test, eng.q)
    eng.diagnose()
    assert eng.coverage == 1.0 and eng.width == pytest.approx(2 / 3)


def test_five_class_logistic_regression_sets_follow_the_rule_on_a_public_table():
    from sklearn.datasets import load_diabetes

    x, target = load_diabetes(return_X_y=True)
    y = np.digitize(target, np.quantile(target, [0.2, 0.4, 0.6, 0.8]))
    xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.5, random_state=0)
    model = LogisticRegression().fit(xtr, ytr)
    eng = tb.AdaptiveConformalClassifier(alpha=0.2)
    eng.fit(model, xtr, ytr, xte, yte)
    _, calib_x, _, calib_y = train_test_split(xtr, ytr, test_size=0.1, random_state=0)
    q, sets = reference(model.predict_proba(calib_x), calib_y, model.predict_proba(xte), 0.2)
    # A weak model: q lies above every test probability.
    assert eng.q == q >= eng.max_test
    assert eng.test_class == sets
    result = eng.diagnose()
    sizes = np.array([len(s) for s in sets])
    assert sizes.min() < 5
    assert result["number of class"].tolist() == np.unique(sizes).tolist()
    assert result["sample count"].tolist() == np.unique(sizes, return_counts=True)[1].tolist()
    assert eng.coverage == np.mean([t in s for t, s in zip(yte, sets)]) >= 0.8


def test_diagnose_counts_sets_per_label_and_measures_coverage():
    # Sets [0], [0, 1], [1], [1] with labels 0, 1, 0, 1.
    calib = np.array([[0.8, 0.2]] * 10)
    eng = engine_for(calib, np.zeros(10, int), np.array([[0.9, 0.1], [0.6, 0.4], [0.1, 0.9], [0.15, 0.85]]),
                     [0, 1, 0, 1])
    assert eng.test_class == [[0], [0, 1], [1], [1]]
    first = eng.diagnose()
    assert isinstance(eng.test_class, np.ndarray) and eng.test_class.dtype == object
    assert eng.test_class.tolist() == [[0], [0, 1], [1], [1]]
    assert [list(s) for s in eng.label_list] == [[0], [0, 1], [1]]
    assert eng.class_conf == {0: {"[0]": 1, "[1]": 1}, 1: {"[0, 1]": 1, "[1]": 1}}
    assert all(type(k) is str for v in eng.class_conf.values() for k in v)
    assert eng.coverage == 0.75 and eng.width == pytest.approx(0.125)
    assert first["number of class"].tolist() == [1, 2] and first["sample count"].tolist() == [3, 1]
    second = eng.diagnose()
    assert second["sample count"].tolist() == [3, 1] and eng.coverage == 0.75


def test_all_singletons_give_zero_width():
    calib = np.array([[0.9, 0.1]] * 10)
    eng = engine_for(calib, np.zeros(10, int), np.array([[0.95, 0.05], [0.05, 0.95]]), [0, 1])
    res = eng.diagnose()
    assert eng.width == 0 and res["number of class"].tolist() == [1] and res["sample count"].tolist() == [2]
    assert eng.class_conf == {0: {"[0]": 1}, 1: {"[1]": 1}}


def test_calibration_split_is_repeatable_and_ignores_a_lone_calibration_argument():
    x, y = make_classification(400, 5, random_state=1)
    model = LogisticRegression().fit(x, y)
    a, b = tb.AdaptiveConformalClassifier(), tb.AdaptiveConformalClassifier()
    a.fit(model, x, y, x[:50], y[:50])
    b.fit(model, x, y, x[:50], y[:50], x[:5], None)
    _, calib_x, _, calib_y = train_test_split(x, y, test_size=0.1, random_state=0)
    c = tb.AdaptiveConformalClassifier()
    c.fit(model, None, None, x[:50], y[:50], calib_x, calib_y)
    assert a.q == b.q == c.q


def test_calibration_labels_outside_the_classes_are_refused():
    calib = np.array([[0.9, 0.1]] * 10)
    with pytest.raises(ValueError, match=r"calib_y holds the labels \[0, 5\], but a classifier's labels must be "
                                         r"its class codes 0 and 1"):
        engine_for(calib, np.array([0] * 9 + [5]), calib[:2], [0, 0])


def test_logistic_regression_covers_the_target_on_held_out_data():
    x, y = make_classification(3000, 8, n_informative=4, flip_y=0.15, random_state=0)
    xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.4, random_state=0)
    xte, xca, yte, yca = train_test_split(xte, yte, test_size=0.5, random_state=0)
    model = LogisticRegression().fit(xtr, ytr)
    for alpha in (0.1, 0.2):
        eng = tb.AdaptiveConformalClassifier(alpha)
        eng.fit(model, xtr, ytr, xte, yte, xca, yca)
        eng.diagnose()
        # 600 test rows: three binomial standard deviations of the coverage.
        assert eng.coverage >= 1 - alpha - 3 * np.sqrt(alpha * (1 - alpha) / 600)


def bars(ax):
    """(legend label, x tick text, height) of every bar drawn."""
    ticks = [t.get_text() for t in ax.get_xticklabels()]
    out = []
    for container, label in zip(ax.containers, [t.get_text() for t in ax.get_legend().get_texts()]):
        for patch in container.patches:
            if not np.isnan(patch.get_height()):
                out.append((label, ticks[int(round(patch.get_x() + patch.get_width() / 2))],
                            patch.get_height()))
    return out


@pytest.mark.parametrize("test, labels, hue", [
    ([[0.9, 0.1], [0.6, 0.4], [0.1, 0.9], [0.6, 0.4]], [0, 1, 1, 0], ["{0}", "{1}", "{0,1}"]),
    ([[0.1, 0.9], [0.6, 0.4], [0.1, 0.9]], [0, 1, 1], ["{1}", "{0,1}"]),
    ([[0.9, 0.1], [0.1, 0.9], [0.05, 0.95]], [0, 1, 0], ["{0}", "{1}"]),
])
def test_plot_draws_one_bar_per_occurring_pair_in_hue_order(test, labels, hue, shown):
    eng = engine_for(np.array([[0.8, 0.2]] * 10), np.zeros(10, int), np.array(test), labels)
    assert eng.plot() is None
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_legend().get_texts()] == hue
    assert ax.get_xlabel() == "True" and ax.get_ylabel() == "Count"
    assert ax.xaxis.label.get_size() == 12
    drawn = bars(ax)
    expected = {}
    for s, y in zip(eng.test_class, labels):
        key = ("{" + ",".join(map(str, s)) + "}", str(y))
        expected[key] = expected.get(key, 0) + 1
    assert sorted(drawn) == sorted((k[0], k[1], v) for k, v in expected.items())
    assert tuple(plt.gcf().get_size_inches()) == (8.0, 6.0)
    assert shown[0].value == "<b>Results:</b>"
    assert shown[1].value == f"Empirical Coverage: {np.round(eng.coverage, 6)}"


def test_plot_single_draws_cumulative_bars_with_the_set_in_red():
    calib = np.array([[0.8, 0.2]] * 10)
    eng = engine_for(calib, np.zeros(10, int), np.array([[0.1, 0.9], [0.45, 0.55]]), [1, 1])
    assert eng.test_class == [[1], [0, 1]]
    eng.plot_single(0, figsize=(5, 4))
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1", "0"]
    assert [p.get_height() for p in ax.patches] == pytest.approx([0.9, 1.0])
    from matplotlib.colors import to_rgba
    assert ax.patches[0].get_facecolor() == to_rgba("r")
    assert ax.patches[1].get_facecolor() != to_rgba("r")
    assert ax.lines[0].get_ydata()[0] == eng.q
    assert ax.get_title() == "conformal predcition" and ax.title.get_size() == 15
    assert tuple(plt.gcf().get_size_inches()) == (5.0, 4.0)
    eng.plot_single(-1)
    assert all(p.get_facecolor() == to_rgba("r") for p in plt.gca().patches)


def test_three_class_chart_draws_every_set_after_the_two_class_labels(shown):
    calib = np.array([[0.3, 0.6, 0.1]] * 20)
    test = np.array([[0.95, 0.03, 0.02], [0.03, 0.95, 0.02], [0.02, 0.03, 0.95], [0.5, 0.45, 0.05],
                     [0.45, 0.05, 0.5]])
    eng = engine_for(calib, np.zeros(20, int), test, [0, 1, 2, 1, 0])
    assert eng.test_class == [[0], [1], [2], [0, 1], [2, 0]]
    eng.plot()
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["{0}", "{1}", "{0,1}", "{2}", "{2,0}"]
    assert sorted(bars(ax)) == sorted([("{0}", "0", 1), ("{1}", "1", 1), ("{2}", "2", 1), ("{0,1}", "1", 1),
                                       ("{2,0}", "0", 1)])


@pytest.mark.parametrize("collecting", [True, False])
def test_building_the_sets_leaves_the_garbage_collector_as_it_was(collecting):
    import gc

    x, y = make_classification(400, 5, n_classes=3, n_informative=3, random_state=2)
    model = LogisticRegression(max_iter=500).fit(x[:200], y[:200])
    was = gc.isenabled()
    (gc.enable if collecting else gc.disable)()
    try:
        eng = tb.AdaptiveConformalClassifier(alpha=0.2)
        eng.fit(model, x[:200], y[:200], x[300:], y[300:], x[200:300], y[200:300])
        assert gc.isenabled() is collecting
    finally:
        (gc.enable if was else gc.disable)()
    assert all(type(s) is list for s in eng.test_class)
    assert [s[0] for s in eng.test_class if len(s) == 1] == [
        p.argmax() for p in model.predict_proba(x[300:]) if p.max() > eng.q]
    assert len({id(s) for s in eng.test_class}) == 100
