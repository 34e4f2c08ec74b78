"""Pictures of a lowered program and of a run (needs matplotlib).

Usage::

    python3 -m ovira_bridge.plot levels DUMP.json --ion "O VII" -o levels.png
    python3 -m ovira_bridge.plot populations DUMP.json --atdb atdb.fits \\
        --temperature 2e4 --density 1e4 -o populations.svg

DUMP.json is the output of ``ovira-atdb lower ATDB --params PARAMS --json``;
for ``populations`` it must be the program of the same database and
abundances as the run, which is checked by its compact-row count.
The output format follows the extension of ``-o`` (png, svg, pdf); ``--size``
and ``--dpi`` set the size in inches and the resolution of a png.

The figures are matplotlib ``Figure`` objects made without pyplot: drawing
them needs no display and selects no backend, and a notebook shows them as
any figure.
"""

import argparse
import json
import math
import os
import sys
from typing import Dict, List, Optional, Sequence, Tuple

import matplotlib
from matplotlib.figure import Figure
from matplotlib.ticker import FixedLocator, NullLocator

from ._elements import element_symbol


_FONT = 11  # points; the figures are made to be read at their saved size
_DPI = 110  # of a png when none is asked for
_ARROW = 0.004  # the least x a line's arrow of a level diagram gets, of a span of 1.45 by default
_DECADES = 30  # a population axis reaches this many decades below its panel's largest value


def _roman(number: int) -> str:
    tens = ("", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC")
    units = ("", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX")
    return tens[number // 10] + units[number % 10]


def ion_name(z: int, ion_number: int) -> str:
    """The spectroscopic name of the ion with database tag ``ion_number``
    (charge + 1): "Fe XVII" for z 26, tag 17; as the tool writes it."""
    if not 1 <= ion_number <= 99:
        return "%s ion %d" % (element_symbol(z), ion_number)
    return "%s %s" % (element_symbol(z), _roman(ion_number))


def load_dump(path: str) -> Dict:
    """Reads an ``ovira-atdb lower --json`` dump."""
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def ion_labels(dump: Dict) -> List[str]:
    """The ion labels of the program, in level order."""
    seen: List[str] = []
    for level in dump["ion_level_identities"]:
        if level["ion_label"] not in seen:
            seen.append(level["ion_label"])
    return seen


def ion_names(dump: Dict) -> Dict[str, str]:
    """Spectroscopic name of each ion label of the program, from the element
    and charge of the ion's compact rows."""
    z_of_index = {e["element_index"]: e["z"] for e in dump["element_records"]}
    names = {}
    for row in dump["row_metadata"]:
        names.setdefault(row["ion_label"], ion_name(z_of_index.get(row["element_index"], 0), row["charge"] + 1))
    return names


def _choose_ion(dump: Dict, ion: str) -> str:
    """The ion label for an ion given by label ("o_7") or name ("O VII")."""
    names = ion_names(dump)
    for label, name in names.items():
        if ion in (label, name):
            return label
    return ion


def _spread(positions: List[float], gap: float) -> List[float]:
    """Label heights near ``positions`` (ascending), at least ``gap`` apart."""
    placed: List[float] = []
    for value in positions:
        placed.append(max(value, placed[-1] + gap) if placed else value)
    return placed


def _line_positions(strong: Sequence[bool], left: float, width: float, label_room: float) -> List[float]:
    """x of each line's arrow, in order, across [left, left + width]: every
    arrow gets an equal share, and a marked arrow (strong) also the room of
    its label to its right and a margin to its left for the head of the
    arrow before it, so that no label lies over another arrow."""
    marked = sum(1 for bold in strong if bold)
    share = max(width - marked * 1.4 * label_room, 0.0) / max(len(strong), 1)
    positions = []
    x = left
    for bold in strong:
        x += 0.4 * label_room if bold else 0.0
        positions.append(x + 0.5 * share)
        x += share + (label_room if bold else 0.0)
    return positions


def level_diagram(dump: Dict, ion: str, title: Optional[str] = None, strongest: int = 6,
                  size: Tuple[float, float] = (8.0, 6.0)):
    """A level diagram of one ion (label "o_7" or name "O VII"): levels as
    bars at their energy in eV, labels spread so that none overlap, the
    ``strongest`` lines (largest primary value) as arrows marked with their
    wavelength in Å beside them (each label in a room of its own, never over
    another arrow), the others faint, the continua as dotted arrows up to
    their threshold. ``size`` is (width, height) in inches. Returns the
    matplotlib Figure."""
    label = _choose_ion(dump, ion)
    levels = sorted((level for level in dump["ion_level_identities"] if level["ion_label"] == label),
                    key=lambda level: level["energy"])
    if not levels:
        raise ValueError("no levels of ion %r; the program has %s" % (ion, ", ".join(ion_labels(dump))))
    name = ion_names(dump).get(label, label)
    lines = [line for line in dump["line_identities"] if line["ion_label"] == label]
    strong = sorted(lines, key=lambda line: line["primary_value"], reverse=True)[:strongest]
    continua = [c for c in dump["continuum_identities"] if c["ion_label"] == label]
    energies = {level["local_level"]: level["energy"] for level in levels}

    # A rotated label takes about 1.5 lines of its font across; the axes take
    # about 80 % of the figure's width. `room` is a label's width per unit of
    # x span; the arrows of the lines get at least `_ARROW` each, and the
    # line region widens (the span with it) until marked labels and arrows fit.
    room = 1.5 * (_FONT - 2) / (72.0 * size[0] * 0.8)
    strong = strong[:max(int(0.8 / (1.4 * room)), 1)]
    marks = 1.4 * room * len(strong)  # of the span
    width = max(0.60, (marks * 0.85 + len(lines) * _ARROW) / (1.0 - marks))
    bar_end = width + 0.40
    span = width + 0.85

    figure = Figure(figsize=size)
    axes = figure.subplots()
    top = max([level["energy"] for level in levels] +
              [energies.get(c["local_level"], 0.0) + c["threshold_energy"] for c in continua] + [1.0])
    heights = _spread([level["energy"] for level in levels], 0.045 * top)
    for level, height in zip(levels, heights):
        axes.hlines(level["energy"], 0.0, bar_end, color="black", linewidth=1.5)
        axes.plot([bar_end, bar_end + 0.04], [level["energy"], height], color="grey", linewidth=0.6)
        axes.text(bar_end + 0.05, height, "%s  (%d)" % (level["level_label"].strip() or "level", level["local_level"]),
                  va="center", fontsize=_FONT)
    bold = [line in strong for line in lines]
    for line, x, marked in zip(lines, _line_positions(bold, 0.04, width, room * span), bold):
        axes.annotate("", xy=(x, line["lower_energy"]), xytext=(x, line["upper_energy"]),
                      arrowprops={"arrowstyle": "->", "color": "tab:blue", "linewidth": 1.6 if marked else 0.6,
                                  "alpha": 1.0 if marked else 0.35})
        if marked:
            axes.text(x, 0.5 * (line["lower_energy"] + line["upper_energy"]), " %.4g Å" % line["wavelength"],
                      rotation=90, va="center", ha="left", fontsize=_FONT - 2, color="tab:blue")
    for k, continuum in enumerate(continua):
        start = energies.get(continuum["local_level"], 0.0)
        x = width + 0.08 + 0.28 * (k + 0.5) / max(len(continua), 1)
        axes.annotate("", xy=(x, start + continuum["threshold_energy"]), xytext=(x, start),
                      arrowprops={"arrowstyle": "->", "color": "tab:red", "linestyle": ":", "linewidth": 1.0})
    if continua:
        limit = max(energies.get(c["local_level"], 0.0) + c["threshold_energy"] for c in continua)
        axes.axhline(limit, color="tab:red", linestyle="--", linewidth=0.8)
        axes.text(width + 0.06, limit, "ionization limit", va="bottom", ha="right", fontsize=_FONT - 2,
                  color="tab:red")
    axes.set_xlim(0.0, span)
    axes.set_ylim(-0.03 * top, max(heights[-1], top) * 1.08)
    axes.set_xticks([])
    axes.tick_params(labelsize=_FONT)
    axes.set_ylabel("energy above the ground level [eV]", fontsize=_FONT)
    axes.set_title(title or "%s: %d levels, %d lines (the %d strongest marked), %d continua"
                   % (name, len(levels), len(lines), len(strong), len(continua)), fontsize=_FONT + 1)
    figure.tight_layout()
    return figure


def check_dump_matches(dump: Dict, population_count: int) -> None:
    """Refuses a dump that is not the program of the run: the run wrote one
    population per compact row of the program it lowered."""
    rows = len(dump["compact_rows"])
    if population_count != rows:
        raise ValueError("the dump does not belong to this run: it has %d compact rows, the run wrote %d populations"
                         % (rows, population_count))


def _decade_ticks(low: int, high: int) -> List[float]:
    """Ticks at whole decades from 10^low to 10^high, every 1, 2, 5, 10, 20
    or 50 decades (the first that gives at most seven), on multiples of the
    step: 10^-30, 10^-20, 10^-10, 10^0, never 10^-29 or 10^-48."""
    step = next((s for s in (1, 2, 5, 10, 20, 50) if (high - low) // s + 1 <= 7), 100)
    first = -(-low // step) * step
    return [10.0 ** k for k in range(first, high + 1, step)]


def population_plot(dump: Dict, populations, title: Optional[str] = None, temperature_k: Optional[float] = None,
                    density_cm3: Optional[float] = None, database: Optional[str] = None,
                    size: Optional[Tuple[float, float]] = None, decades: int = _DECADES):
    """Populations of a run: one panel per active element, one bar per
    compact row on a logarithmic axis, coloured and labelled by ion (in
    spectroscopic notation) with the level label under each bar. Each
    panel's axis reaches ``decades`` decades below its largest population:
    a smaller population is marked by a triangle on the bottom edge, and a
    note under the panels says so. ``dump`` is the lowered program the run
    used (see check_dump_matches); ``database`` is named by its file name in
    the title. ``size`` is (width, height) in inches, by default 10 wide and
    2.8 per element. Returns the matplotlib Figure."""
    summaries = dump["element_summaries"]
    metadata = dump["row_metadata"]
    if size is None:
        size = (10.0, 2.8 * max(len(summaries), 1))
    figure = Figure(figsize=size)
    panels = figure.subplots(len(summaries), 1, squeeze=False)
    colours = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    clipped_any = False
    for panel, summary in zip(panels[:, 0], summaries):
        first = summary["row_offset"]
        rows = list(range(first, first + summary["row_count"]))
        values = [populations[row] if row < len(populations) else 0.0 for row in rows]
        largest = max([value for value in values if value > 0 and math.isfinite(value)], default=1.0)
        high = math.ceil(math.log10(largest))
        low = high - decades
        floor = 10.0 ** low
        ions: List[int] = []
        for k, (row, value) in enumerate(zip(rows, values)):
            charge = metadata[row]["charge"]
            first_of_ion = charge not in ions
            if first_of_ion:
                ions.append(charge)
            colour = colours[ions.index(charge) % len(colours)]
            # A zero has no place on a log axis: no bar.
            panel.bar([k], [value if value > 0 else float("nan")], color=colour,
                      label=ion_name(summary["z"], charge + 1) if first_of_ion else None)
            if 0 < value < floor:
                panel.plot([k], [floor], marker="v", color=colour, markersize=5, clip_on=False)
                clipped_any = True
        panel.set_yscale("log")
        panel.set_ylim(floor, 10.0 ** high)
        panel.yaxis.set_major_locator(FixedLocator(_decade_ticks(low, high)))
        panel.yaxis.set_minor_locator(NullLocator())
        panel.set_xticks(range(len(rows)))
        panel.set_xticklabels([metadata[r]["level_label"].strip() for r in rows], rotation=90, fontsize=_FONT - 3)
        panel.tick_params(axis="y", labelsize=_FONT - 1)
        panel.set_ylabel("%s population\n(abund. %.3g)" % (element_symbol(summary["z"]), summary["abundance"]),
                         fontsize=_FONT - 1)
        panel.legend(fontsize=_FONT - 2, loc="upper left", bbox_to_anchor=(1.01, 1.0), frameon=False)
    if title is None:
        title = "level populations"
        if temperature_k is not None and density_cm3 is not None:
            title += ", T = %.4g K, n = %.4g cm$^{-3}$" % (temperature_k, density_cm3)
        if database:
            title += ", %s" % os.path.basename(database)
    panels[0, 0].set_title(title, fontsize=_FONT + 1)
    if clipped_any:
        figure.text(0.01, 0.005, "Each axis ends %d decades below its panel's largest population; "
                    "\u25bc marks a population below that." % decades, fontsize=_FONT - 2, va="bottom")
    figure.tight_layout(rect=(0, 0.03 if clipped_any else 0, 1, 1))
    return figure


def _run_populations(arguments, dump):
    from . import Bridge  # the library is needed only for this command

    bridge = Bridge(arguments.library)
    abundances = {element["z"]: element["abundance"] for element in dump["element_records"]}
    result = bridge.run(arguments.atdb, temperature_k=arguments.temperature, density_cm3=arguments.density,
                        abundances=abundances)
    check_dump_matches(dump, result.population_count)
    return result.populations


def _size(text: str) -> Tuple[float, float]:
    """WIDTHxHEIGHT ("10x6"): width and height in inches, each above 0 and at most 100."""
    parts = text.lower().split("x")
    try:
        size = tuple(float(part) for part in parts)
    except ValueError:
        size = ()
    if len(size) != 2 or not all(math.isfinite(v) and 0 < v <= 100 for v in size):
        raise argparse.ArgumentTypeError("expected WIDTHxHEIGHT in inches, each above 0 and at most 100, got %r"
                                         % text)
    return size


def _dpi(text: str) -> float:
    try:
        dpi = float(text)
    except ValueError:
        dpi = float("nan")
    if not (math.isfinite(dpi) and 10 <= dpi <= 1200):
        raise argparse.ArgumentTypeError("expected dots per inch from 10 to 1200, got %r" % text)
    return dpi


def main(argv=None) -> int:
    """The command line; returns the exit status."""
    parser = argparse.ArgumentParser(prog="python3 -m ovira_bridge.plot", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    levels = commands.add_parser("levels", help="level diagram of one ion of a lowered program")
    levels.add_argument("dump", help="output of ovira-atdb lower ... --json")
    levels.add_argument("--ion", help="ion label or name, e.g. o_7 or \"O VII\" (default: the first ion)")
    pops = commands.add_parser("populations", help="populations per element of one run")
    pops.add_argument("dump", help="output of ovira-atdb lower ... --json for the same database and abundances")
    pops.add_argument("--atdb", required=True, help="the atomic database to run")
    pops.add_argument("--temperature", type=float, required=True, help="gas temperature in K")
    pops.add_argument("--density", type=float, required=True, help="gas density in cm^-3")
    pops.add_argument("--library", help="libovira_final_recompute to load (default: the usual search)")
    for command, default_size in ((levels, "8x6"), (pops, "10 wide, 2.8 per element")):
        command.add_argument("-o", "--output", required=True, help="image file (.png, .svg, .pdf)")
        command.add_argument("--size", type=_size, help="WIDTHxHEIGHT in inches (default %s)" % default_size)
        command.add_argument("--dpi", type=_dpi, default=_DPI,
                             help="dots per inch of a png (default %d; svg and pdf are vector drawings)" % _DPI)
    arguments = parser.parse_args(argv)
    try:
        dump = load_dump(arguments.dump)
        if arguments.command == "levels":
            ions = ion_labels(dump)
            figure = level_diagram(dump, arguments.ion or (ions[0] if ions else ""),
                                   **({"size": arguments.size} if arguments.size else {}))
        else:
            figure = population_plot(dump, _run_populations(arguments, dump), temperature_k=arguments.temperature,
                                     density_cm3=arguments.density, database=arguments.atdb, size=arguments.size)
        figure.savefig(arguments.output, dpi=arguments.dpi)
    except Exception as error:  # one line, as the command-line tool reports
        print("ovira_bridge.plot: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
