"""`ovira-atdb grid` as a user meets it: on a terminal it leaves one last
line saying what was done, and its help gives the Slurm job array form the
guide's recipe uses."""

import os
import pty
import re
import select
import subprocess
import time

import pytest

SOURCE_DIR = os.environ.get("OVIRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PARAMS = os.path.join(SOURCE_DIR, "examples", "params.json")


@pytest.fixture
def tool():
    if not os.environ.get("OVIRA_TOOL"):
        pytest.skip("OVIRA_TOOL is not set")
    return os.environ["OVIRA_TOOL"]


def run_on_terminal(command, cwd):
    """The exit status and what the command wrote to its terminal (stderr);
    stdout is discarded."""
    main, terminal = pty.openpty()
    child = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal,
                             close_fds=True)
    os.close(terminal)
    output = b""
    deadline = time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([main], [], [], 0.5)
        if not ready:
            if child.poll() is not None:
                break
            continue
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        output += chunk
    os.close(main)
    return child.wait(timeout=30), output.decode(errors="replace")


@pytest.mark.parametrize("zones, failed", [
    ("temperature_k,density_cm3\n1e4,1e2\n2e4,1e4\n4e4,1e6\n", 0),
    # A density whose heating overflows fails that zone.
    ("temperature_k,density_cm3\n1e4,1e2\n2e4,1e200\n4e4,1e6\n", 1),
], ids=["all-done", "one-failed"])
def test_the_grid_leaves_a_last_line_on_the_terminal(tool, example_database, tmp_path, zones, failed):
    (tmp_path / "zones.csv").write_text(zones)
    status, text = run_on_terminal([tool, "grid", example_database, "--params", PARAMS, "--zones", "zones.csv",
                                    "--out", "r.csv"], tmp_path)
    assert status == (1 if failed else 0), text
    # The progress line is redrawn after carriage returns; what stays is the last line.
    last = text.replace("\r\n", "\n").split("\n")
    shown = [line.split("\r")[-1].replace("\x1b[K", "") for line in last if line.strip()]
    summary = [line for line in shown if "zones done" in line]
    assert len(summary) == 1, shown
    assert re.fullmatch(r"3 zones done, %d failed in \d+\.\d s; results in r\.csv" % failed, summary[0]), summary
    assert (tmp_path / "r.csv").is_file()


def test_the_grid_is_silent_off_a_terminal_and_when_quiet(tool, example_database, tmp_path):
    (tmp_path / "zones.csv").write_text("temperature_k,density_cm3\n1e4,1e2\n")
    piped = subprocess.run([tool, "grid", example_database, "--params", PARAMS, "--zones", "zones.csv",
                            "--out", "r.csv"], cwd=tmp_path, capture_output=True, text=True, check=False)
    assert piped.returncode == 0 and piped.stderr == "", piped.stderr
    status, text = run_on_terminal([tool, "grid", example_database, "--params", PARAMS, "--zones", "zones.csv",
                                    "--out", "r.csv", "-q"], tmp_path)
    assert status == 0 and text == "", text


def shell_command(text):
    """One command of a shell script: continuation lines joined, blanks squeezed."""
    return " ".join(text.replace("\\\n", " ").split())


def test_the_help_gives_the_job_array_form_of_the_guide(tool):
    done = subprocess.run([tool, "grid", "--help"], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    shard_lines = [line.strip() for line in done.stdout.splitlines() if line.strip().startswith("--shard $")]
    assert len(shard_lines) == 1, done.stdout
    with open(os.path.join(SOURCE_DIR, "docs", "grids.md"), encoding="utf-8") as guide:
        recipe = guide.read().split("<!-- slurm-recipe: grid-shard.sh -->", 1)[1].split("```", 2)[1]
    assert shard_lines[0] in shell_command(recipe), (shard_lines[0], recipe)
    array = re.search(r"#SBATCH (--array=\S+)", recipe).group(1)
    assert "(%s)" % array in done.stdout
    assert "TASK_COUNT" not in done.stdout
