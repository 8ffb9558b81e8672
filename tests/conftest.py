"""Fixtures shared by the whole suite."""

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


@pytest.fixture
def shown(monkeypatch):
    """Figures passed to plt.show, in order."""
    figures = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figures.append(plt.gcf()))
    return figures


@pytest.fixture
def displays(monkeypatch):
    """``displays(module)``: the objects that module then hands to its
    ``display`` (looked up at call time), in order."""
    def of(module):
        objects = []
        monkeypatch.setattr(module, "display", objects.append)
        return objects

    return of


@pytest.fixture
def car_frame():
    """A table of cars of the size of the classic one: mpg to one decimal from
    10.4 to 33.9, so the predictions of a nearest-neighbour model lie on both
    sides of 16 and 32, where their rounding changes. Fitted on its few
    training rows, the quantile models of the reliability test are constant
    and every interval is as wide as the others, to rounding."""
    import numpy as np
    import pandas as pd

    n = 32
    rng = np.random.default_rng(10)
    cyl = rng.choice([4, 6, 8], n)
    disp = cyl * 40 + rng.normal(0, 20, n)
    hp = disp * 0.6 + rng.normal(0, 15, n)
    wt = 1.5 + disp / 160 + rng.normal(0, 0.3, n)
    qsec = 20 - hp / 60 + rng.normal(0, 0.8, n)
    mpg = np.round(np.clip(45 - 5.5 * wt - 0.04 * hp + rng.normal(0, 2, n), 10.4, 33.9), 1)
    return pd.DataFrame({"cyl": cyl, "disp": disp, "hp": hp, "wt": wt, "qsec": qsec, "mpg": mpg})


@pytest.fixture(scope="session")
def notebook_client():
    """nbclient's NotebookClient, with the kernel client's shell and IOPub
    channels waiting for a message in slices of at most a second.

    nbclient waits for a cell's reply with one asyncio poll of the zmq socket
    that lasts the whole cell timeout. In a long test run that poll was seen
    to miss the socket's wake-up: the reply sat in the socket while the poll
    waited until the timeout, whose final check then found it, so the cell
    passed minutes late. A new poll each second looks at the socket itself,
    so a missed wake-up costs at most a second."""
    from queue import Empty
    from time import monotonic

    from nbclient import NotebookClient

    def in_slices(get_msg):
        async def get_msg_in_slices(timeout=None, **kwargs):
            deadline = None if timeout is None else monotonic() + timeout
            while True:
                left = 1.0 if deadline is None else max(0.0, deadline - monotonic())
                try:
                    return await get_msg(timeout=min(1.0, left), **kwargs)
                except Empty:
                    if deadline is not None and monotonic() >= deadline:
                        raise

        return get_msg_in_slices

    class SlicedPollClient(NotebookClient):
        async def async_start_new_kernel_client(self):
            kc = await super().async_start_new_kernel_client()
            for channel in (kc.shell_channel, kc.iopub_channel):
                channel.get_msg = in_slices(channel.get_msg)
            return kc

    SlicedPollClient.in_slices = staticmethod(in_slices)
    return SlicedPollClient


@pytest.fixture(scope="session")
def weather_frame():
    """A daily weather table of four years (1,461 rows): temperatures and wind
    of each day and whether it was wet (23% of days), which they foretell
    only weakly: a logistic regression scores a test AUC of about 0.69, and
    the tenth of the test days it predicts worst are wet days only."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(0)
    n = 1461
    season = np.sin(2 * np.pi * np.arange(n) / 365.25)
    temp_max = 16 + 9 * season + rng.normal(0, 4, n)
    temp_min = temp_max - 8 - rng.gamma(2.0, 1.5, n)
    wind = rng.gamma(3.0, 1.1, n)
    tendency = 0.25 * wind - 0.12 * (temp_max - temp_min) + rng.normal(0, 1.5, n)
    return pd.DataFrame({"temp_max": temp_max.round(1), "temp_min": temp_min.round(1), "wind": wind.round(1),
                         "wet": tendency > np.quantile(tendency, 0.77)})


@pytest.fixture(scope="session")
def prepare_bundled():
    """Prepares a bundled data set as the diagnostics tests read it: its
    "target" (typed categorical for a classification), scaled, a quarter of
    the rows for testing, seed 0."""
    from vantrel.workflow import DataSet

    def prepare(name, task):
        data = DataSet.load(name)
        if task == "Classification":
            data.set_meta_info("target", "categorical")
        data.data_prepare(target_feature="target", task_type=task)
        data.preprocessing()
        data.prepare_splits(test_ratio=0.25, random_state=0)
        return data

    return prepare


@pytest.fixture
def car_knn(car_frame):
    """An experiment on the car table ("mpg" the target, scaled, a fifth of
    the rows for testing, seed 0) with a 3-nearest-neighbour regressor
    registered as "knn": its reliability intervals are of one width, to
    rounding."""
    from sklearn.neighbors import KNeighborsRegressor

    from vantrel.workflow import DataSet, Experiment

    data = DataSet(car_frame)
    data.data_prepare(target_feature="mpg")
    data.preprocessing()
    data.prepare_splits(0.2, 5, 0)
    experiment = Experiment(data)
    experiment.register_model(KNeighborsRegressor(3).fit(data.train_x, data.train_y), name="knn")
    return experiment


class PrintedRegions:
    """Region tables read back as a person reads them: the cells of the
    printed text (``print``, ``to_string``, wrapped or not) or of the HTML,
    and the rows a printed box selects with the interval rule (lb <= v < ub,
    v <= ub under "name]")."""

    @staticmethod
    def text(text):
        """[{header: cell text}] of a printed table, in row order."""
        rows = {}
        for block in text.strip("\n").split("\n\n"):
            lines = [line for line in block.splitlines() if line.strip()]
            if not lines or " rows x " in lines[0]:  # the dimensions line
                continue
            header = lines[0].rstrip().rstrip("\\").split()
            for line in lines[1:]:
                label, *cells = line.rstrip().rstrip("\\").split()
                rows.setdefault(label, {}).update(zip(header, cells))
        return list(rows.values())

    @staticmethod
    def html(markup):
        """[{header: cell text}] of a table's HTML, in row order."""
        from html.parser import HTMLParser

        class Cells(HTMLParser):
            def __init__(self):
                super().__init__()
                self.rows, self.cell = [], None

            def handle_starttag(self, tag, attrs):
                if tag == "tr":
                    self.rows.append([])
                elif tag in ("th", "td"):
                    self.cell = ""

            def handle_data(self, data):
                if self.cell is not None:
                    self.cell += data

            def handle_endtag(self, tag):
                if tag in ("th", "td"):
                    self.rows[-1].append(self.cell.strip())
                    self.cell = None

        parser = Cells()
        parser.feed(markup)
        header, *body = parser.rows
        return [dict(zip(header[1:], row[1:])) for row in body]

    @staticmethod
    def box(cells, features):
        """Per feature (lower, upper, closed) as printed."""
        out = []
        for f in features:
            opened, closed = cells.get(f + ")", "NaN"), cells.get(f + "]", "NaN")
            assert (opened == "NaN") != (closed == "NaN"), cells
            out.append((float(cells["[" + f]), float(closed if opened == "NaN" else opened), opened == "NaN"))
        return out

    @classmethod
    def inside(cls, x, cells, features, columns):
        """The rows of ``x`` inside the printed box of one table row."""
        x = np.asarray(x, dtype=float)
        mask = np.ones(len(x), dtype=bool)
        for (lo, hi, closed), j in zip(cls.box(cells, features), columns):
            v = x[:, j]
            mask &= (v >= lo) & ((v <= hi) if closed else (v < hi))
        return mask


@pytest.fixture
def printed_regions():
    """:class:`PrintedRegions`: reads region tables back from their text."""
    return PrintedRegions


@pytest.fixture(scope="session")
def numpy_cannot_cut():
    """Whether numpy cannot cut the range of ``values`` into ``bins`` bins
    of one width, in the values' precision: numpy 2.4 refuses ("Too many
    bins for data range"), numpy 2.0 makes edges that coincide instead."""

    def cannot_cut(values, bins):
        try:
            edges = np.histogram_bin_edges(values, bins)
        except ValueError as error:
            return "Too many bins" in str(error)
        return not (np.diff(edges) > 0).all()

    return cannot_cut


@pytest.fixture(scope="session")
def brute_partial_dependence():
    """Partial dependence at given grids by its definition, computed as
    scikit-learn's ``partial_dependence(model, X, features, method="brute",
    kind="average", custom_values=...)`` does (grids are taken from
    scikit-learn 1.6 on): for every point of the grids' product, the first
    feature's values slowest, the model's output on all rows of ``X``
    holding that point, averaged over the rows. The output is a regressor's
    prediction, a classifier's probabilities (or decision function), of the
    second class alone for two classes. Features are positions, or names of
    a frame's columns. Returns the averages, shaped (outputs, *grid
    lengths)."""
    import itertools

    from sklearn.base import is_regressor

    def average(model, X, features, grids):
        if is_regressor(model):
            respond = model.predict
        elif hasattr(model, "predict_proba"):
            def respond(rows):
                probabilities = model.predict_proba(rows)
                return probabilities[:, 1] if probabilities.shape[1] == 2 else probabilities
        else:
            respond = model.decision_function
        X_eval = X.copy()
        frame = hasattr(X_eval, "iloc")
        columns = [X_eval.columns.get_loc(f) if frame and isinstance(f, str) else int(f) for f in features]
        averages = []
        for point in itertools.product(*grids):
            for column, value in zip(columns, point):
                if frame:
                    X_eval.iloc[:, column] = value
                else:
                    X_eval[:, column] = value
            averages.append(np.mean(np.asarray(respond(X_eval)), axis=0))
        return np.asarray(averages).T.reshape(-1, *[len(g) for g in grids])

    return average
