#!/usr/bin/env python3
"""The real yt-dlp and ffmpeg, driven through tolvane-cli, on media generated and served here.

   real_engine_test.py PATH/TO/tolvane-cli
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
FIXTURES = None


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                          "-show_format", path], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


class Server:
    def __init__(self, throttle=0):
        cmd = [sys.executable, os.path.join(ROOT, "tests", "fixtures", "serve.py"), FIXTURES]
        if throttle:
            cmd += ["--throttle", str(throttle)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def cli(command, args=None):
    argv = [CLI, command] + ([json.dumps(args)] if args is not None else [])
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    return done.returncode, lines


def options(job_id, url, folder, **changes):
    o = {"id": job_id, "url": url, "output_dir": folder, "mode": "video", "quality": "best",
         "format": "mp4", "subtitles": False, "embed_thumbnail": False, "playlist": False}
    o.update(changes)
    return o


def group_members(pgid):
    """Live (not zombie) processes in process group pgid."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[2]) == pgid:
            found.append((int(pid), stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


def children_of(ppid):
    kids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == ppid:
            kids.append((int(pid), int(fields[2])))
    return kids


class RealEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tolvane-real-")

    def download(self, job_id, url, **changes):
        code, lines = cli("start_download", {"options": options(job_id, url, self.folder, **changes)})
        self.assertIsNone(lines[0], lines)
        events = lines[1:]
        self.assertEqual(events[-1]["event"], "dl:done")
        self.assertEqual(sum(e["event"] == "dl:done" for e in events), 1)
        return code, events

    def test_information_from_the_ladder(self):
        code, lines = cli("get_video_info", {"url": self.server.url("hls/master.m3u8")})
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["heights"], [1080, 720, 360])
        self.assertEqual(list(lines[0].keys()), ["title", "id", "uploader", "duration", "thumbnail",
                                                 "webpage_url", "extractor", "heights"])
        code, lines = cli("get_video_info", {"url": self.server.url("page.html")})
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["thumbnail"], self.server.url("poster.jpg"))

    def test_720_merges_video_and_audio_into_mp4(self):
        code, events = self.download("m720", self.server.url("hls/master.m3u8"), quality="720")
        done = events[-1]["payload"]
        self.assertEqual(code, 0, done)
        self.assertTrue(done["success"])
        self.assertTrue(done["file"].endswith(".mp4") and os.path.exists(done["file"]), done)
        # the merged file's own size, not a stream's
        self.assertEqual(done["size"], os.path.getsize(done["file"]), done)
        self.assertIn({"event": "dl:status", "payload": {"id": "m720", "message": "merging"}}, events)
        self.assertTrue(any(e["event"] == "dl:progress" for e in events))
        streams = ffprobe(done["file"])["streams"]
        video = [s for s in streams if s["codec_type"] == "video"]
        audio = [s for s in streams if s["codec_type"] == "audio"]
        self.assertEqual([(v["width"], v["height"]) for v in video], [(1280, 720)])
        self.assertEqual(len(audio), 1)

    def test_height_cap_passes_formats_without_a_height(self):
        # A direct media link has no height; the tier must not refuse it.
        code, events = self.download("direct", self.server.url("progressive.mp4"), quality="480")
        self.assertEqual(code, 0, events[-1])

    def test_audio_to_mp3(self):
        code, events = self.download("mp3", self.server.url("progressive.mp4"), mode="audio",
                                     format="mp3")
        self.assertEqual(code, 0, events[-1])
        self.assertIn("extracting", [e["payload"].get("message") for e in events])
        mp3 = [f for f in os.listdir(self.folder) if f.endswith(".mp3")]
        self.assertEqual(len(mp3), 1)
        # The end names the extracted file, which is the one left on disk.
        self.assertEqual(events[-1]["payload"]["file"], os.path.join(self.folder, mp3[0]))
        streams = ffprobe(os.path.join(self.folder, mp3[0]))["streams"]
        self.assertEqual([s["codec_name"] for s in streams if s["codec_type"] == "audio"], ["mp3"])

    def test_subtitles_and_thumbnail_embedded(self):
        code, events = self.download("extras", self.server.url("page.html"), format="mkv",
                                     subtitles=True, embed_thumbnail=True)
        done = events[-1]["payload"]
        self.assertEqual(code, 0, done)
        media = [f for f in os.listdir(self.folder) if f.endswith((".mkv", ".mp4", ".webm"))]
        self.assertEqual(len(media), 1, os.listdir(self.folder))
        streams = ffprobe(os.path.join(self.folder, media[0]))["streams"]
        kinds = [s["codec_type"] for s in streams]
        self.assertIn("subtitle", kinds)
        attached = [s for s in streams if s.get("disposition", {}).get("attached_pic") or
                    s["codec_type"] == "attachment"]
        self.assertTrue(attached, streams)

    def test_compatible_prefers_h264_with_aac(self):
        # Of a larger VP9/Opus and a smaller H.264/AAC rendition, the engine takes the larger;
        # asked for what plays everywhere, the other.
        codecs = {}
        for compatible in (False, True):
            folder = tempfile.mkdtemp(dir=self.folder)
            code, events = self.download(f"compat-{compatible}", self.server.url("compat/master.m3u8"),
                                         compatible=compatible, output_dir=folder)
            self.assertEqual(code, 0, events[-1])
            media = [f for f in os.listdir(folder) if f.endswith((".mp4", ".webm", ".mkv"))]
            self.assertEqual(len(media), 1, os.listdir(folder))
            streams = ffprobe(os.path.join(folder, media[0]))["streams"]
            codecs[compatible] = sorted(s["codec_name"] for s in streams)
        self.assertEqual(codecs[False], ["opus", "vp9"])
        self.assertEqual(codecs[True], ["aac", "h264"])

    def test_section_is_cut(self):
        code, events = self.download("cut", self.server.url("progressive.mp4"), section_start="1",
                                     section_end="3")
        self.assertEqual(code, 0, events[-1])
        media = [f for f in os.listdir(self.folder) if f.endswith(".mp4")]
        duration = float(ffprobe(os.path.join(self.folder, media[0]))["format"]["duration"])
        self.assertAlmostEqual(duration, 2.0, delta=0.5)

    def test_playlist_mode_and_already(self):
        code, events = self.download("list", self.server.url("several.html"), playlist=True)
        self.assertEqual(code, 0, events[-1])
        # Every video of the page is saved, in a folder named after the playlist, whatever the
        # engine's age: older ones get a name template of their own.
        saved = sorted(os.path.relpath(os.path.join(root, f), self.folder)
                       for root, _, files in os.walk(self.folder) for f in files
                       if f.endswith(".mp4"))
        self.assertEqual(len(saved), 2, saved)
        self.assertEqual({os.path.dirname(f) for f in saved}, {"Fixture Playlist"}, saved)
        self.assertTrue(all("[several-" in os.path.basename(f) for f in saved), saved)
        self.assertTrue(os.path.isfile(events[-1]["payload"]["file"]), events[-1])

        code, first = self.download("once", self.server.url("progressive.mp4"))
        self.assertEqual(code, 0)
        code, again = self.download("twice", self.server.url("progressive.mp4"))
        self.assertEqual(code, 0)
        self.assertIn("already", [e["payload"].get("message") for e in again])
        self.assertEqual(again[-1]["payload"]["error"], "")

    def test_playlist_entries_and_a_partial_selection(self):
        code, lines = cli("get_playlist_info", {"url": self.server.url("three.html")})
        self.assertEqual(code, 0, lines)
        info = lines[0]
        self.assertEqual(info["title"], "Fixture Three")
        self.assertEqual([(e["index"], e["id"]) for e in info["entries"]],
                         [(1, "three-1"), (2, "three-2"), (3, "three-3")])
        self.assertEqual(list(info["entries"][0].keys()), ["index", "id", "title", "duration", "url"])
        code, lines = cli("get_video_info", {"url": self.server.url("three.html")})
        self.assertEqual(code, 0, lines)
        self.assertIs(lines[0].get("playlist"), True)
        code, lines = cli("get_playlist_info", {"url": self.server.url("missing.html")})
        self.assertEqual(code, 1)
        self.assertTrue(lines[0].startswith("ERROR:") and "404" in lines[0], lines)

        # The first and the third ticked: only those are written, each as the server has it.
        code, events = self.download("some", self.server.url("three.html"), playlist=True,
                                     playlist_items="1,3")
        self.assertEqual(code, 0, events[-1])
        saved = {os.path.basename(f): os.path.join(root, f)
                 for root, _, files in os.walk(self.folder) for f in files}
        self.assertEqual(sorted(saved), ["Fixture Three (1) [three-1].mp4",
                                         "Fixture Three (3) [three-3].mp4"], saved)
        for name, served in (("Fixture Three (1) [three-1].mp4", "progressive.mp4"),
                             ("Fixture Three (3) [three-3].mp4", "third.mp4")):
            with open(saved[name], "rb") as got, open(os.path.join(FIXTURES, served), "rb") as want:
                self.assertEqual(got.read(), want.read(), name)
        # Each item's progress says which of the ticked items it is, starting from nothing.
        progress = [e["payload"] for e in events if e["event"] == "dl:progress"]
        items = [(p["item"], p["items"]) for p in progress if "item" in p]
        self.assertEqual(sorted(set(items)), [(1, 2), (2, 2)], progress)
        self.assertEqual(items, sorted(items))
        starts = [p for p in progress if p.get("item") == 2]
        self.assertEqual((starts[0]["percent"], starts[0]["total"]), (0, -1))

    def test_not_found(self):
        code, events = self.download("gone", self.server.url("missing.mp4"))
        self.assertEqual(code, 1)
        error = events[-1]["payload"]["error"]
        self.assertTrue(error.startswith("ERROR:") and "404" in error, error)
        code, lines = cli("get_video_info", {"url": self.server.url("missing.mp4")})
        self.assertEqual(code, 1)
        self.assertTrue(lines[0].startswith("ERROR:") and "404" in lines[0], lines)

    def cancel_midway(self, job_id, url, wait_for, **changes):
        slow = Server(throttle=60_000)
        try:
            argv = [CLI, "start_download",
                    json.dumps({"options": options(job_id, slow.url(url), self.folder, **changes)})]
            proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
            self.assertIsNone(json.loads(proc.stdout.readline()))
            engine_group = None
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                kids = children_of(proc.pid)
                if kids:
                    engine_group = kids[0][1]
                    names = [name for _, name in group_members(engine_group)]
                    if wait_for in names:
                        break
                time.sleep(0.05)
            self.assertIsNotNone(engine_group)
            self.assertIn(wait_for, [name for _, name in group_members(engine_group)])
            proc.send_signal(signal.SIGINT)
            # A generous bound against hanging; how fast the end follows is the benchmarks' to say.
            out, _ = proc.communicate(timeout=60)
            rest = [json.loads(line) for line in out.splitlines()]
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(rest[-1]["event"], "dl:done")
            self.assertEqual(rest[-1]["payload"]["error"], "__cancelled__")
            for _ in range(100):
                if not group_members(engine_group):
                    break
                time.sleep(0.05)
            self.assertEqual(group_members(engine_group), [])
        finally:
            slow.stop()

    def test_cancel_throttled_download(self):
        self.cancel_midway("cancel-plain", "progressive.mp4", "yt-dlp")

    def test_cancel_section_download(self):
        self.cancel_midway("cancel-cut", "progressive.mp4", "ffmpeg", section_start="0",
                           section_end="5")


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.environ.get("TOLVANE_FIXTURES") or os.path.join(
        os.path.dirname(os.path.dirname(CLI)), "fixtures")
    subprocess.run([os.path.join(ROOT, "tests", "fixtures", "make-media.sh"), FIXTURES], check=True)
    unittest.main(verbosity=2)
