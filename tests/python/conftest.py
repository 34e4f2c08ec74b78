import os
import sys

import pytest

SOURCE_DIR = os.environ.get("OVIRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))

import ovira_bridge  # noqa: E402


@pytest.fixture(scope="session")
def bridge():
    if not os.environ.get(ovira_bridge.LIBRARY_ENVIRONMENT):
        pytest.skip(ovira_bridge.LIBRARY_ENVIRONMENT + " is not set")
    return ovira_bridge.Bridge()


@pytest.fixture
def example_database():
    path = os.path.join(SOURCE_DIR, "examples", "atdb.fits")
    if not os.path.exists(path):
        pytest.skip("examples/atdb.fits has not been generated")
    return path
