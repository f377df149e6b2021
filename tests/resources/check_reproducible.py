#!/usr/bin/env python3
"""Builds the shipped 32-bit program again in a fresh folder, reusing nothing of the main
build, and checks that it has the same bytes as the main build's and that no folder of
either build (nor the sources' or the user's home) is written into it.

Usage: check_reproducible.py --cmake CMAKE --source SOURCE_DIR --build-dir MAIN_BUILD_DIR PROGRAM
Prints one "ok"/"FAIL" line per check; exits 1 on any failure.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def build_program(cmake, source, folder):
    """The program alone (no tests), with the toolchain scripts/build.sh makes it with."""
    build, dist = folder / 'build', folder / 'dist'
    subprocess.run([cmake, '-S', source, '-B', build, '-G', 'Ninja',
                    f'-DCMAKE_TOOLCHAIN_FILE={source}/cmake/i686-w64-mingw32.cmake',
                    '-DREINICIAR_TESTS=OFF', f'-DDIST_DIR={dist}'],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, '--build', build], check=True, stdout=subprocess.DEVNULL)
    return (dist / 'Reiniciar.exe').read_bytes()


def differing_ranges(first, second):
    """The byte ranges [start, end) where the two differ, over the length they share."""
    ranges = []
    for at in range(min(len(first), len(second))):
        if first[at] != second[at]:
            if ranges and ranges[-1][1] == at:
                ranges[-1][1] = at + 1
            else:
                ranges.append([at, at + 1])
    return ranges


def paths_inside(data, paths):
    """The paths found in the bytes, as 8-bit text or as UTF-16."""
    return [path for path in paths
            if path.encode() in data or path.encode('utf-16-le') in data]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('program')
    arguments = parser.parse_args()
    main_build = Path(arguments.program).read_bytes()

    problems = []
    with tempfile.TemporaryDirectory(prefix='reiniciar-rebuild-') as folder:
        fresh_build = build_program(arguments.cmake, arguments.source, Path(folder))
        if fresh_build == main_build:
            print(f'ok   same {len(main_build)} bytes from a build in {folder}')
        else:
            ranges = differing_ranges(main_build, fresh_build)
            where = ', '.join(f'{start:#x}..{end:#x}' for start, end in ranges[:8])
            problems.append(f'the builds differ: sizes {len(main_build)} and {len(fresh_build)};'
                            f' bytes {where}{" ..." if len(ranges) > 8 else ""}')
        paths = [folder, arguments.build_dir, arguments.source, os.path.expanduser('~')]
        for name, data in (('main build', main_build), ('fresh build', fresh_build)):
            found = paths_inside(data, [path for path in paths if path not in ('', '/')])
            if found:
                problems.append(f'the {name} holds {", ".join(found)}')
            else:
                print(f'ok   no build, source or home folder in the {name}')

    for problem in problems:
        print(f'FAIL {problem}')
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
