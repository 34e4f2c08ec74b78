"""Pictures of a lowered program and of a run (needs matplotlib).

Usage::

    python3 -m ovira_bridge.plot levels DUMP.json --ion o_7 -o levels.png
    python3 -m ovira_bridge.plot populations DUMP.json --atdb atdb.fits \\
        --temperature 2e4 --density 1e4 -o populations.svg

DUMP.json is the output of ``ovira-atdb lower ATDB --params PARAMS --json``.
The output format follows the extension of ``-o`` (png, svg, pdf).
"""

import argparse
import json
import sys
from typing import Dict, List, Optional

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from ._elements import element_symbol  # noqa: E402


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


def level_diagram(dump: Dict, ion: str, title: Optional[str] = None):
    """A level diagram of one ion: levels as bars at their energy (eV), the
    ion's lines as arrows between them, its continua as dotted arrows up to
    the threshold. Returns the matplotlib Figure."""
    levels = [level for level in dump["ion_level_identities"] if level["ion_label"] == ion]
    if not levels:
        raise ValueError("no levels of ion %r; the program has %s" % (ion, ", ".join(ion_labels(dump))))
    lines = [line for line in dump["line_identities"] if line["ion_label"] == ion]
    continua = [c for c in dump["continuum_identities"] if c["ion_label"] == ion]
    energies = {level["local_level"]: level["energy"] for level in levels}

    figure, axes = plt.subplots(figsize=(7, 5))
    for level in levels:
        axes.hlines(level["energy"], 0.0, 1.0, color="black", linewidth=1.5)
        axes.text(1.02, level["energy"], "%d  %s" % (level["local_level"], level["level_label"].strip()),
                  va="center", fontsize=8)
    for k, line in enumerate(lines):
        x = 0.08 + 0.55 * (k + 0.5) / max(len(lines), 1)
        axes.annotate("", xy=(x, line["lower_energy"]), xytext=(x, line["upper_energy"]),
                      arrowprops={"arrowstyle": "->", "color": "tab:blue", "linewidth": 0.8})
    for k, continuum in enumerate(continua):
        start = energies.get(continuum["local_level"], 0.0)
        x = 0.68 + 0.28 * (k + 0.5) / max(len(continua), 1)
        axes.annotate("", xy=(x, start + continuum["threshold_energy"]), xytext=(x, start),
                      arrowprops={"arrowstyle": "->", "color": "tab:red", "linestyle": ":", "linewidth": 0.8})
    if continua:
        limit = max(energies.get(c["local_level"], 0.0) + c["threshold_energy"] for c in continua)
        axes.axhline(limit, color="tab:red", linestyle="--", linewidth=0.8)
    axes.set_xlim(0.0, 1.35)
    axes.set_xticks([])
    axes.set_ylabel("energy above the ion's ground level [eV]")
    axes.set_title(title or "%s of %s: %d levels, %d lines (blue), %d continua (red)"
                   % (ion, dump["name"], len(levels), len(lines), len(continua)), fontsize=9)
    figure.tight_layout()
    return figure


def population_plot(dump: Dict, populations, title: Optional[str] = None):
    """Populations of a run per element: one panel per active element, one
    bar per compact row, labelled with the row's ion and level. ``dump`` is
    the lowered program the run used. Returns the matplotlib Figure."""
    summaries = dump["element_summaries"]
    metadata = dump["row_metadata"]
    figure, panels = plt.subplots(len(summaries), 1, figsize=(8, 2.2 * max(len(summaries), 1)), squeeze=False)
    for panel, summary in zip(panels[:, 0], summaries):
        first = summary["row_offset"]
        rows = range(first, first + summary["row_count"])
        values = [populations[r] if r < len(populations) else 0.0 for r in rows]
        labels = ["%s %s" % (metadata[r]["ion_label"], metadata[r]["level_label"].strip()) for r in rows]
        panel.bar(range(len(values)), values, color="tab:blue")
        panel.set_xticks(range(len(values)))
        panel.set_xticklabels(labels, rotation=90, fontsize=6)
        panel.set_ylabel("%s\n(abund. %.3g)" % (element_symbol(summary["z"]), summary["abundance"]), fontsize=8)
    panels[0, 0].set_title(title or "populations per compact row, %s" % dump["name"], fontsize=9)
    figure.tight_layout()
    return figure


def _run_populations(arguments, dump):
    from . import Bridge  # the library is needed only for this command

    bridge = Bridge(arguments.library)
    abundances = {element["z"]: element["abundance"] for element in dump["element_records"]}
    result = bridge.run(arguments.atdb, temperature_k=arguments.temperature, density_cm3=arguments.density,
                        abundances=abundances)
    return result.populations


def main(argv=None) -> int:
    """The command line; returns the exit status."""
    parser = argparse.ArgumentParser(prog="python3 -m ovira_bridge.plot", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    levels = commands.add_parser("levels", help="level diagram of one ion of a lowered program")
    levels.add_argument("dump", help="output of ovira-atdb lower ... --json")
    levels.add_argument("--ion", help="ion label, e.g. o_7 (default: the first ion)")
    levels.add_argument("-o", "--output", required=True, help="image file (.png, .svg, .pdf)")
    pops = commands.add_parser("populations", help="populations per element of one run")
    pops.add_argument("dump", help="output of ovira-atdb lower ... --json for the same database and abundances")
    pops.add_argument("--atdb", required=True, help="the atomic database to run")
    pops.add_argument("--temperature", type=float, required=True, help="gas temperature in K")
    pops.add_argument("--density", type=float, required=True, help="gas density in cm^-3")
    pops.add_argument("--library", help="libovira_final_recompute to load (default: the usual search)")
    pops.add_argument("-o", "--output", required=True, help="image file (.png, .svg, .pdf)")
    arguments = parser.parse_args(argv)
    try:
        dump = load_dump(arguments.dump)
        if arguments.command == "levels":
            ions = ion_labels(dump)
            figure = level_diagram(dump, arguments.ion or (ions[0] if ions else ""))
        else:
            figure = population_plot(dump, _run_populations(arguments, dump))
        figure.savefig(arguments.output, dpi=110)
    except Exception as error:  # one line, as the command-line tool reports
        print("ovira_bridge.plot: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
