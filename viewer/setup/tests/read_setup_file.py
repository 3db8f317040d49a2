#!/usr/bin/env python3
"""Reads recorder settings files with Python's own INI reader and prints every entry as
file<TAB>section<TAB>key<TAB>value, in file order. Exits non-zero when a file does not parse
(duplicate sections or keys included)."""
import configparser
import sys

for path in sys.argv[1:]:
    parser = configparser.RawConfigParser(strict=True, interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keep the keys' case
    with open(path, encoding="ascii", newline="") as f:
        parser.read_file(f)
    for section in parser.sections():
        for key, value in parser.items(section):
            print(f"{path}\t{section}\t{key}\t{value}")
