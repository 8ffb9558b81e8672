"""Speed of the density slicer, the ensemble slicer and the front classes'
repeated analyses, optionally against an older build in the same run.

    .venv/bin/python benchmarks/bench_frailscan_hdr.py [--before DIR] [--rows 10000 100000]

Cases (each the best of a few runs, seconds):
- hdr: `HDRSlicing.analyze` over one feature, then `global_visualize`
  (the density curve); goal under 5 s at 10^5 rows;
- xgb-2: `EnsembleTreeSlicing.analyze` over two features at n and 10 n rows
  (the goal: 10 n within 12 times n);
- weakspot-xgb: `WeakSpot(method="xgb").show` on 221 rows;
- overfit: `OverFit` fit and three `diagnose` calls (one neighbour search).

With --before DIR the same cases run in a second interpreter with DIR first
on the path (a checkout holding an older build of vantrel), and the ratio
before / now is printed; both runs must find the same regions.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402


def data(n, seed=0):
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(2 * n, 3))
    y = x[:, 0] + rng.normal(size=2 * n) * (1 + (np.abs(x[:, 0]) > 1.5) + (x[:, 1] > 1))
    return x[:n], y[:n], x[n:], y[n:], LinearRegression().fit(x[:2000], y[:2000])


def best(fn, repeat):
    times, out = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def regions(records, keys=("lb1", "ub1", "lb2", "ub2", "#Test", "#Train")):
    return [[float(r[k]) for k in keys if k in r] for r in records]


def run_cases(rows, repeat):
    import matplotlib.pyplot as plt

    from vantrel.diagnoser.frailscan import EnsembleTreeSlicing, HDRSlicing, WeakSpot
    from vantrel.diagnoser.gapprobe import OverFit

    out = {}
    for n in rows:
        tx, ty, vx, vy, model = data(n)

        def hdr():
            s = HDRSlicing(model, min_support=20)
            s.analyze(tx, ty, vx, vy, ["X0"])
            s.global_visualize()
            plt.close("all")
            return regions(s.weak_region_stats)

        out[f"hdr {n}"] = best(hdr, 1 if n >= 10**5 else repeat)

        for m in (n, 10 * n):
            bx, by, cx, cy, _ = data(m, seed=1)

            def ensemble():
                s = EnsembleTreeSlicing(model)
                s.analyze(bx, by, cx, cy, ["X0", "X1"])
                return regions(s.weak_region_stats)

            out[f"xgb-2 {m}"] = best(ensemble, 1 if m >= 10**6 else repeat)

        def overfit():
            f = OverFit(model, method="histogram", min_support=20)
            f.fit(tx, ty + 0.3, vx, vy)
            tables = [f.diagnose(*names)["regions"] for names in (["X0"], ["X1"], ["X0", "X1"])]
            return [t if isinstance(t, str) else t.round(12).to_dict("list") for t in tables]

        out[f"overfit {n}"] = best(overfit, repeat)

    sx, sy, qx, qy, _ = data(221, seed=2)

    def weakspot_xgb():
        import contextlib
        import io

        w = WeakSpot(data(221)[4], method="xgb")
        w.fit(sx, sy, qx, qy)
        with contextlib.redirect_stdout(io.StringIO()):
            w.show("X0")
        plt.close("all")
        return regions(w.diag.weak_region_stats)

    out["weakspot-xgb 221"] = best(weakspot_xgb, repeat)
    return out


def agreement(a, b):
    """'yes' when identical; 'to 1e-9' when the numbers (bounds found by a
    root finder, row counts) agree to that relative tolerance; else 'NO'."""
    if json.dumps(a) == json.dumps(b):
        return "yes"
    try:
        if np.allclose(np.array(a, dtype=float), np.array(b, dtype=float), rtol=1e-9, atol=0):
            return "to 1e-9"
    except (ValueError, TypeError):
        pass
    return "NO"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10**4, 10**5])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--before", help="a checkout with an older build, for the ratio")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    now = run_cases(args.rows, args.repeat)
    if args.json:
        print(json.dumps({k: [t, r] for k, (t, r) in now.items()}))
        return
    before = {}
    if args.before:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([args.before, os.environ.get("PYTHONPATH", "")]))
        cmd = [sys.executable, __file__, "--json", "--repeat", str(args.repeat), "--rows", *map(str, args.rows)]
        before = json.loads(subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout)
    print(f"{'case':<20} {'now s':>9} {'before s':>9} {'ratio':>7}  same result")
    for key, (t, result) in now.items():
        if key in before:
            b, other = before[key]
            print(f"{key:<20} {t:>9.3f} {b:>9.3f} {b / t:>6.1f}x  {agreement(other, result)}")
        else:
            print(f"{key:<20} {t:>9.3f}")


if __name__ == "__main__":
    main()
