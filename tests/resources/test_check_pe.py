#!/usr/bin/env python3
"""Proves that check_pe.py notices broken programs: each case damages one thing in a
copy of a good program (its header, imports or resources) and expects exactly the
matching checks to fail.

Usage: test_check_pe.py --arch i686|x86_64 GOOD_PROGRAM
"""
import argparse
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECKER = HERE / 'check_pe.py'
ICON_FILE = HERE.parent.parent / 'res' / 'MAINICON.ico'
ICON_IMAGE_OFFSET = 22  # after the icon directory and its one entry
ICON_COLOUR_BYTES = 48 * 48 * 4


def replace(old, new):
    """Same-length byte replacement, so no offset in the file moves. The last
    occurrence is the one changed: resources come after code and data, which
    may hold the same text (the program loads its icon by the name "MAINICON")."""
    assert len(old) == len(new)

    def mutate(data):
        assert old in data, f'{old!r} not in the program'
        at = data.rindex(old)
        return data[:at] + new + data[at + len(old):]
    return mutate


def utf16(text):
    return text.encode('utf-16-le')


def coff_header(data):
    return struct.unpack_from('<I', data, 0x3C)[0] + 4


def optional_header(data):
    return coff_header(data) + 20


def put(data, at, layout, *values):
    packed = struct.pack(layout, *values)
    return data[:at] + packed + data[at + len(packed):]


def console_subsystem(data):
    return put(data, optional_header(data) + 68, '<H', 3)


def stated_version(field_offset, major, minor):
    """Sets a version pair of the optional header: 40 is the OS, 48 the subsystem."""
    def mutate(data):
        return put(data, optional_header(data) + field_offset, '<HH', major, minor)
    return mutate


def without_dll_characteristic(flag):
    def mutate(data):
        at = optional_header(data) + 70
        return put(data, at, '<H', struct.unpack_from('<H', data, at)[0] & ~flag)
    return mutate


def file_aligned_to_512(data):
    return put(data, optional_header(data) + 36, '<I', 512)


def tls_section_off_its_page(data):
    """The .tls section's data moved 512 bytes on in the file, as a 512-byte alignment lays it."""
    at, *_, raw_offset = next(section for section in sections(data)
                              if data[section[0]:section[0] + 8].rstrip(b'\0') == b'.tls')
    return put(data, at + 20, '<I', raw_offset + 512)


def data_directory(data, index):
    """Where the optional header's (RVA, size) pair of directory `index` is."""
    magic = struct.unpack_from('<H', data, optional_header(data))[0]
    return optional_header(data) + (96 if magic == 0x010B else 112) + 8 * index


RELOCATIONS, DELAY_IMPORTS = 5, 13


def relocation_directory_emptied(data):
    return put(data, data_directory(data, RELOCATIONS), '<II', 0, 0)


def relocations_stripped(data):
    """What older linkers make of an executable: no table, and the header says so."""
    data = relocation_directory_emptied(data)
    at = coff_header(data) + 18
    return put(data, at, '<H', struct.unpack_from('<H', data, at)[0] | 0x0001)


def sections(data):
    """(offset of the header, virtual size, RVA, raw size, raw offset) of each section."""
    count = struct.unpack_from('<H', data, coff_header(data) + 2)[0]
    optional_size = struct.unpack_from('<H', data, coff_header(data) + 16)[0]
    first = optional_header(data) + optional_size
    return [(at,) + struct.unpack_from('<IIII', data, at + 8)
            for at in range(first, first + 40 * count, 40)]


def delay_imports(dll):
    """Adds a delay-import directory that names `dll` (one function, by ordinal), written
    into the unused end of a section's bytes, which the section is grown to cover."""
    def mutate(data):
        wide = struct.unpack_from('<H', data, optional_header(data))[0] == 0x020B
        pointer, ordinal = ('<Q', 1 << 63) if wide else ('<I', 1 << 31)
        needed = 112 + len(dll) + 1
        header, virtual_size, rva, raw_size, raw_offset = next(
            section for section in sections(data) if section[3] - section[1] >= needed + 8)
        start = (virtual_size + 7) & ~7
        at, here = raw_offset + start, rva + start
        iat, names, module, name = here + 64, here + 80, here + 96, here + 104
        data = put(data, at, '<8I', 1, name, module, iat, names, 0, 0, 0)  # attributes: RVAs
        data = put(data, at + 32, '<8I', *[0] * 8)                        # the list's end
        for table in (iat, names):
            data = put(data, at + table - here, pointer, ordinal | 1)
            data = put(data, at + table - here + 8, pointer, 0)
        data = put(data, at + name - here, f'{len(dll) + 1}s', dll + b'\0')
        data = put(data, header + 8, '<I', start + needed)
        return put(data, data_directory(data, DELAY_IMPORTS), '<II', here, 64)
    return mutate


def delay_import_directory_unreadable(data):
    """A delay-import directory that points past the image: pefile reads nothing there."""
    return put(data, data_directory(data, DELAY_IMPORTS), '<II', 0x7FFF0000, 64)


def file_version_1_0_0_1(data):
    at = data.index(struct.pack('<I', 0xFEEF04BD)) + 12  # dwFileVersionLS
    return data[:at] + struct.pack('<I', 1) + data[at + 4:]


def opaque_icon(data):
    header_and_colours = ICON_FILE.read_bytes()[ICON_IMAGE_OFFSET:][:40 + ICON_COLOUR_BYTES]
    at = data.index(header_and_colours) + 40
    colours = bytearray(data[at:at + ICON_COLOUR_BYTES])
    colours[3::4] = b'\xff' * (ICON_COLOUR_BYTES // 4)
    return data[:at] + bytes(colours) + data[at + ICON_COLOUR_BYTES:]


MANIFEST_CHECKS = ['manifest: dpiAware', 'manifest: common controls',
                   'manifest: asInvoker', 'manifest: supportedOS']

CASES = [  # (what is broken, mutation, names of the checks that must fail, by prefix)
    ('DPI awareness not per monitor',
     replace(b'>True/PM<', b'>True/pm<'), ['manifest: dpiAware']),
    ('common controls of another publisher',
     replace(b'6595b64144ccf1df', b'0000000000000000'), ['manifest: common controls']),
    ('UI access requested',
     replace(b'uiAccess="false"/>', b'uiAccess="true" />'), ['manifest: asInvoker']),
    ('Windows 10 not declared',
     replace(b'8e0f7a12-bfb3', b'8e0f7a12-0000'), ['manifest: supportedOS']),
    ('manifest not well-formed',
     replace(b'</assembly>', b'</assembl_>'), MANIFEST_CHECKS),
    ('console subsystem', console_subsystem, ['Windows GUI subsystem']),
    ('subsystem version 5.1: would start on XP, which lacks imports',
     stated_version(48, 5, 1), ['oldest Windows']),
    ('subsystem version 10.0: Windows 7 would refuse it',
     stated_version(48, 10, 0), ['oldest Windows']),
    ("OS version 4.0, the linker's default", stated_version(40, 4, 0), ['oldest Windows']),
    ('loaded at a fixed address', without_dll_characteristic(0x0040), ['ASLR: dynamic base']),
    ('relocations stripped, as older linkers do', relocations_stripped, ['ASLR: dynamic base']),
    ('relocation table emptied', relocation_directory_emptied, ['ASLR: dynamic base']),
    ('data executable', without_dll_characteristic(0x0100), ['DEP: NX compatible']),
    ("file aligned to 512 bytes, the linker's default", file_aligned_to_512,
     ['sections page-aligned']),
    ('a section off its page in the file', tls_section_off_its_page, ['sections page-aligned']),
    ('not Terminal Server aware', without_dll_characteristic(0x8000), ['Terminal Server aware']),
    ('imports a DLL that is not known', replace(b'USER32.dll', b'dwmapi.dll'),
     ['imports and delay-imports only known DLLs']),
    ('delay-imports a DLL that is not known', delay_imports(b'dwmapi.dll'),
     ['imports and delay-imports only known DLLs']),
    ('a delay-import directory that cannot be read', delay_import_directory_unreadable,
     ['imports and delay-imports only known DLLs', 'no MinGW runtime DLL']),
    ('file version 1.0.0.1', file_version_1_0_0_1, ['version: file and product version']),
    ('description read in the wrong code page',
     replace(utf16('Reinicia o Gestão'), utf16('Reinicia o GestÃ£')), ['version: strings']),
    ('translation in code page 1252: readers look for a strings block that is not there',
     replace(utf16('Translation\0') + b'\0\0' + struct.pack('<HH', 0x0416, 1200),
             utf16('Translation\0') + b'\0\0' + struct.pack('<HH', 0x0416, 1252)),
     ['version: strings']),
    ('icon without transparency', opaque_icon, ['icon image: alpha']),
    ('no main icon group',
     replace(utf16('MAINICON'), utf16('MAINICOM')), ['icon group', 'icon image: BITMAP',
                                                    'icon image: alpha']),
]

def grown_to_192_kib(data):
    """Extra bytes at the end, beyond what any header counts: only the file grows."""
    return data + bytes(max(0, 192 * 1024 - len(data)))


CASES_OF_ARCH = {
    'i686': [
        ('the shipped program at 192 KiB', grown_to_192_kib, ['size: under 192 KiB']),
        ('structured exception handlers allowed', without_dll_characteristic(0x0400), ['SEH: none']),
    ],
    'x86_64': [
        ('ASLR below 4 GiB only', without_dll_characteristic(0x0020), ['ASLR: high entropy']),
    ],
}


def failing_checks(program, arch):
    result = subprocess.run([sys.executable, str(CHECKER), '--arch', arch, str(program)],
                            capture_output=True, text=True)
    *results, summary = result.stdout.splitlines() or ['']
    failures = [line[len('FAIL '):] for line in results if line.startswith('FAIL ')]
    summary_ok = summary == f'{len(results) - len(failures)} passed, {len(failures)} failed'
    return result.returncode, failures, summary_ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--arch', required=True)
    parser.add_argument('program')
    arguments = parser.parse_args()
    good = Path(arguments.program).read_bytes()

    problems = []
    returncode, failures, summary_ok = failing_checks(arguments.program, arguments.arch)
    if returncode != 0 or failures or not summary_ok:
        problems.append(f'good program: exit {returncode}, failures {failures}')

    with tempfile.TemporaryDirectory() as folder:
        damaged = Path(folder) / 'Reiniciar.exe'
        for what, mutate, expected in CASES + CASES_OF_ARCH.get(arguments.arch, []):
            damaged.write_bytes(mutate(good))
            returncode, failures, summary_ok = failing_checks(damaged, arguments.arch)
            unexpected = [f for f in failures if not f.startswith(tuple(expected))]
            missed = [name for name in expected if not any(f.startswith(name) for f in failures)]
            verdict = 'ok  ' if returncode == 1 and summary_ok and not (unexpected or missed) else 'FAIL'
            print(f'{verdict} {what}')
            if verdict == 'FAIL':
                problems.append(f'{what}: exit {returncode}, failures {failures}')

    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
