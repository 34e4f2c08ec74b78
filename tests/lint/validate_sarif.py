#!/usr/bin/python3
"""Validates SARIF logs against the vendored SARIF 2.1.0 JSON schema.

Usage: validate_sarif.py SCHEMA LOG...
Exit status 0 when every log is valid; 1 with the first error of each
invalid log on stderr."""

import json
import sys

import jsonschema


def main(arguments):
    with open(arguments[0], encoding="utf-8") as f:
        validator = jsonschema.Draft4Validator(json.load(f))
    invalid = 0
    for path in arguments[1:]:
        with open(path, encoding="utf-8") as f:
            log = json.load(f)
        error = jsonschema.exceptions.best_match(validator.iter_errors(log))
        if error is not None:
            invalid += 1
            print("%s: %s at %s" % (path, error.message, "/".join(str(p) for p in error.absolute_path)),
                  file=sys.stderr)
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
