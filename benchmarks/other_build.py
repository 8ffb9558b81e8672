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
