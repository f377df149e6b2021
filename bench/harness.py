"""Runs the helper and the baseline under Wine, watched by the measuring probe.

Shared by bench.py, soak.py and faults.py. The shell scripts in scripts/ prepare the
display, the prefix and the wineserver first and pass their places in the environment:
WINE, WINE32, WINESERVER, WINEPREFIX, and BENCH_* for the programs and the scratch folder.
Both builds of the helper are measured: "win64" (x86_64, run by wine64) and "win32" (the
shipped i686 program, run by Wine's 32-bit loader, under qemu where the kernel cannot run
32-bit code), each against the baseline built for the same architecture.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

LAUNCH_RECORD = "quorvenda-started.txt"
MAIN_APPLICATION = "Gestao_Quorvenda.exe"
HELPER_CLASS = "TFrmPrincipal"
BASELINE_CLASS = "BenchBaseline"


@dataclass
class Build:
    """One architecture's helper, the baseline built like it, and the Wine loader of both."""
    name: str             # "win64" or "win32"
    helper: Path
    baseline: Path
    loader: str           # wine64, or Wine's 32-bit loader

    @property
    def description(self):
        return {"win64": "x86_64 build", "win32": "i686 build (shipped)"}.get(self.name, self.name)


@dataclass
class Programs:
    wine: str
    prefix: str
    builds: dict          # name -> Build
    probe: Path           # x86_64: it starts and watches programs of either architecture
    stand_in: Path        # the stand-in main application
    scratch: Path         # working folders of the runs go below it
    unit_tests: Path      # the unit tests of the helper and the layer (x86_64)
    wine_run: Path        # scripts/wine-run

    @staticmethod
    def from_environment():
        env = os.environ
        builds = {"win64": Build("win64", Path(env["BENCH_HELPER"]), Path(env["BENCH_BASELINE"]),
                                 env["WINE"])}
        if env.get("BENCH_HELPER32"):
            builds["win32"] = Build("win32", Path(env["BENCH_HELPER32"]),
                                    Path(env["BENCH_BASELINE32"]), env["WINE32"])
        return Programs(
            wine=env["WINE"], prefix=env["WINEPREFIX"], builds=builds,
            probe=Path(env["BENCH_PROBE"]), stand_in=Path(env["BENCH_STAND_IN"]),
            scratch=Path(env["BENCH_SCRATCH"]), unit_tests=Path(env["BENCH_UNIT_TESTS"]),
            wine_run=Path(env["BENCH_WINE_RUN"]))

    @property
    def helper(self):
        """The x86_64 helper (the fault run's and the default)."""
        return self.builds["win64"].helper


def windows_path(path):
    """The Wine drive Z: is the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def filetime_ms(filetime):
    return filetime / 1e4


# Wine's FILETIME clock is the Unix wall clock moved to 1601.
UNIX_EPOCH_AS_FILETIME_MS = 11644473600000.0


def now_filetime_ms():
    return time.time() * 1000 + UNIX_EPOCH_AS_FILETIME_MS


@dataclass
class Launch:
    start_ms: float
    command_line: str
    directory: str

    @property
    def arguments(self):
        """What follows the program token, as the started program's WinMain gets it."""
        line = self.command_line
        if line.startswith('"'):
            rest = line[line.find('"', 1) + 1:]
        else:
            rest = line[len(line.split(" ", 1)[0]):]
        return rest.lstrip(" \t")


def read_launches(folder):
    """Every complete line of the stand-in's record in `folder`."""
    record = Path(folder) / LAUNCH_RECORD
    if not record.exists():
        return []
    launches = []
    for line in record.read_text(encoding="utf-8", errors="replace").splitlines(keepends=True):
        if not line.endswith("\n"):
            continue  # still being written
        # start time, command line, working directory (and later fields we do not need)
        parts = line.rstrip("\r\n").split("\t")
        if len(parts) >= 3:
            launches.append(Launch(filetime_ms(int(parts[0])), parts[1], parts[2]))
    return launches


@dataclass
class Observation:
    """One line of the probe, with times in ms on the prefix's shared wall clock."""
    values: dict = field(default_factory=dict)

    def __getattr__(self, name):
        try:
            return self.values[name]
        except KeyError:
            raise AttributeError(name) from None

    def time(self, name):
        """A moment the probe saw, or None if it did not see it."""
        value = self.values[name]
        return None if value < 0 else value


def parse_probe_line(text):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("status="):
            values = {}
            for pair in line.split():
                key, value = pair.split("=", 1)
                values[key] = value if key.endswith("_text") else float(value)
            return Observation(values)
    raise RuntimeError(f"the probe printed no observation: {text!r}")


def run_wine(programs, arguments, cwd=None, timeout=120, launcher=None):
    """Runs a Windows program; returns its exit status and what it printed.

    Output goes through files, not pipes: Wine's own background processes (started with
    the first program of a prefix) inherit the pipe and would keep it open for ever."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        completed = subprocess.run([launcher or programs.wine, *map(str, arguments)], cwd=cwd,
                                   stdout=output, stderr=errors, timeout=timeout)
        output.seek(0)
        errors.seek(0)
        return (completed.returncode, output.read().decode(errors="replace"),
                errors.read().decode(errors="replace"))


def run_probe(programs, arguments, cwd=None, timeout=60):
    status, output, errors = run_wine(programs, [programs.probe, *arguments], cwd, timeout)
    if status != 0:
        raise RuntimeError(f"probe failed ({status}): {errors.strip()}")
    return output


def watch(programs, program, folder, window_class, request=None, request_at_ms=0,
          timeout_ms=20000):
    """Starts `program` in `folder` through the probe and returns what the probe saw.
    The probe ends the program if it still runs after `timeout_ms`."""
    arguments = [f"--program={windows_path(program)}", f"--folder={windows_path(folder)}",
                 f"--window-class={window_class}", f"--timeout={timeout_ms:.0f}"]
    if request:
        arguments += [f"--request={request}", f"--request-at={request_at_ms:.0f}"]
    return parse_probe_line(run_probe(programs, arguments))


@dataclass
class TimedRun:
    """What /usr/bin/time reports for one Wine process: the Unix process that runs the
    Windows program (the loader, Wine's own libraries and the program), seconds."""
    status: int
    elapsed: float
    user: float
    system: float
    max_rss_kib: int

    @property
    def cpu_ms(self):
        return (self.user + self.system) * 1000


TIME_FORMAT = "%x %e %U %S %M"


def timed_run(programs, loader, program, folder, timeout=60):
    """Runs `program` with `folder` as its working folder straight from here, under
    /usr/bin/time (not through the probe, whose own process is not counted then)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        status, _, errors = run_wine(programs, ["-f", TIME_FORMAT, "-o", report.name, loader,
                                                windows_path(program)],
                                     cwd=folder, timeout=timeout, launcher="/usr/bin/time")
        fields = report.read().split()
    # A status other than 0 makes time write "Command exited with non-zero status N" first.
    if len(fields) < 5 or not re.fullmatch(r"-?\d+", fields[-5]):
        raise RuntimeError(f"/usr/bin/time printed no report: {errors.strip()[-200:]}")
    code, elapsed, user, system, rss = fields[-5:]
    return TimedRun(int(code), float(elapsed), float(user), float(system), int(rss))


def shell_open(programs, folder):
    """Opens the main application of `folder` with "1" through the shell, as the helper does,
    from a probe whose working folder is `folder`; returns when the call began and returned."""
    output = run_probe(programs, [f"--shell-open={windows_path(Path(folder) / MAIN_APPLICATION)}"],
                       cwd=folder)
    return dict((key, float(value)) for key, value in
                (pair.split("=", 1) for pair in output.split()))


def fresh_folder(programs, name, with_main_application):
    folder = programs.scratch / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    if with_main_application:
        shutil.copy(programs.stand_in, folder / MAIN_APPLICATION)
    return folder


WATCHED_NAMES = ("reiniciar.exe", "gestao_quorvenda.exe")


def processes_left(prefix):
    """Linux processes of our programs that run in `prefix` (other prefixes are not ours)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
            # Wine shows a Windows program as its Windows path, in either kind of slash.
            program = arguments[0].decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1]
            if program.lower() not in WATCHED_NAMES:
                continue
            command = b" ".join(arguments).decode(errors="replace")
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue  # gone meanwhile
        if f"WINEPREFIX={prefix}".encode() in environment:
            found.append(f"{entry.name}: {command.strip()}")
    return found


def wait_until_no_process_left(prefix, within_s=3.0):
    """The stand-in may still be writing its record when the helper is gone: give it time."""
    deadline = time.monotonic() + within_s
    while True:
        left = processes_left(prefix)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def median(values):
    ordered = sorted(values)
    if not ordered:
        return None
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def quartiles(values):
    """The 25th and 75th percentiles (nearest rank)."""
    ordered = sorted(values)
    if not ordered:
        return None, None
    return (ordered[round(0.25 * (len(ordered) - 1))], ordered[round(0.75 * (len(ordered) - 1))])
