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

An interrupt (Ctrl-C) can come at the start of any line, one that puts a
setting back included, and must leave no holder in and every setting as
found. A hold is given up by code that runs again where an interrupt
stopped it (:func:`_kept`), so each step finds for itself what is left to
do: a holder is taken out where it is in, and a change makes the setting
what the holders in need from whatever a change cut short left; a value
is noted before it is written, and taken as written only where the
setting holds it. No lock is left taken (:func:`_under`).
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


@contextmanager
def _kept(enter, leave):
    """``enter()``, the block, then ``leave()``, however they end. Where an
    interrupt stops ``enter`` or ``leave`` (or comes before either),
    ``leave`` runs again: it must find for itself what is left to give up,
    nothing where nothing was taken."""
    try:
        enter()
        yield
        # not in a finally clause, which an interrupt at the start of its
        # first line would skip: here one anywhere in it leaves again below
        leave()
    except BaseException:
        leave()
        raise


def _under(lock, step):
    """``step()`` with ``lock`` held."""
    # on one line: a with statement's exit begins a line of its own, where an
    # interrupt (one a trace function raises) would leave the lock taken
    with lock: return step()  # noqa: E701


_OUT = object()     # the request of a holder that leaves


class _Holders:
    """The holders of one process-wide setting. ``change(last)`` is called
    with the lock held after every holder in or out (``last`` where none is
    in); it reads ``requests``, what each holder in asked for, and makes
    the setting what they need from whatever state a change an interrupt
    cut short left."""

    def __init__(self, change):
        self.lock = threading.Lock()
        self.requests = {}
        self._change = change

    def held(self, request):
        token = object()
        return _kept(functools.partial(self.enter, token, request), functools.partial(self.leave, token))

    def enter(self, token, request):
        _under(self.lock, functools.partial(self._settle, token, request))

    def leave(self, token):
        _under(self.lock, functools.partial(self._settle, token, _OUT))

    def _settle(self, token, request):
        try:
            if request is _OUT:
                self.requests.pop(token, None)
            else:
                self.requests[token] = request
            self._change(last=not self.requests)
        except BaseException:
            # interrupted: the holder is out and the setting is what the
            # others need before another thread takes the lock
            self.requests.pop(token, None)
            self._change(last=not self.requests)
            raise


# ---- warnings ------------------------------------------------------------

class _Depth(threading.local):
    """The holds of one quieting rule the calling thread is inside: none in
    any thread that holds none. Each hold adds and takes away its own
    token, which it can do again where an interrupt stopped it halfway, as
    a count could not."""

    holds = frozenset()


def _quieted_here(depth, name):
    """A warning category that the warnings of every category are a
    subclass of in a thread that holds ``depth``, and none in any other
    thread. The check is ``getattr(depth, "holds")``, all in C: no
    thread switch happens while the interpreter walks the filters (another
    thread changing the list then would make it skip an entry, or free the
    list it walks). It is this module's attribute ``name``, which pickles
    it by reference: the filters go with each task scikit-learn sends to
    worker processes, and any copy of the list another thread keeps must
    pickle too."""
    meta = type("_QuietedHereType", (type,),
                {"__subclasscheck__": staticmethod(functools.partial(getattr, depth, "holds"))})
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
        return _under(_entry_lock, functools.partial(_unpickled_category, name))
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def _unpickled_category(name):
    found = globals().get(name)
    return found if found is not None else _quieted_here(_Depth(), name)


_entries = {}           # a rule's message: (its _Depth, its filter entry)
_entry_lock = threading.RLock()


def _entry(message):
    return _under(_entry_lock, functools.partial(_made_entry, message))


def _made_entry(message):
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


# whether the filters changed since the registries were last told: noted
# before each change, so that one an interrupt cut short is told all the same
_filters_untold = False


def _place_warning_entries(last=False):
    global _filters_untold
    wanted = {message for messages in _warning_holders.requests.values() for message in messages}
    filters = warnings.filters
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
            _filters_untold = True
            filters.insert(0, entry)
    for message, (_, entry) in list(_entries.items()):
        if message not in wanted:
            # the entry, and any copy of it (scikit-learn's parallel calls
            # copy the filters into each call and put back the list they
            # found, which may be such a copy), one at a time: each removal
            # is one call in C, so a filter another thread adds meanwhile stays
            while entry in filters:
                _filters_untold = True
                filters.remove(entry)
    if _filters_untold:
        # what each module's registry remembers of earlier warnings is read
        # against the filters as they now stand, as filterwarnings has it
        warnings._filters_mutated()
        _filters_untold = False


_warning_holders = _Holders(_place_warning_entries)


def keep_quieting():
    """Put back the filter entries the quieting threads need where the
    filters now lack them. scikit-learn's parallel calls in other threads
    hold a ``warnings.catch_warnings`` each and put back the list they found
    when they began, which an entry placed meanwhile is not in: a quieting
    thread calls this before each call that may warn of what it quiets."""
    _under(_warning_holders.lock, _place_warning_entries)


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
    token, depths = object(), []

    def enter():
        depths.extend(_entry(message)[0] for message in messages)
        for depth in depths:
            depth.holds = depth.holds | {token}
        _warning_holders.enter(token, messages)

    def leave():
        _warning_holders.leave(token)
        for depth in depths:
            depth.holds = depth.holds - {token}
    return _kept(enter, leave)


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
    def change(last):
        # a new list, not one changed in place: a thread walking the
        # logger's filters meanwhile walks the list it began with
        if last:
            logger.filters = [f for f in logger.filters if f is not quieted]
        elif not any(f is quieted for f in logger.filters):
            logger.filters = logger.filters + [quieted]
    return change


def _logger_quieting(logger):
    if logger.name not in _record_filters:
        quieted = _QuietedRecords(logger.name)
        # the holders first: a logger whose filter is noted has its holders
        _logger_holders[logger.name] = _Holders(_logger_changer(logger, quieted))
        _record_filters[logger.name] = quieted
    return _record_filters[logger.name], _logger_holders[logger.name]


def quiet_logger(logger, below=logging.WARNING):
    """Drop the records of ``logger`` below level ``below`` that the calling
    thread logs; other threads' records, and the logger's level, stay as
    they are."""
    token, kept = object(), []    # the logger's filter, its holders, the level the thread quieted it at

    def enter():
        quieted, holders = _under(_entry_lock, functools.partial(_logger_quieting, logger))
        kept.append((quieted, holders, getattr(quieted.levels, "below", None)))
        own = kept[0][2]
        quieted.levels.below = below if own is None else max(own, below)
        holders.enter(token, below)

    def leave():
        for quieted, holders, own in kept:
            holders.leave(token)
            quieted.levels.below = own
    return _kept(enter, leave)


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
        # a count being written: it was set where the pool holds it
        self.writing = {}

    def change(self, last):
        for path, count in list(self.writing.items()):
            if self.libraries[path].num_threads == count:
                self.set[path] = count
            del self.writing[path]
        requests = list(self.holders.requests.values())
        for _, _, libraries in requests:
            for library in libraries:
                if library.filepath not in self.libraries:
                    # no holder set it yet: loaded since, or none capped it;
                    # what it holds is noted first, as a pool noted is one
                    # whose count found is known
                    self.found[library.filepath] = library.num_threads
                    self.libraries[library.filepath] = library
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
                self.writing[path] = wanted
                _set_threads(library, wanted)
                self.set[path] = wanted
                del self.writing[path]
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
    if ownership is None:
        library.set_num_threads(count)
        return
    owned = ownership.count
    try:
        ownership.increment()
        library.set_num_threads(count)
        _give_up(ownership, owned)
    except BaseException:
        _give_up(ownership, owned)
        raise


def _give_up(ownership, owned):
    # the count goes back to what was found, not down by one: an interrupt
    # may have come before it went up
    ownership.count = owned + 1
    ownership.decrement()


_shared_pools = _SharedPools()


def native_threads(limits, user_api=None):
    """Run native thread pools on at most ``limits`` threads: those of
    ``user_api`` ("blas" or "openmp"), or all of them where None, as
    ``threadpoolctl.threadpool_limits`` does, but such that holders in
    several threads at once leave the pools as they found them."""
    token, own = object(), []    # own: the thread's own pools set here, (pool, found, set)

    def enter():
        # the loaded libraries are read outside the lock, as each holder's own
        libraries = [library for library in _scan() if _capped(user_api, library)]
        for library in libraries:
            if _own_to_each_thread(library):
                found = library.num_threads
                # a count the thread holds lower already (a user's
                # threadpool_limits around the analysis) stays
                wanted = _lowest([limits, found])
                if wanted != found:
                    # noted before it is set: put back only where it holds it
                    own.append((library, found, wanted))
                    library.set_num_threads(wanted)
        shared = [library for library in libraries if not _own_to_each_thread(library)]
        _shared_pools.holders.enter(token, (limits, user_api, shared))

    def leave():
        _shared_pools.holders.leave(token)
        for library, found, wanted in own:
            # put back only where set here, and only while it still holds
            # what was set: a value set since by someone else stays theirs
            if found is not None and library.num_threads == wanted:
                library.set_num_threads(found)
    return _kept(enter, leave)


# ---- the core count joblib reports ---------------------------------------

_CPU_COUNT = "LOKY_MAX_CPU_COUNT"


class _CpuCount:
    """The core count joblib reports, as the first holder found it."""

    def __init__(self):
        self.holders = _Holders(self.change)
        self.read = False     # whether found is what the first holder in found
        self.found = None
        self.set = None
        # a value being written: it was set where the variable holds it
        self.writing = None

    def change(self, last):
        if self.writing is not None:
            if os.environ.get(_CPU_COUNT) == self.writing:
                self.set = self.writing
            self.writing = None
        if not last:
            if not self.read:
                self.found = os.environ.get(_CPU_COUNT)
                self.read = True
            # a count held lower when the first holder came is not raised
            wanted = str(_lowest(list(self.holders.requests.values()) + [_count(self.found)]))
            # written only where it differs from what was set here: a value
            # someone else set meanwhile stays theirs while holders come and go
            if wanted != (self.found if self.set is None else self.set):
                self.writing = wanted
                os.environ[_CPU_COUNT] = wanted
                self.set = wanted
                self.writing = None
            return
        # put back only where set here, and only while it still holds what
        # was set: a value someone else set since stays theirs
        if self.set is not None and os.environ.get(_CPU_COUNT) == self.set:
            if self.found is None:
                os.environ.pop(_CPU_COUNT, None)
            else:
                os.environ[_CPU_COUNT] = self.found
        self.set, self.read = None, False


def _count(value):
    """The core count a value of the variable gives, None where it gives none."""
    try:
        count = int(value)
    except (TypeError, ValueError):
        return None
    return count if count > 0 else None


_cpu_count = _CpuCount()


def capped_cpu_count(count):
    """Have joblib report at most ``count`` cores (``LOKY_MAX_CPU_COUNT``)
    while held; the variable is put back as the first holder found it,
    unless someone else set it since."""
    return _cpu_count.holders.held(int(count))
