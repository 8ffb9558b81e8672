"""Settings of the whole process that analyses change for the time of a call.

Warning filters, logger filters, the thread counts of process-wide native
thread pools and environment variables belong to the process, not to a
thread. A save-and-restore pair around a call (``warnings.catch_warnings``,
``threadpoolctl.threadpool_limits``, an environment variable set and put
back) is sound only when no other thread makes one at the same time: when
analyses run in several threads, their pairs interleave, the one that
leaves last puts back what the others had set, and the process stays
changed for good.

Here each setting is held instead: the first holder in finds what the
setting was, every holder in or out sets what the holders then need
together, and the last one out puts back what the first one found, where
the setting still holds what was set here (a value someone else set
meanwhile is theirs to put back, and stays). A lock
is held only while a setting changes, never while the holders' own code
runs. Where a setting can tell threads apart, it does:

* :func:`quiet_warnings` ignores warnings in the quieting thread only, by a
  filter entry whose category every warning is a subclass of in a thread
  quieting now and none is in any other thread (a ``threading.local`` read
  in C). scikit-learn's parallel calls copy the filters into each call:
  the copies keep that category, and with it what each thread quiets; and
  they put back, when they end, the list they found when they began, which
  may lack the entry: :func:`keep_quieting` places it again before a call
  that may warn. Calls on worker processes pickle the filters with each
  task: the category is a module attribute, pickled by its name, and a
  process that unpickles it without quieting that rule itself gets one no
  thread of it quiets, so a worker process warns as the filters it was
  given have it.
  The entries held stand before every other filter: each hold and each
  :func:`keep_quieting` puts one first where it is not, since a filter
  added before it (a user's ``simplefilter("error", ...)`` in front of a
  copy another thread's ``catch_warnings`` put back) would otherwise act
  on the quieting thread's warnings.
* :func:`quiet_logger` drops the records of the quieting threads alone,
  below a level, by a ``logging.Filter`` on the logger; its level stays as
  it is.
* :func:`native_threads` caps the thread pools that serve the whole process
  (a BLAS of its own threads) at the lowest cap the holders ask for; those
  whose cap is the calling thread's own (OpenMP's, a BLAS on OpenMP) are
  set and put back by each thread for itself, as threadpoolctl does.
* :func:`capped_cpu_count` holds ``LOKY_MAX_CPU_COUNT``, the core count
  joblib reports, at the lowest count the holders ask for.

A cap or core count held lower than the holders ask (a user's
``threadpool_limits(1)`` around an analysis) is never raised, and a value
is written only where it differs from what was set here: one someone else
set while holders come and go stays theirs.
"""

import functools
import hashlib
import logging
import os
import re
import threading
import warnings
from contextlib import contextmanager

__all__ = ["quiet_warnings", "keep_quieting", "quiet_logger", "native_threads", "capped_cpu_count",
           "EVERY_WARNING"]

# a rule of quiet_warnings that ignores every warning, as
# warnings.simplefilter("ignore") does
EVERY_WARNING = (None, Warning)


class _Holders:
    """The holders of one process-wide setting. ``change(first, last)`` is
    called with the lock held after every holder in or out; it reads
    ``requests``, what each holder in asked for."""

    def __init__(self, change):
        self.lock = threading.Lock()
        self.requests = {}
        self._change = change

    @contextmanager
    def held(self, request):
        token = object()
        with self.lock:
            self.requests[token] = request
            self._change(first=len(self.requests) == 1, last=False)
        try:
            yield
        finally:
            with self.lock:
                del self.requests[token]
                self._change(first=False, last=not self.requests)


# ---- warnings ------------------------------------------------------------

class _Depth(threading.local):
    """How many holds of one quieting rule the calling thread is inside: 0
    in any thread that holds none."""

    depth = 0


def _quieted_here(depth, name):
    """A warning category that the warnings of every category are a
    subclass of in a thread whose ``depth`` is above 0, and none in any
    other thread. The check is ``getattr(depth, "depth")``, all in C: no
    thread switch happens while the interpreter walks the filters (another
    thread changing the list then would make it skip an entry, or free the
    list it walks). It is this module's attribute ``name``, which pickles
    it by reference: the filters go with each task scikit-learn sends to
    worker processes, and any copy of the list another thread keeps must
    pickle too."""
    meta = type("_QuietedHereType", (type,),
                {"__subclasscheck__": staticmethod(functools.partial(getattr, depth, "depth"))})
    category = meta(name, (Warning,), {"__module__": __name__, "__qualname__": name})
    _category_depths[name] = depth
    globals()[name] = category
    return category


_CATEGORY_PREFIX = "QuietedInItsThreads_"
_category_depths = {}   # a category's name: its _Depth


def _category_name(message):
    # the same rule is the same name in every process
    digest = hashlib.sha1(repr(message).encode("utf-8", "surrogatepass")).hexdigest()[:16]
    return _CATEGORY_PREFIX + digest


def __getattr__(name):
    # A process unpickling filters a quieting thread's process sent it (a
    # worker of a parallel call) meets a rule it has not quieted itself:
    # it gets the rule's category with a depth of its own, which no thread
    # of that process holds, so that the entry quiets nothing there.
    if name.startswith(_CATEGORY_PREFIX):
        with _entry_lock:
            found = globals().get(name)
            return found if found is not None else _quieted_here(_Depth(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


_entries = {}           # a rule's message: (its _Depth, its filter entry)
_entry_lock = threading.RLock()


def _entry(message):
    with _entry_lock:
        if message not in _entries:
            name = _category_name(message)
            category = globals().get(name)
            if category is None:
                depth = _Depth()
                category = _quieted_here(depth, name)
            else:
                # made when this process unpickled another's filters
                depth = _category_depths[name]
            _entries[message] = depth, ("ignore", None if message is None else re.compile(message, re.I),
                                        category, None, 0)
        return _entries[message]


def _place_warning_entries(first, last):
    wanted = {message for messages in _warning_holders.requests.values() for message in messages}
    filters = warnings.filters
    changed = False
    held = [entry for message, (_, entry) in _entries.items() if message in wanted]
    # The entries held go before every other filter: one found further down
    # (a copy a catch_warnings of another thread put back, with the user's
    # simplefilter("error", ...) added before it since) would let that
    # filter act on the quieting thread's warnings. A new one goes first and
    # the copy further down stays until the last holder leaves, so that the
    # quieting threads are never without one. In any other thread an entry
    # matches nothing, so where it stands changes nothing there.
    snapshot = list(filters)
    leading = 0
    while leading < len(snapshot) and snapshot[leading] in held:
        leading += 1
    front = snapshot[:leading]
    for entry in held:
        if entry not in front:
            filters.insert(0, entry)
            changed = True
    for message, (_, entry) in list(_entries.items()):
        if message not in wanted:
            # the entry, and any copy of it (scikit-learn's parallel calls
            # copy the filters into each call and put back the list they
            # found, which may be such a copy), one at a time: each removal
            # is one call in C, so a filter another thread adds meanwhile stays
            while entry in filters:
                filters.remove(entry)
                changed = True
    if changed:
        # what each module's registry remembers of earlier warnings is read
        # against the filters as they now stand, as filterwarnings has it
        warnings._filters_mutated()


_warning_holders = _Holders(_place_warning_entries)


def keep_quieting():
    """Put back the filter entries the quieting threads need where the
    filters now lack them. scikit-learn's parallel calls in other threads
    hold a ``warnings.catch_warnings`` each and put back the list they found
    when they began, which an entry placed meanwhile is not in: a quieting
    thread calls this before each call that may warn of what it quiets."""
    with _warning_holders.lock:
        _place_warning_entries(first=False, last=False)


@contextmanager
def quiet_warnings(*rules):
    """Ignore, in the calling thread alone, the warnings that ``rules``
    name: pairs ``(message, category)``, the message read as
    ``warnings.filterwarnings`` reads it (a regular expression the message
    starts with, whatever its case; None for any). A message given is
    quieted whatever its category; ``(None, Warning)``
    (``EVERY_WARNING``) quiets every warning. Other threads' warnings show
    as the filters have them; the filters are left as they were."""
    # a rule quiets its message whatever the category: one entry a message
    messages = tuple(dict.fromkeys(message for message, _ in rules))
    depths = [_entry(message)[0] for message in messages]
    for depth in depths:
        depth.depth += 1
    try:
        with _warning_holders.held(messages):
            yield
    finally:
        for depth in depths:
            depth.depth -= 1


# ---- loggers -------------------------------------------------------------

class _QuietedRecords(logging.Filter):
    """Drops a logger's records below the level the emitting thread quiets
    it at, where that thread quiets it now."""

    def __init__(self, name):
        super().__init__()
        self.logger_name = name
        self.levels = threading.local()

    def filter(self, record):
        below = getattr(self.levels, "below", None)
        return below is None or record.levelno >= below


_record_filters = {}    # logger name: its _QuietedRecords
_logger_holders = {}    # logger name: its _Holders


def _logger_changer(logger, quieted):
    def change(first, last):
        # a new list, not one changed in place: a thread walking the
        # logger's filters meanwhile walks the list it began with
        if first and not any(f is quieted for f in logger.filters):
            logger.filters = logger.filters + [quieted]
        elif last:
            logger.filters = [f for f in logger.filters if f is not quieted]
    return change


@contextmanager
def quiet_logger(logger, below=logging.WARNING):
    """Drop the records of ``logger`` below level ``below`` that the calling
    thread logs; other threads' records, and the logger's level, stay as
    they are."""
    with _entry_lock:
        if logger.name not in _record_filters:
            _record_filters[logger.name] = _QuietedRecords(logger.name)
            _logger_holders[logger.name] = _Holders(_logger_changer(logger, _record_filters[logger.name]))
    quieted, holders = _record_filters[logger.name], _logger_holders[logger.name]
    own = getattr(quieted.levels, "below", None)
    quieted.levels.below = below if own is None else max(own, below)
    try:
        with holders.held(below):
            yield
    finally:
        quieted.levels.below = own


# ---- native thread pools -------------------------------------------------

def _scan():
    from threadpoolctl import ThreadpoolController

    return ThreadpoolController().lib_controllers


def _own_to_each_thread(library):
    # OpenMP's thread count is an internal variable of the calling thread,
    # and so is that of a BLAS whose threads are OpenMP's
    return library.user_api != "blas" or getattr(library, "threading_layer", None) == "openmp"


def _capped(user_api, library):
    return user_api is None or user_api == library.user_api


class _SharedPools:
    """The thread pools serving the whole process: what each held when a
    holder first met it, and the cap set on it since. A holder's request
    is (its cap, its user_api, the pools it found loaded)."""

    def __init__(self):
        self.holders = _Holders(self.change)
        self.libraries = {}
        self.found = {}
        self.set = {}

    def change(self, first, last):
        requests = list(self.holders.requests.values())
        for _, _, libraries in requests:
            for library in libraries:
                if library.filepath not in self.libraries:
                    # no holder set it yet: loaded since, or none capped it
                    self.libraries[library.filepath] = library
                    self.found[library.filepath] = library.num_threads
        for path, library in self.libraries.items():
            if last:
                # what was found goes back where it was changed here, unless
                # someone else (a user's threadpool_limits in another thread)
                # set the pool since: their value stays, as they will put
                # back their own
                if path in self.set and library.num_threads == self.set[path]:
                    _set_threads(library, self.found[path])
                continue
            found = self.found[path]
            caps = [limits for limits, user_api, _ in requests if _capped(user_api, library)]
            wanted = _lowest(caps + [found])
            # a pool held lower than the holders ask (a user's cap around
            # the analysis) is not raised
            if wanted is not None and wanted != self.set.get(path, found):
                _set_threads(library, wanted)
                self.set[path] = wanted
        if last:
            self.libraries, self.found, self.set = {}, {}, {}


def _lowest(counts):
    counts = [count for count in counts if count is not None]
    return min(counts) if counts else None


def _set_threads(library, count):
    # threadpoolctl (3.8 on) lets one thread at a time set OpenBLAS's shared
    # pool, a thread that set it owning it until its own limits are all put
    # back: this setting is owned only while it is made
    import threadpoolctl

    ownership = getattr(threadpoolctl, "CONTROLLING_THREAD_OWNERSHIP", None)
    if ownership is not None:
        ownership.increment()
    try:
        library.set_num_threads(count)
    finally:
        if ownership is not None:
            ownership.decrement()


_shared_pools = _SharedPools()


@contextmanager
def native_threads(limits, user_api=None):
    """Run native thread pools on at most ``limits`` threads: those of
    ``user_api`` ("blas" or "openmp"), or all of them where None, as
    ``threadpoolctl.threadpool_limits`` does, but such that holders in
    several threads at once leave the pools as they found them."""
    # the loaded libraries are read outside the lock, as each holder's own
    libraries = [library for library in _scan() if _capped(user_api, library)]
    own = [library for library in libraries if _own_to_each_thread(library)]
    shared = [library for library in libraries if not _own_to_each_thread(library)]
    own_found = [library.num_threads for library in own]
    # a count the thread holds lower already (a user's threadpool_limits
    # around the analysis) stays
    own_set = [_lowest([limits, count]) for count in own_found]
    for library, count, wanted in zip(own, own_found, own_set):
        if wanted != count:
            library.set_num_threads(wanted)
    try:
        with _shared_pools.holders.held((limits, user_api, shared)):
            yield
    finally:
        for library, count, wanted in zip(own, own_found, own_set):
            # put back only where set here, and only while it still holds
            # what was set: a value set since by someone else stays theirs
            if count is not None and wanted != count and library.num_threads == wanted:
                library.set_num_threads(count)


# ---- the core count joblib reports ---------------------------------------

_CPU_COUNT = "LOKY_MAX_CPU_COUNT"


class _CpuCount:
    """The core count joblib reports, as the first holder found it."""

    def __init__(self):
        self.holders = _Holders(self.change)
        self.found = None
        self.set = None

    def change(self, first, last):
        if first:
            self.found = os.environ.get(_CPU_COUNT)
        if not last:
            # a count held lower when the first holder came is not raised
            wanted = str(_lowest(list(self.holders.requests.values()) + [_count(self.found)]))
            # written only where it differs from what was set here: a value
            # someone else set meanwhile stays theirs while holders come and go
            if wanted != (self.found if self.set is None else self.set):
                os.environ[_CPU_COUNT] = wanted
                self.set = wanted
            return
        # put back only where set here, and only while it still holds what
        # was set: a value someone else set since stays theirs
        if self.set is not None and os.environ.get(_CPU_COUNT) == self.set:
            if self.found is None:
                os.environ.pop(_CPU_COUNT, None)
            else:
                os.environ[_CPU_COUNT] = self.found
        self.set = None


def _count(value):
    """The core count a value of the variable gives, None where it gives none."""
    try:
        count = int(value)
    except (TypeError, ValueError):
        return None
    return count if count > 0 else None


_cpu_count = _CpuCount()


@contextmanager
def capped_cpu_count(count):
    """Have joblib report at most ``count`` cores (``LOKY_MAX_CPU_COUNT``)
    while held; the variable is put back as the first holder found it,
    unless someone else set it since."""
    with _cpu_count.holders.held(int(count)):
        yield
