"""Runs of the helper and the floors under Wine, for the benchmark, the soak and the fault run.

The runs go through the measuring program (bench/measure.cpp), which starts and watches them
with the end-to-end tests' own support (tests/e2e/support) and prints what it saw, the
starts of the main application included, as one line of JSON; this side only orchestrates.
The exceptions start a program straight from here to read what no Windows program can see:
timed_run, the CPU time of the Wine process from the kernel (wait4) and what the run made the
session's servers spend, and memory_run, the program's own memory read from Linux every few
milliseconds (the probe samples every 10 ms), without the emulator's where qemu runs it.

Both builds of the helper are measured: "win64" (x86_64, run by wine64) and "win32" (the
shipped i686 program, run by Wine's 32-bit loader, under qemu where the kernel cannot run
32-bit code), each against the floors built for the same architecture.
"""

import contextlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FLOOR_CLASS = "BenchFloor"  # the full-job floor's window class (bench/floor.cpp)
MAIN_APPLICATION_FILE = "Gestao_Quorvenda.exe"  # what the helper looks for in its working folder
LAUNCH_RECORD_FILE = "quorvenda-started.txt"  # the stand-in's line a start, in its working folder


@dataclass
class Build:
    """One architecture's helper, the floors built like it, and the Wine loader of all."""
    name: str             # "win64" or "win32"
    helper: Path
    floor: Path           # the same visible job done by a plain Win32 program, least for memory
    cpu_floor: Path       # the same again, least for CPU: its frames made once and kept
    loader: str           # wine64, or Wine's 32-bit loader

    @property
    def description(self):
        return {"win64": "x86_64 build", "win32": "i686 build (shipped)"}.get(self.name, self.name)


@dataclass
class Programs:
    prefix: str
    builds: dict          # name -> Build
    probe: Path           # x86_64: it starts and watches programs of either architecture
    stand_in: Path        # the stand-in main application
    scratch: Path         # working folders of the runs go below it
    unit_tests: Path      # the unit tests of the helper and the layer (x86_64)
    wine_run: Path        # scripts/wine-run
    x_server: int         # the pid of the session's Xvfb


def find_programs():
    """The programs that scripts/build.sh made (BENCH_HELPER, BENCH_HELPER32, BENCH_FLOOR,
    BENCH_FLOOR32, BENCH_CPU_FLOOR, BENCH_CPU_FLOOR32 and BENCH_STAND_IN measure others)."""
    env = os.environ
    win64, win32 = ROOT / "build" / "win64", ROOT / "build" / "win32"
    builds = {
        "win64": Build("win64", Path(env.get("BENCH_HELPER", ROOT / "dist/win64/Reiniciar.exe")),
                       Path(env.get("BENCH_FLOOR", win64 / "bench/floor.exe")),
                       Path(env.get("BENCH_CPU_FLOOR", win64 / "bench/floor_cpu.exe")), env["WINE"]),
        "win32": Build("win32", Path(env.get("BENCH_HELPER32", ROOT / "dist/win32/Reiniciar.exe")),
                       Path(env.get("BENCH_FLOOR32", win32 / "bench/floor.exe")),
                       Path(env.get("BENCH_CPU_FLOOR32", win32 / "bench/floor_cpu.exe")), env["WINE32"]),
    }
    programs = Programs(
        prefix=env["WINEPREFIX"], builds=builds, probe=win64 / "bench/measure.exe",
        stand_in=Path(env.get("BENCH_STAND_IN", win64 / "tests/e2e/stand_in.exe")),
        scratch=ROOT / "build" / "bench-runs", unit_tests=win64 / "tests/unit/unit_tests.exe",
        wine_run=ROOT / "scripts" / "wine-run", x_server=int(env["BENCH_XVFB_PID"]))
    needed = [programs.probe, programs.stand_in, programs.unit_tests]
    needed += [path for build in builds.values() for path in (build.helper, build.floor, build.cpu_floor)]
    missing = [str(path) for path in needed if not path.is_file()]
    if missing:
        sys.exit("missing (run scripts/build.sh): " + ", ".join(missing))
    return programs


@contextlib.contextmanager
def session(build):
    """A private Wine session for the runs (bench/session.sh), after a build if `build`;
    yields the programs. The session ends when this does."""
    command = ["bash", str(ROOT / "bench" / "session.sh")] + (["--build"] if build else [])
    shell = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        environment = {}
        for line in shell.stdout:
            line = line.rstrip("\n")
            if line == "ready":
                break
            name, _, value = line.partition("=")
            environment[name] = value
        else:
            sys.exit("the Wine session did not start")
        os.environ.update(environment)
        yield find_programs()
    finally:
        shell.stdin.close()
        shell.wait()


# Wine's FILETIME clock is the Unix wall clock moved to 1601.
UNIX_EPOCH_AS_FILETIME_MS = 11644473600000.0


def now_filetime_ms():
    """Now, on the clock of the measuring program's moments."""
    return time.time() * 1000 + UNIX_EPOCH_AS_FILETIME_MS


@dataclass
class Launch:
    """One start of the main application, as the stand-in recorded it."""
    start: float            # ms, on the clock of the observation's moments
    command_line: str
    arguments: str          # what follows the program token, as its WinMain gets it
    directory: str
    in_working_folder: bool  # the directory is the run's working folder
    program: str


class Observation:
    """What the measuring program saw of one run: the keys of its JSON line as attributes
    (bench/measure.cpp); moments in ms, None when not seen; `launches` as Launch."""

    def __init__(self, values):
        self.__dict__.update(values)
        self.launches = [Launch(**launch) for launch in values.get("launches", [])]


def run_wine(arguments, cwd=None, timeout=120, launcher=None):
    """Runs a Windows program; returns its exit status and what it printed.

    Output goes through files, not pipes: Wine's own background processes (started with
    the first program of a prefix) inherit the pipe and would keep it open for ever."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        completed = subprocess.run([launcher or os.environ["WINE"], *map(str, arguments)],
                                   cwd=cwd, stdout=output, stderr=errors, timeout=timeout)
        output.seek(0)
        errors.seek(0)
        return (completed.returncode, output.read().decode(errors="replace"),
                errors.read().decode(errors="replace"))


def run_probe(programs, arguments, timeout=60):
    """The measuring program's JSON line, as an Observation."""
    status, output, errors = run_wine([programs.probe, *arguments], timeout=timeout)
    if status != 0:
        raise RuntimeError(f"probe failed ({status}): {errors.strip()}")
    for line in output.splitlines():
        if line.startswith("{"):
            return Observation(json.loads(line))
    raise RuntimeError(f"the probe printed no observation: {output!r}")


def watch(programs, program, folder, main_application=None, window_class=None, request=None,
          request_at_ms=0, timeout_ms=20000):
    """Runs `program` in `folder` (with `main_application` copied there under the main
    application's name) through the probe and returns what it saw. The probe ends the
    program if it still runs after `timeout_ms`."""
    arguments = [f"--program={program}", f"--folder={folder}", f"--timeout={timeout_ms:.0f}"]
    if main_application:
        arguments.append(f"--main-application={main_application}")
    if window_class:
        arguments.append(f"--window-class={window_class}")
    if request:
        arguments += [f"--request={request}", f"--request-at={request_at_ms:.0f}"]
    return run_probe(programs, arguments)


@dataclass
class Looks:
    """What one run showed from its show on (bench/measure.cpp --looks): its stretches in
    the order shown, each a dict of region (the indicator's square, the rest of the window,
    or its opacity), hash (for the opacity its value) and first and last (ms after the show);
    the opacity before the show (None when the window was first seen shown), and the shots."""
    stretches: list
    before_show: int
    shots: int

    @property
    def from_first_frame(self):
        """Whether the run was seen from its first picture on: the window was caught before
        its show, and the probe took its first shots at once when it showed."""
        return self.before_show is not None


def looks(programs, program, folder, window_class=None, dpi=96, styles=True, until_ms=4800):
    """What `program` showed in `folder` (no main application) from its show until `until_ms`
    after it, at `dpi` with visual styles on or off, as Looks. The shots that showed a new
    look are left in `folder`."""
    arguments = ["--looks", f"--program={program}", f"--folder={folder}", f"--dpi={dpi}",
                 f"--until={until_ms}", f"--save-to={folder}"]
    if window_class:
        arguments.append(f"--window-class={window_class}")
    if not styles:
        arguments.append("--styles=off")
    seen = run_probe(programs, arguments)
    return Looks(seen.looks, getattr(seen, "opacity_before_show", None), seen.shots)


# A picture that stays this long is one the program means to show; shorter ones can be a
# picture caught between the paints of two windows (the helper's form before its panels).
# On a busy machine those can stay longer, but hardly twice at the same moment.
HELD_MS = 40


def held(stretch):
    return stretch["last"] - stretch["first"] >= HELD_MS


def pictures(run, region=None):
    return [s for s in run.stretches if s["region"] != "opacity" and region in (None, s["region"])]


# A picture under way at the show (the window before its first paint, the helper's form
# before its panels) stays at most this long, even under emulation on a busy machine; each
# of the blink's colours stays 600 ms (the first at least 0.1 s after the helper's show).
UNDER_WAY_MS = 250


def long_held(runs):
    """The pictures that stayed UNDER_WAY_MS or more in one of the runs: the blink's colours."""
    return {(s["region"], s["hash"]) for run in runs for s in pictures(run) if s["last"] - s["first"] >= UNDER_WAY_MS}


def recurring(runs):
    """The pictures that came back within one run: a picture under way comes once."""
    found = set()
    for run in runs:
        looks = [(s["region"], s["hash"]) for s in pictures(run)]
        found |= {look for look in set(looks) if looks.count(look) >= 2}
    return found


def held_looks(runs, others=None):
    """The pictures held in two or more of a program's runs. With the `others`' runs, each run
    is taken from its first picture that is surely not under way: for the rest of the window
    one of the blink's colours (a picture that stayed UNDER_WAY_MS, here or there), for the
    indicator's square a frame that came back in one of the others' runs. Before it, the helper's first
    picture can be under way, which under emulation on a busy machine can stay 40 ms and more."""
    settled = {"rest": long_held(runs) | long_held(others), "indicator": recurring(others)} if others else None
    counts = {}
    for run in runs:
        kept = []
        for region in ("indicator", "rest"):
            stretches = pictures(run, region)
            start = 0
            if settled:
                start = next((i for i, s in enumerate(stretches) if (region, s["hash"]) in settled[region]),
                             len(stretches))
            kept += stretches[start:]
        for look in {(s["region"], s["hash"]) for s in kept if held(s)}:
            counts[look] = counts.get(look, 0) + 1
    return {look for look, count in counts.items() if count >= 2}


def first_pictures(runs, colours):
    """The first of the blink's `colours` shown in each run seen from its first frame. The
    indicator's first frame is not among them: the helper's ticks run from the making of its
    window, so at its show the first tick is due and its first frame can go within a few ms;
    its pixels are held with the others, as the frame comes round every 800 ms."""
    return {next((s["hash"] for s in pictures(run, "rest") if ("rest", s["hash"]) in colours), None)
            for run in runs if run.from_first_frame} - {None}


def first_blink_ms(runs, colours):
    """When the rest of the window first changed from one of the blink's `colours` to the
    other, the median over the runs seen from their first frame; None if none."""
    moments = []
    for run in runs:
        rest = [s for s in pictures(run, "rest") if ("rest", s["hash"]) in colours]
        change = next((b["first"] for a, b in zip(rest, rest[1:]) if a["hash"] != b["hash"]), None)
        if run.from_first_frame and change is not None:
            moments.append(change)
    return median(moments)


def fade(runs):
    """The fade as seen: (the opacities before the show, the step between opacities seen,
    the last opacity of each run)."""
    seen = [[int(s["hash"], 16) for s in run.stretches if s["region"] == "opacity"] for run in runs]
    values = sorted({value for run in seen for value in run})
    step = 0
    for low, high in zip(values, values[1:]):
        step = math.gcd(step, high - low)
    return ({run.before_show for run in runs} - {None}, step, {run[-1] for run in seen if run})


def same_looks(first_runs, second_runs):
    """Whether two programs showed the same pixels and opacities from their show on: every
    picture that one held in two of its runs or more (each run from its first picture surely
    not under way), the other showed in one of its runs; seen from their first frame, their first pictures are the same (the first
    of the blink's colours); their fades start at the same opacity, step by the same amount
    and end at the same. Returns (same, what differs)."""
    name = lambda looks: ", ".join(f"{region} {hash_}" for region, hash_ in sorted(looks))
    seen = lambda runs: {(s["region"], s["hash"]) for run in runs for s in pictures(run)}
    seen_first, seen_second = seen(first_runs), seen(second_runs)
    held_first, held_second = held_looks(first_runs, second_runs), held_looks(second_runs, first_runs)
    only_first, only_second = held_first - seen_second, held_second - seen_first
    problems = []
    detail = (f"held {len(held_first)} / {len(held_second)} pictures, seen by one only: "
              f"{len(only_first)} / {len(only_second)}")
    if only_first or only_second:
        problems.append(f"pictures seen by one only: {name(only_first)} / {name(only_second)}")
    if not held_first or not held_second:
        problems.append("no picture held")
    timely = [sum(run.from_first_frame for run in runs) for runs in (first_runs, second_runs)]
    detail += f"; {timely[0]} / {timely[1]} runs seen from the first frame"
    if not all(timely):
        problems.append("a program never seen from its first frame")
    else:
        colours = long_held(first_runs) | long_held(second_runs)
        firsts = first_pictures(first_runs, colours), first_pictures(second_runs, colours)
        if not firsts[0] & firsts[1]:
            problems.append(f"first pictures differ: {', '.join(sorted(firsts[0]))} / {', '.join(sorted(firsts[1]))}")
        # Shown, not held to each other: the blink's timer runs from the window's making, and
        # the helper shows its window later after it than the floor (on the emulated build,
        # hundreds of ms).
        blinks = first_blink_ms(first_runs, colours), first_blink_ms(second_runs, colours)
        detail += "; first blink " + " / ".join("none" if b is None else f"{b:.0f}" for b in blinks) + " ms"
    fades = fade(first_runs), fade(second_runs)
    show = lambda f: f"from {'/'.join(map(str, sorted(f[0]))) or '?'} by {f[1]} to {'/'.join(map(str, sorted(f[2])))}"
    detail += f"; fade {show(fades[0])} / {show(fades[1])}"
    if not fades[0][0] or not fades[1][0]:
        problems.append("an opacity before the show never caught")
    elif fades[0] != fades[1]:
        problems.append("fades differ")
    if problems:
        detail += "; DIFFERENT: " + "; ".join(problems)
    return not problems, detail


# The parts of the session, besides the timed program itself, whose CPU time a run can cost.
SERVER_PARTS = ("wineserver", "X server", "Wine's services")
SINGLE_THREADED = ("wineserver", "X server")


def process_cpu_ms(pid, single_threaded):
    """The CPU time (user + system) that process `pid` has spent so far, ms. The wineserver
    and Xvfb run one thread: for them the scheduler's account of it, to the nanosecond; any
    other process from /proc/PID/stat, in clock ticks, which keeps the time of threads that
    have ended (a sum over the living threads would lose it)."""
    if single_threaded:
        threads = len(os.listdir(f"/proc/{pid}/task"))
        if threads != 1:
            raise RuntimeError(f"process {pid} runs {threads} threads: its CPU time cannot be read exactly")
        return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e6
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def prefix_processes(programs, also=()):
    """/proc entries of the Linux processes that run in our prefix (known by their
    environment: other prefixes are not ours), and of the pids in `also`."""
    prefix = f"WINEPREFIX={programs.prefix}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if int(entry.name) in also or prefix in (entry / "environ").read_bytes().split(b"\0"):
                yield entry
        except OSError:
            continue  # gone meanwhile, or not ours to read


def session_processes(programs):
    """{(pid, start time): part} of the session's processes: its Xvfb, its wineserver and
    the other processes of its prefix (Wine's services, and any a run started)."""
    found = {}
    for entry in prefix_processes(programs, also={programs.x_server}):
        pid = int(entry.name)
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue  # gone meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        started = int(stat.rsplit(")", 1)[1].split()[19])  # so that a reused pid is another process
        part = ("X server" if pid == programs.x_server else
                "wineserver" if name.startswith("wineserver") else "Wine's services")
        found[(pid, started)] = part
    return found


def session_cpu(programs):
    """{(pid, start time): (part, CPU ms so far)} of the session's processes."""
    cpu = {}
    for key, part in session_processes(programs).items():
        try:
            cpu[key] = (part, process_cpu_ms(key[0], part in SINGLE_THREADED))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass  # gone meanwhile
    # Without one of them its share would read as nothing.
    missing = set(SINGLE_THREADED) - {part for part, _ in cpu.values()}
    if missing:
        raise RuntimeError(f"the session's {' and '.join(sorted(missing))} not found")
    return cpu


def servers_cost(before, after):
    """What each part of the session spent between two readings of session_cpu: a process
    there at both, the difference; one that started in between, all it spent (none of the
    session's processes ends while it is in use)."""
    spent = dict.fromkeys(SERVER_PARTS, 0.0)
    for key, (part, cpu) in after.items():
        spent[part] += cpu - before[key][1] if key in before else cpu
    return spent


def run_cost(idle, idle_s, spent, span_s):
    """What a run cost each part of the session: what the part spent over the run's span
    (`spent`, in `span_s`) less what it spends anyway, at the rate it spent just before
    (`idle`, in `idle_s`: the wineserver of a session at rest runs a few ms a second). Only
    the servers read to the nanosecond: Wine's services, read in 10 ms ticks, spend next to
    nothing at rest, and one tick in the short time at rest would count as many."""
    return {part: spent[part] - (idle[part] * span_s / idle_s if part in SINGLE_THREADED else 0)
            for part in SERVER_PARTS}


# Before a timed run the session's rate at rest is read over IDLE_S; after it, SETTLE_S lets
# the servers finish what the program's end left them (its X connection and its Wine process
# are taken down after its exit).
IDLE_S = 0.5
SETTLE_S = 0.5


@dataclass
class TimedRun:
    """What one run of a program cost: the kernel's account of its Unix process (the loader,
    Wine's own libraries and the program, and any child it waited for), seconds, and what it
    cost the session's servers, ms by part (SERVER_PARTS)."""
    status: int
    elapsed: float
    user: float
    system: float
    max_rss_kib: int
    servers_ms: dict

    @property
    def cpu_ms(self):
        """The program's own process."""
        return (self.user + self.system) * 1000

    @property
    def whole_ms(self):
        """What the machine spent on the run: the program and the session's servers."""
        return self.cpu_ms + sum(self.servers_ms.values())


def timed_run(programs, loader, program, folder, timeout=60):
    """Runs `program` with `folder` as its working folder straight from here (not through
    the probe, whose own process is not counted then) and reads its CPU time and peak
    resident size from wait4, to the microsecond (/usr/bin/time prints hundredths), and what
    it cost the session's servers (run_cost). Runs are one at a time and nothing else runs
    in the session meanwhile, so what the servers spent beyond their rate at rest is this
    run's doing."""
    with tempfile.TemporaryFile() as output:
        at_rest, rest_began = session_cpu(programs), time.monotonic()
        time.sleep(IDLE_S)
        before, began = session_cpu(programs), time.monotonic()
        process = subprocess.Popen([loader, str(program)], cwd=folder, stdout=output,
                                   stderr=output)
        deadline = began + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise subprocess.TimeoutExpired(str(program), timeout)
            time.sleep(0.01)
        elapsed = time.monotonic() - began
        process.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        time.sleep(SETTLE_S)
        after, ended = session_cpu(programs), time.monotonic()
    servers = run_cost(servers_cost(at_rest, before), began - rest_began, servers_cost(before, after),
                       ended - began)
    return TimedRun(process.returncode, elapsed, usage.ru_utime, usage.ru_stime,
                    usage.ru_maxrss, servers)


GUEST_LIMIT = 1 << 32  # a 32-bit program's whole address space
# Read from Linux as often as that costs little: a program's last moments, when the shell
# call's thread has taken its most, can be shorter than the probe's 10 ms between samples.
NATIVE_POLL_S = 0.001  # /proc/PID/status: one short file
GUEST_POLL_S = 0.02    # /proc/PID/smaps of an emulated process: thousands of lines


@dataclass
class UnixMemory:
    """Peak memory of a program's own Unix process, KiB."""
    status: int
    emulated: bool
    peak_resident_kib: int   # emulated: Rss of the mappings below 4 GiB; natively None (the
                             # probe's working set is the kernel's own peak, VmHWM)
    peak_private_kib: int    # emulated: their Anonymous part; natively: RssAnon


def native_memory(pid):
    """(0, RssAnon) of Unix process `pid`, KiB, or None once it has let go of its memory (it
    is ending): a native Wine process is all the program's. Its resident size is not read:
    the probe's working set is its peak already."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return 0, int(line.split()[1])
    return None


def guest_memory(pid, image):
    """(Rss, Anonymous) in KiB of the mappings of Unix process `pid` below 4 GiB, or None
    when `image` (the program's own file) is not mapped there: qemu user-mode emulation puts
    a 32-bit program's memory at the same addresses, low in the host's, when it can; above
    them is the emulator's own memory (its code cache and heap), which a 32-bit Windows
    could not even address."""
    resident = private = 0
    image_seen = False
    below = False
    with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as smaps:
        for line in smaps:
            if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                start = int(line[:line.index("-")], 16)
                below = start < GUEST_LIMIT
                if below and line.rstrip().endswith(image):
                    image_seen = True
            elif below:
                if line.startswith("Rss:"):
                    resident += int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    private += int(line.split()[1])
    return (resident, private) if image_seen else None


def memory_run(programs, build, program, folder, emulated, timeout=60):
    """Runs `program` straight from here with the stand-in as the main application in
    `folder`, reading its own memory until it ends: natively its Unix process's
    (native_memory, every millisecond), under emulation that of the emulated program without
    the emulator's (guest_memory, every 20 ms); the peaks."""
    shutil.copy(programs.stand_in, Path(folder) / MAIN_APPLICATION_FILE)
    image = str(Path(program).resolve())
    read, poll_s = ((lambda pid: guest_memory(pid, image), GUEST_POLL_S) if emulated
                    else (native_memory, NATIVE_POLL_S))
    peak_resident = peak_private = 0
    measured = False
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen([build.loader, str(program)], cwd=folder, stdout=output,
                                   stderr=output)
        deadline = time.monotonic() + timeout
        while process.poll() is None:
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise subprocess.TimeoutExpired(str(program), timeout)
            try:
                seen = read(process.pid)
            except (OSError, ValueError):
                seen = None  # ending meanwhile
            if seen:
                measured = True
                peak_resident, peak_private = max(peak_resident, seen[0]), max(peak_private, seen[1])
            time.sleep(poll_s)
    if not measured:
        raise RuntimeError(f"{program}: its memory was never read" + (" below 4 GiB" if emulated else ""))
    return UnixMemory(process.returncode, emulated, peak_resident if emulated else None, peak_private)


def fresh_folder(programs, name):
    """An empty working folder for one run."""
    folder = programs.scratch / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def processes_left(programs, main_application):
    """Linux processes of the helpers or of `main_application` (the name the probe reports)
    that run in our prefix."""
    names = {build.helper.name.lower() for build in programs.builds.values()}
    names.add(main_application.lower())
    found = []
    for entry in prefix_processes(programs):
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue  # gone meanwhile
        # Wine shows a Windows program as its Windows path, in either kind of slash.
        program = arguments[0].decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1]
        if program.lower() in names:
            found.append(f"{entry.name}: {b' '.join(arguments).decode(errors='replace').strip()}")
    return found


def wait_until_no_process_left(programs, main_application, within_s=3.0):
    """Processes of ours still running after `within_s`: any would be a fault."""
    deadline = time.monotonic() + within_s
    while True:
        left = processes_left(programs, main_application)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def median(values):
    """The median, or None when there are no values."""
    return statistics.median(values) if values else None


def quartiles(values):
    """The 25th and 75th percentiles (None, None when there are no values)."""
    if len(values) < 2:
        return (values[0], values[0]) if values else (None, None)
    low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    return low, high
