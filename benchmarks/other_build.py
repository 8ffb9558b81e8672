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
