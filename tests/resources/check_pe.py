#!/usr/bin/env python3
"""Checks a built Reiniciar.exe from its bytes alone: architecture, GUI subsystem,
hardening flags and oldest Windows in the PE header, static linkage,
imports and delay-imports of known DLLs only, and the embedded manifest, version block and
main icon.

Usage: check_pe.py --arch i686|x86_64 PROGRAM
Prints one "ok"/"FAIL" line per check, then "N passed, N failed"; exits 1 on any failure.
The PE format is read by pefile (Debian's python3-pefile); the icon group and the icon's
bitmap header, which pefile leaves as bytes, are read here.
"""
import argparse
import os
import fnmatch
import struct
import sys
import xml.etree.ElementTree as ElementTree
from functools import cached_property

try:
    import pefile
except ImportError:  # e.g. a python3 of its own ahead of Debian's on the path
    sys.exit(f'{sys.executable} has no pefile: run this with the python3 that Debian\'s'
             ' python3-pefile is for (scripts/install-deps.sh installs it)')

RT_ICON = pefile.RESOURCE_TYPE['RT_ICON']
RT_GROUP_ICON = pefile.RESOURCE_TYPE['RT_GROUP_ICON']
RT_VERSION = pefile.RESOURCE_TYPE['RT_VERSION']
RT_MANIFEST = pefile.RESOURCE_TYPE['RT_MANIFEST']
MANIFEST_ID = 1  # the only id the loader reads from an .exe
VERSION_ID = 1

ARCHITECTURES = {  # --arch: (machine, optional header magic, name of the format, relocation type)
    'i686': (pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_I386'],
             pefile.OPTIONAL_HEADER_MAGIC_PE, 'PE32',
             pefile.RELOCATION_TYPE['IMAGE_REL_BASED_HIGHLOW']),
    'x86_64': (pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64'],
               pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, 'PE32+',
               pefile.RELOCATION_TYPE['IMAGE_REL_BASED_DIR64']),
}
MINGW_RUNTIME_DLLS = ('libstdc++-6.dll', 'libgcc_s_*.dll', 'libwinpthread-1.dll')
# DLLs that Windows 7 to 11 always load from the system's own copy. A DLL imported by any
# other name is looked for in the program's folder first, where anyone who can write there
# could plant one.
KNOWN_DLLS = ('kernel32', 'user32', 'gdi32', 'ole32', 'oleaut32', 'msvcrt', 'shell32',
              'shlwapi', 'advapi32', 'comdlg32', 'imm32')
DELAY_IMPORT = pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT']
DIRECTORIES_READ = [pefile.DIRECTORY_ENTRY[name] for name in (
    'IMAGE_DIRECTORY_ENTRY_IMPORT', 'IMAGE_DIRECTORY_ENTRY_RESOURCE',
    'IMAGE_DIRECTORY_ENTRY_BASERELOC')] + [DELAY_IMPORT]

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
SHIPPED_SIZE_LIMIT_KIB = 192  # the shipped (i686) program's budget: reported with every build (scripts/build.sh)
PAGE_SIZE = 4096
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
VERSION_TRANSLATION = (0x0416, 1200)  # one language and code page pair, as the strings' block
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD

ICON_SIZE = 48
ICON_BITS = 32


class CheckFailed(Exception):
    pass


def expect(condition, failure):
    if not condition:
        raise CheckFailed(failure)


def only_language(resources, kind, name, what):
    languages = resources.get(kind, {}).get(name)
    expect(languages, f'no {what} resource {name!r}')
    expect(len(languages) == 1, f'{what} resource {name!r} exists in {len(languages)} languages')
    return next(iter(languages.values()))


def version_child(blocks, key):
    """The first block of a version resource level that pefile read under this key."""
    matches = [block for block in blocks if getattr(block, 'Key', None) == key.encode()]
    expect(matches, f'version block has no {key!r}')
    return matches[0]


def dotted(most, least):
    return f'{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}'


class Program:
    """The parts of the program that the checks look at, read on first use."""

    def __init__(self, path):
        self.path = path

    @cached_property
    def pe(self):
        with open(self.path, 'rb') as file:
            pe = pefile.PE(data=file.read(), fast_load=True)
        pe.parse_data_directories(directories=DIRECTORIES_READ)
        return pe

    @cached_property
    def imported_dlls(self):
        return [entry.dll.decode('ascii')
                for entry in getattr(self.pe, 'DIRECTORY_ENTRY_IMPORT', [])]

    @cached_property
    def delay_imported_dlls(self):
        """The DLLs loaded on the first call of one of their functions; Windows searches
        for them as for imported ones."""
        entries = getattr(self.pe, 'DIRECTORY_ENTRY_DELAY_IMPORT', [])
        # pefile passes over a directory it cannot read: a DLL could hide in it.
        expect(entries or not self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[DELAY_IMPORT].Size,
               'delay-import directory present but unreadable')
        return [entry.dll.decode('ascii', 'replace') for entry in entries]

    @cached_property
    def relocation_types(self):
        """The type of every base relocation, block by block; padding entries left out."""
        blocks = getattr(self.pe, 'DIRECTORY_ENTRY_BASERELOC', [])
        for block in blocks:
            size = block.struct.SizeOfBlock
            expect(size >= 8 and size % 2 == 0,
                   f'relocation block of page {block.struct.VirtualAddress:#x} has size {size}')
        # pefile stops at a block it cannot read or place: then the blocks fall short.
        table_size = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']].Size
        covered = sum(block.struct.SizeOfBlock for block in blocks)
        expect(covered == table_size,
               f'relocation blocks cover {covered} of the table\'s {table_size} bytes')
        return [entry.type for block in blocks for entry in block.entries if entry.type]

    @cached_property
    def resources(self):
        """{type: {name: {language: data entry}}}; ids are ints, names are strings."""
        root = getattr(self.pe, 'DIRECTORY_ENTRY_RESOURCE', None)
        expect(root, 'the program has no resources')
        return self._resource_level(root, 3)

    def _resource_level(self, directory, levels):
        result = {}
        for entry in directory.entries:
            key = entry.id if entry.name is None else str(entry.name)
            if levels > 1:
                expect(hasattr(entry, 'directory'),
                       'resource tree shallower than type/name/language')
                result[key] = self._resource_level(entry.directory, levels - 1)
            else:
                expect(hasattr(entry, 'data'), 'resource tree deeper than type/name/language')
                result[key] = entry.data.struct
        return result

    def resource(self, kind, name, what):
        """The data entry of the resource's only language."""
        entry = only_language(self.resources, kind, name, what)
        expect(len(self.read(entry)) == entry.Size,
               f'{what} resource {name!r} at {entry.OffsetToData:#x} lies partly outside the file')
        return entry

    def read(self, entry):
        return self.pe.get_data(entry.OffsetToData, entry.Size)

    @cached_property
    def manifest(self):
        data = self.read(self.resource(RT_MANIFEST, MANIFEST_ID, 'manifest'))
        try:
            root = ElementTree.fromstring(data)
        except ElementTree.ParseError as error:
            raise CheckFailed(f'manifest is not well-formed XML: {error}')
        expect(root.tag == ASM_V1 + 'assembly', f'manifest root is {root.tag}')
        return root

    @cached_property
    def version(self):
        """pefile's reading of the version resource: (header, fixed file info or None,
        string and variable blocks). pefile reads every version resource it meets, so the
        one it read must be the one the checks mean."""
        entry = self.resource(RT_VERSION, VERSION_ID, 'version')
        headers = getattr(self.pe, 'VS_VERSIONINFO', [])
        at = self.pe.get_offset_from_rva(entry.OffsetToData)
        expect(len(headers) == 1 and headers[0].get_file_offset() == at,
               'version resource is not one readable VS_VERSION_INFO block')
        fixed = (getattr(self.pe, 'VS_FIXEDFILEINFO', None) or [None])[0]
        blocks = (getattr(self.pe, 'FileInfo', None) or [[]])[0]
        return headers[0], fixed, blocks

    @cached_property
    def icon_group(self):
        data = self.read(self.resource(RT_GROUP_ICON, 'MAINICON', 'icon group'))
        _, kind, count = struct.unpack_from('<HHH', data)
        expect(kind == 1, f'icon group has type {kind}, not 1 (icon)')
        return [struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i) for i in range(count)]

    @cached_property
    def icon_image(self):
        expect(len(self.icon_group) == 1, 'icon group does not have exactly one image')
        image_id = self.icon_group[0][7]
        return self.read(self.resource(RT_ICON, image_id, 'icon image'))


def check_architecture(program, arch):
    machine, magic, _, _ = ARCHITECTURES[arch]
    found_machine, found_magic = program.pe.FILE_HEADER.Machine, program.pe.OPTIONAL_HEADER.Magic
    expect(found_machine == machine, f'machine is {found_machine:#06x}, not {machine:#06x}')
    expect(found_magic == magic, f'optional header magic is {found_magic:#06x}, not {magic:#06x}')


def check_gui_subsystem(program):
    subsystem = program.pe.OPTIONAL_HEADER.Subsystem
    expect(subsystem == pefile.SUBSYSTEM_TYPE['IMAGE_SUBSYSTEM_WINDOWS_GUI'],
           f'subsystem is {subsystem}')


def check_relocatable(program, arch):
    pe = program.pe
    expect(pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE,
           'no dynamic base: always loaded at one address')
    expect(not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED, 'relocations marked as stripped')
    address_type = ARCHITECTURES[arch][3]
    expect(address_type in program.relocation_types,
           f'no base relocations of type {address_type}: Windows cannot move the program')


def check_high_entropy(program):
    expect(program.pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA,
           'no high-entropy address space: ASLR only below 4 GiB')


def check_no_execute(program):
    expect(program.pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_NX_COMPAT,
           'not NX compatible: DEP is off')


def check_page_aligned(program):
    """Wine maps an image whose sections start on pages of the file, as Windows maps any; one
    aligned to less it reads into private memory, at every start."""
    alignment = program.pe.OPTIONAL_HEADER.FileAlignment
    expect(alignment == PAGE_SIZE, f'file alignment {alignment}, not {PAGE_SIZE}')
    unaligned = [section.Name.rstrip(b'\0').decode(errors='replace') for section in program.pe.sections
                 if section.SizeOfRawData and section.PointerToRawData % PAGE_SIZE]
    expect(not unaligned, f'sections not on a page of the file: {", ".join(unaligned)}')


def check_no_seh(program):
    expect(program.pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_NO_SEH,
           'not marked NO_SEH: Windows would run an exception handler of the program found on the stack')


def check_terminal_server_aware(program):
    expect(program.pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE,
           'not Terminal Server aware: compatibility shims apply')


def check_oldest_windows(program):
    header = program.pe.OPTIONAL_HEADER
    stated = {
        'subsystem': (header.MajorSubsystemVersion, header.MinorSubsystemVersion),
        'OS': (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
    }
    wrong = [f'{name} version {major}.{minor}' for name, (major, minor) in stated.items()
             if (major, minor) != OLDEST_WINDOWS]
    expect(not wrong, ', '.join(wrong))


def unknown_dlls(dlls):
    return [dll for dll in dlls if dll.lower().removesuffix('.dll') not in KNOWN_DLLS]


def check_known_dlls(program):
    expect(program.imported_dlls, 'no imports found')
    imported, delayed = unknown_dlls(program.imported_dlls), unknown_dlls(program.delay_imported_dlls)
    expect(not (imported or delayed), '; '.join(
        f'{how} {", ".join(dlls)}: not known DLLs'
        for how, dlls in (('imports', imported), ('delay-imports', delayed)) if dlls))


def check_static_runtime(program):
    expect(program.imported_dlls, 'no imports found')
    dlls = program.imported_dlls + program.delay_imported_dlls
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
    header, fixed, _ = program.version
    expect(fixed and header.ValueLength >= fixed.sizeof(), 'version block has no fixed file info')
    expect(fixed.Signature == FIXED_FILE_INFO_SIGNATURE,
           f'fixed file info signature {fixed.Signature:#x}')
    file_version = dotted(fixed.FileVersionMS, fixed.FileVersionLS)
    product_version = dotted(fixed.ProductVersionMS, fixed.ProductVersionLS)
    expect((file_version, product_version) == ('1.0.0.0', '1.0.0.0'),
           f'file version {file_version}, product version {product_version}')


def check_version_strings(program):
    _, _, blocks = program.version
    tables = [table for table in getattr(version_child(blocks, 'StringFileInfo'), 'StringTable', [])
              if table.LangID == VERSION_STRINGS_BLOCK.encode()]
    expect(tables, f'version block has no {VERSION_STRINGS_BLOCK!r}')
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
    wrong = {key: strings.get(key) for key, wanted in VERSION_STRINGS.items()
             if strings.get(key) != wanted}
    expect(not wrong, f'wrong strings: {wrong}')
    variables = getattr(version_child(blocks, 'VarFileInfo'), 'Var', [])
    translations = [var for var in variables if b'Translation' in getattr(var, 'entry', {})]
    expect(translations, "version block has no 'Translation'")
    translation = translations[0]
    pair = translation.entry[b'Translation']  # pefile keeps only the last pair: count the bytes
    expect(translation.ValueLength == 4 and pair == '%#06x %#06x' % VERSION_TRANSLATION,
           f'translation is {translation.ValueLength} bytes, last pair {pair}')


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


def check_shipped_size(program):
    size = os.path.getsize(program.path)
    expect(size < SHIPPED_SIZE_LIMIT_KIB * 1024, f'{size} bytes ({size / 1024:.1f} KiB)')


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
    ] if arch == 'x86_64' else [
        ('SEH: none (NO_SEH)', check_no_seh),
    ]) + [
        ('DEP: NX compatible', check_no_execute),
        ('sections page-aligned in the file', check_page_aligned),
        ('Terminal Server aware', check_terminal_server_aware),
        ('imports and delay-imports only known DLLs', check_known_dlls),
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
    ] + ([
        (f'size: under {SHIPPED_SIZE_LIMIT_KIB} KiB', check_shipped_size),
    ] if arch == 'i686' else [])
    program = Program(path)
    passed = failed = 0
    for name, check in checks:
        try:
            check(program)
        except (CheckFailed, pefile.PEFormatError, OSError, ValueError, IndexError, KeyError,
                struct.error) as error:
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
