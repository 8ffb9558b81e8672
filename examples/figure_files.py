"""Saving the figures an example step draws: the helpers the step_*.py
scripts share.  A step imports this file from its own folder, so it works
run as a script, run by diagnose_diabetes.py or loaded by path."""

import matplotlib.pyplot as plt


def save_figure_drawn_by(draw, path):
    """Runs draw(); saves and closes the figure it opened, if it opened one."""
    before = set(plt.get_fignums())
    draw()
    opened = [n for n in plt.get_fignums() if n not in before]
    if not opened:
        return None
    figure = plt.figure(opened[-1])
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return path


def save_new_figures(outdir, stem, before):
    """Save the figures opened since `before` and close them."""
    paths = []
    for k, num in enumerate(sorted(set(plt.get_fignums()) - before)):
        path = outdir / f"{stem}_{k}.png"
        plt.figure(num).savefig(path, dpi=80)
        plt.close(num)
        paths.append(path)
    return paths
