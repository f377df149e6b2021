#!/usr/bin/env python3
"""faults.as_shipped: the fault build of each architecture is compiled and linked with exactly
the shipped program's flags; it differs only by the seam (its own sources and their folders).

Reads each build tree's own record of its commands (ninja's compilation database, which holds
every compile, resource and link command of the tree) and compares, for the programs Reiniciar
and reiniciar_faults of the tree:
  - every C++ object of the fault build against the shipped program's objects: the same
    compiler, defines and flags; the same include folders, plus folders of the tests only;
  - their resource scripts: the same command;
  - their link commands: the same compiler, flags and libraries, in the same order (the
    objects aside).

Usage: check_as_shipped.py BUILD_TREE...
Prints one "ok"/"FAIL" line per comparison; exits 1 on any difference.
"""
import json
import shlex
import subprocess
import sys
from pathlib import Path

SHIPPED = 'Reiniciar'
FAULT_BUILD = 'reiniciar_faults'
SOURCE = Path(__file__).resolve().parents[3]
TESTS = SOURCE / 'tests'
DEPENDENCY_OPTIONS_WITH_ARGUMENT = ('-MT', '-MF', '-MQ')


def commands(tree):
    """Every build edge's command of the tree, by its output, as ninja records them."""
    database = subprocess.run(['ninja', '-C', str(tree), '-t', 'compdb'], check=True,
                              capture_output=True, text=True).stdout
    return [entry for entry in json.loads(database) if entry.get('output')]


def target_of(output):
    """The CMake target an object belongs to (its CMakeFiles/<target>.dir folder), or None."""
    for part in Path(output).parts:
        if part.endswith('.dir'):
            return part[:-len('.dir')]
    return None


def tokens(command):
    text = command.strip()
    if text.startswith(': &&'):
        text = text[len(': &&'):]
    if text.endswith('&& :'):
        text = text[:-len('&& :')]
    return shlex.split(text)


def compile_flags(entry):
    """(flags without the files and folders, include folders) of a compile command."""
    flags, includes = [], set()
    words = iter(tokens(entry['command']))
    for word in words:
        if word in ('-o', '-c') or word in DEPENDENCY_OPTIONS_WITH_ARGUMENT:
            next(words, None)
        elif word in ('-MD', '-MMD'):
            pass
        elif word == '-I' or word == '-isystem':
            includes.add(str(Path(entry['directory'], next(words, '')).resolve()))
        elif word.startswith('-I'):
            includes.add(str(Path(entry['directory'], word[2:]).resolve()))
        elif Path(entry['directory'], word).resolve() == Path(entry['directory'], entry['file']).resolve():
            pass  # the source file
        else:
            flags.append(word)
    return flags, includes


def resource_flags(entry):
    """(flags, include folders) of a resource compile, without its input and output (the last
    two words)."""
    flags, includes = [], set()
    words = iter(tokens(entry['command'])[:-2])
    for word in words:
        if word == '-I':
            includes.add(str(Path(entry['directory'], next(words, '')).resolve()))
        elif word.startswith('-I'):
            includes.add(str(Path(entry['directory'], word[2:]).resolve()))
        else:
            flags.append(word)
    return flags, includes


def link_flags(entry):
    """A link command without its objects and outputs (the program and its import library)."""
    flags = []
    words = iter(tokens(entry['command']))
    for word in words:
        if word == '-o':
            next(words, None)
        elif word.startswith('-Wl,--out-implib,'):
            flags.append('-Wl,--out-implib')
        elif not word.endswith(('.obj', '.res', '.o')):
            flags.append(word)
    return flags


def folder_problems(tree, what, shipped, fault):
    """The fault build reads every folder the shipped program does, and beside them only the
    tests' own (the seam's)."""
    problems = []
    if not fault >= shipped:
        problems.append(f'{tree}: the fault build\'s {what} lacks the include folders {sorted(shipped - fault)}')
    foreign = sorted(folder for folder in fault - shipped if not Path(folder).is_relative_to(TESTS))
    if foreign:
        problems.append(f'{tree}: the fault build\'s {what} reads headers from {foreign}, outside the tests')
    return problems


def difference(shipped, fault):
    missing = [flag for flag in shipped if flag not in fault]
    extra = [flag for flag in fault if flag not in shipped]
    parts = []
    if missing:
        parts.append('without ' + ' '.join(missing))
    if extra:
        parts.append('with ' + ' '.join(extra))
    return '; '.join(parts) or 'the same flags in another order'


def check_tree(tree):
    """The problems found in one build tree, and what was compared."""
    problems, compared = [], []
    entries = commands(tree)
    objects = {SHIPPED: [], FAULT_BUILD: []}
    resources, links = {}, {}
    for entry in entries:
        target = target_of(entry['output'])
        if target in objects:
            if entry['output'].endswith('.res'):
                resources[target] = entry
            else:
                objects[target].append(entry)
        for program in objects:
            # The link edge: its output is the program, its objects are in the target's folder.
            if f'CMakeFiles/{program}.dir/' in entry['command'] and entry['output'].endswith('.exe'):
                links[program] = entry
    for program in objects:
        if not objects[program] or program not in links or program not in resources:
            problems.append(f'{tree}: no record of how {program} is compiled and linked')
    if problems:
        return problems, compared

    shipped_compiles = {}
    for entry in objects[SHIPPED]:
        flags, includes = compile_flags(entry)
        shipped_compiles[tuple(flags)] = includes
    if len(shipped_compiles) != 1:
        problems.append(f'{tree}: the shipped program\'s objects are compiled with different flags')
        return problems, compared
    (shipped_flags, shipped_includes), = ((list(f), i) for f, i in shipped_compiles.items())
    for entry in objects[FAULT_BUILD]:
        name = Path(entry['output']).name
        flags, includes = compile_flags(entry)
        compared.append(name)
        if flags != shipped_flags:
            problems.append(f'{tree}: the fault build\'s {name} is compiled {difference(shipped_flags, flags)}'
                            ' beside the shipped program\'s objects')
        problems += folder_problems(tree, name, shipped_includes, includes)

    (shipped_resource, shipped_folders), (fault_resource, fault_folders) = (
        resource_flags(resources[SHIPPED]), resource_flags(resources[FAULT_BUILD]))
    compared.append('the resource script')
    if shipped_resource != fault_resource:
        problems.append(f'{tree}: the fault build\'s resources are compiled '
                        f'{difference(shipped_resource, fault_resource)}')
    problems += folder_problems(tree, 'resource script', shipped_folders, fault_folders)

    shipped_link, fault_link = link_flags(links[SHIPPED]), link_flags(links[FAULT_BUILD])
    compared.append('the link')
    if shipped_link != fault_link:
        problems.append(f'{tree}: the fault build is linked {difference(shipped_link, fault_link)}'
                        ' beside the shipped program')
    return problems, compared


def main():
    trees = [Path(tree) for tree in sys.argv[1:] if tree]
    if not trees:
        sys.exit(__doc__)
    failed = False
    for tree in trees:
        problems, compared = check_tree(tree)
        for problem in problems:
            print(f'FAIL {problem}')
        if not problems:
            print(f'ok   {tree}: the fault build is compiled and linked as the shipped program'
                  f' ({len(compared)} commands: {", ".join(compared)})')
        failed = failed or bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
