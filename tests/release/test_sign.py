#!/usr/bin/env python3
"""Runs the release's publishing and signing step (scripts/release.sh on the programs already
built, into a folder of its own) with throwaway certificates made here by openssl, and holds
each way it can go to its outcome: a release published whole (unsigned, signed, or signed and
time-stamped, the signature and the time stamp both verifying), or, on any failure or
interrupt, the earlier release left exactly as it was (or absent) with no staging file left.
Time stamps come from `openssl ts` behind a small HTTP server on 127.0.0.1 that lives as long
as one case; it can also fail or hold the second program's query, the moment for a failing
second signing and for an interrupt. A stand-in for `mv` can hold the swap between its two
renames, the moment for a hang-up that must not split it. The shipped program, signed and
time-stamped, is left in SIGNED_OUTPUT for the end-to-end run of the signed program.

Usage: test_sign.py PROGRAM_WIN32 PROGRAM_WIN64 SIGNED_OUTPUT
"""
import contextlib
import http.server
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

RELEASE = Path(__file__).resolve().parents[2] / 'scripts' / 'release.sh'
PROGRAMS = ('win32/Reiniciar.exe', 'win64/Reiniciar.exe')
PUBLISHED = {*PROGRAMS, 'SHA256SUMS', 'BUILDINFO.txt'}
EARLIER = {'win32/Reiniciar.exe': b'earlier 32-bit program', 'SHA256SUMS': b'earlier sums',
           'notes.txt': b'a file only the earlier release has'}
PASSWORD = 'throwaway password\n'  # a file's last line end is not part of the password
DIRECTORY_SECURITY = 4
LIMIT = 60  # seconds: the longest a case may take
HOLD_LIMIT = 20  # seconds a held query waits; then it fails, and so does a case whose
                 # interrupt did not stop the release


def openssl(*arguments):
    subprocess.run(['openssl', *map(str, arguments)], check=True, capture_output=True)


def self_signed(folder, name, subject, usage):
    """A self-signed certificate (name.pem) and its key (name.key) for one extended usage."""
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
            '-keyout', folder / f'{name}.key', '-out', folder / f'{name}.pem', '-subj', subject,
            '-addext', 'keyUsage=critical,digitalSignature', '-addext', f'extendedKeyUsage={usage}')
    return folder / f'{name}.pem'


def private(path, text=None, mode=0o600):
    if text is not None:
        path.write_text(text)
    path.chmod(mode)
    return path


def make_certificates(folder):
    """The signer's certificate and key in a .pfx with its password in a file, a time-stamping
    authority, and the files a case may name (the right ones private, others readable)."""
    signer = self_signed(folder, 'signer', '/CN=Reiniciar throwaway signer', 'codeSigning')
    authority = self_signed(folder, 'tsa', '/CN=Reiniciar throwaway time stamps',
                            'critical,timeStamping')
    password, pfx = private(folder / 'password.txt', PASSWORD), folder / 'signer.pfx'
    openssl('pkcs12', '-export', '-inkey', folder / 'signer.key', '-in', signer, '-out', pfx,
            '-passout', f'file:{password}')
    private(pfx)
    shared_pfx = folder / 'shared' / 'signer.pfx'
    shared_pfx.parent.mkdir()
    shutil.copyfile(pfx, shared_pfx)
    (folder / 'trusted.pem').write_bytes(signer.read_bytes() + authority.read_bytes())
    (folder / 'ts.cnf').write_text(f"""[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = {folder / 'ts-serial'}
crypto_device = builtin
signer_cert = {authority}
signer_key = {folder / 'tsa.key'}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
ess_cert_id_alg = sha256
""")
    (folder / 'ts-serial').write_text('01\n')
    return {'pfx': pfx, 'password': password,
            'trusted': folder / 'trusted.pem',  # the signer and the time-stamping authority
            'signer_only': signer,              # the signer alone: time stamps not trusted
            'wrong_password': private(folder / 'wrong-password.txt', 'not the password\n'),
            'no_password': folder / 'no-such-file.txt',
            'readable_password': private(folder / 'readable-password.txt', PASSWORD, 0o644),
            'group_pfx': private(shared_pfx, mode=0o640),
            'ts_config': folder / 'ts.cnf'}


class TimeStampServer(http.server.ThreadingHTTPServer):
    """RFC 3161 answers from `openssl ts` on 127.0.0.1, for one case. The second program's
    query is answered, failed (HTTP 500) or held until the case lets it go, as `second` says;
    every wait is bounded and the server stops with the case (or this test)."""
    daemon_threads = True

    def __init__(self, config, second):
        super().__init__(('127.0.0.1', 0), TimeStampHandler)
        self.config, self.second = config, second
        self.queries = 0
        self.second_query = threading.Event()  # the second program is being signed
        self.let_go = threading.Event()

    def __enter__(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exception):
        self.let_go.set()
        self.shutdown()
        self.server_close()

    def handle_error(self, request, client_address):
        pass  # the reply to a held query finds the release gone; other failures show in it

    @property
    def url(self):
        return f'http://127.0.0.1:{self.server_address[1]}'


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers['Content-Length']))
        self.server.queries += 1
        if self.server.queries == 2 and self.server.second != 'answer':
            self.server.second_query.set()
            if self.server.second == 'hold':
                self.server.let_go.wait(HOLD_LIMIT)
            self.send_error(500)
            return
        with tempfile.TemporaryDirectory() as folder:
            query_file, reply_file = Path(folder) / 'query', Path(folder) / 'reply'
            query_file.write_bytes(query)
            openssl('ts', '-reply', '-config', self.server.config, '-queryfile', query_file,
                    '-out', reply_file)
            reply = reply_file.read_bytes()
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass  # a case's output is the release's own


def signature_table(data):
    """(file offset, size) of the Authenticode certificate table; (0, 0) when unsigned."""
    pe_offset = struct.unpack_from('<I', data, 0x3C)[0]
    optional = pe_offset + 4 + 20
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x010B else 112)
    return struct.unpack_from('<II', data, directories + 8 * DIRECTORY_SECURITY)


def verification(program, trusted):
    """Problems osslsigncode finds with a signed program, its report read line by line (its
    status alone says nothing of the time stamp); the second value: time-stamped?"""
    result = subprocess.run(['osslsigncode', 'verify', '-CAfile', trusted, '-TSA-CAfile', trusted,
                             '-in', program], capture_output=True, text=True)
    lines = result.stdout.splitlines()
    problems = []
    if result.returncode != 0 or 'Signature verification: ok' not in lines:
        problems.append(f'the signature of {program.name} does not verify')
    stamped = any(line.startswith('Timestamp Server Signature verification') for line in lines)
    if stamped and 'Timestamp Server Signature verification: ok' not in lines:
        problems.append(f'the time stamp of {program.name} does not verify')
    return problems, stamped


def snapshot(folder):
    """Every file under a folder with its bytes; None when the folder is absent."""
    if not folder.exists():
        return None
    return {str(path.relative_to(folder)): path.read_bytes()
            for path in sorted(folder.rglob('*')) if path.is_file()}


def make_tree(folder, dirty):
    """A one-commit git repository of its own, with a change left uncommitted when `dirty`."""
    tree = folder / 'tree'
    tree.mkdir()
    (tree / 'source.txt').write_text('committed\n')
    git = ['git', '-C', tree, '-c', 'user.name=test', '-c', 'user.email=test@localhost']
    for command in (['init', '-q'], ['add', '.'], ['commit', '-q', '-m', 'the one commit']):
        subprocess.run(git + command, check=True, capture_output=True)
    if dirty:
        (tree / 'source.txt').write_text('changed\n')
    head = subprocess.run(git + ['rev-parse', 'HEAD'], check=True, capture_output=True, text=True)
    return {'GIT_DIR': tree / '.git', 'GIT_WORK_TREE': tree}, head.stdout.strip()


SIGNER = {'REINICIAR_SIGN_PFX': 'pfx', 'REINICIAR_SIGN_PASSWORD_FILE': 'password',
          'REINICIAR_SIGN_CA_FILE': 'trusted'}
STAMPED = {**SIGNER, 'REINICIAR_SIGN_TIMESTAMP_URL': 'server'}
UNSTAMPED = ('--without-timestamp',)


@dataclass
class Case:
    """One run of the release. settings: REINICIAR_SIGN_* named by keys of the throwaway files
    ('server': the time-stamp server's address); second: how the time-stamp server treats the
    second query (None: no server); interrupt: the signal sent to the release while that query
    is held, or while the swap is held between its two renames when at_swap; into: the folder
    the release's folder lies in; tree: None for this checkout (with --allow-uncommitted), else a tiny repository of
    its own, 'clean' or 'dirty'; earlier: an earlier release in place; outcome: 'unsigned',
    'signed', 'stamped' (published so), or 'refused'; words: what its output must hold."""
    what: str
    settings: dict
    options: tuple = ()
    second: str = None
    interrupt: int = None
    at_swap: bool = False
    into: str = 'out'
    tree: str = None
    earlier: bool = True
    status: int = 0
    outcome: str = 'signed'
    words: tuple = ()


CASES = [
    Case('no certificate: published unsigned', {}, outcome='unsigned', words=['left unsigned']),
    Case('signed without a time stamp, as the option says', SIGNER, UNSTAMPED,
         words=['signing without a time stamp']),
    Case('signed and time-stamped', STAMPED, second='answer', outcome='stamped',
         words=['time stamp included']),
    Case('no time stamp and no option that allows it', SIGNER, status=1, outcome='refused',
         words=['REINICIAR_SIGN_TIMESTAMP_URL', '--without-timestamp']),
    Case('wrong password', {**SIGNER, 'REINICIAR_SIGN_PASSWORD_FILE': 'wrong_password'},
         UNSTAMPED, status=1, outcome='refused', words=['could not sign']),
    Case('password file missing', {**SIGNER, 'REINICIAR_SIGN_PASSWORD_FILE': 'no_password'},
         UNSTAMPED, status=1, outcome='refused', words=['no password file']),
    Case('password file others can read',
         {**SIGNER, 'REINICIAR_SIGN_PASSWORD_FILE': 'readable_password'}, UNSTAMPED, status=1,
         outcome='refused', words=['{readable_password}', 'chmod 600']),
    Case('certificate file its group can read', {**SIGNER, 'REINICIAR_SIGN_PFX': 'group_pfx'},
         UNSTAMPED, status=1, outcome='refused', words=['{group_pfx}', 'chmod 600']),
    Case('certificate trusted by nobody',
         {key: value for key, value in SIGNER.items() if key != 'REINICIAR_SIGN_CA_FILE'},
         UNSTAMPED, status=1, outcome='refused', words=['signature of', 'does not verify']),
    Case('time stamp from an authority nobody trusts',
         {**STAMPED, 'REINICIAR_SIGN_CA_FILE': 'signer_only'}, second='answer', status=1,
         outcome='refused', words=['time stamp of', 'does not verify']),
    Case('second signing fails (its time stamp refused)', STAMPED, second='fail', status=1,
         outcome='refused', words=['could not sign', 'win64']),
    Case('second signing fails, no earlier release', STAMPED, second='fail', earlier=False,
         status=1, outcome='refused', words=['could not sign', 'win64']),
    Case('interrupt (INT) during the second signing', STAMPED, second='hold',
         interrupt=signal.SIGINT, status=130, outcome='refused'),
    Case('stop (TERM) during the second signing, no earlier release', STAMPED, second='hold',
         interrupt=signal.SIGTERM, earlier=False, status=143, outcome='refused'),
    Case('hang-up (HUP) between the swap\'s two renames: the swap goes through', {},
         interrupt=signal.SIGHUP, at_swap=True, outcome='unsigned'),
    Case('an "&" in the path it publishes to', SIGNER, UNSTAMPED, into='Quorvenda & Co',
         words=['signing without a time stamp']),
    Case('a committed tree: the release names its commit', {}, tree='clean', outcome='unsigned'),
    Case('a tree with uncommitted changes', {}, tree='dirty', status=1, outcome='refused',
         words=['uncommitted changes', 'source.txt']),
]


def hold_swap(folder, environment):
    """Puts a stand-in for `mv` first on the release's PATH: after the rename that sets the
    earlier release aside it says so (the first returned file appears) and waits until the
    second exists, so that the swap is held between its two renames."""
    stand_in, reached, go = folder / 'bin' / 'mv', folder / 'swap-reached', folder / 'swap-go'
    stand_in.parent.mkdir()
    stand_in.write_text(f"""#!/usr/bin/env bash
{shutil.which('mv')} "$@" || exit
[[ ${{!#}} == */.release-retired.* ]] || exit 0
: >'{reached}'
for ((i = 0; i < {HOLD_LIMIT * 10}; ++i)); do [[ -e '{go}' ]] && break; sleep 0.1; done
""")
    stand_in.chmod(0o755)
    environment['PATH'] = f'{stand_in.parent}:{environment["PATH"]}'
    return reached, go


def wait_for_file(path, limit):
    deadline = time.monotonic() + limit
    while not path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def run_release(case, arguments, environment, server, swap):
    """Runs the release in a session of its own (an interrupt reaches all of it, as Ctrl-C
    would); returns its status, its output and the problems met on the way."""
    process = subprocess.Popen(['bash', RELEASE, *arguments], env=environment, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    problems = []
    if case.interrupt and case.at_swap:
        reached, go = swap
        if wait_for_file(reached, LIMIT):
            os.killpg(process.pid, case.interrupt)
            time.sleep(0.5)  # a signal not ignored has ended the release by now
        else:
            problems.append('the release never reached the swap')
        go.touch()
    elif case.interrupt:
        if server.second_query.wait(LIMIT):
            os.killpg(process.pid, case.interrupt)
        else:
            problems.append('the release never reached the second signing')
    try:
        output, _ = process.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        problems.append(f'the release did not end within {LIMIT} s')
    if server:
        server.let_go.set()
    return process.returncode, output, problems


def check_published(case, release, built, files, commit):
    problems = []
    names = set(snapshot(release) or ())  # none when no release was made
    if names != PUBLISHED:
        problems.append(f'the release holds {sorted(names)}, not {sorted(PUBLISHED)}')
        return problems
    sums = subprocess.run(['sha256sum', '-c', '--quiet', 'SHA256SUMS'], cwd=release,
                          capture_output=True, text=True)
    if sums.returncode != 0 or len((release / 'SHA256SUMS').read_text().splitlines()) != 2:
        problems.append(f'SHA256SUMS does not check both programs: {sums.stdout}{sums.stderr}')
    info = (release / 'BUILDINFO.txt').read_text()
    for words in ([f'commit: {commit}\n'] if commit else ['commit: ']) + [
            'i686-w64-mingw32-g++-win32', 'x86_64-w64-mingw32-g++-win32', 'mingw-w64-i686-dev']:
        if words not in info:
            problems.append(f'BUILDINFO.txt does not name "{words.strip()}": {info}')
    for program in PROGRAMS:
        data = (release / program).read_bytes()
        if case.outcome == 'unsigned':
            if data != (built / program).read_bytes():
                problems.append(f'{program} is not the program built')
            continue
        offset, size = signature_table(data)
        if not (size and offset + size == len(data)):
            problems.append(f'{program}: no certificate table at the end')
        found, stamped = verification(release / program, files['trusted'])
        problems += found
        if stamped != (case.outcome == 'stamped'):
            problems.append(f'{program} is {"" if stamped else "not "}time-stamped')
    if case.outcome != 'unsigned':
        tampered = release.parent / 'tampered.exe'
        data = (release / PROGRAMS[0]).read_bytes()
        code_byte = 0x400  # the first byte of the code
        tampered.write_bytes(data[:code_byte] + bytes([data[code_byte] ^ 0xFF]) +
                             data[code_byte + 1:])
        if not verification(tampered, files['trusted'])[0]:
            problems.append('a changed byte of code still verifies')
        tampered.unlink()
    return problems


def run_case(case, folder, built, files):
    """Problems found with one case (none when it behaved), its output, its published folder."""
    release, scratch = folder / case.into / 'release', folder / 'tmp'
    scratch.mkdir()
    if case.earlier:
        for name, data in EARLIER.items():
            (release / name).parent.mkdir(parents=True, exist_ok=True)
            (release / name).write_bytes(data)
    before = snapshot(release)
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(('REINICIAR_SIGN_', 'GIT_'))}
    environment['TMPDIR'] = str(scratch)
    arguments = ['--built', built, '--into', release, *case.options]
    commit = None
    if case.tree:
        tree_environment, commit = make_tree(folder, case.tree == 'dirty')
        environment.update({key: str(value) for key, value in tree_environment.items()})
    else:
        arguments.append('--allow-uncommitted')
    swap = hold_swap(folder, environment) if case.at_swap else None
    serving = TimeStampServer(files['ts_config'], case.second) if case.second else None
    with serving or contextlib.nullcontext() as server:
        if server:
            files = {**files, 'server': server.url}
        environment.update({key: str(files[name]) for key, name in case.settings.items()})
        status, output, problems = run_release(case, arguments, environment, server, swap)
    if status != case.status:
        problems.append(f'status {status}, not {case.status}')
    for words in case.words:
        words = words.format(**files)
        if words not in output:
            problems.append(f'no "{words}" in its output')
    left = sorted(path.name for path in release.parent.iterdir() if path.name != 'release')
    left += sorted(path.name for path in scratch.iterdir())
    if left:
        problems.append(f'left behind: {left}')
    if case.outcome == 'refused':
        after = snapshot(release)
        if after != before:
            problems.append('the earlier release was changed' if before is not None else
                            f'a release was made: {sorted(after)}')
    else:
        problems += check_published(case, release, built, files, commit)
    return problems, output, release


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    win32, win64, signed_output = map(Path, sys.argv[1:])
    # The interrupt must reach the release: a shell that starts this test in the background
    # ignores SIGINT for it, and an ignored signal stays ignored in every program it starts.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signed_output.unlink(missing_ok=True)  # the end-to-end run must not find an old one
    signed_output.parent.mkdir(parents=True, exist_ok=True)
    failed = False
    with tempfile.TemporaryDirectory(prefix='reiniciar-release-') as top:
        top = Path(top)
        files = make_certificates(top)
        built = top / 'built'
        for program, source in zip(PROGRAMS, (win32, win64)):
            (built / program).parent.mkdir(parents=True)
            shutil.copyfile(source, built / program)
        for number, case in enumerate(CASES):
            folder = top / f'case{number}'
            folder.mkdir()
            start = time.monotonic()
            problems, output, release = run_case(case, folder, built, files)
            print(f'{"FAIL" if problems else "ok  "} {case.what} '
                  f'({time.monotonic() - start:.1f} s)')
            if problems:
                failed = True
                print('  ' + '; '.join(problems))
                print('  ' + output.strip().replace('\n', '\n  '))
            elif case.outcome == 'stamped':
                shutil.copyfile(release / PROGRAMS[0], signed_output)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
