import importlib
import typing

import pytest

from ovira_bridge import exceptions, results

# Each exception and warning class: its base, and the modules that have
# always offered it under its name. Callers catch them from any of these.
EXCEPTIONS = [
    ("OviraBridgeError", Exception, ["ovira_bridge", "ovira_bridge._library", "ovira_bridge.bridge",
                                     "ovira_bridge.contents", "ovira_bridge.grid"]),
    ("LibraryNotFoundError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge._library"]),
    ("AbiVersionError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge._library"]),
    ("RunError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge.bridge"]),
    ("PrepareError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge.bridge", "ovira_bridge.contents"]),
    ("ProgramImageError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge.bridge"]),
    ("ContentsError", exceptions.OviraBridgeError, ["ovira_bridge", "ovira_bridge.contents", "ovira_bridge.linting",
                                                    "ovira_bridge.grid"]),
    ("TruncatedOutputWarning", UserWarning, ["ovira_bridge", "ovira_bridge.bridge"]),
    ("ProgramCacheWarning", UserWarning, ["ovira_bridge", "ovira_bridge.bridge"]),
    ("GridError", ValueError, ["ovira_bridge.grid", "ovira_bridge._zones", "ovira_bridge._grid_files"]),
    ("GridWorkerError", exceptions.OviraBridgeError, ["ovira_bridge.grid"]),
    ("GridFileWarning", UserWarning, ["ovira_bridge.grid", "ovira_bridge._grid_files"]),
]


def test_every_exception_class_is_listed_here():
    assert sorted(exceptions.__all__) == sorted(name for name, _, _ in EXCEPTIONS)


@pytest.mark.parametrize("name, base, places", EXCEPTIONS, ids=[case[0] for case in EXCEPTIONS])
def test_exceptions_keep_their_base_and_their_old_places(name, base, places):
    cls = getattr(exceptions, name)
    assert cls.__bases__ == (base,)
    for place in places:
        if place.startswith(("ovira_bridge.grid", "ovira_bridge._zones", "ovira_bridge._grid")):
            for module in ("numpy", "pandas", "xarray"):
                pytest.importorskip(module)
        assert getattr(importlib.import_module(place), name) is cls, place


def test_result_annotations_resolve():
    # A misspelt or TYPE_CHECKING-only name in an annotation breaks only
    # the tools that evaluate the hints (typing.get_type_hints, dataclass
    # validators), never an import.
    for cls in (results.RunResult, results.BatchResult, results.PopulationRow):
        typing.get_type_hints(cls)
