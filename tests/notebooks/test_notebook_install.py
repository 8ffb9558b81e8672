"""The README's way into the notebooks: its notebook install names an extra
that brings JupyterLab and a kernel that draws whole charts, and its
``jupyter lab`` command opens the example notebooks."""

import json
import re
import secrets
import shlex
import socket
import subprocess
import sys
import time
import tomllib
import urllib.request
from pathlib import Path

import pytest
from packaging.requirements import Requirement

ROOT = Path(__file__).resolve().parents[2]


def readme_notebook_command():
    """The README's command line that installs an extra and starts JupyterLab."""
    for line in (ROOT / "README.md").read_text().splitlines():
        if "jupyter lab" in line and "pip install" in line:
            return line.strip()
    pytest.fail("the README has no command that installs the notebook extra and starts JupyterLab")


def test_the_notebook_extra_brings_lab_and_a_kernel_below_7():
    command = readme_notebook_command()
    extra = re.search(r'"\.\[(\w+)\]"', command)
    assert extra, "no extra installed in: %s" % command
    extras = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["optional-dependencies"]
    assert extra.group(1) in extras, "the README installs .[%s], which pyproject.toml lacks" % extra.group(1)
    wanted = {Requirement(r).name: Requirement(r) for r in extras[extra.group(1)]}
    assert "jupyterlab" in wanted
    # ipykernel 7 runs widget messages beside the callback drawing a chart
    assert not wanted["ipykernel"].specifier.contains("7.0")
    pins = dict(line.split("==") for line in (ROOT / "constraints.txt").read_text().splitlines()
                if "==" in line and not line.startswith("#"))
    assert wanted["ipykernel"].specifier.contains(pins["ipykernel"])


def test_the_readme_command_opens_the_example_notebooks(tmp_path):
    command = readme_notebook_command()
    lab_args = shlex.split(command.split("jupyter lab", 1)[1])
    assert lab_args, "the README's jupyter lab command names no folder"
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    token = secrets.token_hex(16)
    log = open(tmp_path / "lab.log", "wb")
    proc = subprocess.Popen(
        [sys.executable, "-m", "jupyter", "lab", *lab_args, "--no-browser", "--ServerApp.ip=127.0.0.1",
         "--port=%d" % port, "--ServerApp.port_retries=0", "--ServerApp.token=" + token,
         "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate", "--allow-root"],
        cwd=ROOT, stdout=log, stderr=subprocess.STDOUT,
        env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "JUPYTER_CONFIG_DIR": str(tmp_path / "config"),
             "JUPYTER_RUNTIME_DIR": str(tmp_path / "runtime")})
    try:
        request = urllib.request.Request("http://127.0.0.1:%d/api/contents/" % port,
                                         headers={"Authorization": "token " + token})
        deadline = time.time() + 120
        while True:
            assert proc.poll() is None, "JupyterLab exited: %s" % (tmp_path / "lab.log").read_text()[-2000:]
            try:
                with urllib.request.urlopen(request, timeout=10) as resp:
                    listing = json.loads(resp.read())
                break
            except OSError:
                assert time.time() < deadline, "JupyterLab did not answer within 120 s"
                time.sleep(0.5)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
    shown = sorted(item["name"] for item in listing["content"])
    expected = sorted(p.name for p in (ROOT / "examples" / "notebooks").glob("*.ipynb"))
    assert expected and set(expected) <= set(shown)
