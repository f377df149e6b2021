#!/usr/bin/env python3
"""Checks that the program's entry, and every function of ours it reaches, has no frame
guarded by the stack protector: the entry runs before the run time sets the guard up, so a
frame guarded then would be checked against a guard that changed under it.

Usage: check_entry_unguarded.py --objdump OBJDUMP --entry NAME OBJECT_OR_LIBRARY...
Reads the objects' code and relocations with objdump. The objects are compiled with one
section per function (.text$NAME): a function is guarded when its section refers to the
guard (__stack_chk_guard), and it reaches every section of the objects it refers to.
Prints the functions it followed; exits 1 when one is guarded or the entry is not there.
"""
import argparse
import re
import subprocess
import sys

SECTION = re.compile(r'^Disassembly of section (?P<name>\S+):$')
RELOCATION = re.compile(r'^\s+[0-9a-f]+: \S+\s+(?P<symbol>\S+)$')
GUARD = 'stack_chk_guard'
CODE = '.text$'


def sections(objdump, files):
    """{code section: set of symbols it refers to}, from `objdump -dr`."""
    listing = subprocess.run([objdump, '-dr', *files], capture_output=True, text=True, check=True)
    result, current = {}, None
    for line in listing.stdout.splitlines():
        if match := SECTION.match(line):
            current = result.setdefault(match['name'], set())
        elif (match := RELOCATION.match(line)) and current is not None:
            current.add(match['symbol'].split('+')[0])
    return result


def section_of(symbol, code):
    """The code section a symbol names: itself, or the function's own section (named
    without the leading underscore that C and C++ names carry on i686)."""
    for name in (symbol, CODE + symbol, CODE + symbol.removeprefix('_')):
        if name in code:
            return name
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--objdump', required=True)
    parser.add_argument('--entry', required=True)
    parser.add_argument('files', nargs='+')
    arguments = parser.parse_args()
    files = [file for argument in arguments.files for file in argument.split(';')]  # CMake lists
    code = sections(arguments.objdump, files)
    entry = section_of(arguments.entry, code)
    if entry is None:
        sys.exit(f'FAIL no function {arguments.entry} in {", ".join(files)}')
    reached, pending, guarded = set(), [entry], []
    while pending:
        name = pending.pop()
        if name in reached:
            continue
        reached.add(name)
        if any(GUARD in symbol for symbol in code[name]):
            guarded.append(name)
        pending.extend(filter(None, (section_of(symbol, code) for symbol in code[name])))
    print(f'{len(reached)} functions reached from {arguments.entry}:',
          ' '.join(sorted(name.removeprefix(CODE) for name in reached)))
    for name in guarded:
        print(f'FAIL {name.removeprefix(CODE)} guards its frame')
    sys.exit(1 if guarded else 0)


if __name__ == '__main__':
    main()
