#!/usr/bin/python3
"""Compiles every C and C++ block of the given guide chapters against the
library's headers, so that the guide cannot drift from the interface.

Each ```c or ```cpp block follows an HTML comment that says what it is:

    <!-- guide-block: program -->
        a complete program: compiled, linked against the library and run
        in the examples directory, where it must exit with 0;

    <!-- guide-block: fragment
    declarations the fragment assumes, at file scope
    -->
        statements: the block's own #include lines go first, then the stated
        declarations, then the statements as the body of a function; the
        unit is compiled, not linked.

C blocks compile with -std=c99 -Wall -Wextra -pedantic -Werror, C++ blocks
with -std=c++20 and the same warnings. A block without its comment fails.

    check_guide_blocks.py --cc CC --cxx CXX --include DIR --library FILE
                          --examples DIR CHAPTER.md...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

OPENING = re.compile(r"^```(c|cpp)\s*$")
MARKER = re.compile(r"^<!--\s*guide-block:\s*(program|fragment)\b(.*?)(-->)?\s*$")
WARNINGS = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
STANDARD = {"c": "-std=c99", "cpp": "-std=c++20"}


class Block:
    def __init__(self, chapter, line, language, kind, context, body):
        self.chapter, self.line, self.language = chapter, line, language
        self.kind, self.context, self.body = kind, context, body

    @property
    def name(self):
        return f"{os.path.basename(self.chapter)}:{self.line}"


def marker_before(lines, index):
    """The kind and stated context of the comment ending right before the
    block's opening line (blank lines between are allowed)."""
    end = index - 1
    while end >= 0 and not lines[end].strip():
        end -= 1
    if end < 0 or not lines[end].rstrip().endswith("-->"):
        return None
    start = end
    while start >= 0 and not lines[start].lstrip().startswith("<!--"):
        start -= 1
    if start < 0:
        return None
    match = MARKER.match(lines[start].strip())
    if match is None:
        return None
    context = lines[start + 1:end] if start != end else []
    return match.group(1), "".join(context)


def blocks_of(chapter):
    with open(chapter, encoding="utf-8") as f:
        lines = f.readlines()
    found, problems = [], []
    i = 0
    while i < len(lines):
        opening = OPENING.match(lines[i].rstrip("\n"))
        if opening is None:
            i += 1
            continue
        close = i + 1
        while close < len(lines) and not lines[close].startswith("```"):
            close += 1
        marker = marker_before(lines, i)
        if marker is None:
            problems.append(f"{os.path.basename(chapter)}:{i + 1}: block without a guide-block comment")
        else:
            found.append(Block(chapter, i + 1, opening.group(1), marker[0], marker[1], "".join(lines[i + 1:close])))
        i = close + 1
    return found, problems


def fragment_unit(block):
    includes = [l for l in block.body.splitlines(True) if l.startswith("#include")]
    statements = [l for l in block.body.splitlines(True) if not l.startswith("#include")]
    return ("".join(includes) + block.context + "int guide_fragment(void);\nint guide_fragment(void) {\n" +
            "".join(statements) + "return 0;\n}\n")


def check(block, args, work):
    suffix = ".c" if block.language == "c" else ".cpp"
    compiler = args.cc if block.language == "c" else args.cxx
    source = os.path.join(work, f"block{block.line}{suffix}")
    with open(source, "w", encoding="utf-8") as f:
        f.write(block.body if block.kind == "program" else fragment_unit(block))
    command = [compiler, STANDARD[block.language], *WARNINGS, "-I", args.include, source]
    if block.kind == "fragment":
        command += ["-c", "-o", source + ".o"]
    else:
        libdir = os.path.dirname(os.path.abspath(args.library))
        command += ["-o", source + ".bin", args.library, f"-Wl,-rpath,{libdir}", "-lm"]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0:
        return f"{block.name}: {block.kind} does not compile:\n{built.stderr}"
    if block.kind == "program":
        ran = subprocess.run([source + ".bin"], cwd=args.examples, capture_output=True, text=True, timeout=120)
        if ran.returncode != 0:
            return f"{block.name}: program exits with {ran.returncode}:\n{ran.stdout}{ran.stderr}"
    return None


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cc", "--cxx", "--include", "--library", "--examples"):
        parser.add_argument(option, required=True)
    parser.add_argument("chapters", nargs="+")
    args = parser.parse_args()
    problems, blocks = [], []
    for chapter in args.chapters:
        found, missing = blocks_of(chapter)
        blocks += found
        problems += missing
    with tempfile.TemporaryDirectory() as work:
        for block in blocks:
            problem = check(block, args, work)
            if problem is not None:
                problems.append(problem)
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(blocks)} guide blocks checked, {len(problems)} problems")
    return 1 if problems or not blocks else 0


if __name__ == "__main__":
    sys.exit(main())
