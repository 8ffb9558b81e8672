"""Generated tables that the registration sign's tests and its benchmark
share: each reproduces a kind of table on which the sign was once wrong."""

import numpy as np
import pandas as pd


def salaries(n=397, rated=False):
    """Professors' salaries, a weak target whose signal lies mostly in a
    categorical rank, which scaling leaves alone; ``rated``: with a
    teaching rating of mean 4 and spread 1 in place of the years, whose
    unscaled values shift a linear model's predictions by about four times
    its weight and rescale them hardly at all."""
    rng = np.random.default_rng(6)
    rank = rng.choice(["AsstProf", "AssocProf", "Prof"], n, p=[0.17, 0.16, 0.67])
    discipline = rng.choice(["A", "B"], n, p=[0.46, 0.54])
    salary = (65000 + np.select([rank == "AsstProf", rank == "AssocProf"], [0, 13000], 45000)
              + 14400 * (discipline == "B") + rng.normal(0, 22500, n))
    frame = pd.DataFrame({"rank": rank, "discipline": discipline})
    if rated:
        frame["rating"] = rng.normal(4.0, 1.0, n)
        salary += 7000 * (frame["rating"] - 4)
    else:
        frame["yrs_since_phd"] = rng.integers(np.select([rank == "AsstProf", rank == "AssocProf"], [1, 6], 11),
                                              np.select([rank == "AsstProf", rank == "AssocProf"], [12, 35], 56))
        frame["yrs_service"] = np.clip(frame["yrs_since_phd"] - rng.integers(0, 9, n), 0, None)
        frame["sex"] = rng.choice(["Female", "Male"], n, p=[0.1, 0.9])
        salary += 4800 * (frame["sex"] == "Male") + 535 * frame["yrs_since_phd"] - 490 * frame["yrs_service"]
    return frame.assign(salary=salary)


def spread_salaries(n=397):
    """Professors' salaries whose spread grows with the years since the PhD
    (as a real table's do): their 0.05-quantile hardly rises with the
    years, their mean does."""
    rng = np.random.default_rng(7)
    rank = rng.choice(["AsstProf", "AssocProf", "Prof"], n, p=[0.17, 0.16, 0.67])
    discipline = rng.choice(["A", "B"], n, p=[0.46, 0.54])
    phd = rng.integers(np.select([rank == "AsstProf", rank == "AssocProf"], [1, 6], 11),
                       np.select([rank == "AsstProf", rank == "AssocProf"], [12, 35], 56))
    service = np.clip(phd - rng.integers(0, 9, n), 0, None)
    sex = rng.choice(["Female", "Male"], n, p=[0.1, 0.9])
    salary = (65000 + np.select([rank == "AsstProf", rank == "AssocProf"], [0, 13000], 30000)
              + 14400 * (discipline == "B") + 4800 * (sex == "Male") + 600 * phd
              + rng.normal(0, 1, n) * (8000 + 700 * phd))
    return pd.DataFrame({"rank": rank, "discipline": discipline, "yrs_since_phd": phd, "yrs_service": service,
                         "sex": sex, "salary": salary})


def weather(n=1461):
    """Four years of daily weather in their own units (rain in mm, the
    night's low in degrees, wind in m/s) and the day's high as target: a
    ridge shrunk to a tenth of its weights is near a constant as prepared,
    and in the unscaled form its weights are multiplied back by the
    features' ranges."""
    rng = np.random.default_rng(0)
    season = np.cos(2 * np.pi * (np.arange(n) % 365 + 1 - 200) / 365)
    wet = rng.random(n) < 0.45 - 0.25 * season
    rain = np.where(wet, rng.gamma(0.8, 6, n), 0.0)
    low = 8 + 6 * season + rng.normal(0, 2.5, n)
    wind = np.clip(rng.gamma(4, 0.8, n) + 0.5 * wet, 0.4, None)
    high = low + 8 + 3 * season - 0.15 * rain - 0.3 * wind - 3 * wet + rng.normal(0, 2.5, n)
    return pd.DataFrame({"precipitation": rain.round(1), "temp_min": low.round(1), "wind": wind.round(1),
                         "temp_max": high.round(1)})


def passes(n=300):
    """Negative-binomial counts of pupils who passed, driven by a
    log-normal enrolment: a heavy tail of a few large schools."""
    rng = np.random.default_rng(0)
    enrolled = rng.lognormal(6, 1, n)
    poor = rng.uniform(0, 100, n)
    ratio = rng.normal(20, 3, n)
    mean = enrolled * 0.3 * np.exp(-0.01 * (poor - 50))
    return pd.DataFrame({"enrolled": enrolled.round(), "low_income": poor, "ratio": ratio,
                         "passed": rng.negative_binomial(1.5, 1.5 / (1.5 + mean)).astype(float)})



def shells(n=200):
    """Five body measurements of crabs in millimetres (spreads 2.7 to 8.2),
    all growing with the animal's size, and its kind, told by the carapace's
    length against its width: a contrast of small spread between measures
    that grow together, which a logistic regression's default penalty
    shrinks on the min-max scaled rows and the unscaled form widens again."""
    rng = np.random.default_rng(8)
    size = rng.normal(0, 1, n)
    blue = rng.random(n) < 0.5
    measures = (np.array([15.6, 12.7, 32.1, 36.4, 14.0]) + np.outer(size, [3.4, 2.5, 7.0, 7.8, 3.3])
                + rng.normal(0, 1, (n, 5)) * [0.3, 0.3, 0.6, 0.6, 0.3] + np.outer(blue - 0.5, [0, 0, 2, -2, 0]))
    return pd.DataFrame(measures.round(1), columns=["FL", "RW", "CL", "CW", "BD"]).assign(blue=blue)


def earnings(n=4856):
    """A panel of 4,856 women's yearly earnings in dollars, zero for the
    third who work no hours, beside their age, years of education, hours
    worked in the year and number of children: low quantiles of earnings
    lie far below their mean by design."""
    rng = np.random.default_rng(11)
    age = rng.integers(30, 51, n).astype(float)
    education = np.clip(np.round(rng.normal(12.5, 2.6, n)), 0, 17)
    kids = np.minimum(rng.poisson(1.6, n), 10).astype(float)
    works = rng.random(n) < 1 / (1 + np.exp(-(1.2 + 0.15 * (education - 12) - 0.35 * kids)))
    hours = np.where(works, np.clip(np.round(rng.normal(1700 - 120 * kids, 650, n), -1), 40, 5000), 0.0)
    wage = np.exp(2.3 + 0.09 * (education - 12) + 0.01 * (age - 40) + rng.normal(0, 0.6, n))
    return pd.DataFrame({"age": age, "education": education, "hours": hours, "kids": kids,
                         "earnings": np.where(works, wage * hours, 0.0).round(-1)})


def companies(n=2000):
    """2,000 companies' yearly profit in dollars beside their staff, age,
    research share, debt ratio and revenue in dollars: sizes spread over
    orders of magnitude, and a profit that is a margin of the revenue, so
    that its quantiles fan out with the size."""
    rng = np.random.default_rng(12)
    staff = np.round(rng.lognormal(4.5, 1.2, n))
    age = rng.integers(1, 80, n).astype(float)
    research = rng.beta(2, 8, n)
    debt = rng.uniform(0, 0.9, n)
    revenue = staff * rng.lognormal(11.8, 0.4, n) * (1 + 0.005 * age)
    profit = revenue * (0.02 + 0.1 * research - 0.06 * debt + rng.normal(0, 0.05, n))
    return pd.DataFrame({"staff": staff, "age": age, "research_share": research.round(3),
                         "debt_ratio": debt.round(3), "revenue": revenue.round(-3), "profit": profit.round(-2)})
