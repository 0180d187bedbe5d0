#!/usr/bin/env python3
"""The player's flows, end to end: the real launcher in a real window (under Xvfb) against
vantor-server, driven with xdotool. Each flow runs in its own temporary folders and on its own
port, with a release made by vantor-release, and saves a screenshot of every page it reaches.

Usage: flows_e2e.py --bin BUILD/bin --source REPO --shots FOLDER [--windows WINDOWS-BUILD/bin] FLOW

With --windows the launcher and the game are the Windows build's, run under Wine in a Wine prefix
of the flow's own, against the same native vantor-server. The launcher then starts as a player's
would, from a downloads folder and without "--dir", so the game goes to %LOCALAPPDATA%\\Vantor\\.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def launcher_constant(header, name):
    """The value of `inline constexpr ... name = value;` in one of the launcher's headers, so the
    flows never keep a second copy of a size."""
    path = os.path.join(REPO, header)
    with open(path, encoding="utf-8") as f:
        match = re.search(r"inline constexpr [^=;]*\b" + name + r'\s*=\s*("?)([^";]*)\1;', f.read())
    if not match:
        sys.exit("flows_e2e: no constant %s in %s" % (name, path))
    return match.group(2) if match.group(1) else int(match.group(2))


def build_value(bin_dir, name):
    """A value CMake wrote for the scripts into the build folder's generated/versions.env (the
    launcher's build id, its version)."""
    path = os.path.join(bin_dir, "..", "generated", "versions.env")
    for line in (read_file(path) or "").splitlines():
        if line.startswith(name + "="):
            return line[len(name) + 1:]
    sys.exit("flows_e2e: no %s in %s" % (name, path))


LAUNCHER_BUILD_ID = None  # this build's, set by main()
WINDOW_WIDTH = launcher_constant("ui/theme.h", "WindowWidth")
WINDOW_HEIGHT = launcher_constant("ui/theme.h", "WindowHeight")
WINDOW_TITLE = "Vantor - Launcher"
NGINX = "/usr/sbin/nginx"  # Debian's, the mirror of the mirror flow
PAGE_SHIFT = launcher_constant("ui/theme.h", "TitleBarHeight")  # every page but the home page is drawn under the title bar
# Every wait of a flow ends by then at the latest (seconds after the start), so that a flow that
# is stuck fails with its own message and screenshots before ctest's time-out kills it.
FLOW_TIME = 160
FLOW_TIME_UNDER_WINE = 240  # every program start under Wine takes a second or more
FLOW_ENDS = None  # set by main()
# The flows of NON_ASCII_FLOWS run where a player with this name would: Polish, Japanese and an
# emoji (outside the 16-bit range), which no ANSI code page spells, in the launcher's folder, in
# %LOCALAPPDATA% (under Wine the prefix's user is so named) and so in the game folder.
NON_ASCII_NAME = "Spiele \u0141ukasz \u5c71\u7530 \U0001f3ae"
NON_ASCII_FLOWS = ("unicode_folders",)

# Palette (opaque RGB).
TEXT = (235, 235, 235)
DIM = (120, 120, 120)
GOOD = (110, 225, 130)
BAD = (255, 120, 120)
WARN = (235, 215, 80)


class FlowFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise FlowFailed(message)


def slowness():
    """How much slower than a quiet machine this one draws and answers now, from the load
    average per processor: 1 while the processors have room, at most 2.5 when overcommitted."""
    try:
        processors = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        ratio = os.getloadavg()[0] / (processors or 1)
    except OSError:
        ratio = 1.0
    return min(2.5, max(1.0, ratio))


def wait_until(condition, what, timeout=20.0, interval=0.15):
    """Polls condition() until it returns a true value; fails with `what` after timeout seconds,
    stretched by the machine's present slowness and never past the flow's own end."""
    start = time.monotonic()
    deadline = start + timeout * slowness()
    if FLOW_ENDS is not None:
        deadline = min(deadline, FLOW_ENDS)
    while True:
        value = condition()
        if value:
            return value
        now = time.monotonic()
        if now > deadline:
            raise FlowFailed("timed out waiting for %s (%.1f s)" % (what, now - start))
        time.sleep(interval)


def free_tcp_port():
    """A TCP port on loopback that nothing listens on right now (the kernel picks it)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise FlowFailed("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stdout.strip()))
    return result.stdout


def read_file(path, mode="r"):
    try:
        with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            return f.read()
    except OSError:
        return None


def read_ini(path):
    """The key=value lines of an account or session file (None when the file is missing)."""
    text = read_file(path)
    if text is None:
        return None
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#") and "=" in line:
            key, value = line.split("=", 1)
            values[key] = value
    return values


def process_command_lines():
    """pid -> argument list of every process we can see."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        raw = read_file("/proc/%s/cmdline" % name, "rb")
        if raw:
            found[int(name)] = [a.decode("utf-8", "replace") for a in raw.split(b"\0") if a]
    return found


class Image:
    """An RGB picture read through ImageMagick (PPM), with pixel tests in its own coordinates."""

    def __init__(self, ppm):
        header = []
        pos = 0
        while len(header) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            header.append(ppm[pos:end])
            pos = end
        pos += 1
        check(header[0] == b"P6" and header[3] == b"255", "unexpected picture format")
        self.width, self.height = int(header[1]), int(header[2])
        self.pixels = ppm[pos:pos + self.width * self.height * 3]

    @staticmethod
    def load(path):
        return Image(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, check=True).stdout)

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def count(self, box, colour, tolerance=40):
        """Pixels in box (x0, y0, x1, y1, exclusive ends) within tolerance of colour on every channel."""
        x0, y0, x1, y1 = box
        n = 0
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                p = self.at(x, y)
                if all(abs(p[c] - colour[c]) <= tolerance for c in range(3)):
                    n += 1
        return n

    def extent(self, box, colour, tolerance=40):
        """(leftmost x, rightmost x) of the matching pixels in box, or None."""
        x0, y0, x1, y1 = box
        xs = [x for y in range(y0, y1) for x in range(x0, x1)
              if all(abs(self.at(x, y)[c] - colour[c]) <= tolerance for c in range(3))]
        return (min(xs), max(xs)) if xs else None


def reddish(img, box):
    """Pixels in box whose red clearly dominates (ColorBad blended with the dark background)."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if img.at(x, y)[0] > 100 and img.at(x, y)[0] > 1.6 * max(img.at(x, y)[1], img.at(x, y)[2]))


def has(img, box, colour, least=6, tolerance=40):
    return img.count(box, colour, tolerance) >= least


def text_box(cx, cy, half_width=60, half_height=9):
    return (cx - half_width, cy - half_height, cx + half_width, cy + half_height)


def title_width(img, cy, colour=TEXT):
    """Width of the text of this colour in the band around window y = cy (0 when none)."""
    span = img.extent((0, cy - 12, WINDOW_WIDTH, cy + 12), colour)
    return span[1] - span[0] if span else 0


# Each page by its title: the window y of the title's centre, its colour and its width range.
PAGE_TITLES = {
    "login": (90, TEXT, 118, 150),             # "LOG IN"
    "signup-details": (76, TEXT, 360, 400),    # "CREATE AN ACCOUNT"
    "terms": (70, TEXT, 310, 340),             # "TERMS OF SERVICE"
    "privacy": (70, TEXT, 255, 290),           # "PRIVACY POLICY"
    "account-created": (90, GOOD, 330, 362),   # "ACCOUNT CREATED"
    "forgot": (90, TEXT, 340, 370),            # "FORGOT PASSWORD"
    "code-of-conduct": (70, TEXT, 270, 320),   # "CODE OF CONDUCT"
    "verify-email": (90, TEXT, 372, 420),      # "VERIFY YOUR EMAIL"
}


def home_banner(img):
    """The home page's banner band (colour 10, 10, 10) under the title bar."""
    return has(img, (2, 40, 40, 140), (10, 10, 10), 500, 3)


def on_page(name):
    cy, colour, low, high = PAGE_TITLES[name]
    # The banner's wordmark stands where the other pages have their titles.
    return lambda img: not home_banner(img) and low <= title_width(img, cy, colour) <= high


class WinePrefix:
    """A Wine prefix of one flow's own inside the flow's folder, copied by tests/with-wine from the
    template it keeps beside the Windows build; every Windows program of the flow runs in it
    through with-wine, with with-wine's settings for Wine. Maps paths between the two systems."""

    def __init__(self, windows_bin, root, user=None):
        self.path = os.path.join(root, "wine-prefix")
        template = os.environ.get("VANTOR_WINE_TEMPLATE") or os.path.join(
            os.path.dirname(os.path.abspath(windows_bin)), "wine-template")
        # Wine names the Windows user after $USER (making its profile folder at the first start)
        # and maps Windows names to this side's file names in the locale's character set: UTF-8,
        # so that every name has a file name here.
        player = {} if user is None else {"USER": user, "LC_ALL": "C.UTF-8"}
        self.run_env = dict(os.environ, VANTOR_WINE_PREFIX=self.path, VANTOR_WINE_TEMPLATE=template, **player)
        # A program that does nothing makes the prefix, so that its folders are there to look at.
        run(self.command("cmd", "/c", "exit", "0"), env=self.run_env)
        check(os.path.isdir(os.path.join(self.path, "drive_c")), "with-wine made no prefix")
        users = sorted(u for u in os.listdir(os.path.join(self.path, "drive_c", "users")) if u != "Public")
        check(users if user is None else user in users, "the Wine prefix has no user folder")
        self.user_folder = os.path.join(self.path, "drive_c", "users", user or users[0])
        self.env = dict(os.environ, WINEPREFIX=self.path, **player)

    @staticmethod
    def command(*args):
        """The command line that runs a Windows program in this prefix (with-wine becomes wine)."""
        return [os.path.join(REPO, "tests", "with-wine")] + list(args)

    def windows_path(self, path):
        """The Windows name of a path of this side: C: is the prefix's drive_c, Z: the root."""
        drive_c = os.path.join(self.path, "drive_c")
        if path == drive_c or path.startswith(drive_c + "/"):
            return "C:" + path[len(drive_c):].replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def stop(self):
        """Ends every program still running in the prefix (a game, a restarted launcher)."""
        WinePrefix.stop_in(self.path, self.env)

    @staticmethod
    def stop_in(path, env=None):
        """Ends every program of the prefix at `path` and waits for its wineserver to end."""
        env = dict(env or os.environ, WINEPREFIX=path)
        for args in (["wineserver", "-k"], ["wineserver", "-w"]):
            subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def same_path(a, b):
    """Paths compared as Windows compares them: either separator, ASCII letters in any case."""
    return a.replace("\\", "/").rstrip("/").lower() == b.replace("\\", "/").rstrip("/").lower()


def strip_windows_program(source, target):
    """A copy of a Windows program without its debugging information where the cross tools can
    strip it (a tenth of the size, so downloads stay short), else as it is."""
    strip = shutil.which("x86_64-w64-mingw32-strip")
    if strip is None or subprocess.run([strip, "-o", target, source]).returncode != 0:
        shutil.copy2(source, target)


class Flow:
    """One flow's world: its folders, its port, its server and launchers, and its screenshots."""

    def __init__(self, name, root, bin_dir, source_dir, shots_dir, windows_bin=None):
        """The flow's world in `root`, an empty folder of its own that cleanup removes."""
        self.name = name
        self.bin = bin_dir
        self.windows_bin = windows_bin
        self.source = source_dir
        self.root = root
        self.shots = os.path.join(shots_dir, name)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.shot_number = 0
        self.port = None  # The server's, once it has started (the system picks it)
        self.server = None
        self.server_log = os.path.join(self.root, "server.log")
        self.mirror = None  # nginx, when the flow has a mirror
        # The launchers' standard output and error, their event log among it.
        self.launcher_log = os.path.join(self.root, "launcher.log")
        self.data = os.path.join(self.root, "server-data")
        self.launchers = []
        self.window = None
        self.origin = (0, 0)
        self.wine = None
        player = NON_ASCII_NAME if name in NON_ASCII_FLOWS else None
        if windows_bin is None:
            inside = (lambda folder: os.path.join(self.root, player, folder)) if player else (
                lambda folder: os.path.join(self.root, folder))
            self.game = inside("game") + "/"
            self.launcher_dir = inside("launcher")
            self.launcher_exe = os.path.join(self.launcher_dir, "VantorLauncher")
            self.local_app_data = inside("localappdata")
            for d in (self.game, self.launcher_dir, self.local_app_data):
                os.makedirs(d, exist_ok=True)
            shutil.copy2(os.path.join(bin_dir, "VantorLauncher"), self.launcher_exe)
            # How the launcher's processes name their program (the first argument they show).
            self.launcher_name = self.launcher_exe
        else:
            # A player's machine: the launcher unpacked into a folder whose name has a space, and
            # no game folder yet; the launcher finds %LOCALAPPDATA%\\Vantor\\ by itself. (The
            # prefix's Downloads and Desktop lead to this side's home folder, so not there.)
            self.wine = WinePrefix(windows_bin, self.root, player)
            self.local_app_data = os.path.join(self.wine.user_folder, "AppData", "Local")
            self.game = os.path.join(self.local_app_data, "Vantor") + "/"
            self.launcher_dir = os.path.join(self.wine.path, "drive_c", "Games", *((player,) if player else ()),
                                             "Vantor Launcher")
            self.launcher_exe = os.path.join(self.launcher_dir, "VantorLauncher.exe")
            os.makedirs(self.launcher_dir)
            strip_windows_program(os.path.join(windows_bin, "VantorLauncher.exe"), self.launcher_exe)
            self.launcher_name = self.wine.windows_path(self.launcher_exe)
        self.user = self.game + "user/"
        self.dir_option = self.game if self.wine is None else None
        os.makedirs(self.data, exist_ok=True)

    def processes(self):
        """pid -> arguments of the processes this flow may have started: under Wine those of its
        own prefix only, since every flow's programs have the same Windows names."""
        return process_command_lines() if self.wine is None else wine_processes(self)

    def is_program(self, args, path):
        """True when a process's arguments show it runs the program at `path` (of this side)."""
        if not args:
            return False
        if self.wine is None:
            return args[0] == path
        return same_path(args[0], self.wine.windows_path(path))

    def launcher_arguments(self):
        """The launcher's arguments after its program name: this flow's server, and its game
        folder where the player's launcher would not find it by itself."""
        check(self.port is not None, "a launcher started before the flow's server had a port")
        args = ["--server", "127.0.0.1:%d" % self.port]
        return args if self.dir_option is None else args + ["--dir", self.dir_option]

    def use_launcher(self, path):
        """Starts the launcher at `path` (of this side) from now on."""
        self.launcher_exe = path
        self.launcher_dir = os.path.dirname(path)
        self.launcher_name = path if self.wine is None else self.wine.windows_path(path)

    def use_game_folder(self, folder):
        """Gives the launcher this game folder (of this side, ending in "/") with "--dir", under
        Wine in Windows' form."""
        self.game = folder
        self.user = folder + "user/"
        self.dir_option = folder if self.wine is None else self.wine.windows_path(folder)

    # ---- release and server ----

    def game_program(self):
        """The game the release ships: the demo game when it is built, else a small stand-in
        that records its command line and the session file it found."""
        if self.windows_bin is not None:
            # Stripped once: the tools stamp every copy anew, and each release ships the same game.
            path = os.path.join(self.root, "vantor.exe.stripped")
            if not os.path.exists(path):
                strip_windows_program(os.path.join(self.windows_bin, "vantor.exe"), path)
            return read_file(path, "rb")
        path = os.path.join(self.bin, "vantor.exe")
        if os.path.exists(path):
            return read_file(path, "rb")
        return (b"#!/bin/sh\n"
                b"here=$(dirname \"$0\")\n"
                b"{ echo \"args=$*\"; if [ -f \"$here/user/session.ini\" ]; then echo session=yes; "
                b"cat \"$here/user/session.ini\"; else echo session=no; fi; } > \"$here/game-started.txt\"\n")

    def make_release(self, folder, version="1.0.0 (e2e)", marker=None, launcher=None, game=None,
                     extra=None, mirrors=()):
        """Publishes a signed release: vantor.exe, launcher.txt naming `marker`, VantorLauncher.exe,
        and the `extra` files (relative path -> bytes); its signed list names `mirrors`."""
        source = os.path.join(self.root, folder + "-source")
        release = os.path.join(self.root, folder)
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        for relative, data in (extra or {}).items():
            os.makedirs(os.path.dirname(os.path.join(source, relative)), exist_ok=True)
            with open(os.path.join(source, relative), "wb") as f:
                f.write(data)
        with open(os.path.join(source, "vantor.exe"), "wb") as f:
            f.write(game if game is not None else self.game_program())
        os.chmod(os.path.join(source, "vantor.exe"), 0o755)
        with open(os.path.join(source, "launcher.txt"), "wb") as f:
            f.write((marker or LAUNCHER_BUILD_ID) + b"\r\n")
        # While the marker names this build the launcher file is only copied into the game folder,
        # never run, so a small stand-in keeps the downloads short.
        with open(os.path.join(source, "VantorLauncher.exe"), "wb") as f:
            f.write(launcher if launcher is not None else b"#!/bin/sh\n# the newest launcher stands here\n")
        run([os.path.join(self.bin, "vantor-release"), "publish", source, release, "--version", version,
             "--signing-key", os.path.join(self.source, "server/dev-keys/update-signing.secret")]
            + [arg for mirror in mirrors for arg in ("--mirror", mirror)])
        return release

    def start_mirror(self, release, port):
        """Debian's nginx on 127.0.0.1:port serving the release folder as it is at /release, as an
        operator's mirror does; its access log is mirror-access.log in the flow's folder."""
        check(os.access(NGINX, os.X_OK), NGINX + " is not installed")
        prefix = os.path.join(self.root, "mirror")
        os.makedirs(os.path.join(prefix, "www"))
        os.symlink(release, os.path.join(prefix, "www", "release"))
        self.mirror_log = os.path.join(self.root, "mirror-access.log")
        with open(os.path.join(prefix, "nginx.conf"), "w") as conf:
            conf.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %(p)s/nginx.pid;\n"
                       "error_log %(p)s/error.log;\nevents { worker_connections 256; }\n"
                       "http {\n  access_log %(log)s;\n  default_type application/octet-stream;\n"
                       "  client_body_temp_path %(p)s/body;\n  proxy_temp_path %(p)s/proxy;\n"
                       "  fastcgi_temp_path %(p)s/fastcgi;\n  uwsgi_temp_path %(p)s/uwsgi;\n"
                       "  scgi_temp_path %(p)s/scgi;\n"
                       "  server {\n    listen 127.0.0.1:%(port)d;\n    root %(p)s/www;\n  }\n}\n"
                       % {"p": prefix, "log": self.mirror_log, "port": port})
        self.mirror = subprocess.Popen([NGINX, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"),
                                        "-e", os.path.join(prefix, "error.log")], cwd=self.root)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                return True
            except OSError:
                return self.mirror.poll() is not None
        wait_until(listening, "nginx to listen", 10)
        check(self.mirror.poll() is None, "nginx stopped: " + (read_file(os.path.join(prefix, "error.log")) or ""))

    def start_server(self, release, server_key=None):
        """Starts vantor-server with the release (and the development server key unless another
        is given) and waits until it listens: the first time on a port the system picks, which
        its log names, and again on that same port, where the flow's launchers know it."""
        check(self.server is None, "server already running")
        # A server started again writes to the same log: only what it writes now counts.
        earlier = len(read_file(self.server_log) or "")
        log = open(self.server_log, "a")
        self.server = subprocess.Popen(
            [os.path.join(self.bin, "vantor-server"), "--listen", "127.0.0.1:%d" % (self.port or 0), "--data", self.data,
             "--release", release, "--documents", os.path.join(self.source, "demo/documents"),
             "--server-key", server_key or os.path.join(self.source, "server/dev-keys/server.secret"),
             "--password-hash-cost", "interactive"],
            stdout=log, stderr=subprocess.STDOUT, cwd=self.root)
        listening = lambda: re.search(r"listening on 127\.0\.0\.1:(\d+)", (read_file(self.server_log) or "")[earlier:])
        wait_until(lambda: listening() or self.server.poll() is not None, "the server to listen", 15)
        check(self.server.poll() is None, "vantor-server stopped: " + (read_file(self.server_log) or ""))
        port = int(listening().group(1))
        check(self.port in (None, port), "vantor-server listens on %d, not on %d again" % (port, self.port or 0))
        self.port = port

    def stop_server(self):
        if self.server is not None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None

    def server_admin(self, *args):
        return run([os.path.join(self.bin, "vantor-server")] + list(args))

    def mails(self):
        """The server's outbox mails, oldest first, as texts."""
        outbox = os.path.join(self.data, "outbox")
        if not os.path.isdir(outbox):
            return []
        paths = [os.path.join(outbox, n) for n in os.listdir(outbox)]
        paths.sort(key=lambda p: (os.path.getmtime(p), p))
        return [read_file(p) or "" for p in paths]

    def wait_for_code(self, mail_count):
        """Waits until there are mail_count mails and returns the six-character code in the
        newest (a request repeated on a slow machine may have mailed a later code that replaces
        the first; the file may be seen before the server has finished writing it)."""
        def code():
            mails = self.mails()
            if len(mails) < mail_count:
                return None
            match = re.search(r"^\s*([A-Za-z0-9]{6})\s*$", mails[-1], re.M)
            return match and match.group(1)
        return wait_until(code, "a code in mail %d" % mail_count)

    # ---- launcher ----

    def start_launcher(self, *extra, user=None):
        """Starts the launcher on this flow's server and game folder (as another user when given:
        a user id for whom the game folder is read-only) and waits for its window."""
        proc = self.launch(*extra, user=user)
        self.find_window(proc.pid)
        return proc

    def launch(self, *extra, user=None):
        """Starts the launcher as start_launcher does, without waiting for anything."""
        if self.wine is None:
            env = dict(os.environ)
            env["LOCALAPPDATA"] = self.local_app_data
            args = [self.launcher_exe] + self.launcher_arguments() + list(extra)
        else:
            env = self.wine.run_env
            args = self.wine.command(self.launcher_name) + self.launcher_arguments() + list(extra)
        out = open(self.launcher_log, "a")
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        proc = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=self.root, **as_user)
        self.launchers.append(proc)
        return proc

    def launcher_log_size(self):
        """Where the launchers' log ends now: wait_launcher_log looks only past it."""
        return len(read_file(self.launcher_log) or "")

    def wait_launcher_log(self, lines, since, what, timeout=20.0):
        """Waits until the launcher's event log has one of `lines` (after "vantor-launcher: ")
        past `since`, and gives where that line ends. The launcher writes a line once a frame
        showing it is drawn."""
        pattern = re.compile(r"^vantor-launcher: (?:%s)\n" % "|".join(re.escape(line) for line in lines), re.M)
        def find():
            text = (read_file(self.launcher_log) or "")[since:]
            match = pattern.search(text)
            return match and since + match.end()
        return wait_until(find, what, timeout)

    def find_window(self, pid=None):
        """Waits for the launcher's window (of that process when given) and its first frame."""
        def search():
            args = ["xdotool", "search", "--pid", str(pid)] if pid else ["xdotool", "search", "--name", WINDOW_TITLE]
            found = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
            for wid in found:
                geometry = self.geometry(wid)
                if geometry and geometry[2:] == (WINDOW_WIDTH, WINDOW_HEIGHT):
                    return wid
            return None
        # Under Wine a start also loads the system's DLLs and starts the prefix's wineserver.
        self.window = wait_until(search, "the launcher window", 20 if self.wine is None else 40)
        wait_until(lambda: has(self.snap(), (0, 0, WINDOW_WIDTH, PAGE_SHIFT), (38, 38, 38), 100, 4), "the first frame", 20)

    @staticmethod
    def geometry(wid):
        text = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        try:
            return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            return None

    def refresh_origin(self):
        """The window's place on the screen now (it is placed after it opens, and a drag moves it)."""
        geometry = self.geometry(self.window) if self.window else None
        if geometry:
            self.origin = geometry[:2]

    def wait_exit(self, proc, timeout=15):
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise FlowFailed("the launcher did not end")

    def stop_launchers(self):
        for proc in self.launchers:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

    def move(self, x, y, page=True):
        self.refresh_origin()
        self.xdotool("mousemove", self.origin[0] + int(x), self.origin[1] + int(y) + (PAGE_SHIFT if page else 0))
        time.sleep(0.06)

    def click(self, x, y, page=True):
        """A click at page coordinates (window coordinates with page=False), as a mouse or a
        touchpad tap sends it: down and up at once."""
        self.move(x, y, page)
        self.xdotool("click", 1)

    def type(self, text):
        """Types at full speed: every key down and up again at once, with no pause between keys."""
        self.xdotool("type", "--delay", 0, text)

    def key(self, name):
        """One quick key stroke."""
        self.xdotool("key", name)

    def wheel_down(self, notches):
        for _ in range(notches):
            self.xdotool("click", 5)
            time.sleep(0.035)

    def act_and_wait(self, action, done, what, timeout=8.0):
        """Acts once, then waits for done(): every press and key stroke reaches the launcher."""
        action()
        return wait_until(done, what, timeout, 0.2)

    def click_and_wait(self, x, y, done_on_screen, what, page=True, **kwargs):
        """Clicks once and waits until the screen shows what the click leads to."""
        return self.act_and_wait(lambda: self.click(x, y, page), lambda: done_on_screen(self.snap()), what, **kwargs)

    def close(self, proc):
        """The title bar's close button; the launcher ends."""
        self.act_and_wait(lambda: self.click(740, 15, page=False), lambda: proc.poll() is not None, "the launcher to close")
        check(proc.wait() == 0, "the launcher did not end cleanly")

    def snap(self):
        """The launcher window as it is on the screen now."""
        self.refresh_origin()
        x, y = self.origin
        ppm = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (WINDOW_WIDTH, WINDOW_HEIGHT, x, y), "+repage", "-depth", "8", "ppm:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return Image(ppm) if ppm else Image(b"P6 1 1 255\n\0\0\0")

    def shot(self, name):
        """Saves the window as NN-name.png among this flow's screenshots and returns it."""
        self.shot_number += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_number, name))
        self.refresh_origin()
        x, y = self.origin
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (WINDOW_WIDTH, WINDOW_HEIGHT, x, y), "+repage", path], check=True)
        return Image.load(path)

    def wait_screen(self, test, what, timeout=20.0):
        return wait_until(lambda: test(self.snap()), what, timeout, 0.2)

    def cleanup(self):
        self.stop_launchers()
        self.stop_server()
        if self.mirror is not None:
            self.mirror.terminate()
            self.mirror.wait()
        restarted = [pid for pid, args in self.processes().items() if self.is_program(args, self.launcher_exe)]
        for pid in list(game_processes(self)) + restarted:
            # The game that PLAY started, or the launcher that restarted itself, for this flow
            # (their paths lie in this flow's own folder).
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        if self.wine is not None:
            self.wine.stop()
        shutil.rmtree(self.root, ignore_errors=True)


# ---- what the screen shows (window coordinates) ----

def lit(img, box):
    """Pixels in box brighter than the background: small dim print blends, but it is there."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(img.at(x, y)) > 55)


def red_span(img, cy, half_height=8):
    """(leftmost x, rightmost x) of the reddish pixels in the band around window y = cy, or None."""
    xs = [x for y in range(cy - half_height, cy + half_height) for x in range(760)
          if img.at(x, y)[0] > 100 and img.at(x, y)[0] > 1.6 * max(img.at(x, y)[1], img.at(x, y)[2])]
    return (min(xs), max(xs)) if xs else None


def footer_says(img, colour):
    return has(img, (420, 534, 700, 552), colour, 8)


def up_to_date(img):
    return footer_says(img, GOOD)


def guest_view(img):
    """"Hello, Vantorian" in green and the two guest buttons (Log in at x = 130)."""
    return has(img, text_box(380, 290, 140, 14), GOOD, 20) and has(img, (128, 332, 133, 384), TEXT, 4)


def player_view(img):
    """The player's greeting and PLAY (its outline at x = 260), not the guest buttons."""
    return (has(img, text_box(380, 290, 200, 14), GOOD, 20) and has(img, (258, 335, 263, 385), TEXT, 4)
            and not has(img, (128, 332, 133, 384), TEXT, 2))


def greeting_extent(img):
    return img.extent((0, 276, WINDOW_WIDTH, 305), GOOD)


def label_enabled(img, cx, cy, half_width=50):
    """A button label at page coordinates drawn in ColorText rather than the disabled ColorDim."""
    box = text_box(cx, cy + PAGE_SHIFT, half_width, 10)
    # A disabled button is never hovered, so a green (hovered) label is an enabled one too.
    return has(img, box, TEXT, 12, 25) or has(img, box, GOOD, 12, 25)


def document_loaded(img):
    """The document box shows more than the short "Loading..." placeholder."""
    return has(img, (48, 200 + PAGE_SHIFT, 700, 420 + PAGE_SHIFT), TEXT, 200, 30)


# ---- the steps a player takes ----

def field_focused(x, y):
    """The field around page point (x, y) has the green outline of keyboard focus."""
    return lambda img: has(img, (int(x) - 40, int(y) - 24 + PAGE_SHIFT, int(x) + 40, int(y) + 24 + PAGE_SHIFT), GOOD, 6)


def fill(flow, x, y, text):
    """Focuses the field at page point (x, y) with a click and types the text into it."""
    flow.click_and_wait(x, y, field_focused(x, y), "the field at %d,%d to take the focus" % (x, y))
    flow.type(text)


def keep_logged_in_ticked(img):
    return has(img, (203, 251 + PAGE_SHIFT, 213, 261 + PAGE_SHIFT), GOOD, 20)


def accept_document(flow, name, next_page):
    """Scrolls the shown document to its end and presses "I accept"."""
    flow.wait_screen(lambda img: on_page(name)(img) and document_loaded(img), "the %s to arrive" % name)
    flow.shot(name)
    flow.move(380, 260)
    deadline = time.monotonic() + 30 * slowness()
    while not label_enabled(flow.snap(), 380, 474):
        check(time.monotonic() < deadline, "\"I accept\" never became enabled on the " + name)
        flow.wheel_down(12)
        time.sleep(0.05)
    flow.shot(name + "-read")
    flow.click_and_wait(380, 474, on_page(next_page), "the %s page after accepting the %s" % (next_page, name))


def sign_up(flow, username, nickname, password, email, keep_logged_in=True, verify=True):
    """From the guest view through the four steps to the signed-in home page (or, without
    verify, to the account-created page). Returns the mailed code."""
    # Up to date first: a run that starts (or a retry after a failed check) puts the progress
    # view where the buttons were, and a click on it is lost.
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the guest view, up to date", 30)
    flow.shot("home-guest")
    flow.click_and_wait(250, 358, on_page("login"), "the log-in page", page=False)
    if not keep_logged_in:  # it is ticked by default
        flow.click_and_wait(208, 256, lambda img: not keep_logged_in_ticked(img), "Keep me logged in to be unticked")
    flow.shot("login")
    flow.click_and_wait(290, 360, on_page("signup-details"), "the sign-up details page")
    fill(flow, 225, 144, username)
    fill(flow, 535, 144, nickname)
    fill(flow, 225, 208, password)
    fill(flow, 535, 208, email)
    flow.wait_screen(lambda img: label_enabled(img, 380, 303), "Next to be enabled")
    flow.shot("signup-details")
    mails_before = len(flow.mails())
    flow.click_and_wait(380, 303, on_page("terms"), "the terms page")
    accept_document(flow, "terms", "privacy")
    accept_document(flow, "privacy", "account-created")
    code = flow.wait_for_code(mails_before + 1)
    flow.shot("account-created")
    if not verify:
        return code
    fill(flow, 380, 206, code)
    flow.wait_screen(lambda img: label_enabled(img, 380, 269), "Verify to be enabled")
    flow.shot("code-typed")
    flow.act_and_wait(lambda: flow.key("Return"), lambda: not on_page("account-created")(flow.snap()), "the code to be sent")
    return code


def wait_installed_and_signed_in(flow):
    flow.wait_screen(lambda img: player_view(img) and up_to_date(img), "the signed-in home page, up to date", 30)
    return flow.shot("home-player")


def game_processes(flow):
    """pid -> arguments of the games started from this flow's game folder."""
    exe = flow.game + "vantor.exe"
    return {pid: args for pid, args in flow.processes().items()
            if flow.is_program(args, exe) or (len(args) > 1 and args[1] == exe)}


def shot_of_game(flow):
    """A screenshot of the demo game's window, when it opened one."""
    def search():
        found = subprocess.run(["xdotool", "search", "--name", "^Vantor$"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.split()
        for wid in found:
            geometry = Flow.geometry(wid)
            if geometry and geometry[2:] == (520, 300):
                return geometry
        return None
    try:
        x, y, w, h = wait_until(search, "the game's window", 5)
    except FlowFailed:
        return
    time.sleep(0.5)  # its first frames
    flow.shot_number += 1
    path = os.path.join(flow.shots, "%02d-game.png" % flow.shot_number)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path])


def wine_processes(flow):
    """pid -> arguments of every process running in this flow's Wine prefix."""
    found = {}
    for pid, args in process_command_lines().items():
        environ = read_file("/proc/%d/environ" % pid, "rb") or b""  # of the process's start
        if ("WINEPREFIX=" + flow.wine.path).encode() in environ.split(b"\0"):
            found[pid] = args
    return found


def check_no_console(flow):
    """The game is a window program started straight by the launcher: no console host and no
    command interpreter ran in between."""
    for args in wine_processes(flow).values():
        name = args[0].replace("\\", "/").rsplit("/", 1)[-1].lower() if args else ""
        check(name not in ("conhost.exe", "cmd.exe", "start.exe"), "PLAY went through %s" % " ".join(args))


ACCOUNT_HEADER = b"# Vantor: the online server and a remembered login (a token, never the password). Delete it to forget."


def check_account_text(path, **expected):
    """The file is the writer's six lines, each ending in CR LF; the values of `expected` stand
    in it. Returns its values."""
    data = read_file(path, "rb")
    check(data is not None, "no %s" % os.path.basename(path))
    lines = data.split(b"\r\n")
    check(len(lines) == 7 and lines[-1] == b"" and b"\n" not in b"".join(lines) and b"\r" not in b"".join(lines),
          "%s is not six lines ending in CR LF: %r" % (os.path.basename(path), data[:300]))
    check(lines[0] == ACCOUNT_HEADER, "%s starts with %r" % (os.path.basename(path), lines[0]))
    keys = [line.split(b"=", 1)[0] for line in lines[1:6]]
    check(keys == [b"server", b"username", b"nickname", b"handle", b"token"], "%s keys: %r" % (path, keys))
    values = {line.split(b"=", 1)[0].decode(): line.split(b"=", 1)[1].decode() for line in lines[1:6]}
    for key, value in expected.items():
        check(values[key] == value, "%s: %s=%r, not %r" % (os.path.basename(path), key, values[key], value))
    return values


def check_installed(flow, release_source):
    """Every file of the release stands in the game folder with the same bytes."""
    for folder, _, names in os.walk(release_source):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, release_source)
            installed = read_file(os.path.join(flow.game, relative), "rb")
            check(installed is not None, "%s was not installed" % relative)
            check(installed == read_file(path, "rb"), "%s was installed with other bytes (%d of %d)"
                  % (relative, len(installed), len(read_file(path, "rb"))))


def press_play_and_check(flow, proc, expect_session):
    """PLAY starts the game in the game folder with "--launched", hands it the session file only
    when the login is not remembered, and the launcher ends."""
    flow.act_and_wait(lambda: flow.click(380, 360, page=False), lambda: proc.poll() is not None, "PLAY to end the launcher")
    check(proc.wait() == 0, "the launcher did not end cleanly after PLAY")
    demo_report = flow.game + "launched.txt"      # the demo game's
    stand_in_report = flow.game + "game-started.txt"
    # The demo game writes its report under another name and renames it: one that is there is whole.
    text = wait_until(lambda: read_file(demo_report) or read_file(stand_in_report), "the game to start", 10)
    if os.path.exists(demo_report):
        report = dict(line.split("=", 1) for line in read_file(demo_report).splitlines() if "=" in line)
        check(report.get("arguments") == "--launched" and report.get("launched") == "yes",
              "the game's arguments: %r" % report)
        login_file = report.get("login file", "")
        wanted = "session.ini" if expect_session else "account.ini"
        if flow.wine is None:
            check(report.get("working directory", "").rstrip("/") == flow.game.rstrip("/"),
                  "the game runs in %r" % report.get("working directory"))
            check(login_file == flow.user + wanted, "the game read its login from %r, not %s" % (login_file, wanted))
        else:
            check(same_path(report.get("working directory", ""), flow.wine.windows_path(flow.game)),
                  "the game runs in %r" % report.get("working directory"))
            check(same_path(login_file, flow.wine.windows_path(flow.user + wanted)),
                  "the game read its login from %r, not %s" % (login_file, wanted))
            # What the launcher handed the game (its program path, so its folder, and its working
            # directory) is in Windows' own form, with no "/" among the backslashes.
            for what in ("working directory", "login file"):
                check("/" not in report.get(what, ""), "the game's %s is %r" % (what, report.get(what)))
            check_no_console(flow)
        shot_of_game(flow)
    else:
        check("args=--launched" in text, "the game's arguments: " + text)
        check(("session=yes" in text) == expect_session, "what the game found: " + text)
    session = read_ini(flow.user + "session.ini")
    if expect_session:
        check(session is not None and session.get("token"), "no session file with a token at PLAY")
        check_account_text(flow.user + "session.ini")
        check(session.get("server") == "127.0.0.1:%d" % flow.port, "session server: %r" % session.get("server"))
    else:
        check(session is None, "a session file was written for a remembered login")
    return session


# ---- the flows ----

def flow_signup_and_play(flow):
    """A new player without "Keep me logged in": sign-up, verification, greeting, PLAY with a
    session file, nothing remembered in the account file."""
    flow.start_server(flow.make_release("release"))
    proc = flow.start_launcher()
    sign_up(flow, "zed_e2e", "Zed", "correct-horse", "zed@example.com", keep_logged_in=False)
    img = wait_installed_and_signed_in(flow)
    left, right = greeting_extent(img)
    # "Hello, Zed" is far narrower than the guest's "Hello, Vantorian".
    check(right - left < 200, "the greeting is not the nickname's (%d px wide)" % (right - left))
    check(os.path.exists(flow.game + "vantor.exe"), "the game was not installed")
    account = read_ini(flow.user + "account.ini")
    check(account is None or not account.get("token"), "a login was remembered without Keep me logged in")
    session = press_play_and_check(flow, proc, expect_session=True)
    check(session.get("username") == "zed_e2e" and session.get("nickname") == "Zed", "session file: %r" % session)


def sign_up_and_come_back(flow, username, nickname, release_source=None):
    """A sign-up with "Keep me logged in", the launcher closed and started again: the remembered
    token logs in by itself and is rotated; PLAY then needs no session file. With a release's
    source, every file of it is checked installed byte for byte first."""
    proc = flow.start_launcher()
    sign_up(flow, username, nickname, "correct-horse", username + "@example.com", keep_logged_in=True)
    wait_installed_and_signed_in(flow)
    if release_source is not None:
        check_installed(flow, release_source)
    first = wait_until(lambda: (read_ini(flow.user + "account.ini") or {}).get("token"), "the remembered token")
    flow.close(proc)

    proc = flow.start_launcher()
    wait_installed_and_signed_in(flow)
    account = wait_until(lambda: (lambda a: a if a and a.get("token") and a["token"] != first else None)(
        read_ini(flow.user + "account.ini")), "the rotated token in account.ini", 15)
    check_account_text(flow.user + "account.ini", server="127.0.0.1:%d" % flow.port, username=username,
                       nickname=nickname, token=account["token"])
    press_play_and_check(flow, proc, expect_session=False)


def flow_returning_player(flow):
    """A remembered token logs in by itself at the next start and is rotated; PLAY then needs
    no session file; log-out at the start after that forgets the login."""
    flow.start_server(flow.make_release("release"))
    sign_up_and_come_back(flow, "amy_e2e", "Amy")

    # Logging out at the next start empties the account file and leaves no session file.
    proc = flow.start_launcher()
    flow.move(700, 450, page=False)  # off PLAY, where the last click left the pointer
    wait_installed_and_signed_in(flow)
    flow.click_and_wait(60, 543, guest_view, "the guest view after log-out", page=False)
    wait_until(lambda: not (read_ini(flow.user + "account.ini") or {}).get("token"), "the token to be forgotten")
    check_account_text(flow.user + "account.ini", server="", username="", nickname="", handle="", token="")
    check(not os.path.exists(flow.user + "session.ini"), "a session file after log-out")
    flow.close(proc)


# Bytes a text-mode write or a read that stops early would change: line ends of both kinds, a
# lone CR, the DOS end-of-file byte and zeros, over more than one download chunk and not a
# whole number of them.
AWKWARD_BYTES = bytes(range(256)) * 4 + b"\r\n\n\r\x1a\0" * 100000 + b"end\n"


def flow_unicode_folders(flow):
    """The launcher's folder, %LOCALAPPDATA% and so the game folder under NON_ASCII_NAME: the
    release, one of whose files has that name too, is installed byte for byte, a remembered token
    logs in by itself at the next start, and PLAY starts the game there with the account file."""
    release = flow.make_release("release", extra={"data/%s.dat" % NON_ASCII_NAME: AWKWARD_BYTES[:300000]})
    flow.start_server(release)
    sign_up_and_come_back(flow, "lukasz_e2e", "Lukasz", release + "-source")


def focused_window():
    return subprocess.run(["xdotool", "getwindowfocus"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout.strip()


def flow_one_launcher(flow):
    """One launcher per game folder: a second one started on the same folder brings the first
    one's window to the front and ends with 0, opening none of its own; the lock that a killed
    launcher leaves behind never blocks the next start."""
    flow.start_server(flow.make_release("release"))
    first = flow.start_launcher()
    window = flow.window
    flow.wait_screen(up_to_date, "the first launcher to be up to date", 30)
    root = re.search(r"Window id: (0x[0-9a-f]+)", run(["xwininfo", "-root"])).group(1)
    flow.xdotool("windowfocus", root)
    wait_until(lambda: focused_window() != str(int(window)), "the focus to leave the launcher")

    second = flow.launch()
    try:
        status = second.wait(30)
    except subprocess.TimeoutExpired:
        raise FlowFailed("the second launcher on the same game folder did not end")
    check(status == 0, "the second launcher ended with %d" % status)
    check(first.poll() is None, "the first launcher ended when the second started")
    if flow.wine is None:
        wait_until(lambda: focused_window() == str(int(window)), "the first launcher's window to come to the front", 10)
    else:
        # Wine keeps its own foreground window whatever the X focus, and with no window manager
        # here it shows no request to activate one: what can be seen is that the first launcher
        # named its window and process for the later ones in the lock.
        held = (read_file(flow.user + "launcher.lock") or "").split()
        check(len(held) == 2 and all(part.isdigit() and int(part) > 0 for part in held),
              "the lock does not name the first launcher's window: %r" % held)
    found = subprocess.run(["xdotool", "search", "--name", WINDOW_TITLE], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True).stdout.split()
    check(len([w for w in found if (Flow.geometry(w) or ())[2:] == (WINDOW_WIDTH, WINDOW_HEIGHT)]) == 1,
          "more than one launcher window")
    flow.shot("first-in-front")

    # A crash: the lock file stays, and the next launcher runs all the same.
    os.kill(first.pid, signal.SIGKILL)
    first.wait()
    check(os.path.exists(flow.user + "launcher.lock"), "no lock file was left behind to test with")
    third = flow.start_launcher()
    flow.wait_screen(up_to_date, "the next launcher to be up to date", 30)
    flow.close(third)


def flow_guest(flow):
    """The release is installed byte for byte, and a guest plays with the session file; nothing
    is remembered."""
    release = flow.make_release("release", extra={"data/levels/first level.dat": AWKWARD_BYTES,
                                                  "data/readme.txt": b"one\r\ntwo\n"})
    flow.start_server(release)
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the guest view, up to date", 30)
    check_installed(flow, release + "-source")
    flow.shot("home-guest")
    flow.click_and_wait(510, 358, player_view, "the guest to be signed in", page=False)
    wait_installed_and_signed_in(flow)
    account = read_ini(flow.user + "account.ini")
    check(account is None or not account.get("token"), "a guest login was remembered: %r" % account)
    press_play_and_check(flow, proc, expect_session=True)
    account = read_ini(flow.user + "account.ini")
    check(account is None or not account.get("token"), "a guest login was remembered at PLAY")


MIRROR_REQUEST = re.compile(r'"GET /release/(files|objects)/[^ ]* HTTP/1\.1" (200|206) (\d+) ')


def flow_mirror(flow):
    """A release whose signed list names two mirrors, the first of which refuses connections and
    the second an nginx: the launcher drops the first (its log names it), takes the files' bytes
    from the second (nginx's log shows them served) and installs them byte for byte."""
    port = free_tcp_port()
    # A port that a socket holds without listening: connections to it are refused while the flow
    # runs, and no other program can take it meanwhile.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    refused = "http://127.0.0.1:%d/release" % closed.getsockname()[1]
    big = random.Random(20).randbytes(6 * 1024 * 1024 + 5)
    release = flow.make_release("release", mirrors=[refused, "http://127.0.0.1:%d/release" % port],
                                extra={"data/big.pak": big, "data/readme.txt": b"one\r\ntwo\n"})
    flow.start_mirror(release, port)
    flow.start_server(release)
    flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the guest view, up to date", 60)
    check_installed(flow, release + "-source")
    flow.shot("home-guest")
    requests = list(MIRROR_REQUEST.finditer(read_file(flow.mirror_log) or ""))
    served = sum(int(m.group(3)) for m in requests)
    print("the mirror served %d bytes in %d requests" % (served, len(requests)))
    check(served >= len(big), "the mirror served %d bytes of the release's %d" % (served, len(big)))
    launcher_log = read_file(flow.launcher_log) or ""
    dropped = set(re.findall(r"mirror (\S+) dropped for this run", launcher_log))
    check(dropped == {refused}, "the mirrors dropped: %r, not the refusing one alone" % dropped)
    # Once per update run: the session has two, the check of launcher.txt and the game's.
    drops = re.findall(r"mirror \S+ dropped for this run.*", launcher_log)
    check(len(drops) <= 2, "the refusing mirror was dropped more than once a run: %r" % drops)
    closed.close()


def flow_forgot_password(flow):
    """A forgotten password is reset with the mailed code; the old token stops working and the
    new password logs in."""
    flow.start_server(flow.make_release("release"))
    proc = flow.start_launcher()
    sign_up(flow, "kim_e2e", "Kim", "old-password", "kim@example.com", keep_logged_in=True)
    wait_installed_and_signed_in(flow)
    old = wait_until(lambda: read_ini(flow.user + "account.ini"), "the account file")
    check(old.get("token"), "no token remembered")
    flow.click_and_wait(60, 543, guest_view, "the guest view after log-out", page=False)
    check(not read_ini(flow.user + "account.ini").get("token"), "log-out left the token")

    flow.click_and_wait(250, 358, on_page("login"), "the log-in page", page=False)
    flow.click_and_wait(480, 360, on_page("forgot"), "the forgotten-password page")
    # The name typed at sign-up is still in the shared username field: it names the account.
    mails_before = len(flow.mails())
    flow.shot("forgot")
    new_password_page = lambda img: has(img, text_box(380, 330 + PAGE_SHIFT, 200, 9), GOOD, 10)
    flow.click_and_wait(380, 243, new_password_page, "the new-password page after Send the code")
    code = flow.wait_for_code(mails_before + 1)
    fill(flow, 535, 136, code)
    fill(flow, 225, 200, "new-password")
    fill(flow, 535, 200, "new-password")
    flow.wait_screen(lambda img: label_enabled(img, 380, 263, 80), "Change password to be enabled")
    flow.shot("new-password")
    changed = lambda img: on_page("login")(img) and has(img, text_box(380, 410 + PAGE_SHIFT, 200, 9), GOOD, 10)
    flow.click_and_wait(380, 263, changed, "the log-in page saying the password changed")
    flow.shot("login-password-changed")
    flow.close(proc)

    # The old token is refused: the automatic log-in forgets it and shows the guest view.
    with open(flow.user + "account.ini", "w", newline="") as f:
        f.write("# Vantor\r\nserver=127.0.0.1:%d\r\nusername=kim_e2e\r\nnickname=Kim\r\nhandle=%s\r\ntoken=%s\r\n"
                % (flow.port, old.get("handle", ""), old["token"]))
    proc = flow.start_launcher()
    flow.wait_screen(guest_view, "the guest view after the old token was refused", 30)
    wait_until(lambda: not (read_ini(flow.user + "account.ini") or {}).get("token"), "the refused token to be forgotten")
    flow.shot("home-old-token-refused")

    # The new password logs in.
    flow.click_and_wait(250, 358, on_page("login"), "the log-in page", page=False)
    fill(flow, 380, 147, "kim_e2e")
    fill(flow, 380, 213, "new-password")
    flow.act_and_wait(lambda: flow.key("Return"), lambda: not on_page("login")(flow.snap()), "the log-in to be sent")
    wait_installed_and_signed_in(flow)
    wait_until(lambda: (read_ini(flow.user + "account.ini") or {}).get("token"), "the new token")


def flow_unverified_log_in(flow):
    """An account whose address was never confirmed: its log-in leads to the code page, "Send a
    new code" mails another one, and that code signs the player in."""
    flow.start_server(flow.make_release("release"))
    proc = flow.start_launcher()
    sign_up(flow, "ned_e2e", "Ned", "correct-horse", "ned@example.com", verify=False)
    # A wrong code first: the server refuses it in red, and the code stays typed on this page.
    fill(flow, 380, 206, "000000")
    flow.act_and_wait(lambda: flow.key("Return"), lambda: reddish(flow.snap(), text_box(380, 410, 250, 9)) >= 20,
                      "the wrong code to be refused", timeout=15)
    flow.shot("account-created-wrong-code")
    # Escape goes back to the log-in page; the typed name and password stay.
    flow.act_and_wait(lambda: flow.key("Escape"), lambda: on_page("login")(flow.snap()), "the log-in page")
    flow.wait_screen(lambda img: label_enabled(img, 380, 309), "Log in to be enabled with the typed values")
    code_page = lambda img: on_page("verify-email")(img) and reddish(img, text_box(380, 410, 250, 9)) >= 20
    # The log-in checks the password on the server, which takes a while on a loaded machine.
    flow.click_and_wait(380, 309, code_page, "the code page with the server's message in red", timeout=15)
    img = flow.shot("verify-email")
    # The code page starts empty: the wrong code is gone and typing goes in (past the caret at
    # the field's left, no text).
    check(lit(img, (290, 226, 495, 246)) == 0, "the code page opened with the old code in its field")
    mails_before = len(flow.mails())
    flow.act_and_wait(lambda: flow.click(380, 316), lambda: len(flow.mails()) > mails_before, "Send a new code to mail one")
    code = flow.wait_for_code(mails_before + 1)
    # "We mailed you a new code" is good news, in green.
    flow.wait_screen(lambda img: has(img, text_box(380, 410, 200, 9), GOOD, 20), "the new code's message in green")
    flow.shot("verify-email-new-code")
    fill(flow, 380, 206, code)
    flow.wait_screen(lambda img: label_enabled(img, 380, 269), "Verify to be enabled")
    flow.shot("verify-email-code-typed")
    flow.click_and_wait(380, 269, lambda img: not on_page("verify-email")(img), "the code to be sent")
    wait_installed_and_signed_in(flow)
    account = wait_until(lambda: read_ini(flow.user + "account.ini"), "the account file")
    check(account.get("username") == "ned_e2e" and account.get("token"), "account file: %r" % account)
    flow.close(proc)


def flow_banned(flow):
    """A banned player sees the notice with its end, reads the code of conduct and logs out."""
    flow.start_server(flow.make_release("release"))
    proc = flow.start_launcher()
    sign_up(flow, "bob_e2e", "Bob", "correct-horse", "bob@example.com", keep_logged_in=True)
    wait_installed_and_signed_in(flow)
    wait_until(lambda: (read_ini(flow.user + "account.ini") or {}).get("token"), "the remembered token")
    flow.close(proc)
    until = int(time.time()) + 3 * 3600
    # The longest reason the server sends (255 bytes), one long word in it.
    reason = ("Spamming the lobby with links such as https://example.com/" + "x" * 90 + " and more, again and "
              "again after warnings")
    reason = (reason + " and again" * 20)[:255]
    flow.server_admin("ban", "--data", flow.data, "bob_e2e", "--reason", reason, "--by", "Mod#0042",
                      "--until", str(until))

    proc = flow.start_launcher()
    flow.wait_screen(lambda img: has(img, text_box(380, 212, 220, 10), BAD, 30) and up_to_date(img),
                     "the ban notice", 30)
    img = flow.shot("home-banned")
    # "You are banned until" and a date is far wider than "You are banned permanently".
    check(title_width(img, 212, BAD) > 430, "the headline does not name the end of the ban")
    check(has(img, (80, 232, 680, 370), TEXT, 200, 30), "the ban notice's text box is empty")
    check(has(img, (388, 380, 393, 418), DIM, 4), "PLAY is not drawn disabled on the ban notice")
    flow.click_and_wait(275, 399, on_page("code-of-conduct"), "the code of conduct", page=False)
    flow.wait_screen(lambda img: on_page("code-of-conduct")(img) and document_loaded(img), "the code of conduct's text")
    flow.shot("code-of-conduct")
    ban_notice = lambda img: has(img, text_box(380, 212, 220, 10), BAD, 30)
    flow.act_and_wait(lambda: flow.key("Escape"), lambda: ban_notice(flow.snap()), "the ban notice again")
    flow.click_and_wait(60, 543, guest_view, "the guest view after log-out", page=False)
    flow.shot("home-logged-out")
    check(not read_ini(flow.user + "account.ini").get("token"), "log-out left the token")
    flow.close(proc)


class OldCopyWatch:
    """Watches, from a thread of its own, for the launcher's ".old" name: the inode found there
    each time, and whether the game folder's list named it."""

    def __init__(self, flow):
        self.path = flow.launcher_exe + ".old"
        self.list_path = flow.game + "update-old.txt"
        self.inodes = set()
        self.listed = False
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.is_set():
            try:
                self.inodes.add(os.stat(self.path).st_ino)
            except OSError:
                pass
            if os.path.basename(self.path).encode() in (read_file(self.list_path, "rb") or b""):
                self.listed = True
            time.sleep(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()


def flow_launcher_update(flow, from_game_folder=False, windows_dir=True):
    """A release naming another launcher build offers the update; "Update and restart" moves the
    running launcher aside to its ".old" name and puts the new one in its place, which comes back
    with "--launcher-updated" once, says so, and deletes the ".old" copy. From the game folder
    the running launcher is the game's own copy, which the game's installation replaces. Under
    Wine the game folder is given with "--dir" in Windows' form, unless windows_dir is False:
    then the launcher finds its own."""
    running = read_file(flow.launcher_exe, "rb")
    check(running.count(LAUNCHER_BUILD_ID) == 1, "the launcher's build id is not found once in its executable")
    new_id = b"e2e00000beef"
    newer = running.replace(LAUNCHER_BUILD_ID, new_id)
    if from_game_folder:
        # A first release with this very launcher; the player then starts the copy it installed.
        flow.start_server(flow.make_release("release-first", launcher=running))
        proc = flow.start_launcher()
        flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the first release installed", 40)
        flow.close(proc)
        flow.stop_server()
        check(read_file(flow.game + "VantorLauncher.exe", "rb") == running, "the launcher was not installed")
        flow.use_launcher(flow.game + "VantorLauncher.exe")
    elif flow.wine is not None and windows_dir:
        # "--dir" in Windows' own form, with a space and the closing backslash that the restart's
        # command line must hand over unchanged (C:\Vantor Games\Vantor\).
        flow.use_game_folder(os.path.join(flow.wine.path, "drive_c", "Vantor Games", "Vantor") + "/")
    running_file = os.stat(flow.launcher_exe).st_ino
    flow.start_server(flow.make_release("release", marker=new_id, launcher=newer))
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: has(img, text_box(380, 262, 200, 14), TEXT, 40), "the launcher offer", 20)
    flow.shot("home-launcher-offer")
    # Update and restart: the offer gives way to the progress screen, then the launcher ends.
    offer = lambda img: has(img, text_box(380, 262, 200, 14), TEXT, 40)
    watch = OldCopyWatch(flow)
    flow.act_and_wait(lambda: flow.click(250, 358, page=False), lambda: proc.poll() is not None or not offer(flow.snap()),
               "the launcher update to start")
    try:
        flow.shot("home-launcher-updating")  # brief: the download is small
    except subprocess.CalledProcessError:
        pass
    check(flow.wait_exit(proc, 40) == 0, "the old launcher did not end")

    def restarted():
        for pid, args in flow.processes().items():
            if flow.is_program(args, flow.launcher_exe) and "--launcher-updated" in args and pid != proc.pid:
                return pid
        return None

    pid = wait_until(restarted, "the new launcher with --launcher-updated", 15)
    args = flow.processes()[pid]
    check(args[1:] == flow.launcher_arguments() + ["--launcher-updated"], "restart arguments: %r" % args)
    others = [p for p, a in flow.processes().items() if p not in (pid, proc.pid) and flow.is_program(a, flow.launcher_exe)]
    check(not others, "more than one launcher after the restart: %r" % others)
    check(hashlib.sha256(read_file(flow.launcher_exe, "rb")).digest() == hashlib.sha256(newer).digest(),
          "the launcher executable was not replaced")
    check(os.stat(flow.launcher_exe).st_ino != running_file, "the running launcher was written over, not moved aside")
    flow.find_window(pid)
    flow.wait_screen(lambda img: has(img, text_box(380, 486, 150, 9), GOOD, 20) and up_to_date(img),
                     "\"The launcher was updated\"", 30)
    flow.shot("home-launcher-updated")
    gone = lambda: not read_file("/proc/%d/cmdline" % pid)
    # The moved-aside copy is deleted through the game folder's list by the next start that finds
    # it no longer running: the restart itself where the system lets a running program's file go
    # (Linux), else the start after (Windows, where the old launcher still ends as the new one
    # starts).
    old_copy = flow.launcher_exe + ".old"
    if os.path.exists(old_copy):
        check(b"VantorLauncher" in (read_file(flow.game + "update-old.txt", "rb") or b""),
              "the .old copy is left but update-old.txt does not list it")
        flow.act_and_wait(lambda: flow.click(740, 15, page=False), gone, "the new launcher to close")
        proc = flow.start_launcher()
        wait_until(lambda: not os.path.exists(old_copy), "the next start to delete the .old copy", 10)
        flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the next start, up to date", 20)
        flow.close(proc)
    else:
        flow.act_and_wait(lambda: flow.click(740, 15, page=False), gone, "the new launcher to close")
    watch.stop()
    if flow.wine is not None:
        # A running program cannot be written over on Windows: it must have been moved aside. On
        # Linux the restart deletes the copy within milliseconds, too soon to be seen every time.
        check(running_file in watch.inodes, "the running launcher was never seen under its .old name")
        check(watch.listed, "the .old copy was never listed in update-old.txt")
    listed = read_file(flow.game + "update-old.txt", "rb") or b""
    check(b"VantorLauncher" not in listed, "update-old.txt still lists the launcher's copy: %r" % listed)


def shortcut_target(path):
    """The local path a shell link (.lnk) leads to, from its LinkInfo (None when it has none)."""
    data = read_file(path, "rb") or b""
    if len(data) < 0x4E or data[:4] != b"\x4c\0\0\0":
        return None
    flags = int.from_bytes(data[0x14:0x18], "little")
    at = 0x4C
    if flags & 1:  # HasLinkTargetIDList
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    if not flags & 2:  # HasLinkInfo
        return None
    header_size = int.from_bytes(data[at + 4:at + 8], "little")
    if header_size >= 0x24:  # the path in UTF-16 as well
        offset = int.from_bytes(data[at + 0x1C:at + 0x20], "little")
        end = data.index(b"\0\0", at + offset)
        end += (end - at - offset) % 2
        return data[at + offset:end].decode("utf-16-le")
    offset = int.from_bytes(data[at + 16:at + 20], "little")
    return data[at + offset:data.index(b"\0", at + offset)].decode("latin-1")


def registry_values(flow, key):
    """name -> value (text, or int for a DWORD) of one registry key, None when there is no key."""
    result = subprocess.run(flow.wine.command("reg", "query", key), env=flow.wine.run_env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^    (\S+)    (REG_SZ|REG_DWORD)    (.*)$", line)
        if match:
            values[match.group(1)] = int(match.group(3), 16) if match.group(2) == "REG_DWORD" else match.group(3)
    return values


def user_files(flow):
    """Every path under the prefix's user folder, relative to it."""
    found = set()
    for folder, dirs, names in os.walk(flow.wine.user_folder):
        for name in dirs + names:
            found.add(os.path.relpath(os.path.join(folder, name), flow.wine.user_folder))
    return found


UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantor"


def flow_installer(flow):
    """The player's installer under Wine: a silent per-user install (the launcher, its licence
    texts, the uninstaller, the Start-menu shortcut and every value of the uninstall entry); the
    installed launcher installs a release and updates itself in its folder; the installer run again
    over the running launcher moves it aside and puts its own in place, and the next start deletes
    the moved copy; the silent uninstall removes nothing while the launcher runs; an upgrade over a
    launcher that does not run replaces it and keeps the desktop shortcut; the silent uninstall
    then leaves nothing but the game folder."""
    check(flow.wine is not None, "the installer flow runs the Windows launcher only")
    build = os.path.dirname(flow.windows_bin)
    version = build_value(flow.windows_bin, "LAUNCHER_VERSION")
    package = os.path.join(flow.root, "package")
    run(["bash", os.path.join(REPO, "scripts", "package-windows"), "--no-build"],
        env=dict(os.environ, VANTOR_WINDOWS_BUILD=build, VANTOR_PACKAGE_OUT=package))
    setup = os.path.join(package, "Vantor-%s-setup.exe" % version)
    unpacked = os.path.join(flow.root, "unpacked")
    run(["unzip", "-q", os.path.join(package, "Vantor-%s-win64.zip" % version), "-d", unpacked])
    packaged = read_file(os.path.join(unpacked, "Vantor", "VantorLauncher.exe"), "rb")

    def install(*options):
        result = subprocess.run(flow.wine.command(flow.wine.windows_path(setup), "/S", *options), env=flow.wine.run_env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        check(result.returncode == 0, "the installer failed (%d): %r" % (result.returncode, result.stdout[-2000:]))

    before = user_files(flow)
    folder = os.path.join(flow.local_app_data, "Programs", "Vantor")
    exe = os.path.join(folder, "VantorLauncher.exe")
    win_folder = flow.wine.windows_path(folder)
    start_menu = os.path.join(flow.wine.user_folder, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                              "Programs", "Vantor.lnk")
    desktop = os.path.join(flow.wine.user_folder, "Desktop", "Vantor.lnk")
    install()
    check(read_file(exe, "rb") == packaged, "the installed launcher is not the package's")
    check(os.path.isfile(os.path.join(folder, "uninstall.exe")), "no uninstall.exe")
    check(b"libsodium" in (read_file(os.path.join(folder, "licenses", "README.txt"), "rb") or b""),
          "no licence texts beside the launcher")
    check(same_path(shortcut_target(start_menu) or "", flow.wine.windows_path(exe)),
          "the Start-menu shortcut leads to %r" % shortcut_target(start_menu))
    check(not os.path.exists(desktop), "a desktop shortcut nobody asked for")
    values = registry_values(flow, UNINSTALL_KEY)
    check(values is not None, "no uninstall entry")
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(folder) for n in names)
    expected = {
        "DisplayName": "Vantor",
        "DisplayVersion": version,
        "Publisher": build_value(flow.windows_bin, "COMPANY_NAME"),
        "DisplayIcon": win_folder + "\\VantorLauncher.exe,0",
        "UninstallString": '"%s\\uninstall.exe"' % win_folder,
        "QuietUninstallString": '"%s\\uninstall.exe" /S' % win_folder,
        "InstallLocation": win_folder,
    }
    for name, value in expected.items():
        check(values.get(name) == value, "the uninstall entry's %s is %r, not %r" % (name, values.get(name), value))
    estimated = values.get("EstimatedSize")
    check(isinstance(estimated, int) and abs(estimated - size / 1024) < 64,
          "EstimatedSize is %r KiB for %d bytes installed" % (estimated, size))

    # The installed launcher finds its game folder by itself, installs the release and updates
    # itself where it was installed.
    flow.use_launcher(exe)
    flow_launcher_update(flow, windows_dir=False)
    check(read_file(exe, "rb") != packaged, "the launcher did not update itself in its installed folder")
    check(os.path.isfile(flow.game + "vantor.exe"), "the release was not installed in the game folder")

    # Installing again while the (updated) launcher runs, now with the desktop shortcut.
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the updated launcher, up to date", 30)
    running = os.stat(exe).st_ino
    install("/DESKTOP")
    check(read_file(exe, "rb") == packaged, "the installer did not put its launcher over the running one")
    check(proc.poll() is None, "the running launcher ended during the upgrade")
    old_copy = exe + ".old"
    check(os.path.exists(old_copy) and os.stat(old_copy).st_ino == running,
          "the running launcher was not moved aside to VantorLauncher.exe.old")
    listed = read_file(flow.game + "update-old.txt", "rb") or b""
    check(flow.wine.windows_path(old_copy).encode() + b"\r\n" in listed,
          "update-old.txt does not list the moved copy: %r" % listed)
    check(same_path(shortcut_target(desktop) or "", flow.wine.windows_path(exe)),
          "the desktop shortcut leads to %r" % shortcut_target(desktop))
    check((registry_values(flow, UNINSTALL_KEY) or {}).get("DisplayVersion") == version, "the upgrade lost the entry")

    # The silent uninstall runs a copy of the uninstaller from the temporary folder and returns at
    # once; the copy is waited for. While the launcher runs (here from the copy the upgrade moved
    # aside) it removes nothing.
    quiet = registry_values(flow, UNINSTALL_KEY)["QuietUninstallString"]
    match = re.match(r'^"([^"]+)" (/S)$', quiet)
    check(match, "QuietUninstallString is %r" % quiet)
    uninstaller = os.path.join(folder, "uninstall.exe")

    def uninstall():
        run(flow.wine.command(match.group(1), match.group(2)), env=flow.wine.run_env)
        wait_until(lambda: not any("~nsu" in " ".join(args) for args in wine_processes(flow).values()),
                   "the uninstaller's copy to end", 30)

    uninstall()
    check(proc.poll() is None, "the uninstaller ended the running launcher")
    for what, kept in (("the launcher", read_file(exe, "rb") == packaged), ("the uninstaller", os.path.exists(uninstaller)),
                       ("the Start-menu shortcut", os.path.exists(start_menu)),
                       ("the uninstall entry", registry_values(flow, UNINSTALL_KEY) is not None)):
        check(kept, "the uninstaller removed %s while the launcher ran" % what)
    flow.close(proc)
    proc = flow.start_launcher()
    wait_until(lambda: not os.path.exists(old_copy), "the next start to delete the moved copy", 15)
    flow.close(proc)

    # Over a launcher that does not run (another build stands in for it), the upgrade writes the
    # file where it is, and keeps the desktop shortcut the player has without being asked again.
    with open(exe, "wb") as f:
        f.write(b"an installed launcher of another build")
    install()
    check(read_file(exe, "rb") == packaged, "the upgrade did not replace the launcher that was not running")
    check(not os.path.exists(old_copy), "the upgrade moved aside a launcher that was not running")
    check(os.path.exists(desktop), "the upgrade dropped the desktop shortcut")

    uninstall()
    check(registry_values(flow, UNINSTALL_KEY) is None, "the uninstall entry is left")
    check(os.path.isfile(flow.game + "vantor.exe"), "the silent uninstall removed the game")
    # The uninstaller's emptied copy stays in the temporary folder (Windows deletes it later).
    left = sorted(p for p in user_files(flow) - before
                  if not p.startswith(os.path.join("AppData", "Local", "Vantor")) and not p.startswith("Temp"))
    check(not left, "the uninstall left %r" % left[:10])


def flow_server_down(flow):
    """With the server stopped the footer says "Network error", and the installed game still plays
    for a remembered player."""
    flow.start_server(flow.make_release("release"))
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the game installed", 30)
    flow.close(proc)
    flow.stop_server()

    # A guest with the server down: one red line says so, with the update's countdown, and
    # "Play as guest" adds no second or third one; "You can play the version you have" belongs
    # beside PLAY, which a guest does not have.
    since = flow.launcher_log_size()
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: footer_says(img, BAD) and guest_view(img), "\"Network error\" for a guest", 40)
    # The account link gives up after 10 s; its notice would be the second line. The click's
    # answer would be the third.
    since = flow.wait_launcher_log(["account link: Can't reach the server"], since, "the account link to give up", 30)
    flow.click(510, 358, page=False)
    # The answer names the failed link, or the next attempt when it has begun (5 s later).
    flow.wait_launcher_log(["status: Can't reach the server", "status: Connecting to the server..."], since,
                           "the answer to \"Play as guest\"", 10)
    img = flow.shot("home-guest-server-down")
    check(reddish(img, text_box(380, 424, 250, 8)) >= 20, "the failed update's detail line is not red")
    check(reddish(img, text_box(380, 462, 300, 8)) == 0, "a second connection line under the detail")
    check(reddish(img, text_box(380, 486, 300, 8)) == 0, "a third connection line in the status line")
    check(lit(img, text_box(380, 441, 200, 4)) == 0, "\"You can play the version you have\" on the guest view")
    flow.close(proc)

    os.makedirs(flow.user, exist_ok=True)
    with open(flow.user + "account.ini", "w", newline="") as f:
        f.write("# Vantor\r\nserver=127.0.0.1:%d\r\nusername=liz_e2e\r\nnickname=Liz\r\nhandle=Liz#0001\r\n"
                "token=remembered-token\r\n" % flow.port)

    proc = flow.start_launcher()
    flow.wait_screen(lambda img: footer_says(img, BAD) and player_view(img), "\"Network error\" with PLAY", 40)
    img = flow.shot("home-network-error")
    # Small print: its dots are smaller than two pixels and blend with the background, so only
    # their hue is compared.
    check(reddish(img, text_box(380, 424, 250, 8)) >= 20, "the failed update's detail line is not red")
    check(lit(img, text_box(380, 441, 200, 4)) > 0, "\"You can play the version you have\" is missing beside PLAY")
    press_play_and_check(flow, proc, expect_session=False)


def flow_read_only_folder(flow):
    """A game folder the launcher may not write, deep down a long path: the detail line names
    the file it could not write and counts down to the next try, all of it inside the window."""
    flow.start_server(flow.make_release("release"))
    # Folders every user can pass through, a game folder only its owner may write, and a user
    # who is not that owner (root writes anywhere, so the launcher runs as "nobody").
    deep = os.path.join(flow.root, "Games", "A folder with a rather long name for the games", "Vantor Online",
                        "installed for every player of this computer", "game") + "/"
    os.makedirs(deep)
    flow.game = deep
    flow.user = deep + "user/"
    nobody = 65534
    for folder, mode in ((flow.root, 0o755), (flow.launcher_dir, 0o755), (flow.local_app_data, 0o777)):
        os.chmod(folder, mode)
    for folder, _, _ in os.walk(os.path.join(flow.root, "Games")):
        os.chmod(folder, 0o755)
    with open(flow.launcher_log, "a"):
        pass
    os.chmod(flow.launcher_log, 0o666)
    proc = flow.start_launcher(user=nobody)
    flow.wait_screen(lambda img: footer_says(img, BAD) and reddish(img, text_box(380, 424, 300, 8)) >= 20,
                     "the detail line saying the folder cannot be written", 40)
    img = flow.shot("home-read-only-folder")
    span = red_span(img, 424)
    check(span is not None and span[0] >= 15 and span[1] <= 745,
          "the detail line runs past the window's edges: red from x = %s" % (span,))
    check(span[1] - span[0] > 500, "the detail line is shorter than a shortened path would make it: %s" % (span,))
    flow.close(proc)


def red_extent(img, box):
    """(leftmost x, rightmost x) of the pixels in box whose red clearly dominates, or None."""
    x0, y0, x1, y1 = box
    xs = [x for y in range(y0, y1) for x in range(x0, x1)
          if img.at(x, y)[0] > 100 and img.at(x, y)[0] > 1.6 * max(img.at(x, y)[1], img.at(x, y)[2])]
    return (min(xs), max(xs)) if xs else None


def flow_changed_server_key(flow):
    """A server that is not the official one is recorded with its key on the first visit; once
    it answers with another key the launcher says so on the home page and sends it nothing, not
    even the remembered token."""
    release = flow.make_release("release")
    flow.start_server(release)
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the game installed", 30)
    flow.close(proc)
    record_path = os.path.join(flow.local_app_data, "VantorLauncher", "known-servers.txt")
    with open(os.path.join(flow.source, "server/dev-keys/server.public")) as f:
        first_key = f.read().split()[0]
    record = read_file(record_path, "rb") or b""
    check(b"127.0.0.1:%d %s\r\n" % (flow.port, first_key.encode()) in record,
          "the first key is not recorded: %r" % record)

    # The same address now answers with another key, and the player has a remembered token.
    flow.stop_server()
    keys = os.path.join(flow.root, "other-keys")
    run([os.path.join(flow.bin, "vantor-release"), "keygen", keys])
    os.makedirs(flow.user, exist_ok=True)
    with open(flow.user + "account.ini", "w", newline="") as f:
        f.write("# Vantor\r\nserver=127.0.0.1:%d\r\nusername=kim_e2e\r\nnickname=Kim\r\nhandle=Kim#0001\r\n"
                "token=remembered-token\r\n" % flow.port)
    log_before = len(read_file(flow.server_log) or "")
    flow.start_server(release, os.path.join(keys, "server.secret"))
    proc = flow.start_launcher()
    # The notice line under the home view, as wide as the changed-key sentence (about 700 pixels;
    # the reconnecting notices are half as wide).
    notice = (0, 452, WINDOW_WIDTH, 472)
    flow.wait_screen(lambda img: (lambda e: e and e[1] - e[0] > 600)(red_extent(img, notice)),
                     "the changed-key notice", 30)
    flow.shot("home-changed-key")
    # Once the launcher has ended and the server has seen each of its connections end, nothing
    # it sent can still be on its way.
    flow.close(proc)
    new_log = lambda: (read_file(flow.server_log) or "")[log_before:]

    def connections_ended():
        log = new_log()
        began = re.findall(r"^\S+ (peer \d+) \S+ connected$", log, re.M)
        ended = re.findall(r"^\S+ (peer \d+) \S+ (?:disconnected|dropped)", log, re.M)
        return began and all(began.count(p) == ended.count(p) for p in began)
    wait_until(connections_ended, "the server to see the launcher's connections end", 30)
    log = new_log()
    check(" secured" not in log, "the server with the other key was keyed: %s" % log)
    check(read_file(record_path, "rb") == record, "the record changed: %r" % read_file(record_path, "rb"))


def outline_at(img, x, y0, y1, colour):
    """Dots of a button outline on its left edge x, between window y0 and y1."""
    return has(img, (int(x) - 2, y0, int(x) + 3, y1), colour, 4, 30)


# "--page" name -> checks of its screenshot (window coordinates; the status line says "The
# launcher was updated" in green because every run passes "--launcher-updated").
PAGE_SHOTS = {
    "login": lambda img: [
        ("title", on_page("login")(img)),
        ("Log in outline, disabled", outline_at(img, 200, 320, 358, DIM)),
        ("status line", has(img, text_box(380, 440, 120, 9), GOOD, 15))],
    "signup1": lambda img: [
        ("title", on_page("signup-details")(img)),
        ("Next outline, disabled", outline_at(img, 260, 314, 352, DIM)),
        ("status line", has(img, text_box(380, 410, 120, 9), GOOD, 15))],
    "signup2": lambda img: [
        ("title", on_page("terms")(img)),
        ("document box outline", outline_at(img, 40, 130, 450, DIM)),
        ("I accept outline, disabled", outline_at(img, 260, 486, 522, DIM)),
        ("no status line on a document page", not has(img, (0, 100, WINDOW_WIDTH, 520), GOOD, 4))],
    "signup3": lambda img: [
        ("title", on_page("privacy")(img)),
        ("I accept outline, disabled", outline_at(img, 260, 486, 522, DIM))],
    "signup4": lambda img: [
        ("title", on_page("account-created")(img)),
        ("Verify outline, disabled", outline_at(img, 260, 280, 318, DIM)),
        ("status line", has(img, text_box(380, 410, 120, 9), GOOD, 15))],
    "forgot": lambda img: [
        ("title", on_page("forgot")(img)),
        ("Send the code outline, disabled", outline_at(img, 260, 254, 292, DIM)),
        ("status line", has(img, text_box(380, 380, 120, 9), GOOD, 15))],
    "banned": lambda img: [
        ("headline", has(img, text_box(380, 212, 220, 10), BAD, 30)),
        ("Code of conduct outline", outline_at(img, 180, 386, 414, TEXT)),
        ("PLAY outline, disabled", outline_at(img, 390, 386, 414, DIM)),
        ("status line", has(img, text_box(380, 486, 120, 9), GOOD, 15)),
        ("footer", up_to_date(img))],
    "home": lambda img: [
        ("greeting", guest_view(img)),
        ("Log in outline", outline_at(img, 130, 336, 382, TEXT)),
        ("status line", has(img, text_box(380, 486, 120, 9), GOOD, 15)),
        ("footer", up_to_date(img))],
}


def flow_pages(flow):
    """Screenshot mode for every "--page" name and the home page, each checked at a few pixels
    (title, a button outline, the status line) so that a layout change shows."""
    flow.start_server(flow.make_release("release"))
    # The game is installed first, so that every picture shows the pages rather than a download.
    proc = flow.start_launcher()
    flow.wait_screen(lambda img: guest_view(img) and up_to_date(img), "the game installed", 30)
    flow.close(proc)
    env = dict(os.environ, LOCALAPPDATA=flow.local_app_data)
    failures = []
    for page, checks in PAGE_SHOTS.items():
        path = os.path.join(flow.shots, "page-%s.png" % page)
        # The home views wait for the update check to finish; the other pages show at once.
        frames = "90" if page in ("home", "banned") else "20"
        args = [flow.launcher_exe, "--server", "127.0.0.1:%d" % flow.port, "--dir", flow.game,
                "--screenshot", path, "--frames", frames, "--launcher-updated"]
        if page != "home":
            args += ["--page", page]
        try:
            result = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=30 * slowness())
        except subprocess.TimeoutExpired:
            raise FlowFailed("the screenshot of %s was not taken in time" % page)
        check(result.returncode == 0 and os.path.exists(path), "no screenshot of %s: %s" % (page, result.stdout))
        for what, ok in checks(Image.load(path)):
            if not ok:
                failures.append("%s: %s" % (page, what))
    check(not failures, "screenshot checks failed: " + "; ".join(failures))


FLOWS = {
    "pages": flow_pages,
    "signup_and_play": flow_signup_and_play,
    "returning_player": flow_returning_player,
    "guest": flow_guest,
    "mirror": flow_mirror,
    "forgot_password": flow_forgot_password,
    "banned": flow_banned,
    "unverified_log_in": flow_unverified_log_in,
    "launcher_update": flow_launcher_update,
    "launcher_update_in_game_folder": lambda flow: flow_launcher_update(flow, from_game_folder=True),
    "installer": flow_installer,
    "server_down": flow_server_down,
    "unicode_folders": flow_unicode_folders,
    "one_launcher": flow_one_launcher,
    "read_only_folder": flow_read_only_folder,
    "changed_server_key": flow_changed_server_key,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--windows", metavar="WINDOWS_BIN",
                        help="the Windows build's bin folder: its launcher and game run under Wine")
    parser.add_argument("flow", choices=sorted(FLOWS))
    options = parser.parse_args()
    global LAUNCHER_BUILD_ID
    LAUNCHER_BUILD_ID = build_value(options.bin, "LAUNCHER_BUILD_ID").encode()
    for tool in ("xdotool", "import", "convert") + (("wine", "wineserver") if options.windows else ()):
        if shutil.which(tool) is None:
            print("missing tool: " + tool)
            return 1
    # A flow that cannot even be set up (its Wine prefix not made, say) never reaches its cleanup:
    # its folder is taken away here, not left behind empty.
    root = tempfile.mkdtemp(prefix="vantor-flows-%s-" % options.flow)
    try:
        flow = Flow(options.flow, root, os.path.abspath(options.bin), os.path.abspath(options.source), options.shots,
                    options.windows and os.path.abspath(options.windows))
    except BaseException as failure:
        prefix = os.path.join(root, "wine-prefix")
        if os.path.isdir(prefix):  # A wineserver may run in it, writing there as it ends
            WinePrefix.stop_in(prefix)
        shutil.rmtree(root, ignore_errors=True)
        if not isinstance(failure, (FlowFailed, subprocess.SubprocessError)):
            raise
        print("FAILED: setting up the flow: %s" % failure)
        return 1
    started = time.monotonic()
    global FLOW_ENDS
    FLOW_ENDS = started + (FLOW_TIME_UNDER_WINE if options.windows else FLOW_TIME)
    try:
        FLOWS[options.flow](flow)
    except (FlowFailed, subprocess.SubprocessError) as failure:
        try:
            flow.shot("failure")
        except Exception:
            pass
        print("FAILED: %s (after %.1f s)" % (failure, time.monotonic() - started))
        print("screenshots in " + flow.shots)
        print("--- server log ---\n" + (read_file(flow.server_log) or "")[-3000:])
        print("--- launcher log ---\n" + (read_file(flow.launcher_log) or "")[-2000:])
        print("--- the flow's processes ---")
        for pid, args in sorted(flow.processes().items() if flow.wine else game_processes(flow).items()):
            state = (read_file("/proc/%d/stat" % pid) or "").rsplit(")", 1)[-1].split()[:1]
            print("%d %s %s" % (pid, "".join(state), " ".join(args)))
        windows = subprocess.run(["xdotool", "search", "--name", "."], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout.split()
        print("--- windows --- " + ", ".join("%s %r %s" % (w, subprocess.run(
            ["xdotool", "getwindowname", w], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True).stdout.strip(), Flow.geometry(w)) for w in windows[:20]))
        return 1
    finally:
        flow.cleanup()
    print("passed in %.1f s; screenshots in %s" % (time.monotonic() - started, flow.shots))
    return 0


if __name__ == "__main__":
    sys.exit(main())
