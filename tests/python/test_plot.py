import json
import os
import subprocess

import pytest

pytest.importorskip("matplotlib")

from ovira_bridge import plot  # noqa: E402


@pytest.fixture(scope="module")
def example_dump(tmp_path_factory):
    tool = os.environ.get("OVIRA_TOOL")
    source_dir = os.environ.get("OVIRA_SOURCE_DIR")
    if not tool or not source_dir:
        pytest.skip("OVIRA_TOOL and OVIRA_SOURCE_DIR are not set")
    examples = os.path.join(source_dir, "examples")
    done = subprocess.run([tool, "lower", os.path.join(examples, "atdb.fits"), "--params",
                           os.path.join(examples, "params.json"), "--json"], check=True, capture_output=True)
    path = tmp_path_factory.mktemp("dump") / "example.json"
    path.write_bytes(done.stdout)
    return path


def image_kind(path):
    head = path.read_bytes()[:64]
    if head.startswith(b"\x89PNG"):
        return "png"
    return "svg" if b"<svg" in path.read_bytes()[:2048] or head.startswith(b"<?xml") else "other"


@pytest.mark.parametrize("suffix", ["png", "svg"])
def test_level_diagram_of_one_ion(example_dump, tmp_path, suffix):
    output = tmp_path / ("levels." + suffix)
    assert plot.main(["levels", str(example_dump), "--ion", "o_7", "-o", str(output)]) == 0
    assert image_kind(output) == suffix


def test_level_diagram_draws_the_ions_levels_lines_and_continua(example_dump):
    dump = json.loads(example_dump.read_text())
    figure = plot.level_diagram(dump, "h_1")
    axes = figure.axes[0]
    levels = [level for level in dump["ion_level_identities"] if level["ion_label"] == "h_1"]
    lines = [line for line in dump["line_identities"] if line["ion_label"] == "h_1"]
    continua = [c for c in dump["continuum_identities"] if c["ion_label"] == "h_1"]
    assert len(axes.collections) == len(levels)
    assert len(axes.texts) == len(levels) + len(lines) + len(continua)  # labels and arrows


def test_unknown_ion_fails_with_one_line_naming_the_ions(example_dump, tmp_path, capsys):
    assert plot.main(["levels", str(example_dump), "--ion", "xx_1", "-o", str(tmp_path / "x.png")]) == 1
    error = capsys.readouterr().err
    assert error.startswith("ovira_bridge.plot: no levels of ion 'xx_1'") and "h_1" in error
    assert error.count("\n") == 1


def test_populations_per_element_of_a_run(example_dump, tmp_path):
    library = os.environ.get("OVIRA_FINAL_RECOMPUTE_LIBRARY")
    if not library:
        pytest.skip("OVIRA_FINAL_RECOMPUTE_LIBRARY is not set")
    atdb = os.path.join(os.environ["OVIRA_SOURCE_DIR"], "examples", "atdb.fits")
    output = tmp_path / "populations.png"
    assert plot.main(["populations", str(example_dump), "--atdb", atdb, "--temperature", "2e4", "--density", "1e4",
                      "--library", library, "-o", str(output)]) == 0
    assert image_kind(output) == "png"
    dump = json.loads(example_dump.read_text())
    figure = plot.population_plot(dump, [0.5] * 74)
    assert [axes.get_ylabel().split("\n")[0] for axes in figure.axes] == ["H", "He", "C", "O", "Fe"]
