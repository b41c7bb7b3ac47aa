#!/usr/bin/env python3
"""Runs a Windows test beside a local release server, with fresh fixtures made for that run.

   release_fixture.py --engine FAKE_ENGINE.exe [--deadline SECONDS] -- COMMAND...

Lays out, in a temporary folder:
  zips/      archives made with Python's zipfile (stored, deflated, zip64, damaged), with the
             files they hold beside them for comparison
  releases/  the release pages' layout for yt-dlp.exe, the deno zip and the ffmpeg zip, each
             holding the Windows build of the fake engine, with their published checksums;
             yt-dlp's signed with a throw-away key made by gpg (tests/fixtures/release_key.py),
             and one more yt-dlp release whose checksum list was changed after it was signed
serves releases/ with tests/fixtures/release-server.py on 127.0.0.1, and runs COMMAND with
TOLVANE_RELEASES set to the server, TOLVANE_YTDLP_KEY to the key and TOLVANE_TEST_FIXTURES to the
folder. The server and the folder go when COMMAND ends or its deadline passes; the exit code is
COMMAND's.
"""
import argparse
import ctypes
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SERVER = os.path.join(ROOT, "tests", "fixtures", "release-server.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import release_key  # noqa: E402

YTDLP_TAGS = ("2026.01.01", "2026.02.01")
YTDLP_TAMPERED = "2026.03.01"
DENO_TAG = "v2.1.4"
DENO_ZIP = "deno-x86_64-pc-windows-msvc.zip"
FFMPEG_ZIP = "ffmpeg-master-latest-win64-gpl.zip"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def make_zips(folder):
    tool = bytes(range(256)) * 64 + b"end of tool\n"
    # Over a megabyte that compresses, so that inflating takes several rounds of input.
    big = "".join(f"line {i} of a text that deflates well\n" for i in range(40000)).encode()
    write(os.path.join(folder, "tool.bin"), tool)
    write(os.path.join(folder, "big.txt"), big)

    with zipfile.ZipFile(os.path.join(folder, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
        z.writestr("pkg/", b"")
        z.writestr("pkg/bin/tool.exe", tool)
        z.writestr("pkg/readme.txt", b"read me\n")
    with zipfile.ZipFile(os.path.join(folder, "deflated.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a/b/big.txt", big)
        z.writestr("a/tool.exe", tool)

    # Zip64 records everywhere: zipfile writes them for anything above its limit, so a low limit
    # gives a small archive whose directory keeps sizes and offsets in zip64 extra fields.
    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 16
    try:
        with zipfile.ZipFile(os.path.join(folder, "zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("first.txt", b"a first entry, so the next one's offset is large too\n")
            z.writestr("x64/big.txt", big)
    finally:
        zipfile.ZIP64_LIMIT = limit
    # The plain end record then points to the zip64 one for the directory's place.
    with open(os.path.join(folder, "zip64.zip"), "r+b") as f:
        data = bytearray(f.read())
        end = data.rfind(b"PK\x05\x06")
        struct.pack_into("<HHII", data, end + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        f.seek(0)
        f.write(data)

    deflated = open(os.path.join(folder, "deflated.zip"), "rb").read()
    with zipfile.ZipFile(os.path.join(folder, "deflated.zip")) as z:
        info = z.getinfo("a/b/big.txt")
    data_start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    flipped = bytearray(deflated)
    flipped[data_start + info.compress_size // 2] ^= 0x55
    write(os.path.join(folder, "flipped.zip"), bytes(flipped))
    # The stored entry's bytes changed: only its CRC-32 can tell.
    stored = bytearray(open(os.path.join(folder, "stored.zip"), "rb").read())
    at = stored.find(tool[1000:1016])
    stored[at] ^= 0x01
    write(os.path.join(folder, "badcrc.zip"), bytes(stored))
    write(os.path.join(folder, "truncated.zip"), deflated[: len(deflated) // 2])
    write(os.path.join(folder, "notazip.zip"), b"<html>not found</html>\n")


def list_checksums(release, sums):
    write(sums, "".join(f"{sha256(os.path.join(release, name))}  {name}\n"
                        for name in ("yt-dlp_linux", "yt-dlp.exe")))


def make_releases(folder, engine, keys):
    engine_bytes = open(engine, "rb").read()

    # yt-dlp: two releases whose executables differ (bytes after a Windows executable's image are
    # never loaded), so that an update shows which one is in place; and a third whose executable
    # and checksum list were replaced after the list was signed.
    for n, tag in enumerate(YTDLP_TAGS + (YTDLP_TAMPERED,)):
        release = os.path.join(folder, "yt-dlp", "yt-dlp", tag)
        write(os.path.join(release, "yt-dlp.exe"), engine_bytes + f"release {tag}\n".encode() * (n + 1))
        write(os.path.join(release, "yt-dlp_linux"), b"#!/bin/sh\n")
        sums = os.path.join(release, "SHA2-256SUMS")
        list_checksums(release, sums)
        keys.sign(sums)
        if tag == YTDLP_TAMPERED:
            write(os.path.join(release, "yt-dlp.exe"), engine_bytes + b"another build\n")
            list_checksums(release, sums)
    write(os.path.join(folder, "yt-dlp", "yt-dlp", "latest"), YTDLP_TAGS[0] + "\n")

    release = os.path.join(folder, "denoland", "deno", DENO_TAG)
    os.makedirs(release, exist_ok=True)
    with zipfile.ZipFile(os.path.join(release, DENO_ZIP), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("deno.exe", engine_bytes)
    # As PowerShell's Get-FileHash prints it: a table, upper-case hash, the builder's path.
    write(os.path.join(release, DENO_ZIP + ".sha256sum"),
          "\r\nAlgorithm       Hash                                                                   Path\r\n"
          "---------       ----                                                                   ----\r\n"
          f"SHA256          {sha256(os.path.join(release, DENO_ZIP)).upper()}       "
          f"D:\\a\\deno\\deno\\target\\release\\{DENO_ZIP}\r\n\r\n\r\n")
    write(os.path.join(folder, "denoland", "deno", "latest"), DENO_TAG + "\n")

    # ffmpeg's builds: one release whose tag is always "latest".
    release = os.path.join(folder, "yt-dlp", "FFmpeg-Builds", "latest")
    os.makedirs(release, exist_ok=True)
    inside = FFMPEG_ZIP[: -len(".zip")]
    with zipfile.ZipFile(os.path.join(release, FFMPEG_ZIP), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{inside}/", b"")
        z.writestr(f"{inside}/LICENSE.txt", b"GPL\n")
        z.writestr(f"{inside}/bin/ffmpeg.exe", engine_bytes)
        z.writestr(f"{inside}/bin/ffprobe.exe", engine_bytes + b"probe\n")
        z.writestr(f"{inside}/doc/ffmpeg.html", b"<html></html>\n")
    write(os.path.join(release, "checksums.sha256"),
          f"{sha256(os.path.join(release, FFMPEG_ZIP))}  {FFMPEG_ZIP}\n"
          f"{'0' * 64}  ffmpeg-master-latest-linux64-gpl.tar.xz\n")


def end_with_parent():
    # The server must not outlive this launcher, however it ends (PR_SET_PDEATHSIG).
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--deadline", type=float, default=300)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    # A deadline of ctest's ends this launcher with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    folder = tempfile.mkdtemp(prefix="tolvane-win-fixture-")
    server = None
    try:
        make_zips(os.path.join(folder, "zips"))
        with release_key.Keys(os.path.join(folder, "keys")) as keys:
            make_releases(os.path.join(folder, "releases"), args.engine, keys)
            key = keys.public_key()
        server = subprocess.Popen([sys.executable, SERVER, os.path.join(folder, "releases")],
                                  stdout=subprocess.PIPE, text=True, preexec_fn=end_with_parent)
        port = int(server.stdout.readline())
        # The key's path as the Windows programs see the build machine: its root is the drive Z:.
        env = dict(os.environ, TOLVANE_RELEASES=f"http://127.0.0.1:{port}",
                   TOLVANE_YTDLP_KEY="Z:" + key, TOLVANE_TEST_FIXTURES=folder)
        return release_key.run_to_end(command, env, args.deadline, "release_fixture")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(main())
