"""What a task on a worker process sees of the warning filters it was
sent with: a function importable by its name, so that a parallel call can
send it to processes of its own."""

import warnings


def shown_warnings(message):
    """The messages a warning of ``message`` (a UserWarning) shows here,
    under the filters this process holds."""
    with warnings.catch_warnings(record=True) as shown:
        warnings.warn(message, UserWarning)
    return [str(w.message) for w in shown]
