import json
import math
import os
import subprocess

import pytest

pytest.importorskip("matplotlib")

from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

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


def test_level_diagram_draws_the_ions_levels_and_marks_the_strongest_lines(example_dump):
    dump = json.loads(example_dump.read_text())
    figure = plot.level_diagram(dump, "H I", strongest=2)
    axes = figure.axes[0]
    levels = [level for level in dump["ion_level_identities"] if level["ion_label"] == "h_1"]
    lines = [line for line in dump["line_identities"] if line["ion_label"] == "h_1"]
    assert len(axes.collections) == len(levels)
    strongest = sorted(lines, key=lambda line: line["primary_value"], reverse=True)[:2]
    marked = [text.get_text() for text in axes.texts if text.get_text().endswith("Å")]
    assert marked == [" %.4g Å" % line["wavelength"] for line in lines if line in strongest]
    assert axes.get_title().startswith("H I: %d levels" % len(levels))
    # Level labels never overlap, however close the levels.
    heights = sorted(text.get_position()[1] for text in axes.texts if text.get_text().endswith(")"))
    assert len(heights) == len(levels)
    assert all(b - a >= 0.04 * max(heights) for a, b in zip(heights, heights[1:]))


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
    assert [axes.get_ylabel().split("\n")[0] for axes in figure.axes] == [
        "H population", "He population", "C population", "O population", "Fe population"]
    assert {axes.get_yscale() for axes in figure.axes} == {"log"}
    assert [text.get_text() for text in figure.axes[0].get_legend().get_texts()] == ["H I", "H II"]


def test_populations_refuse_a_dump_of_another_program(example_dump, tmp_path, capsys):
    library = os.environ.get("OVIRA_FINAL_RECOMPUTE_LIBRARY")
    if not library:
        pytest.skip("OVIRA_FINAL_RECOMPUTE_LIBRARY is not set")
    dump = json.loads(example_dump.read_text())
    dump["compact_rows"] = dump["compact_rows"][:-1]
    foreign = tmp_path / "foreign.json"
    foreign.write_text(json.dumps(dump))
    atdb = os.path.join(os.environ["OVIRA_SOURCE_DIR"], "examples", "atdb.fits")
    output = tmp_path / "populations.png"
    assert plot.main(["populations", str(foreign), "--atdb", atdb, "--temperature", "2e4", "--density", "1e4",
                      "--library", library, "-o", str(output)]) == 1
    assert capsys.readouterr().err == ("ovira_bridge.plot: the dump does not belong to this run: it has 73 compact "
                                       "rows, the run wrote 74 populations\n")
    assert not output.exists()


def test_importing_the_module_keeps_the_chosen_backend():
    # A notebook's or a script's backend stays what it chose; figures are
    # made without pyplot.
    code = ("import matplotlib; matplotlib.use('svg'); import ovira_bridge.plot; "
            "print(matplotlib.get_backend())")
    package = os.path.dirname(os.path.dirname(os.path.abspath(plot.__file__)))
    done = subprocess.run(["/usr/bin/python3", "-c", code], check=True, capture_output=True, text=True,
                          env=dict(os.environ, MPLBACKEND="", PYTHONPATH=package))
    assert done.stdout.strip() == "svg"


def test_wavelength_labels_lie_over_no_other_arrow(example_dump):
    # H I with its ten lines four times over, the twelve strongest marked.
    dump = json.loads(example_dump.read_text())
    lines = [line for line in dump["line_identities"] if line["ion_label"] == "h_1"]
    assert len(lines) >= 10
    for copy in (1, 2, 3):
        dump["line_identities"] += [dict(line, wavelength=line["wavelength"] * (1 + 0.01 * copy),
                                         primary_value=line["primary_value"] * (1 + 0.1 * copy)) for line in lines]
    for size in ((8.0, 6.0), (5.0, 4.0)):
        figure = plot.level_diagram(dump, "H I", strongest=12, size=size)
        canvas = FigureCanvasAgg(figure)
        canvas.draw()  # places the arrows
        renderer = canvas.get_renderer()
        axes = figure.axes[0]
        arrows = [annotation for annotation in axes.texts if getattr(annotation, "arrow_patch", None)]
        labels = [text for text in axes.texts if text.get_text().endswith("Å")]
        assert len(labels) == 12
        for label in labels:
            box = label.get_window_extent(renderer)
            own = min(arrows, key=lambda a: abs(a.xy[0] - label.get_position()[0]))
            for arrow in arrows:
                if arrow is not own:
                    assert not box.overlaps(arrow.arrow_patch.get_window_extent(renderer)), (size, label.get_text())


def png_size(path):
    head = path.read_bytes()[:24]
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def test_size_and_dpi_of_the_image(example_dump, tmp_path):
    output = tmp_path / "levels.png"
    assert plot.main(["levels", str(example_dump), "--ion", "o_7", "--size", "5x4", "--dpi", "50",
                      "-o", str(output)]) == 0
    assert png_size(output) == (250, 200)
    with pytest.raises(SystemExit):
        plot.main(["levels", str(example_dump), "--size", "5", "-o", str(output)])
    with pytest.raises(SystemExit):
        plot.main(["levels", str(example_dump), "--dpi", "0", "-o", str(output)])


def test_population_axes_end_thirty_decades_down_on_round_ticks(example_dump):
    dump = json.loads(example_dump.read_text())
    populations = [0.5] * 74
    populations[1] = 1e-250  # far below what the axis shows
    figure = plot.population_plot(dump, populations, temperature_k=2e4, density_cm3=1e4,
                                  database="/some/where/deep/atdb.fits")
    hydrogen = figure.axes[0]
    assert hydrogen.get_ylim() == pytest.approx((1e-30, 1.0))
    ticks = [round(math.log10(tick)) for tick in hydrogen.get_yticks()]
    assert ticks == [-30, -25, -20, -15, -10, -5, 0]
    assert hydrogen.get_title().endswith(", atdb.fits")
    notes = [text.get_text() for text in figure.texts]
    assert notes == ["Each axis ends 30 decades below its panel's largest population; ▼ marks a population "
                     "below that."]
    # Without a population below the floor, no note.
    assert plot.population_plot(dump, [0.5] * 74).texts == []
