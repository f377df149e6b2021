#!/usr/bin/env python3
"""Signs a copy of a built program through scripts/sign.sh, the release's signing step, with
a throwaway self-signed code-signing certificate made here by openssl, and checks each way
it can go: no certificate leaves the program unsigned; a wrong password, a missing password
file or a certificate nobody trusts fail and leave it as it was; a good certificate signs it
so that osslsigncode verifies the signature, and a change to a signed byte breaks it.
The signed copy is written to SIGNED_OUTPUT for the end-to-end run of the signed program.

Usage: test_sign.py PROGRAM SIGNED_OUTPUT
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

SIGN = Path(__file__).resolve().parents[2] / 'scripts' / 'sign.sh'
PASSWORD = 'throwaway password\n'  # a file's last line end is not part of the password
DIRECTORY_SECURITY = 4


def make_certificate(folder):
    """A self-signed code-signing certificate, its key in a .pfx and the password in a file."""
    key, certificate = folder / 'key.pem', folder / 'certificate.pem'
    password, pfx = folder / 'password.txt', folder / 'signer.pfx'
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-keyout', key, '-out', certificate, '-subj', '/CN=Reiniciar throwaway signer',
                    '-addext', 'keyUsage=critical,digitalSignature',
                    '-addext', 'extendedKeyUsage=codeSigning'],
                   check=True, capture_output=True)
    password.write_text(PASSWORD)
    (folder / 'wrong-password.txt').write_text('not the password\n')
    subprocess.run(['openssl', 'pkcs12', '-export', '-inkey', key, '-in', certificate,
                    '-out', pfx, '-passout', f'file:{password}'], check=True, capture_output=True)
    return {'pfx': pfx, 'password': password, 'certificate': certificate,
            'wrong_password': folder / 'wrong-password.txt',
            'no_password': folder / 'no-such-file.txt'}


def signature_table(data):
    """(file offset, size) of the Authenticode certificate table; (0, 0) when unsigned."""
    pe_offset = struct.unpack_from('<I', data, 0x3C)[0]
    optional = pe_offset + 4 + 20
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x010B else 112)
    return struct.unpack_from('<II', data, directories + 8 * DIRECTORY_SECURITY)


def verifies(program, certificate):
    """osslsigncode's own verdict, with the throwaway certificate as the one trusted."""
    result = subprocess.run(['osslsigncode', 'verify', '-CAfile', certificate, '-in', program],
                            capture_output=True, text=True)
    return result.returncode == 0


def sign(program, environment):
    settings = {key: value for key, value in os.environ.items()
                if not key.startswith('REINICIAR_SIGN_')}
    settings.update({key: str(value) for key, value in environment.items()})
    return subprocess.run(['bash', SIGN, program], env=settings, capture_output=True, text=True)


# (what, environment from the throwaway files, signed?, status, words the output must hold)
CASES = [
    ('no certificate', lambda f: {}, False, 0, 'unsigned'),
    ('wrong password',
     lambda f: {'REINICIAR_SIGN_PFX': f['pfx'], 'REINICIAR_SIGN_PASSWORD_FILE': f['wrong_password'],
                'REINICIAR_SIGN_CA_FILE': f['certificate']}, False, 1, 'could not sign'),
    ('password file missing',
     lambda f: {'REINICIAR_SIGN_PFX': f['pfx'], 'REINICIAR_SIGN_PASSWORD_FILE': f['no_password'],
                'REINICIAR_SIGN_CA_FILE': f['certificate']}, False, 1, 'no password file'),
    ('certificate trusted by nobody',
     lambda f: {'REINICIAR_SIGN_PFX': f['pfx'], 'REINICIAR_SIGN_PASSWORD_FILE': f['password']},
     False, 1, 'does not verify'),
    ('good certificate',
     lambda f: {'REINICIAR_SIGN_PFX': f['pfx'], 'REINICIAR_SIGN_PASSWORD_FILE': f['password'],
                'REINICIAR_SIGN_CA_FILE': f['certificate']}, True, 0, 'signed and verified'),
]


def check_case(environment, should_sign, status, words, program, unsigned, files):
    """Problems found with one case; none when it behaved."""
    shutil.copyfile(unsigned, program)
    result = sign(program, environment)
    output = result.stdout + result.stderr
    data = program.read_bytes()
    problems = []
    if result.returncode != status:
        problems.append(f'status {result.returncode}, not {status}')
    if words not in output:
        problems.append(f'no "{words}" in its output')
    if not should_sign:
        if data != unsigned.read_bytes():
            problems.append('the program was changed')
        return problems, output
    offset, size = signature_table(data)
    if not (size and offset + size == len(data)):
        problems.append(f'no certificate table at the end (offset {offset}, size {size})')
    if not verifies(program, files['certificate']):
        problems.append('osslsigncode does not verify the signed program')
    tampered = program.with_name('tampered.exe')
    code_byte = 0x400  # the first byte of the code
    tampered.write_bytes(data[:code_byte] + bytes([data[code_byte] ^ 0xFF]) + data[code_byte + 1:])
    if verifies(tampered, files['certificate']):
        problems.append('a changed byte of code still verifies')
    return problems, output


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    unsigned, signed_output = Path(sys.argv[1]), Path(sys.argv[2])
    signed_output.unlink(missing_ok=True)  # the end-to-end run must not find an old one
    signed_output.parent.mkdir(parents=True, exist_ok=True)
    failed = False
    with tempfile.TemporaryDirectory(prefix='reiniciar-sign-') as folder:
        folder = Path(folder)
        files = make_certificate(folder)
        program = folder / 'Reiniciar.exe'
        for what, environment, should_sign, status, words in CASES:
            problems, output = check_case(environment(files), should_sign, status, words,
                                          program, unsigned, files)
            print(f'{"FAIL" if problems else "ok  "} {what}')
            if problems:
                failed = True
                print('  ' + '; '.join(problems))
                print('  ' + output.strip().replace('\n', '\n  '))
            elif should_sign:
                shutil.copyfile(program, signed_output)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
