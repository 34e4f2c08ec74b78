"""read_parameters, lower and describe against the tool's answers for the
same inputs: the same values, dump bytes, counts and messages."""

import json
import math
import os
import subprocess

import numpy
import pytest

import ovira_bridge as ob

TOOL = os.environ.get("OVIRA_TOOL")


def tool(*arguments):
    if not TOOL:
        pytest.skip("OVIRA_TOOL is not set")
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, errors="replace")


@pytest.fixture(scope="module")
def databases(tmp_path_factory, bridge):
    """The example database and synthetic ones of both layouts."""
    here = tmp_path_factory.mktemp("databases")
    example = os.path.join(os.environ.get("OVIRA_SOURCE_DIR", ""), "examples", "atdb.fits")
    if not os.path.exists(example):
        pytest.skip("examples/atdb.fits has not been generated")
    found = {"example": example}
    for layout in ("fixed", "varlen"):
        path = str(here / ("synth-%s.fits" % layout))
        assert tool("synth", "--out", path, "--records", "22000", "--layout", layout, "-q").returncode == 0
        found["synth " + layout] = path
    return found


@pytest.fixture(scope="module")
def params_file():
    return os.path.join(os.environ.get("OVIRA_SOURCE_DIR", ""), "examples", "params.json")


def listed(text):
    """The `key = value` lines of `ovira-atdb params`."""
    return dict(line.split(" = ", 1) for line in text.splitlines())


def test_read_parameters_gives_the_tools_values(bridge, params_file, tmp_path):
    ours = ob.read_parameters(params_file, bridge=bridge)
    theirs = listed(tool("params", params_file).stdout)
    abundances = {k: v for k, v in theirs.items() if k.startswith("abundance.")}
    assert len(abundances) == len(ours["physical_abundances"])
    for z, value in ours["physical_abundances"].items():
        assert float(abundances["abundance." + ob.contents.element_symbol(z).lower()]) == value
    for key, text in theirs.items():
        if key.startswith("abundance.") or key == "parameters_text":
            continue
        value = ours[key]
        assert (str(value) == text) if isinstance(value, str) else float(text) == value, key
    with open(params_file) as text:
        assert ours["parameters_text"] == text.read()

    # Texts the reader refuses, word for word as the tool prints them.
    bad = tmp_path / "bad.json"
    bad.write_text('{"temperature": }')
    for path in (str(tmp_path / "missing.json"), str(tmp_path), str(bad)):
        with pytest.raises(ob.ContentsError) as caught:
            ob.read_parameters(path, bridge=bridge)
        # The tool's warnings about the text come first; its failure line last.
        assert tool("params", path).stderr.splitlines()[-1] == "ovira-atdb: %s" % caught.value


@pytest.mark.parametrize("name", ["example", "synth fixed", "synth varlen"])
def test_lower_gives_the_tools_dump_and_arrays(bridge, databases, params_file, name):
    atdb = databases[name]
    parameters = ob.read_parameters(params_file, bridge=bridge)
    program = ob.lower(atdb, parameters, bridge=bridge)
    dumped = tool("lower", atdb, "--params", params_file, "--json")
    assert dumped.returncode == 0, dumped.stderr
    assert program.dump() == dumped.stdout.rstrip("\n")

    dump = json.loads(dumped.stdout)
    assert program.name == dump["name"]
    for key, value in dump.items():
        if not isinstance(value, list):
            assert key == "name" or program.counts[key] == value, key
            continue
        array = program.arrays[key]
        assert len(array) == len(value), key
        if not value or not isinstance(value[0], dict):
            assert [list(map(int, v)) if isinstance(v, list) else v for v in array] == value, key
            continue
        assert list(array.dtype.names) == list(value[0]), key
        for field in array.dtype.names:
            got = [numpy.float64(x) if isinstance(x, float) else x for x in array[field].tolist()]
            want = [float(x) if isinstance(x, str) and x in ("nan", "inf", "-inf") else x for x in
                    (o[field] for o in value)]
            assert all(g == w or (isinstance(w, float) and math.isnan(w) and math.isnan(g))
                       for g, w in zip(got, want)), (key, field)
    assert program.program_records.dtype["energy"] == numpy.float64


@pytest.mark.parametrize("name", ["example", "synth varlen"])
def test_describe_gives_the_tools_counts(bridge, databases, name):
    atdb = databases[name]
    theirs = json.loads(tool("describe", atdb, "--json").stdout)
    ours = ob.describe(atdb, bridge=bridge)
    for element in theirs["elements"]:
        element["records_by_data_type"] = {int(t): n for t, n in element["records_by_data_type"].items()}
    assert ours == theirs


def test_lower_and_describe_refuse_as_the_tool_does(bridge, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        ob.describe(tmp_path / "missing.fits", bridge=bridge)
    assert caught.value.filename == str(tmp_path / "missing.fits")
    empty = tmp_path / "empty.fits"
    empty.write_bytes(b"")
    with pytest.raises(ob.ContentsError) as refused:
        ob.describe(empty, bridge=bridge)
    assert "%s: is empty" % empty in str(refused.value)
    with pytest.raises(ob.PrepareError):
        ob.lower(empty, {"Fe": 1.0}, bridge=bridge)


@pytest.mark.parametrize("energies", [[10.0], []])
def test_a_radiation_grid_of_fewer_than_two_points_says_what_is_needed(bridge, databases, energies):
    with pytest.raises(ValueError) as caught:
        bridge.run(databases["example"], temperature_k=1e4, density_cm3=1e4, abundances={"H": 1.0},
                   radiation_energies=energies, radiation_flux=[1.0] * len(energies))
    assert "a run needs a grid of at least 2 photon energies in eV" in str(caught.value)
    with pytest.raises(ValueError, match="at least 2 points"):
        ob.default_radiation_grid(1)
