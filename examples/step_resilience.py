"""Resilience of regressors on scikit-learn's bundled diabetes data: the
score on the worst-predicted share of the test rows over a sweep of shares,
the distribution of one feature among those rows, the features whose
distribution shifts most, and the same sweep under Gaussian noise.

    MPLBACKEND=Agg .venv/bin/python examples/step_resilience.py [outdir]

main(outdir) writes the figures as PNG files into outdir and returns their
paths.
"""

import os
import sys
from pathlib import Path

from sklearn.datasets import load_diabetes
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

from vantrel.diagnoser.resilience import PerturbResilience, Resilience

# The figure helpers live beside this script, which is also loaded by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from figure_files import save_figure_drawn_by  # noqa: E402


def main(outdir="out"):
    os.makedirs(outdir, exist_ok=True)
    data = load_diabetes()
    names = list(data.feature_names)
    train_x, test_x, train_y, test_y = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    forest = RandomForestRegressor(n_estimators=100, max_depth=6, random_state=0).fit(train_x, train_y)
    linear = LinearRegression().fit(train_x, train_y)

    sweep = Resilience(forest, feature_names=names, truncated_columns_dict={n: n.upper() for n in names})
    sweep.fit(test_x, test_y)
    result = sweep.diagnose()
    print("random forest, MSE on all test rows: %.1f" % result["non_performance"])
    for ratio, score in zip(result["alpha"], result["performace"]):
        print("  worst %3d%% of the rows: MSE %.1f" % (round(ratio * 100), score))

    held = Resilience(forest, feature_names=names)
    held.fit(test_x, test_y, feature_name="sex")

    noisy = PerturbResilience({"forest": forest, "linear": linear}, perturb_alpha=0.01, feature_names=names)
    noisy.fit({"forest": test_x, "linear": test_x}, {"forest": test_y, "linear": test_y})
    scores = noisy.diagnose()
    print("under noise of standard deviation 0.01, worst 10%% MSE over 50 copies: forest %.1f, linear %.1f"
          % tuple(sum(run[m] for run in scores["performace"][:50]) / 50 for m in ("forest", "linear")))

    figures = [
        ("resilience_sweep.png", lambda: sweep.show()),
        ("resilience_sweep_sex_held.png", lambda: held.show()),
        ("resilience_bmi_at_0.2.png", lambda: sweep.show_single(0.2, "bmi", plot_density=True)),
        ("resilience_bmi_test_at_0.2.png",
         lambda: sweep.show_single_separated(0.2, "bmi", plot_density=True, plot_type="test")),
        ("resilience_bmi_worst_at_0.2.png",
         lambda: sweep.show_single_separated(0.2, "bmi", plot_density=True, plot_type="worst")),
        ("resilience_psi_at_0.2.png", lambda: sweep.show_single_separated(0.2, plot_type="psi")),
        ("resilience_perturbed.png", lambda: noisy.show()),
    ]
    written = []
    for filename, draw in figures:
        path = save_figure_drawn_by(draw, os.path.join(outdir, filename))
        if path:
            written.append(path)
    print("wrote %d figures to %s" % (len(written), outdir))
    return written


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
