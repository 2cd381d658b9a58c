"""The binding's tests run the real host on the scripted engine of the build, each in a
folder of its own with copies of the host and the engine, as the C tests do.

Environment (set by CTest): TVOWNER_LIBRARY, the shared library to test;
TV_TEST_HOST, the built host; TV_TEST_SCRIPTED_ENGINE, the scripted engine."""

import itertools
import os
import shutil
import sys

import pytest

_counter = itertools.count()


def engine_name():
    return "libcef.dll" if sys.platform == "win32" else "libcef.so"


class HostFolder:
    def __init__(self, path):
        self.path = path
        host = os.environ["TV_TEST_HOST"]
        self.host = os.path.join(path, os.path.basename(host))
        shutil.copy2(host, self.host)
        shutil.copy2(os.environ["TV_TEST_SCRIPTED_ENGINE"], os.path.join(path, engine_name()))
        self.scenario_path = os.path.join(path, "scenario.txt")
        self.journal_path = os.path.join(path, "journal.txt")
        tag = "%d-%d" % (os.getpid(), next(_counter))
        self.mapping = "tv-python-test-frame-" + tag
        self.mutex = "tv-python-test-mutex-" + tag

    def scenario(self, text):
        """Writes the scenario and returns the environment that makes the host's
        engine play it."""
        with open(self.scenario_path, "w") as f:
            f.write(text)
        return {"TV_SCRIPTED_SCENARIO": self.scenario_path,
                "TV_SCRIPTED_JOURNAL": self.journal_path}

    def journal(self):
        if not os.path.exists(self.journal_path):
            return ""
        with open(self.journal_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def host_started(self):
        return os.path.exists(self.journal_path)

    def section_exists(self):
        # On Linux a section is a file in /dev/shm (docs/owner-protocol.md).
        return os.path.exists("/dev/shm/" + self.mapping)


@pytest.fixture
def host(tmp_path):
    return HostFolder(str(tmp_path))
