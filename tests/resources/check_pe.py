#!/usr/bin/env python3
"""Checks a built Reiniciar.exe from its bytes alone: architecture, GUI subsystem,
hardening flags and oldest Windows in the PE header, static linkage, imports of known DLLs
only, and the embedded manifest, version block and main icon.

Usage: check_pe.py --arch i686|x86_64 PROGRAM
Prints one "ok"/"FAIL" line per check, then "N passed, N failed"; exits 1 on any failure.
"""
import argparse
import fnmatch
import struct
import sys
import xml.etree.ElementTree as ElementTree
from functools import cached_property

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_ID = 1  # the only id the loader reads from an .exe
VERSION_ID = 1

SUBSYSTEM_WINDOWS_GUI = 2
ARCHITECTURES = {  # --arch: (machine, optional header magic, name of the format, relocation type)
    'i686': (0x014C, 0x010B, 'PE32', 3),  # IMAGE_REL_BASED_HIGHLOW
    'x86_64': (0x8664, 0x020B, 'PE32+', 10),  # IMAGE_REL_BASED_DIR64
}
MINGW_RUNTIME_DLLS = ('libstdc++-6.dll', 'libgcc_s_*.dll', 'libwinpthread-1.dll')
# DLLs that Windows 7 to 11 always load from the system's own copy. A DLL imported by any
# other name is looked for in the program's folder first, where anyone who can write there
# could plant one.
KNOWN_DLLS = ('kernel32', 'user32', 'gdi32', 'ole32', 'oleaut32', 'msvcrt', 'shell32',
              'shlwapi', 'advapi32', 'comdlg32', 'imm32')

FILE_RELOCS_STRIPPED = 0x0001
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DLL_TERMINAL_SERVER_AWARE = 0x8000
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_BASE_RELOCATION = 5

ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'
TRUST_NAMESPACES = ('{urn:schemas-microsoft-com:asm.v2}', '{urn:schemas-microsoft-com:asm.v3}')
COMPATIBILITY = '{urn:schemas-microsoft-com:compatibility.v1}'
WINDOWS_SETTINGS_2005 = '{http://schemas.microsoft.com/SMI/2005/WindowsSettings}'
SUPPORTED_OS = {  # name: (id, version)
    'Windows Vista': ('{e2011457-1546-43c5-a5fe-008deee3d3f0}', (6, 0)),
    'Windows 7': ('{35138b9a-5d96-4fbd-8e2d-a2440225f93a}', (6, 1)),
    'Windows 8': ('{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}', (6, 2)),
    'Windows 8.1': ('{1f676c76-80e1-4239-95bb-83d0f6d0da78}', (6, 3)),
    'Windows 10': ('{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}', (10, 0)),
}
# The oldest Windows the program starts on, as its subsystem and OS versions must state:
# Windows 7, the oldest it is built for (its headers) and must start on. A Windows older than
# the stated one refuses to start it, instead of failing on a function it lacks.
OLDEST_WINDOWS = (6, 1)
assert OLDEST_WINDOWS >= min(version for _, version in SUPPORTED_OS.values()), \
    'the header would state a Windows older than any the manifest names'
COMMON_CONTROLS_6 = {
    'type': 'win32',
    'name': 'Microsoft.Windows.Common-Controls',
    'version': '6.0.0.0',
    'processorArchitecture': '*',
    'publicKeyToken': '6595b64144ccf1df',
    'language': '*',
}

VERSION_STRINGS_BLOCK = '041604B0'  # Portuguese (Brazil), Unicode
VERSION_STRINGS = {
    'CompanyName': 'Quorvenda',
    'FileDescription': 'Reinicia o Gestão Quorvenda',
    'FileVersion': '1.0.0.0',
    'InternalName': 'Reiniciar',
    'OriginalFilename': 'Reiniciar.exe',
    'ProductName': 'Gestão Quorvenda',
    'ProductVersion': '1.0.0.0',
}
VERSION_TRANSLATION = struct.pack('<HH', 0x0416, 1200)
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD

ICON_SIZE = 48
ICON_BITS = 32


class CheckFailed(Exception):
    pass


def expect(condition, failure):
    if not condition:
        raise CheckFailed(failure)


class PeFile:
    """Just enough of the PE format to read headers, imports and resources."""

    def __init__(self, data):
        self.data = data
        expect(data[:2] == b'MZ', 'no MZ header')
        pe_offset = self.u32(0x3C)
        expect(data[pe_offset:pe_offset + 4] == b'PE\0\0', 'no PE signature')
        coff = pe_offset + 4
        self.machine, section_count = struct.unpack_from('<HH', data, coff)
        optional_size, self.characteristics = struct.unpack_from('<HH', data, coff + 16)
        optional = coff + 20
        self.magic = self.u16(optional)
        self.os_version = struct.unpack_from('<HH', data, optional + 40)
        self.subsystem_version = struct.unpack_from('<HH', data, optional + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from('<HH', data, optional + 68)
        directories = optional + (96 if self.magic == 0x010B else 112)
        self.directories = [struct.unpack_from('<II', data, directories + 8 * i)
                            for i in range(self.u32(directories - 4))]
        self.sections = []  # (virtual address, virtual size, file offset, file size)
        for i in range(section_count):
            header = optional + optional_size + 40 * i
            size, address, raw_size, raw_offset = struct.unpack_from('<IIII', data, header + 8)
            self.sections.append((address, max(size, raw_size), raw_offset, raw_size))

    def u16(self, offset):
        return struct.unpack_from('<H', self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from('<I', self.data, offset)[0]

    def offset_of(self, rva):
        for address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + size:
                expect(rva - address < raw_size, f'address {rva:#x} has no bytes in the file')
                return raw_offset + rva - address
        raise CheckFailed(f'address {rva:#x} lies in no section')

    def read(self, rva, size):
        offset = self.offset_of(rva)
        return self.data[offset:offset + size]

    def c_string(self, rva):
        offset = self.offset_of(rva)
        return self.data[offset:self.data.index(b'\0', offset)].decode('ascii')

    def imported_dlls(self):
        rva, size = self.directories[DIRECTORY_IMPORT]
        names = []
        while size:
            lookup_table, _, _, name_rva, first_thunk = struct.unpack_from(
                '<IIIII', self.data, self.offset_of(rva))
            if not (lookup_table or name_rva or first_thunk):
                return names
            names.append(self.c_string(name_rva))
            rva += 20
        return names

    def resources(self):
        """{type: {name: {language: bytes}}}; ids are ints, names are strings."""
        base, size = self.directories[DIRECTORY_RESOURCE]
        expect(size, 'the program has no resources')
        return self._resource_directory(self.offset_of(base), self.offset_of(base), 3)

    def relocation_types(self):
        """The type of every base relocation, block by block; padding entries left out."""
        rva, size = self.directories[DIRECTORY_BASE_RELOCATION]
        types = []
        end = rva + size
        while rva < end:
            page, block_size = struct.unpack_from('<II', self.data, self.offset_of(rva))
            expect(8 <= block_size <= end - rva and block_size % 2 == 0,
                   f'relocation block of page {page:#x} has size {block_size}')
            entries = self.read(rva + 8, block_size - 8)
            types += [entry >> 12 for entry, in struct.iter_unpack('<H', entries) if entry >> 12]
            rva += block_size
        return types

    def _resource_directory(self, section, offset, levels):
        named, numbered = struct.unpack_from('<HH', self.data, offset + 12)
        result = {}
        for i in range(named + numbered):
            name, target = struct.unpack_from('<II', self.data, offset + 16 + 8 * i)
            if name & 0x80000000:
                name_at = section + (name & 0x7FFFFFFF)
                length = self.u16(name_at)
                name = self.data[name_at + 2:name_at + 2 + 2 * length].decode('utf-16-le')
            if target & 0x80000000:
                expect(levels > 1, 'resource tree deeper than type/name/language')
                result[name] = self._resource_directory(section, section + (target & 0x7FFFFFFF),
                                                        levels - 1)
            else:
                data_rva, data_size = struct.unpack_from('<II', self.data, section + target)
                result[name] = self.read(data_rva, data_size)
        return result


def only_language(resources, kind, name, what):
    languages = resources.get(kind, {}).get(name)
    expect(languages, f'no {what} resource {name!r}')
    expect(len(languages) == 1, f'{what} resource {name!r} exists in {len(languages)} languages')
    return next(iter(languages.values()))


def parse_version_node(data, offset=0):
    """One node of a version resource: (key, value bytes, children)."""
    length, value_length, is_text = struct.unpack_from('<HHH', data, offset)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = data[offset + 6:key_end].decode('utf-16-le')
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length  # text lengths count characters
    value = data[value_at:value_at + value_size]
    children = []
    child_at = (value_at + value_size + 3) & ~3
    while child_at < offset + length:
        children.append(parse_version_node(data, child_at))
        child_at = (child_at + struct.unpack_from('<H', data, child_at)[0] + 3) & ~3
    return key, value, children


def version_children(node, key):
    matches = [child for child in node[2] if child[0] == key]
    expect(matches, f'version block has no {key!r}')
    return matches[0]


def text(value):
    return value.decode('utf-16-le').split('\0')[0]


def dotted(most, least):
    return f'{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}'


class Program:
    """The parts of the program that the checks look at, read on first use."""

    def __init__(self, path):
        self.path = path

    @cached_property
    def pe(self):
        with open(self.path, 'rb') as file:
            return PeFile(file.read())

    @cached_property
    def resources(self):
        return self.pe.resources()

    @cached_property
    def manifest(self):
        data = only_language(self.resources, RT_MANIFEST, MANIFEST_ID, 'manifest')
        try:
            root = ElementTree.fromstring(data)
        except ElementTree.ParseError as error:
            raise CheckFailed(f'manifest is not well-formed XML: {error}')
        expect(root.tag == ASM_V1 + 'assembly', f'manifest root is {root.tag}')
        return root

    @cached_property
    def version(self):
        return parse_version_node(only_language(self.resources, RT_VERSION, VERSION_ID, 'version'))

    @cached_property
    def icon_group(self):
        data = only_language(self.resources, RT_GROUP_ICON, 'MAINICON', 'icon group')
        _, kind, count = struct.unpack_from('<HHH', data)
        expect(kind == 1, f'icon group has type {kind}, not 1 (icon)')
        return [struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i) for i in range(count)]

    @cached_property
    def icon_image(self):
        expect(len(self.icon_group) == 1, 'icon group does not have exactly one image')
        image_id = self.icon_group[0][7]
        return only_language(self.resources, RT_ICON, image_id, 'icon image')


def check_architecture(program, arch):
    machine, magic, _, _ = ARCHITECTURES[arch]
    pe = program.pe
    expect(pe.machine == machine, f'machine is {pe.machine:#06x}, not {machine:#06x}')
    expect(pe.magic == magic, f'optional header magic is {pe.magic:#06x}, not {magic:#06x}')


def check_gui_subsystem(program):
    subsystem = program.pe.subsystem
    expect(subsystem == SUBSYSTEM_WINDOWS_GUI, f'subsystem is {subsystem}')


def check_relocatable(program, arch):
    pe = program.pe
    expect(pe.dll_characteristics & DLL_DYNAMIC_BASE, 'no dynamic base: always loaded at one address')
    expect(not pe.characteristics & FILE_RELOCS_STRIPPED, 'relocations marked as stripped')
    address_type = ARCHITECTURES[arch][3]
    expect(address_type in pe.relocation_types(),
           f'no base relocations of type {address_type}: Windows cannot move the program')


def check_high_entropy(program):
    expect(program.pe.dll_characteristics & DLL_HIGH_ENTROPY_VA,
           'no high-entropy address space: ASLR only below 4 GiB')


def check_no_execute(program):
    expect(program.pe.dll_characteristics & DLL_NX_COMPAT, 'not NX compatible: DEP is off')


def check_terminal_server_aware(program):
    expect(program.pe.dll_characteristics & DLL_TERMINAL_SERVER_AWARE,
           'not Terminal Server aware: compatibility shims apply')


def check_oldest_windows(program):
    pe = program.pe
    stated = {'subsystem': pe.subsystem_version, 'OS': pe.os_version}
    wrong = [f'{name} version {major}.{minor}' for name, (major, minor) in stated.items()
             if (major, minor) != OLDEST_WINDOWS]
    expect(not wrong, ', '.join(wrong))


def check_known_dlls(program):
    dlls = program.pe.imported_dlls()
    expect(dlls, 'no imports found')
    unknown = [dll for dll in dlls if dll.lower().removesuffix('.dll') not in KNOWN_DLLS]
    expect(not unknown, f'imports {", ".join(unknown)}: not known DLLs')


def check_static_runtime(program):
    dlls = program.pe.imported_dlls()
    expect(dlls, 'no imports found')
    runtime = [dll for dll in dlls
               if any(fnmatch.fnmatch(dll.lower(), pattern) for pattern in MINGW_RUNTIME_DLLS)]
    expect(not runtime, f'imports {", ".join(runtime)}')


def check_dpi_awareness(program):
    found = [element.text for element in program.manifest.iter(WINDOWS_SETTINGS_2005 + 'dpiAware')]
    expect(found == ['True/PM'], f'dpiAware elements in the 2005 settings namespace: {found}')


def check_common_controls(program):
    identities = [element.attrib for element in program.manifest.iter(ASM_V1 + 'assemblyIdentity')
                  if element.get('name') == COMMON_CONTROLS_6['name']]
    expect(identities, 'no dependency on the common controls')
    expect(identities == [COMMON_CONTROLS_6], f'common controls dependency is {identities}')


def check_execution_level(program):
    levels = [element.attrib for namespace in TRUST_NAMESPACES
              for element in program.manifest.iter(namespace + 'requestedExecutionLevel')]
    expect(levels == [{'level': 'asInvoker', 'uiAccess': 'false'}],
           f'requested execution levels: {levels}')


def check_supported_os(program):
    ids = [element.get('Id') for element in program.manifest.iter(COMPATIBILITY + 'supportedOS')]
    missing = [name for name, (guid, _) in SUPPORTED_OS.items() if guid not in ids]
    expect(not missing, f'missing {", ".join(missing)}')


def check_fixed_version(program):
    _, value, _ = program.version
    expect(len(value) >= 52, 'version block has no fixed file info')
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from('<6I', value)
    expect(signature == FIXED_FILE_INFO_SIGNATURE, f'fixed file info signature {signature:#x}')
    file_version, product_version = dotted(file_ms, file_ls), dotted(product_ms, product_ls)
    expect((file_version, product_version) == ('1.0.0.0', '1.0.0.0'),
           f'file version {file_version}, product version {product_version}')


def check_version_strings(program):
    strings_block = version_children(version_children(program.version, 'StringFileInfo'),
                                     VERSION_STRINGS_BLOCK)
    strings = {key: text(value) for key, value, _ in strings_block[2]}
    wrong = {key: strings.get(key) for key, wanted in VERSION_STRINGS.items()
             if strings.get(key) != wanted}
    expect(not wrong, f'wrong strings: {wrong}')
    translation = version_children(version_children(program.version, 'VarFileInfo'), 'Translation')
    expect(translation[1] == VERSION_TRANSLATION, f'translation is {translation[1].hex()}')


def check_icon_group(program):
    entries = program.icon_group
    expect(len(entries) == 1, f'{len(entries)} images instead of 1')
    width, height, _, _, _, bits, _, _ = entries[0]
    expect((width, height, bits) == (ICON_SIZE, ICON_SIZE, ICON_BITS),
           f'entry is {width}x{height} at {bits} bpp')


def check_icon_image(program):
    image = program.icon_image
    expect(image[:4] != b'\x89PNG', 'image is PNG, not a bitmap')
    header_size, width, height, _, bits, compression = struct.unpack_from('<IiiHHI', image)
    expect(header_size == 40, f'header size {header_size}, not a BITMAPINFOHEADER')
    expect((width, height, bits, compression) == (ICON_SIZE, 2 * ICON_SIZE, ICON_BITS, 0),
           f'bitmap is {width}x{height} at {bits} bpp, compression {compression}')
    mask_row_bytes = (ICON_SIZE + 31) // 32 * 4
    needed = 40 + ICON_SIZE * ICON_SIZE * 4 + ICON_SIZE * mask_row_bytes
    expect(len(image) >= needed, f'image has {len(image)} bytes, colours and mask need {needed}')


def check_icon_alpha(program):
    colours = program.icon_image[40:40 + ICON_SIZE * ICON_SIZE * 4]
    alphas = set(colours[3::4])
    expect(alphas - {0}, 'alpha is 0 everywhere: Windows would ignore it')
    expect(alphas - {255}, 'alpha is 255 everywhere: the icon is an opaque square')


def run_checks(path, arch):
    machine_format = ARCHITECTURES[arch][2]
    oldest = '.'.join(map(str, OLDEST_WINDOWS))
    checks = [
        (f'{machine_format} program for {arch}', lambda p: check_architecture(p, arch)),
        ('Windows GUI subsystem', check_gui_subsystem),
        (f'oldest Windows: subsystem and OS version {oldest}', check_oldest_windows),
        ('ASLR: dynamic base, relocations kept', lambda p: check_relocatable(p, arch)),
    ] + ([
        ('ASLR: high entropy', check_high_entropy),
    ] if arch == 'x86_64' else []) + [
        ('DEP: NX compatible', check_no_execute),
        ('Terminal Server aware', check_terminal_server_aware),
        ('imports only known DLLs', check_known_dlls),
        ('no MinGW runtime DLL imported (statically linked)', check_static_runtime),
        ('manifest: dpiAware True/PM', check_dpi_awareness),
        ('manifest: common controls 6.0.0.0', check_common_controls),
        ('manifest: asInvoker, uiAccess false', check_execution_level),
        ('manifest: supportedOS Vista, 7, 8, 8.1, 10', check_supported_os),
        ('version: file and product version 1.0.0.0', check_fixed_version),
        (f'version: strings of block {VERSION_STRINGS_BLOCK} and translation', check_version_strings),
        ('icon group MAINICON: one 48x48 32 bpp entry', check_icon_group),
        ('icon image: BITMAPINFOHEADER 48x96 32 bpp with mask', check_icon_image),
        ('icon image: alpha channel in use', check_icon_alpha),
    ]
    program = Program(path)
    passed = failed = 0
    for name, check in checks:
        try:
            check(program)
        except (CheckFailed, OSError, ValueError, IndexError, KeyError, struct.error) as error:
            failed += 1
            print(f'FAIL {name}: {error}')
        else:
            passed += 1
            print(f'ok   {name}')
    print(f'{passed} passed, {failed} failed')
    return failed == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--arch', required=True, choices=sorted(ARCHITECTURES))
    parser.add_argument('program')
    arguments = parser.parse_args()
    sys.exit(0 if run_checks(arguments.program, arguments.arch) else 1)


if __name__ == '__main__':
    main()
