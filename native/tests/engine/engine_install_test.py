#!/usr/bin/env python3
"""Installing engines from a local release server, through tolvane-cli, into a managed folder of
the test's own: a real standalone yt-dlp (a zip application built here from Debian's module) whose
checksum list is signed with a throw-away key made by gpg for the run, the real deno runtime (from
npm) zipped as its release is, and every fault the network can bring.

   engine_install_test.py PATH/TO/tolvane-cli
"""
import datetime
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

CLI = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import release_key  # noqa: E402

FIXTURES = None
FAKE_ENGINE = None
WORK = None  # built once: the engines the release server offers
KEYS = None
DEBIAN_YTDLP = "/usr/lib/python3/dist-packages/yt_dlp"
REAL_DENO = os.path.join(ROOT, "node_modules", "@deno", "linux-x64-glibc", "deno")
NEW, OLD = "2026.12.01", "2026.06.01"
DEADLINE = 300


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def release_keys():
    """The throw-away keys yt-dlp's releases are signed with here, made once per run in WORK."""
    global KEYS
    if KEYS is None:
        KEYS = release_key.Keys(os.path.join(WORK, "keys"))
    return KEYS


def fingerprint(key):
    """A test key's fingerprint as Tolvane writes it, in groups of four."""
    digits = release_keys().fingerprints(key)[0]
    return " ".join(digits[i:i + 4] for i in range(0, len(digits), 4))


def build_ytdlp(version):
    """A standalone yt-dlp: Debian's module as a zip application that reports version."""
    out = os.path.join(WORK, f"yt-dlp-{version}")
    if os.path.exists(out):
        return out
    tree = os.path.join(WORK, f"tree-{version}")
    shutil.copytree(DEBIAN_YTDLP, os.path.join(tree, "yt_dlp"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    version_py = os.path.join(tree, "yt_dlp", "version.py")
    with open(version_py) as f:
        text = f.read()
    text = text.replace("__version__ = '2023.03.04'", f"__version__ = '{version}'")
    text = text.replace("VARIANT = 'debian'", "VARIANT = None")
    with open(version_py, "w") as f:
        f.write(text)
    subprocess.run([sys.executable, "-m", "zipapp", tree, "-m", "yt_dlp:main", "-p",
                    "/usr/bin/env python3", "-o", out], check=True)
    shutil.rmtree(tree)
    return out


def build_deno_zip():
    out = os.path.join(WORK, "deno.zip")
    if not os.path.exists(out):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            z.write(REAL_DENO, "deno")
    return out


class Releases:
    """A release folder as release-server.py serves it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tolvane-releases-", dir=WORK)

    def add(self, owner, repo, tag, assets, sums="SHA2-256SUMS"):
        """assets: name -> path; sums: the list's name, or None for NAME.sha256sum files."""
        where = os.path.join(self.folder, owner, repo, tag)
        os.makedirs(where, exist_ok=True)
        lines = []
        for name, path in assets.items():
            os.symlink(path, os.path.join(where, name))
            digest = sha256(path)
            if sums is None:
                with open(os.path.join(where, name + ".sha256sum"), "w") as f:
                    f.write(f"{digest}  {name}\n")
            lines.append(f"{digest}  {name}\n")
        if sums:
            with open(os.path.join(where, sums), "w") as f:
                f.writelines(lines)
        with open(os.path.join(self.folder, owner, repo, "latest"), "w") as f:
            f.write(tag + "\n")
        return where

    def ytdlp(self, version=NEW, sums=True):
        """yt-dlp's release, its checksum list signed as yt-dlp signs it (SHA2-256SUMS.sig)."""
        where = self.add("yt-dlp", "yt-dlp", version, {"yt-dlp_linux": build_ytdlp(version)},
                         "SHA2-256SUMS" if sums else None)
        if sums:
            release_keys().sign(os.path.join(where, "SHA2-256SUMS"))
        return where

    def deno(self, path=None, tag="v2.9.6"):
        return self.add("denoland", "deno", tag,
                        {"deno-x86_64-unknown-linux-gnu.zip": path or build_deno_zip()}, None)


class Server:
    def __init__(self, script, folder, *extra):
        cmd = [sys.executable, os.path.join(ROOT, "tests", "fixtures", script), folder, *extra]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.base = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def end(proc):
    """Ends a process the test started, whatever state the test left it in."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    proc.stdout.close()


def closed_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Case(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="tolvane-data-")
        self.managed = os.path.join(self.data, "tolvane", "engines")
        self.env = dict(os.environ, XDG_DATA_HOME=self.data,
                        TOLVANE_YTDLP_KEY=release_keys().public_key())
        self.env.pop("TOLVANE_RELEASES", None)
        self.servers = []
        self.releases = Releases()

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(self.releases.folder, ignore_errors=True)

    def serve(self, *extra):
        server = Server("release-server.py", self.releases.folder, *extra)
        self.servers.append(server)
        self.env["TOLVANE_RELEASES"] = server.base
        return server

    def cli(self, command, args=None, env=None):
        argv = [CLI, command] + ([json.dumps(args)] if args is not None else [])
        done = subprocess.run(argv, capture_output=True, text=True, timeout=DEADLINE,
                              env=env or self.env)
        return done.returncode, [json.loads(line) for line in done.stdout.splitlines()]

    def status(self, check=False):
        code, lines = self.cli("engines_status", {"check": True} if check else {})
        self.assertEqual(code, 0, lines)
        return {e["name"]: e for e in lines[0]["engines"]}, lines[0]

    def install(self, args=None):
        code, lines = self.cli("install_engines", args if args is not None else {})
        events = lines[1:]
        self.assertEqual([e["event"] for e in events].count("engines:done"), 1, lines)
        self.assertEqual(events[-1]["event"], "engines:done")
        return code, lines[0], events, {r["engine"]: r for r in events[-1]["payload"]["results"]}

    def put_managed_ytdlp(self, version=OLD):
        """A managed yt-dlp from an earlier install, as its files stand."""
        os.makedirs(self.managed, exist_ok=True)
        target = os.path.join(self.managed, "yt-dlp")
        shutil.copy(build_ytdlp(version), target)
        os.chmod(target, 0o755)
        with open(os.path.join(self.managed, "engines.json"), "w") as f:
            json.dump({"yt-dlp": {"version": version, "asset": "yt-dlp_linux",
                                  "sha256": sha256(target)}}, f)
        return sha256(target)

    def assert_clean(self):
        """Nothing but finished engines and the manifest in the managed folder."""
        left = [n for n in os.listdir(self.managed) if n.startswith(".") or ".old" in n]
        self.assertEqual(left, [])


class Install(Case):
    def test_install_status_download_and_up_to_date(self):
        self.releases.ytdlp()
        self.releases.deno()
        self.serve()

        before, _ = self.status()
        self.assertEqual(before["yt-dlp"]["source"], "system")
        self.assertEqual(before["yt-dlp"]["version"], "2023.03.04")
        self.assertFalse(before["yt-dlp"]["managed"])
        self.assertTrue(before["yt-dlp"]["updatable"])
        self.assertFalse(before["deno"]["found"])
        self.assertEqual(before["ffmpeg"]["source"], "system")
        self.assertFalse(before["ffmpeg"]["updatable"])

        checked, whole = self.status(check=True)
        self.assertIsNone(whole["check_error"])
        self.assertEqual(whole["folder"], self.managed)
        self.assertEqual(checked["yt-dlp"]["latest"], NEW)
        self.assertTrue(checked["yt-dlp"]["outdated"])
        self.assertEqual(checked["yt-dlp"]["download_size"], os.path.getsize(build_ytdlp(NEW)))
        self.assertEqual(checked["deno"]["latest"], "2.9.6")
        self.assertEqual(checked["deno"]["download_size"], os.path.getsize(build_deno_zip()))
        self.assertIsNone(checked["ffmpeg"]["latest"])

        code, answer, events, results = self.install()
        self.assertEqual(code, 0, events)
        self.assertEqual(answer, {"engines": ["yt-dlp", "deno"]})
        self.assertEqual(results["yt-dlp"], {"engine": "yt-dlp", "outcome": "updated",
                                             "version": NEW, "previous": "2023.03.04",
                                             "error": None})
        self.assertEqual(results["deno"]["outcome"], "installed")
        self.assertTrue(events[-1]["payload"]["ok"])
        for engine, size in (("yt-dlp", os.path.getsize(build_ytdlp(NEW))),
                             ("deno", os.path.getsize(build_deno_zip()))):
            mine = [e["payload"] for e in events if e["event"] == "engines:progress"
                    and e["payload"]["engine"] == engine]
            phases = [p["phase"] for p in mine]
            self.assertEqual(sorted(set(phases), key=phases.index),
                             ["checking", "downloading", "verifying", "installing"])
            downloads = [p["done"] for p in mine if p["phase"] == "downloading"]
            self.assertEqual(downloads, sorted(downloads))
            self.assertEqual(downloads[-1], size)
            # The size is known once the answer's headers are in: from the GET, never a HEAD.
            self.assertTrue(all(p["total"] == size for p in mine
                                if p["phase"] == "downloading" and p["done"] > 0))

        after, _ = self.status()
        self.assertEqual(after["yt-dlp"]["path"], os.path.join(self.managed, "yt-dlp"))
        self.assertEqual((after["yt-dlp"]["source"], after["yt-dlp"]["managed"]), ("managed", True))
        self.assertEqual(after["yt-dlp"]["version"], NEW)
        self.assertEqual((after["deno"]["source"], after["deno"]["version"]), ("managed", "2.9.6"))
        self.assertEqual(sorted(os.listdir(self.managed)),
                         ["deno", "engines.json", "install.lock", "yt-dlp"])
        with open(os.path.join(self.managed, "engines.json")) as f:
            manifest = json.load(f)
        today = datetime.datetime.now(datetime.timezone.utc).date()
        self.assertEqual(manifest["yt-dlp"], {"version": NEW, "asset": "yt-dlp_linux",
                                              "sha256": sha256(build_ytdlp(NEW)),
                                              "installed": today.isoformat()})
        self.assertEqual(manifest["deno"]["version"], "2.9.6")

        code, lines = self.cli("engine_info")
        self.assertEqual(lines[0]["ytdlp_version"], NEW)

        # A real download of the local media through the installed engine.
        media = Server("serve.py", FIXTURES)
        self.servers.append(media)
        out = tempfile.mkdtemp(prefix="tolvane-out-", dir=self.data)
        code, lines = self.cli("start_download", {"options": {
            "id": "m1", "url": f"{media.base}/progressive.mp4", "output_dir": out,
            "mode": "video", "quality": "best", "format": "mp4", "subtitles": False,
            "embed_thumbnail": False, "playlist": False}})
        self.assertEqual(code, 0, lines)
        done = lines[-1]["payload"]
        self.assertTrue(done["success"], done)
        self.assertTrue(os.path.getsize(done["file"]) > 0)

        code, _, events, results = self.install()
        self.assertEqual(code, 0)
        self.assertEqual([r["outcome"] for r in results.values()], ["up_to_date", "up_to_date"])
        self.assertNotIn("downloading", [e["payload"].get("phase") for e in events])

        code, lines = self.cli("update_engine")
        self.assertEqual((code, lines[0]), (0, f"yt-dlp {NEW} is up to date"))

    def test_update_engine_takes_the_managed_route_for_debians_copy(self):
        self.releases.ytdlp()
        self.serve()
        code, lines = self.cli("update_engine")
        self.assertEqual((code, lines[0]), (0, f"yt-dlp 2023.03.04 → {NEW}"))
        after, _ = self.status()
        self.assertEqual((after["yt-dlp"]["source"], after["yt-dlp"]["version"]), ("managed", NEW))
        self.assertFalse(after["deno"]["found"])

    def test_bad_arguments_and_unknown_engines(self):
        for args in ({"engines": ["yt-dlp", "node"]}, {"engines": "yt-dlp"}, {"engines": [1]}, []):
            code, lines = self.cli("install_engines", args)
            self.assertEqual(code, 1, args)
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("Invalid arguments for command 'install_engines'", lines[0])
        code, lines = self.cli("engines_status", {"check": "yes"})
        self.assertIn("'check' must be a boolean", lines[0])
        code, lines = self.cli("cancel_install", {})
        self.assertEqual((code, lines), (0, [None]))


class Runtime(Case):
    def test_managed_deno_leads_the_engines_path(self):
        """The fake engine, found through PATH, writes the PATH it was started with."""
        self.releases.deno()
        self.serve()
        bin_dir = tempfile.mkdtemp(prefix="tolvane-bin-", dir=self.data)
        os.symlink(FAKE_ENGINE, os.path.join(bin_dir, "yt-dlp"))
        seen = os.path.join(self.data, "path.txt")
        self.env["PATH"] = bin_dir + ":" + os.environ["PATH"]
        self.env["TOLVANE_FAKE_SCRIPT"] = f"env PATH {seen};out 2026.01.01"

        self.cli("engine_info")
        with open(seen) as f:
            self.assertEqual(f.read().strip(), self.env["PATH"])

        code, _, _, results = self.install({"engines": ["deno"]})
        self.assertEqual((code, results["deno"]["outcome"]), (0, "installed"))
        for command, args in (("engine_info", {}), ("start_download", {"options": {
                "id": "p", "url": "https://example.test/v", "output_dir": self.data,
                "mode": "video", "quality": "best", "format": "mp4", "subtitles": False,
                "embed_thumbnail": False, "playlist": False}})):
            os.remove(seen)
            code, lines = self.cli(command, args)
            self.assertEqual(code, 0, lines)
            with open(seen) as f:
                self.assertEqual(f.read().strip(), self.managed + ":" + self.env["PATH"], command)
        status, _ = self.status()
        self.assertEqual((status["yt-dlp"]["source"], status["yt-dlp"]["version"]),
                         ("system", "2026.01.01"))
        self.assertEqual(status["deno"]["version"], "2.9.6")


class Faults(Case):
    def check_untouched(self, old, results, code, expected_error):
        self.assertEqual(code, 1)
        result = results["yt-dlp"]
        self.assertIn(result["outcome"], ("failed", "cancelled"))
        self.assertIn(expected_error, result["error"])
        self.assertEqual(sha256(os.path.join(self.managed, "yt-dlp")), old)
        with open(os.path.join(self.managed, "engines.json")) as f:
            self.assertEqual(json.load(f)["yt-dlp"]["version"], OLD)
        self.assert_clean()

    def test_network_faults_leave_the_engine_as_it_was(self):
        """Each fault: a clear error, no temporary file, the old engine and manifest untouched."""
        self.releases.ytdlp()
        server = self.serve()
        faults = [
            ("truncate:yt-dlp_linux", "broke off"),
            ("status404:yt-dlp_linux", "The release site has no yt-dlp_linux (404)."),
            ("status500:yt-dlp_linux", "The release site answered 500 for yt-dlp_linux."),
            ("status404:SHA2-256SUMS", "The release site has no SHA2-256SUMS (404)."),
            ("http-redirect:yt-dlp_linux", "engines are only fetched over https"),
            # Two bytes a second never stall the connection, but the whole file is due within its
            # deadline: a minute and a half for a file this small.
            ("drip:SHA2-256SUMS.sig", "Fetching SHA2-256SUMS.sig took longer than 90 seconds"),
        ]
        old = self.put_managed_ytdlp()
        for fault, error in faults:
            with self.subTest(fault=fault):
                self.env["TOLVANE_RELEASES"] = f"{server.base}/fault/{fault}"
                code, _, _, results = self.install({"engines": ["yt-dlp"]})
                self.check_untouched(old, results, code, error)

        for base, error in ((f"http://127.0.0.1:{closed_port()}", "Could not connect to 127.0.0.1"),
                            ("http://localhost:1", "TOLVANE_RELEASES must be an https:// address"),
                            (f"{server.base}/nowhere", "The release site has no yt-dlp/yt-dlp's latest release (404).")):
            with self.subTest(base=base):
                self.env["TOLVANE_RELEASES"] = base
                code, _, _, results = self.install({"engines": ["yt-dlp"]})
                self.check_untouched(old, results, code, error)
                _, whole = self.status(check=True)
                self.assertIn(error, whole["check_error"])

    def test_wrong_checksum_is_never_made_executable(self):
        """A signed list whose checksum the served file does not have."""
        where = self.releases.ytdlp()
        with open(os.path.join(where, "SHA2-256SUMS"), "w") as f:
            f.write("0" * 64 + "  yt-dlp_linux\n")
        release_keys().sign(os.path.join(where, "SHA2-256SUMS"))
        self.serve()
        old = self.put_managed_ytdlp()
        code, _, _, results = self.install({"engines": ["yt-dlp"]})
        self.check_untouched(old, results, code,
                             "The download of yt-dlp_linux did not match its published checksum.")

    def test_checksums_not_signed_by_the_key_install_nothing(self):
        """Before anything is downloaded: the signature is missing, another key's, or no longer
        fits a checksum list that was changed to name another build; and without a key of the
        test's own, the pinned key refuses the test's signature."""
        old = self.put_managed_ytdlp()
        own_key = f"the key in {release_keys().public_key()} ({fingerprint('release')})"

        def missing(sums):
            os.remove(sums + ".sig")

        def other_key(sums):
            release_keys().sign(sums, key="other")

        def other_build(sums):
            # Another build (here: an older one) offered under the signed list's name.
            where = os.path.dirname(sums)
            os.remove(os.path.join(where, "yt-dlp_linux"))
            shutil.copy(build_ytdlp(OLD), os.path.join(where, "yt-dlp_linux"))
            with open(sums, "w") as f:
                f.write(f"{sha256(build_ytdlp(OLD))}  yt-dlp_linux\n")

        def pinned_key(_):
            del self.env["TOLVANE_YTDLP_KEY"]

        cases = [
            (missing, "The release site has no SHA2-256SUMS.sig (404). Without that signature, "
                      "yt-dlp's checksums cannot be trusted."),
            (other_key, f"SHA2-256SUMS.sig was refused: it was made by the key "
                        f"{fingerprint('other')}, not by {own_key}."),
            (other_build, "SHA2-256SUMS.sig was refused: it is not a valid signature of "
                          f"SHA2-256SUMS by {own_key}; the file or its signature was changed."),
            (pinned_key, f"SHA2-256SUMS.sig was refused: it was made by the key "
                         f"{fingerprint('release')}, not by yt-dlp's release key (AC0C BBE6 848D "
                         "6A87 3464 AF4E 57CF 6593 3B5A 7581)."),
        ]
        for change, error in cases:
            with self.subTest(change.__name__):
                self.releases = Releases()
                where = self.releases.ytdlp()
                self.serve()
                self.env["TOLVANE_YTDLP_KEY"] = release_keys().public_key()
                change(os.path.join(where, "SHA2-256SUMS"))
                code, _, events, results = self.install({"engines": ["yt-dlp"]})
                self.check_untouched(old, results, code, error)
                self.assertEqual(results["yt-dlp"]["error"], error)
                self.assertNotIn("downloading", [e["payload"].get("phase") for e in events])
                checked, whole = self.status(check=True)
                self.assertEqual(whole["check_error"], error)
                self.assertIsNone(checked["yt-dlp"]["latest"])

    def test_zip_without_the_runtime(self):
        empty = os.path.join(self.data, "no-deno.zip")
        with zipfile.ZipFile(empty, "w") as z:
            z.writestr("bin/README.md", "no runtime here\n")
        self.releases.deno(path=empty)
        self.serve()
        os.makedirs(self.managed)
        code, _, _, results = self.install({"engines": ["deno"]})
        self.assertEqual((code, results["deno"]["outcome"]), (1, "failed"))
        self.assertIn("does not hold deno", results["deno"]["error"])
        self.assertEqual(os.listdir(self.managed), ["install.lock"])

    def test_releases_that_must_install_nothing(self):
        """Verified bytes that are no working engine, an archive that unpacks past its limit, and
        a tag that is no version name: a clear error, the old engine and manifest as they were,
        nothing left behind."""
        def not_a_program():
            junk = os.path.join(self.data, "junk")
            with open(junk, "w") as f:
                f.write("this is not yt-dlp\n")
            where = self.releases.add("yt-dlp", "yt-dlp", NEW, {"yt-dlp_linux": junk})
            release_keys().sign(os.path.join(where, "SHA2-256SUMS"))
            return "yt-dlp", "The new yt-dlp did not run or did not say its version"

        def empty_runtime():
            empty = os.path.join(self.data, "empty.zip")
            with zipfile.ZipFile(empty, "w") as z:
                z.writestr("deno", b"")
            self.releases.deno(path=empty)
            return "deno", "The new deno did not run or did not say its version"

        def zip_bomb():
            # Its runtime unpacks to more than a gigabyte of zeros, from a zip of a few.
            bomb = os.path.join(WORK, "bomb.zip")
            if not os.path.exists(bomb):
                with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
                    with z.open("deno", "w", force_zip64=True) as entry:
                        block = bytes(1 << 20)
                        for _ in range(1025):
                            entry.write(block)
            self.releases.deno(path=bomb)
            return "deno", "The archive's deno unpacks to more than 1024 MiB"

        def markup_tag():
            self.releases.ytdlp()
            with open(os.path.join(self.releases.folder, "yt-dlp", "yt-dlp", "latest"), "w") as f:
                f.write("<b>2026.12.01</b>\n")
            return "yt-dlp", "whose tag is not a plain version name"

        def long_tag():
            self.releases.ytdlp()
            with open(os.path.join(self.releases.folder, "yt-dlp", "yt-dlp", "latest"), "w") as f:
                f.write("1" * 65 + "\n")
            return "yt-dlp", "whose tag is not a plain version name"

        for make in (not_a_program, empty_runtime, zip_bomb, markup_tag, long_tag):
            with self.subTest(make.__name__):
                self.releases = Releases()
                old = self.put_managed_ytdlp()
                engine, error = make()
                self.serve()
                code, _, events, results = self.install({"engines": [engine]})
                self.assertEqual((code, results[engine]["outcome"]), (1, "failed"), results)
                self.assertIn(error, results[engine]["error"])
                self.assertEqual(sha256(os.path.join(self.managed, "yt-dlp")), old)
                self.assertFalse(os.path.exists(os.path.join(self.managed, "deno")))
                with open(os.path.join(self.managed, "engines.json")) as f:
                    self.assertEqual(list(json.load(f)), ["yt-dlp"])
                self.assert_clean()
                if make in (markup_tag, long_tag):
                    self.assertNotIn("<b>", results[engine]["error"])
                    self.assertNotIn("downloading", [e["payload"].get("phase") for e in events])

    def test_a_deno_older_than_ytdlp_supports_is_not_found(self):
        bin_dir = tempfile.mkdtemp(prefix="tolvane-bin-", dir=self.data)
        with open(os.path.join(bin_dir, "deno"), "w") as f:
            f.write("#!/bin/sh\necho 'deno 2.2.12 (stable, release, x86_64-unknown-linux-gnu)'\n")
        os.chmod(os.path.join(bin_dir, "deno"), 0o755)
        self.env["PATH"] = bin_dir + ":" + os.environ["PATH"]
        self.releases.deno()
        self.serve()
        status, _ = self.status()
        self.assertEqual((status["deno"]["found"], status["deno"]["version"]), (False, "2.2.12"))
        self.assertIn("older than 2.3.0", status["deno"]["note"])
        checked, _ = self.status(check=True)
        self.assertTrue(checked["deno"]["outdated"])
        code, _, _, results = self.install({"engines": ["deno"]})
        self.assertEqual((code, results["deno"]["outcome"], results["deno"]["previous"]),
                         (0, "updated", "2.2.12"))
        status, _ = self.status()
        self.assertEqual((status["deno"]["found"], status["deno"]["source"]), (True, "managed"))

    def test_cancel_halfway(self):
        self.releases.ytdlp()
        server = self.serve("--fault", "slow", "--rate", str(512 * 1024))
        old = self.put_managed_ytdlp()
        proc = subprocess.Popen([CLI, "install_engines", '{"engines":["yt-dlp"]}'],
                                stdout=subprocess.PIPE, text=True, env=self.env)
        try:
            lines = [json.loads(proc.stdout.readline())]
            while True:
                line = proc.stdout.readline()
                self.assertTrue(line, "the install ended before it was cancelled")
                event = json.loads(line)
                lines.append(event)
                p = event["payload"]
                if event["event"] == "engines:progress" and p["phase"] == "downloading" and p["done"] > 0:
                    self.assertLess(p["done"], p["total"])
                    break
            proc.send_signal(signal.SIGINT)
            lines += [json.loads(l) for l in proc.stdout.read().splitlines()]
            code = proc.wait(timeout=DEADLINE)
        finally:
            end(proc)
        self.assertEqual(lines[-1]["event"], "engines:done")
        results = {r["engine"]: r for r in lines[-1]["payload"]["results"]}
        self.assertEqual(results["yt-dlp"]["outcome"], "cancelled")
        self.check_untouched(old, results, code, "The install was cancelled.")
        del server

    def test_two_processes_installing_at_once(self):
        """Started together, again and again: one installs, the other is refused at once with the
        clear error, and what is in place is always the verified file the manifest names."""
        self.releases.ytdlp()
        self.serve("--fault", "slow", "--rate", str(4 * 1024 * 1024))
        new_hash = sha256(build_ytdlp(NEW))
        refusal = "Engines are already being installed."
        for round_ in range(6):
            with self.subTest(round=round_):
                self.put_managed_ytdlp()
                commands = [["install_engines", '{"engines":["yt-dlp"]}'],
                            ["update_engine", "{}"] if round_ % 2 else
                            ["install_engines", '{"engines":["yt-dlp"]}']]
                procs = [subprocess.Popen([CLI, *c], stdout=subprocess.PIPE, text=True,
                                          env=self.env) for c in commands]
                try:
                    outs = [p.communicate(timeout=DEADLINE)[0] for p in procs]
                finally:
                    for p in procs:
                        end(p)
                lines = [[json.loads(l) for l in out.splitlines()] for out in outs]
                refused = [i for i, l in enumerate(lines) if l == [refusal]]
                # Both may have run, one after the other, when the first was done before the
                # second began; never both at once.
                for i, l in enumerate(lines):
                    if i in refused:
                        self.assertEqual(procs[i].returncode, 1)
                    elif commands[i][0] == "install_engines":
                        results = {r["engine"]: r for r in l[-1]["payload"]["results"]}
                        self.assertIn(results["yt-dlp"]["outcome"], ("updated", "up_to_date"), l)
                    else:
                        self.assertEqual(procs[i].returncode, 0, l)
                self.assertEqual(sha256(os.path.join(self.managed, "yt-dlp")), new_hash)
                with open(os.path.join(self.managed, "engines.json")) as f:
                    self.assertEqual(json.load(f)["yt-dlp"]["sha256"], new_hash)
                self.assertTrue(os.access(os.path.join(self.managed, "yt-dlp"), os.X_OK))
                self.assert_clean()

        # A second install while the first is surely downloading is refused at once; the first
        # goes on to its end.
        self.put_managed_ytdlp()
        first = subprocess.Popen([CLI, "install_engines", '{"engines":["yt-dlp"]}'],
                                 stdout=subprocess.PIPE, text=True, env=self.env)
        try:
            while True:
                line = first.stdout.readline()
                self.assertTrue(line, "the first install ended before it downloaded")
                event = json.loads(line)
                if event and event.get("payload", {}).get("phase") == "downloading":
                    break
            for command in ("install_engines", "update_engine"):
                code, lines = self.cli(command, {})
                self.assertEqual((code, lines), (1, [refusal]), command)
            rest = [json.loads(l) for l in first.stdout.read().splitlines()]
            self.assertEqual(first.wait(timeout=DEADLINE), 0, rest[-1:])
        finally:
            end(first)
        self.assertEqual(sha256(os.path.join(self.managed, "yt-dlp")), new_hash)
        self.assert_clean()

    def test_engine_busy_in_a_download_while_it_is_updated(self):
        """The old engine runs a slow download on; the new one is in place for the next run."""
        self.releases.ytdlp()
        self.serve()
        self.put_managed_ytdlp()
        media = Server("serve.py", FIXTURES, "--throttle", str(200 * 1024))
        self.servers.append(media)
        out = tempfile.mkdtemp(prefix="tolvane-out-", dir=self.data)
        options = {"id": "busy", "url": f"{media.base}/progressive.mp4", "output_dir": out,
                   "mode": "video", "quality": "best", "format": "mp4", "subtitles": False,
                   "embed_thumbnail": False, "playlist": False}
        proc = subprocess.Popen([CLI, "start_download", json.dumps({"options": options})],
                                stdout=subprocess.PIPE, text=True, env=self.env)
        try:
            self.assertIsNone(json.loads(proc.stdout.readline()))
            while True:
                line = proc.stdout.readline()
                self.assertTrue(line, "the download ended before the update")
                if json.loads(line)["event"] == "dl:progress":
                    break
            code, _, _, results = self.install({"engines": ["yt-dlp"]})
            self.assertEqual((code, results["yt-dlp"]["outcome"]), (0, "updated"))
            self.assertEqual(results["yt-dlp"]["previous"], OLD)
            self.assertIsNone(proc.poll(), "the download should still be running")
            rest = [json.loads(l) for l in proc.stdout.read().splitlines()]
            code = proc.wait(timeout=DEADLINE)
        finally:
            end(proc)
        self.assertEqual(code, 0, rest[-3:])
        self.assertTrue(rest[-1]["payload"]["success"], rest[-1])
        status, _ = self.status()
        self.assertEqual(status["yt-dlp"]["version"], NEW)
        self.assert_clean()


def setUpModule():
    global WORK
    WORK = tempfile.mkdtemp(prefix="tolvane-install-test-")


def tearDownModule():
    if KEYS:
        KEYS.close()
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    FAKE_ENGINE = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.environ.get("TOLVANE_FIXTURES") or os.path.join(
        os.path.dirname(os.path.dirname(CLI)), "fixtures")
    subprocess.run([os.path.join(ROOT, "tests", "fixtures", "make-media.sh"), FIXTURES], check=True)
    unittest.main(verbosity=2)
