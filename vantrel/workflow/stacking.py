"""Many copies of the same rows predicted in few model calls.

Some models pay a fixed cost per call (a forest with ``n_jobs`` starts its
threads, a booster converts its input), so the analyses that predict changed
copies of a set of rows (partial dependence per grid point, permutation
importance per permuted column, robustness per noisy draw) stack the copies
and predict many per call. Each copy's rows are then read back and scored on
their own, as if it had been predicted alone.

A model whose calls cost by the row loses no time in a stacked call, so how
many copies a call holds is not read from timings (a busy moment slows some
calls and not others): it is read from what a call of one copy allocates,
the numpy arrays the call makes in its own thread (:func:`allocated_call`),
on a call that is not timed. A kernel model (kernel ridge regression, a
Gaussian process) builds a matrix of its rows by the training rows, 44 MB
for a copy of 1,200 rows of kernel ridge regression fitted on 4,800: where
two copies would allocate more than ``STACK_BYTES``, every copy has a call
of its own; otherwise a call holds as many copies as allocate at most that,
up to as many as ``BLOCK_CELLS`` feature values hold. A call holds as many
copies whether or not the process traces its memory, and whatever numpy
other threads run meanwhile. What a model's call of rows of a shape
allocates is measured once, and read again for later calls of that shape
until the model is registered again (:func:`measure_again`: a model
refitted in place may keep its fitted state where it is not read) or is
seen to be fitted again (:func:`_fitted_state`): one of its attributes
holding an array or an object is another object, a fitted attribute (named
with a trailing underscore) holds another number or word, or one of the
models it holds (in an attribute, or in a list, tuple or dict of one) is
fitted again.

The first two copies are each predicted alone, and the first stacked call
holds them too: where either differs from its rows in the stacked call beyond
the last bits (a layer normalised over the call's rows, a model that reads
a call's rows relative to their extremes), every copy is predicted alone.
"""

import time
import weakref

import numpy as np

from vantrel.workflow import _allocations

BLOCK_CELLS = 1 << 22
# Copies predicted alone before any stacked call, which holds them again:
# the check that stacked rows are predicted as they are alone.
FIRST_COPIES = 2
# What a stacked call may allocate beyond its rows, at what a call of one
# copy allocated: a kernel model's call of two copies would allocate more
# (kernel ridge regression fitted on 4,800 rows: 37 MB a copy of 1,000
# rows), and each of its copies gets a call of its own; a model whose calls
# allocate little stacks the whole block. A call of one copy also allocates
# what any call does (a forest with n_jobs about 100 KB for its threads and
# trees, as much as its rows of a small table), which the copies of a
# stacked call share: a pair's 400 copies of a forest's 442 rows fit in one
# call.
STACK_BYTES = 16 * BLOCK_CELLS
# Where stacking is decided on timings (permutation importance, which runs
# the library's function twice when it stacks), a quarter of a call must
# be fixed.
PAYING_SHARE = 0.25
# How far a row's prediction may move with the rows around it and still be
# the same prediction: matrix products round differently with the number
# of rows in a call, a normalisation over the call's rows moves it far more.
SAME_RTOL = 1e-9
# What the calls are timed with, read at every call: a test that feeds a
# model's timings sets its own.
clock = time.perf_counter


def copies_per_call(shape, block_cells=None):
    """How many copies of rows of the ``shape`` (rows, features) one stacked
    call holds: as many as ``block_cells`` feature values hold (by default
    ``BLOCK_CELLS``, read at call time), at least one."""
    rows, width = shape
    if block_cells is None:
        block_cells = BLOCK_CELLS
    return max(1, int(block_cells) // max(1, rows * width))


def timed_call(predict, x):
    """``predict``'s output on ``x`` and the seconds the call took."""
    start = clock()
    output = np.asarray(predict(x))
    return output, clock() - start


def allocated_call(predict, x):
    """``predict``'s output on ``x`` and the most bytes the numpy arrays the
    call made in this thread held at once; the call is not timed. Counted by
    a numpy memory handler set in this thread's context for the call only
    (:mod:`vantrel.workflow._allocations`): arrays other threads make or
    free meanwhile (other analyses, the user's own work, the threads a
    model hands its rows to) are not counted, nor what the call frees of
    arrays made before it, so that a call reads its own allocation whatever
    else runs. The process's memory is not traced for it: whether the
    process traces (someone measuring), and its traced peak, are left as
    they were."""
    # a predict that times its calls names the call it times
    predict = getattr(predict, "untimed", predict)
    span = _allocations.begin()
    try:
        output = np.asarray(predict(x))
    finally:
        held = _allocations.end(span)
    return output, held


# model -> {(method name, rows shape): (fitted state, bytes)}
_MEASURED = weakref.WeakKeyDictionary()


def measure_again(*models):
    """Forget what the calls of each of ``models`` were measured to
    allocate, so that its next calls are measured again: a model registered
    again may have been fitted again in place, and what it allocates follows
    its fitted state (a kernel model's training rows), wherever it keeps it."""
    for model in models:
        try:
            _MEASURED.pop(model, None)
        except TypeError:
            # an object that cannot be weakly referred to was never kept
            pass


# Values whose identity says nothing of a fit: numbers and words. Held in a
# fitted attribute (named with a trailing underscore) they are read by
# value; anywhere else they are settings, or counts a model keeps of its
# own calls.
_WORDS_AND_NUMBERS = (bool, int, float, complex, str, bytes, type(None))
_SETTINGS = _WORDS_AND_NUMBERS + (np.generic,)
# what most attributes of a fitted model hold, told apart at once
_NEVER_MODELS = frozenset(_WORDS_AND_NUMBERS) | {np.ndarray, np.float64, np.int64}
# no model: classes, arrays, and numbers and words of any subclass
_NO_MODEL_KINDS = (type, np.ndarray) + _SETTINGS
# A short list or tuple of numbers and words in a plain attribute is
# bookkeeping a call may rebind (scikit-learn's stacking ensembles count
# their members' outputs at each call); a longer one is data, read by its
# identity as an array is.
_BOOKKEEPING_ITEMS = 64
# How deep the lists, tuples and dicts a model holds are searched for the
# models in them (a pipeline's steps are a list of (name, model) pairs),
# how many of their first items are looked at before one that holds no
# model among them is taken for data (rows, a vocabulary), and how many of
# the models one holds have their own state read (the trees of a forest,
# which a fit makes anew in a list of its own, are many).
_NESTING = 3
_LOOKED_AT = 4
_HELD_READ = 8


def _fitted_state(model):
    """What changes when ``model`` is fitted again, and not when it is
    called: the identity of every attribute holding an array or an object
    (an object without attributes of its own, a booster kept in slots or by
    a native object, read as a whole), the values of its fitted attributes
    holding numbers or words (named with a trailing underscore), and the
    fitted state of the models it holds, in an attribute or in the lists,
    tuples and dicts of one. Numbers, words and short flat lists of them in
    other attributes are settings, or bookkeeping a call rebinds (a count of
    an ensemble's outputs, of the model's calls). The work is bounded: a
    container whose first items hold no model is not searched further, and
    the state of a few of the models one holds is read. Returned as the
    identities read (values of numbers and words) and weak references to the
    objects that take one: a state is the same while the identities are and
    every referred object lives (an object freed and another made at its
    address is then not taken for it)."""
    identities, references = [], []
    _note_state(model, (), identities, references, {id(model)})
    return tuple(identities), references


def _holds_a_model(value):
    """Whether ``value`` is a model or a booster: an instance with a
    ``predict`` or ``get_params``."""
    if type(value) in _NEVER_MODELS or isinstance(value, _NO_MODEL_KINDS) or not hasattr(value, "__dict__"):
        return False
    try:
        return callable(getattr(value, "predict", None)) or callable(getattr(value, "get_params", None))
    except Exception:
        return False


def _held_models(value, path, depth=0):
    """The models in ``value`` (itself one, or in its lists, tuples and
    dicts), each with its path: in a container, none once its first
    ``_LOOKED_AT`` items held none, and at most ``_HELD_READ``."""
    if _holds_a_model(value):
        yield path, value
        return
    if depth >= _NESTING:
        return
    if isinstance(value, dict):
        items = value.items()
    elif isinstance(value, (list, tuple)):
        items = enumerate(value)
    else:
        return
    found = 0
    for looked, (key, item) in enumerate(items):
        if not found and looked >= _LOOKED_AT:
            return
        if type(item) in _NEVER_MODELS or isinstance(item, _NO_MODEL_KINDS):
            continue
        for held in _held_models(item, path + (key,), depth + 1):
            yield held
            found += 1
            if found >= _HELD_READ:
                return


def _is_bookkeeping(value):
    """Whether a plain attribute's ``value`` says nothing of a fit: a number,
    a word, or a short flat list or tuple of them."""
    if isinstance(value, _SETTINGS):
        return True
    return (isinstance(value, (list, tuple)) and len(value) <= _BOOKKEEPING_ITEMS
            and all(isinstance(item, _SETTINGS) for item in value))


def _note(value, path, identities, references):
    if isinstance(value, _SETTINGS):
        # by its text, so that a NaN is the same NaN
        identities.append((path, repr(value)))
        return
    identities.append((path, id(value)))
    try:
        references.append(weakref.ref(value))
    except TypeError:
        pass


def _note_state(model, path, identities, references, seen):
    try:
        attributes = sorted(vars(model).items())
    except TypeError:
        # a booster kept in slots, or by a native object: read as a whole
        return
    for name, value in attributes:
        where = path + (name,)
        if (name.endswith("_") and not name.startswith("__")) or not _is_bookkeeping(value):
            _note(value, where, identities, references)
        if type(value) in _NEVER_MODELS:
            continue
        for inside, held in _held_models(value, where):
            if inside != where:
                _note(held, inside, identities, references)
            if id(held) not in seen:
                seen.add(id(held))
                _note_state(held, inside, identities, references, seen)


def _same_state(kept, model):
    """Whether ``model``'s fitted state is the ``kept`` one
    (:func:`_fitted_state`)."""
    identities, references = _fitted_state(model)
    return identities == kept[0] and all(reference() is not None for reference in kept[1])


def _measured_key(predict, shape):
    """The model a ``predict`` (a bound method, or one that names its
    ``untimed`` call) belongs to, and the key of its calls of rows of
    ``shape``; (None, None) for a function of no model."""
    method = getattr(predict, "untimed", predict)
    model = getattr(method, "__self__", None)
    if model is None or not hasattr(model, "__dict__"):
        return None, None
    return model, (getattr(method, "__name__", ""), tuple(shape))


def measured_call(predict, x):
    """``predict``'s output on ``x`` and the bytes a call of rows of its
    shape allocates (:func:`allocated_call`): measured on this call, or, where
    the same model's same method was measured on rows of that shape before
    and the model has not been fitted again since, read from then (the call
    is then made as it is, nothing counted)."""
    model, key = _measured_key(predict, x.shape)
    if model is not None:
        try:
            known = _MEASURED.get(model, {}).get(key)
        except TypeError:
            model = known = None
        if known is not None and _same_state(known[0], model):
            return np.asarray(predict(x)), known[1]
    output, held = allocated_call(predict, x)
    if model is not None:
        _MEASURED.setdefault(model, {})[key] = (_fitted_state(model), held)
    return output, held


def copies_by_bytes(held, most):
    """How many copies a stacked call holds where a call of one copy
    allocated ``held`` bytes: ``most`` (what the block holds), fewer where
    they would allocate more than ``STACK_BYTES``; 1 (no stacked call)
    where even ``FIRST_COPIES`` would."""
    if held > 0:
        most = min(most, STACK_BYTES // held)
    return most if most >= FIRST_COPIES else 1


def allocates_too_much(held):
    """Whether a call of one copy that allocated ``held`` bytes would
    allocate more than ``STACK_BYTES`` in a call of ``FIRST_COPIES``
    copies, as a kernel model's call does."""
    return copies_by_bytes(held, FIRST_COPIES) < FIRST_COPIES


def fixed_share(one, many, copies):
    """The share of a one-copy call's ``one`` seconds that a call of
    ``copies`` copies taking ``many`` seconds shows to be fixed."""
    if one <= 0 or copies < 2:
        return 0.0
    return (copies * one - many) / ((copies - 1) * one)


def same_predictions(a, b):
    """Whether two outputs for the same rows are the same up to the rounding
    of the last bits."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    if a.dtype.kind not in "fc" or b.dtype.kind not in "fc":
        return bool(np.array_equal(a, b))
    scale = max(float(np.nanmax(np.abs(a), initial=0.0)), 1.0)
    return bool(np.allclose(a, b, rtol=SAME_RTOL, atol=SAME_RTOL * scale, equal_nan=True))


# Calls of each kind timed where stacking is decided on timings: the
# quicker of each is read, so that no one slow call (a pause, a first call
# of a new row count) decides.
TIMED_CALLS = 2


def stacking_pays(predict, x, other, block_cells=None, min_seconds=0.0, held=None):
    """Whether calls of many copies of the rows ``x`` save time: ``x`` and
    ``other`` (a changed copy of it) stacked into one call, timed against
    ``x`` alone (the quicker of ``TIMED_CALLS`` calls of each, taken in
    turn, none of them measured), show a fixed cost of at least
    ``PAYING_SHARE`` of a call and of at least ``min_seconds``. False where
    a call holds one copy only, and where a call of ``x`` allocates too
    much for two copies (:func:`allocates_too_much`; a kernel model's call
    builds a matrix of its rows by the training rows), without calling it
    on two copies. ``held``: what a call of ``x`` allocates, where it is
    measured already (:func:`measured_call`)."""
    if copies_per_call(x.shape, block_cells) < FIRST_COPIES:
        return False
    if held is None:
        held = measured_call(predict, x)[1]
    if allocates_too_much(held):
        return False
    both = np.concatenate([x, other])
    one, many = [], []
    for _ in range(TIMED_CALLS):
        one.append(timed_call(predict, x)[1])
        many.append(timed_call(predict, both)[1])
    one, many = min(one), min(many)
    return fixed_share(one, many, 2) >= PAYING_SHARE and 2 * one - many >= min_seconds


def stacked_predictions(predict, x, copies, fill, block_cells=None, stack=None, first=None):
    """Yield ``predict``'s output on each copy of the rows ``x`` (a 2-D
    float array), in the order of ``copies``: ``fill(rows, copy)`` changes,
    in place, the rows of one copy, given as a copy of ``x``.

    The first ``FIRST_COPIES`` copies are predicted alone, the first of
    those calls (the second where ``first`` is given) measured for what it
    allocates (:func:`measured_call`). Unless ``stack`` is False, the
    other copies then go into stacked calls of as many copies as
    :func:`copies_by_bytes` allows (see :func:`copies_per_call` for
    ``block_cells``), the first of which holds the copies predicted alone
    again: where either differs from its rows there, and where no two
    copies may share a call, every copy is predicted alone. ``first``:
    ``predict``'s output on the first copy alone, and the seconds it took,
    where that call is made already."""
    rows = x.shape[0]
    most = copies_per_call(x.shape, block_cells)
    if stack is False or most < FIRST_COPIES or len(copies) <= FIRST_COPIES:
        if first is not None and len(copies):
            yield first[0]
            copies = copies[1:]
        yield from _one_per_call(predict, x, copies, fill)
        return
    if first is None:
        alone, held = measured_call(predict, _filled(x, copies[0], fill))
        second = np.asarray(predict(_filled(x, copies[1], fill)))
    else:
        alone = first[0]
        second, held = measured_call(predict, _filled(x, copies[1], fill))
    yield alone
    yield second
    size = copies_by_bytes(held, most)
    if size < FIRST_COPIES:
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    predicted = _block(predict, x, copies[:size], fill)
    if not (same_predictions(predicted[:rows], alone)
            and same_predictions(predicted[rows:FIRST_COPIES * rows], second)):
        # the model reads each call's rows together: only calls of one
        # copy give the copies' own predictions
        del predicted
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    for k in range(FIRST_COPIES, min(size, len(copies))):
        yield predicted[k * rows:(k + 1) * rows]
    del predicted
    for start in range(size, len(copies), size):
        block = copies[start:start + size]
        predicted = _block(predict, x, block, fill)
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
        del predicted


def stacked_calls(count, most):
    """How many calls :func:`stacked_predictions` makes of ``count`` copies
    where a stacked call holds ``most`` copies: the first two copies alone,
    then calls of ``most`` copies, the first holding those two again; one
    call per copy where ``most`` is less than ``FIRST_COPIES``."""
    if most < FIRST_COPIES or count <= FIRST_COPIES:
        return count
    return FIRST_COPIES + -(-count // most)


def _filled(x, copy, fill):
    rows = np.array(x, dtype=float, copy=True)
    fill(rows, copy)
    return rows


def _one_per_call(predict, x, copies, fill):
    for copy in copies:
        yield np.asarray(predict(_filled(x, copy, fill)))


def _block(predict, x, block, fill):
    """The output of one call on the copies of ``block`` stacked."""
    rows = x.shape[0]
    stacked = np.tile(x, (len(block), 1))
    for k, copy in enumerate(block):
        fill(stacked[k * rows:(k + 1) * rows], copy)
    return np.asarray(predict(stacked))
