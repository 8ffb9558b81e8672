"""What pyproject.toml declares holds for what the package does: every
outside package that vantrel imports is a declared dependency, and the build
requirements are the exact versions constraints.txt pins (pip builds in an
isolated environment that constraints.txt does not reach), CMake and Ninja
included."""

import ast
import re
import sys
import tomllib
from importlib.metadata import packages_distributions
from pathlib import Path

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

ROOT = Path(__file__).resolve().parents[1]
# distributions that install a declared package's module in its place
STANDS_IN_FOR = {"xgboost-cpu": "xgboost"}


def _pyproject():
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)


def _pins():
    pins = {}
    for line in (ROOT / "constraints.txt").read_text().splitlines():
        line = line.split("#")[0].strip()
        if line:
            name, version = line.split("==")
            pins[canonicalize_name(name)] = version
    return pins


def _imported_modules(testing=False):
    """Top-level names of the modules vantrel's Python files and native
    sources import; with ``testing``, those of its helpers for the tests
    (``vantrel/_testing``) alone."""
    names = set()
    for path in (ROOT / "vantrel").rglob("*.py"):
        if ("_testing" in path.parts) != testing:
            continue
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Import):
                names.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                names.add(node.module.split(".")[0])
    for path in [] if testing else list((ROOT / "src").rglob("*.[ch]pp")) + list((ROOT / "include").rglob("*.[ch]pp")):
        names.update(m.split(".")[0] for m in re.findall(r'module_::import\("([\w.]+)"\)', path.read_text()))
    return names - set(sys.stdlib_module_names) - {"vantrel"}


@pytest.mark.parametrize("testing", [False, True], ids=["vantrel", "its helpers for the tests"])
def test_every_imported_package_is_declared(testing):
    requirements = list(_pyproject()["project"]["dependencies"])
    if testing:
        requirements += _pyproject()["project"]["optional-dependencies"]["test"]
    declared = {canonicalize_name(Requirement(r).name) for r in requirements}
    owners = packages_distributions()
    undeclared = {}
    for module in sorted(_imported_modules(testing)):
        dists = {STANDS_IN_FOR.get(canonicalize_name(d), canonicalize_name(d)) for d in owners.get(module, [])}
        assert dists, "%s is imported but installed by no distribution" % module
        if not dists & declared:
            undeclared[module] = sorted(dists)
    assert undeclared == {}


def test_build_requirements_are_the_pinned_versions():
    pins = _pins()
    for text in _pyproject()["build-system"]["requires"]:
        requirement = Requirement(text)
        name = canonicalize_name(requirement.name)
        specs = list(requirement.specifier)
        assert len(specs) == 1 and specs[0].operator == "==", "%s is not pinned to one version" % text
        assert specs[0].version == pins.get(name), "%s differs from constraints.txt (%s)" % (text, pins.get(name))
    # the tools scikit-build-core takes from the machine or installs
    settings = _pyproject()["tool"]["scikit-build"]
    for tool in ("cmake", "ninja"):
        assert settings[tool]["version"] == "==" + pins[tool], tool
