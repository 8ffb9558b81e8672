"""Seeded row sampling for charts drawn from large data sets."""

import numpy as np

__all__ = ["RandomSampler"]


class RandomSampler:
    """Draw a reproducible random sample of the rows of a data array.

    The sample holds ``sample_ratio`` of the rows, but at least
    ``sample_min`` and at most ``sample_max`` rows (never more rows than
    the data has).

    Parameters
    ----------
    sample_ratio : float, default=0.1
        Share of the rows to draw, in (0, 1].
    sample_min : int, default=100
        Smallest sample size.
    sample_max : int, default=2000
        Largest sample size.
    random_state : int, default=0
        Seed of the generator; the same seed draws the same rows.
    """

    def __init__(self, sample_ratio=0.1, sample_min=100, sample_max=2000, random_state=0):
        if not 0 < sample_ratio <= 1:
            raise ValueError(f"sample_ratio must lie in (0, 1], got {sample_ratio!r}")
        if sample_min < 0 or sample_max < 0:
            raise ValueError("sample_min and sample_max must not be negative")
        if sample_min > sample_max:
            raise ValueError(
                f"sample_min ({sample_min}) must not exceed sample_max ({sample_max})"
            )
        self.sample_ratio = sample_ratio
        self.sample_min = int(sample_min)
        self.sample_max = int(sample_max)
        self.random_state = random_state

    def sample_size(self, n_rows):
        """Number of rows drawn from data with ``n_rows`` rows."""
        size = int(round(n_rows * self.sample_ratio))
        size = min(max(size, self.sample_min), self.sample_max)
        return min(size, n_rows)

    def sample(self, data, scatter=False):
        """Return a random sample of the rows of ``data``.

        Parameters
        ----------
        data : numpy.ndarray or pandas.DataFrame
            Rows to sample from (all columns are kept, in order).
        scatter : bool, default=False
            When true the sampled rows keep their order in ``data`` (the
            order a scatter or pair plot draws them in); otherwise they come
            in the random order they were drawn.

        Returns
        -------
        Same kind as ``data``: the sampled rows.
        """
        n_rows = len(data)
        rng = np.random.RandomState(self.random_state)
        rows = rng.choice(n_rows, size=self.sample_size(n_rows), replace=False)
        if scatter:
            rows = np.sort(rows)
        if hasattr(data, "iloc"):
            return data.iloc[rows]
        return np.asarray(data)[rows]
