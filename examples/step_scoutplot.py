"""Description and exploratory charts of a data set.

scikit-learn's diabetes data (unscaled) with a text column of BMI bands is
summarised per feature with the types the type classifier gives, and every
kind of exploratory chart is drawn once: density histogram, count bars,
stacked bars, vertical and horizontal box plots, scatter, correlation heat
map and graph, and the sampled pair-plot matrix.  Figures are saved as PNG
files.

    MPLBACKEND=Agg .venv/bin/python examples/step_scoutplot.py [outdir]
"""

import sys
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
from sklearn.datasets import load_diabetes

from vantrel.data.scoutplot import BivariatePlot, DataDescriber, MatrixPlot, MultivariatePlot, UnivariatePlot
from vantrel.data.utils import auto_type_classification


def diabetes_frame():
    frame = load_diabetes(as_frame=True, scaled=False).frame
    frame["bmi_band"] = np.select([frame["bmi"] < 25, frame["bmi"] < 30], ["normal", "over"], "obese")
    return frame


def save_current(outdir, name):
    path = Path(outdir) / f"scoutplot_{name}.png"
    plt.gcf().savefig(path, dpi=80)
    plt.close("all")
    return path


def main(outdir):
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    frame = diabetes_frame()
    meta = {c: {"type": auto_type_classification(frame[c])} for c in frame.columns}

    flag, error, summary, _ = DataDescriber(frame).describe()
    features = summary["features"]
    print(f"Described {frame.shape[0]} rows x {frame.shape[1]} columns (error flag {flag}{error}):")
    for name, rec in features.items():
        num, cat = rec["numerical"], rec["categorical"]
        if rec["type"] == "numerical":
            print(f"  {name:<9} numerical    mean {num['mean']:8.2f}  median {num['median']:8.2f}  "
                  f"missing {num['missing']}")
        else:
            top = ", ".join(f"{v}: {c}" for v, c in zip(*cat["top5"]))
            print(f"  {name:<9} categorical  {cat['unique']} levels  top {top}")

    uni, bi = UnivariatePlot(frame, meta), BivariatePlot(frame, meta)
    mul = MultivariatePlot(frame)
    charts = [
        ("density_histogram", lambda: uni.plot(["bmi"])),
        ("count_bars", lambda: uni.plot(["bmi_band"])),
        ("stacked_bars", lambda: bi.plot(["bmi_band", "sex"])),
        ("box_vertical", lambda: bi.plot(["bmi_band", "target"])),
        ("box_horizontal", lambda: bi.plot(["target", "sex"])),
        ("scatter", lambda: bi.plot(["bmi", "target"])),
        ("correlation_heatmap", lambda: mul.plot([], "Correlation Heatmap")),
        ("correlation_graph", lambda: mul.plot([], "Correlation Graph")),
        ("pair_matrix", lambda: MatrixPlot(frame).plot(["bmi", "bp", "target"])),
    ]
    saved = []
    for name, draw in charts:
        draw()
        saved.append(save_current(outdir, name))
    print(f"Saved {len(saved)} charts to {outdir}")
    return {"summary": summary, "figures": saved}


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
