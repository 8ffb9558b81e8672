"""Loading another build of an engine module (an earlier one) next to the
current one, so that a benchmark can time both in the same process."""

import importlib.util
import os
import shutil
import tempfile


def load_build(path, name):
    """The module built at `path`, whose module name ends in `name`.

    It is loaded from a copy under another file name and as a top-level
    module, so that the interpreter does not hand back the build already
    imported under the package name."""
    copy = os.path.join(tempfile.mkdtemp(), name + os.path.splitext(path)[1])
    shutil.copy(path, copy)
    spec = importlib.util.spec_from_file_location(name, copy)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_source(revision, path, name, cwd=None):
    """The Python source file `path` as git holds it at `revision`, imported
    as the module `name` beside the current one (a name inside the package,
    such as "vantrel.workflow.models._before", lets its relative imports
    resolve)."""
    import subprocess

    source = subprocess.run(["git", "show", "%s:%s" % (revision, path)], cwd=cwd, check=True,
                            capture_output=True, text=True).stdout
    copy = os.path.join(tempfile.mkdtemp(), name.rsplit(".", 1)[-1] + ".py")
    with open(copy, "w") as out:
        out.write(source)
    spec = importlib.util.spec_from_file_location(name, copy)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def explanation_build(revision, cwd=None):
    """The stacking and explanation modules of ``vantrel.workflow`` as git
    holds them at ``revision``, loaded beside the current ones, the
    explanation code calling that stacking code (the names it imports from
    it are those of that revision)."""
    import sys

    import vantrel.workflow.stacking  # noqa: F401  (the current one, put back below)

    tag = revision.replace("-", "_")
    stacking = load_source(revision, "vantrel/workflow/stacking.py", "vantrel.workflow._stacking_%s" % tag, cwd)
    current = sys.modules["vantrel.workflow.stacking"]
    sys.modules["vantrel.workflow.stacking"] = stacking
    try:
        explanation = load_source(revision, "vantrel/workflow/explanation.py",
                                  "vantrel.workflow._explanation_%s" % tag, cwd)
    finally:
        sys.modules["vantrel.workflow.stacking"] = current
    explanation.stacking = stacking
    return stacking, explanation
