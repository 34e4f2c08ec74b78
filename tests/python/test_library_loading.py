import os
import subprocess
import sys

import pytest

import ovira_bridge as ob


@pytest.fixture
def library_path():
    path = os.environ.get(ob.LIBRARY_ENVIRONMENT)
    if not path:
        pytest.skip(ob.LIBRARY_ENVIRONMENT + " is not set")
    return path


def stub_library(directory, version):
    """A shared library that answers the ABI query with another version."""
    source = directory / "stub.c"
    source.write_text("unsigned ovira_final_recompute_bridge_abi_version(void) { return %du; }\n" % version)
    target = directory / "libstub.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(target), str(source)], check=True)
    return target


def test_search_order_explicit_then_variable_then_installed_then_build_tree(monkeypatch):
    assert ob.library_candidates("/x/lib.so") == [("explicit path", "/x/lib.so")]
    monkeypatch.setenv(ob.LIBRARY_ENVIRONMENT, "/from/variable.so")
    origins = [origin for origin, _ in ob.library_candidates()]
    # No install-paths file in a source tree: no "installed" candidate.
    assert origins == [ob.LIBRARY_ENVIRONMENT, "build tree", "dynamic loader"]
    assert ob.library_candidates()[0][1] == "/from/variable.so"
    monkeypatch.delenv(ob.LIBRARY_ENVIRONMENT)
    assert [origin for origin, _ in ob.library_candidates()][0] == "build tree"


def test_explicit_path_wins_over_the_variable(monkeypatch, library_path):
    monkeypatch.setenv(ob.LIBRARY_ENVIRONMENT, "/nonexistent/libovira_final_recompute.so")
    assert ob.Bridge(library_path).library_path == library_path


def test_missing_library_lists_every_place_tried(monkeypatch):
    monkeypatch.setenv(ob.LIBRARY_ENVIRONMENT, "/nonexistent/libovira_final_recompute.so")
    with pytest.raises(ob.LibraryNotFoundError) as caught:
        ob.load_library("/nonexistent/libovira_final_recompute.so")
    assert "/nonexistent/libovira_final_recompute.so (explicit path): no such file" in str(caught.value)
    assert str(caught.value).startswith("libovira_final_recompute not found (set OVIRA_FINAL_RECOMPUTE_LIBRARY to "
                                        "its path); tried: ")


def test_a_variable_naming_a_missing_file_falls_through_to_later_places(monkeypatch, tmp_path):
    monkeypatch.setenv(ob.LIBRARY_ENVIRONMENT, str(tmp_path / "missing.so"))
    try:
        lib, path = ob.load_library()
    except ob.LibraryNotFoundError as error:
        assert str(tmp_path / "missing.so") in str(error)
    else:
        assert path != str(tmp_path / "missing.so") and lib is not None


def test_abi_mismatch_is_refused_on_load(tmp_path):
    stub = stub_library(tmp_path, 60481230)
    with pytest.raises(ob.AbiVersionError, match="speaks ABI version 60481230; this module needs 60481231"):
        ob.Bridge(stub)


def test_a_library_without_the_abi_query_is_refused(tmp_path):
    source = tmp_path / "other.c"
    source.write_text("int something_else(void) { return 0; }\n")
    target = tmp_path / "libother.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(target), str(source)], check=True)
    with pytest.raises(ob.AbiVersionError, match="is not libovira_final_recompute"):
        ob.Bridge(target)


def test_every_public_name_has_a_docstring():
    for name in ob.__all__:
        value = getattr(ob, name)
        if callable(value):
            assert value.__doc__, name
            for member, attribute in vars(value).items() if isinstance(value, type) else []:
                if callable(attribute) and not member.startswith("_"):
                    assert attribute.__doc__, name + "." + member


@pytest.mark.skipif("LD_PRELOAD" in os.environ, reason="pip under preloaded sanitizer runtimes")
def test_pip_installs_the_package_offline_into_a_venv(tmp_path, library_path, example_database):
    source_dir = os.environ.get("OVIRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    source = tmp_path / "python"
    subprocess.run(["cp", "-r", os.path.join(source_dir, "python"), str(source)], check=True)
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", str(source)],
                   check=True, cwd=str(tmp_path))
    script = ("import ovira_bridge, sys; r = ovira_bridge.run(sys.argv[1], temperature_k=2e4, density_cm3=1e4, "
              "abundances=[1.0]); print(ovira_bridge.__file__); print(r.population_count)")
    environment = dict(os.environ, PYTHONPATH="")
    done = subprocess.run([python, "-c", script, example_database], check=True, capture_output=True, text=True,
                          cwd=str(tmp_path), env=environment)
    location, rows = done.stdout.split()
    assert location.startswith(str(venv)) and rows == "6"
