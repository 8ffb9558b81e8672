"""Native closures that survive pickling.

A callable a native module makes at run time (a score function, a lookup
over a fitted table) cannot be found again by name the way a function can.
The module registers, when it is imported, a factory that makes such a
closure from the objects it captures; a pickled closure records its module,
its qualified name and those objects, and is remade from them on loading.
"""

import importlib
import pickle

_factories = {}


def register(module, qualname, factory):
    """Record how closures called `qualname` of `module` are made."""
    _factories[module, qualname] = factory


def factory(module, qualname):
    """The factory registered for closures called `qualname` of `module`."""
    try:
        return _factories[module, qualname]
    except KeyError:
        raise LookupError(f"module {module!r} registered no native closure {qualname!r}") from None


def remake(module, qualname, *captures):
    """The closure called `qualname` of `module`, made from `captures`."""
    importlib.import_module(module)
    try:
        make = factory(module, qualname)
    except LookupError as exc:
        raise pickle.UnpicklingError(str(exc)) from None
    return make(*captures)
