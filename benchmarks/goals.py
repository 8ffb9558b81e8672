"""What the benchmarks share: the goal lines they print last, the best of
a few timed calls, and the memory a call allocates at its peak."""

import time
import tracemalloc

MB = 1024 * 1024


def report(checks):
    """Print each (text, met) goal of ``checks`` and whether all are met;
    True when they are."""
    for text, met in checks:
        print(f"  {text}: {'met' if met else 'MISSED'}")
    met = all(m for _, m in checks)
    print("\nall goals met" if met else "\nsome goals MISSED")
    return met


def traced_peak(fn):
    """The megabytes that ``fn()`` allocates at its peak, beyond what was
    allocated before it (Python allocations, numpy's arrays among them)."""
    tracemalloc.start()
    tracemalloc.reset_peak()
    base = tracemalloc.get_traced_memory()[0]
    fn()
    peak = tracemalloc.get_traced_memory()[1] - base
    tracemalloc.stop()
    return peak / MB


def best_of(fn, repeats=3):
    """The fewest seconds of ``repeats`` calls of ``fn()`` (a busy machine
    only ever slows a call) and the last call's result."""
    seconds = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        out = fn()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds, out
