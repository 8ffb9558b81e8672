"""Partial dependence and accumulated local effects of a boosted model of
scikit-learn's bundled diabetes data: one curve and one heat map each.

    MPLBACKEND=Agg .venv/bin/python examples/step_explainers.py [outdir]

main(outdir) writes the figures as PNG files into outdir and returns their
paths.
"""

import os
import sys
from pathlib import Path

from sklearn.datasets import load_diabetes
from sklearn.ensemble import GradientBoostingRegressor

from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

# The figure helpers live beside this script, which is also loaded by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from figure_files import save_figure_drawn_by  # noqa: E402


def main(outdir="out"):
    os.makedirs(outdir, exist_ok=True)
    data = load_diabetes()
    X, y, names = data.data, data.target, list(data.feature_names)
    model = GradientBoostingRegressor(n_estimators=200, max_depth=3, random_state=0).fit(X, y)

    mean_effect = Meaneffect(model, names, grid=20)
    mean_effect.fit(X)
    local_effect = ALE(model, names, grid=20)
    local_effect.fit(X)

    curve = mean_effect.explain("bmi")
    print("partial dependence of bmi: %.1f to %.1f over %d grid points"
          % (curve["average"][0].min(), curve["average"][0].max(), len(curve["values"][0])))
    grid, effects = local_effect.explain("bmi")
    print("accumulated local effect of bmi: %.1f to %.1f over %d grid points"
          % (min(effects), max(effects), len(grid)))

    figures = [
        ("explainers_pd_bmi.png", lambda: mean_effect.show("bmi")),
        ("explainers_pd_bmi_s5.png", lambda: mean_effect.show("bmi", "s5")),
        ("explainers_ale_bmi.png", lambda: local_effect.show("bmi")),
        ("explainers_ale_bmi_s5.png", lambda: local_effect.show("bmi", "s5")),
    ]
    written = []
    for filename, draw in figures:
        path = save_figure_drawn_by(draw, os.path.join(outdir, filename))
        if path:
            written.append(path)
            print("wrote", path)
    return written


if __name__ == "__main__":
    import matplotlib

    matplotlib.use("Agg")
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
