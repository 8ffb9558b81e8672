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


def run_builds(label, builds, repeats=3, after_failure=None):
    """Each ``(name, call)`` of ``builds`` called once (warm: imports,
    first-call allocations), then timed (the best of ``repeats``) and its
    traced peak read, a line printed for each under ``label``; a build that
    refuses the case (an earlier one) is said to fail, ``after_failure()``
    then called. Returns the warm calls' results by name."""
    results = {}
    print("  %s" % label)
    for name, call in builds:
        try:
            results[name] = call()
        except Exception as error:
            print("    %-8s fails: %s" % (name, str(error).splitlines()[0][:90]))
            if after_failure is not None:
                after_failure()
            continue
        seconds = best_of(call, repeats)[0]
        peak = traced_peak(call)
        print("    %-8s %8.3f s   traced peak %8.1f MB" % (name, seconds, peak))
    return results
