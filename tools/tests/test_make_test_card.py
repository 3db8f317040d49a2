#!/usr/bin/env python3
"""Checks generated cards with a reader of their own and with ffmpeg.

The reader here is written from the recorder's file layout, not from the generator's code, so a
generator fault shows up as a disagreement between the two.
"""

import glob
import hashlib
import importlib.util
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make_test_card.py")
CACHE = os.environ.get("TESTCARD_CACHE")
NAME_RE = re.compile(r"(\d{8})_(\d{6})_([DP])([NMS])([FBLR])\.avi")


def generate(out, *args):
    cmd = [sys.executable, TOOL, "--out", out, *args]
    if CACHE:
        cmd += ["--cache", CACHE]
    return subprocess.run(cmd, capture_output=True, text=True)


def read_layout(path):
    """Parses one recorder AVI: the header walk inside 512 bytes, movi, and idx1 right after it."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"AVI ", "RIFF/AVI signature"
    p, movi_data = 12, None
    while p + 12 <= 512 and movi_data is None:
        cid, size = data[p:p + 4], struct.unpack_from("<I", data, p + 4)[0]
        if cid == b"LIST" and data[p + 8:p + 12] == b"movi":
            movi_data, movi_end = p + 12, p + 8 + size
        p += 8 + size + (size & 1)
    assert movi_data is not None and movi_data <= 512 + 12, "movi list inside the first 512 bytes"
    idx1 = None
    if data[movi_end:movi_end + 4] == b"idx1":
        n = struct.unpack_from("<I", data, movi_end + 4)[0]
        raw = data[movi_end + 8:movi_end + 8 + n]
        idx1 = []
        for i in range(0, len(raw) - len(raw) % 16, 16):
            cid, flags, ms, sec, off, size = struct.unpack_from("<4sBHBII", raw, i)
            idx1.append({"id": cid.decode("latin-1"), "key": flags == 0x10, "ms": ms, "second": sec,
                         "offset": off, "size": size})
    return data, movi_data, movi_end, idx1


def walk_chunks(data, start, end):
    """The chunks of movi, in order, as (offset, id, size)."""
    p, chunks = start, []
    while p + 8 <= min(end, len(data)):
        cid, size = data[p:p + 4], struct.unpack_from("<I", data, p + 4)[0]
        chunks.append((p, cid, size))
        p += 8 + size
    return chunks


def nal_type_at(data, offset):
    assert data[offset:offset + 4] == b"\x00\x00\x00\x01"
    return data[offset + 4] & 0x1F


class GeneratedCardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.card = os.path.join(cls.tmp.name, "card")
        r = generate(cls.card, "--seed", "7", "--start", "2016-12-31T23:58:05", "--hours", "2",
                     "--recordings-per-hour", "2", "--seconds", "3", "--channels", "4",
                     "--types", "DN,PS,DS,PM", "--manifest")
        assert r.returncode == 0, r.stderr
        with open(os.path.join(cls.card, "manifest.json")) as f:
            cls.manifest = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_tree_and_names(self):
        files = sorted(os.path.relpath(p, self.card)
                       for p in glob.glob(os.path.join(self.card, "vorlanth", "*", "*", "*", "*", "*")))
        expected = []
        for folder, stamps in (("16/12/31/23", ["20161231_235805_DN", "20161231_235905_PS"]),
                               ("17/01/01/00", ["20170101_005805_DS", "20170101_005905_PM"])):
            expected += [f"vorlanth/{folder}/{s}{c}.avi" for s in stamps for c in "FBLR"]
            expected.append(f"vorlanth/{folder}/log.txt")
        self.assertEqual(files, sorted(expected))
        by_path = {f["path"]: f for f in self.manifest["files"]}
        self.assertEqual(by_path["vorlanth/17/01/01/00/20170101_005905_PMR.avi"]["channel"], 3)
        self.assertEqual(by_path["vorlanth/16/12/31/23/20161231_235905_PSB.avi"]["type"], "PS")

    def test_layout_matches_manifest(self):
        for entry in self.manifest["files"]:
            with self.subTest(entry["path"]):
                data, movi_data, movi_end, idx1 = read_layout(os.path.join(self.card, entry["path"]))
                self.assertEqual(len(data), movi_end + 8 + 16 * len(idx1), "idx1 ends the file")
                chunks = walk_chunks(data, movi_data, movi_end)
                self.assertEqual(chunks[-1][0] + 8 + chunks[-1][2], movi_end)
                self.assertEqual(len(chunks), len(idx1))
                self.assertEqual(len(entry["chunks"]), len(idx1))
                name_second = int(NAME_RE.fullmatch(os.path.basename(entry["path"]))[2][4:])
                video = 0
                for (off, cid, size), e, m in zip(chunks, idx1, entry["chunks"]):
                    self.assertEqual((e["offset"], e["id"].encode(), e["size"]), (off, cid, size))
                    self.assertEqual((m["offset"], m["id"], m["size"]), (off, e["id"], size))
                    self.assertEqual(m["timeMs"], e["second"] * 1000 + e["ms"])
                    self.assertLess(e["ms"], 1000)
                    self.assertEqual(size % 2, 0, "no padding needed between chunks")
                    if e["id"] == "00db":
                        self.assertEqual(e["key"], nal_type_at(data, off + 8) == 7)
                        self.assertEqual(e["key"], video % 30 == 0)
                        self.assertEqual(m["key"], e["key"])
                        self.assertEqual(m["timeMs"], name_second * 1000 + video * 1000 // 30)
                        video += 1
                    else:
                        self.assertEqual(e["id"], "01wb")
                        self.assertEqual(size, 32000, "one second of 16 kHz mono 16-bit")
                        self.assertEqual(m["timeMs"] % 1000, 0)
                self.assertEqual(video, 3 * 30)

    def test_ffmpeg_reads_and_decodes(self):
        path = os.path.join(self.card, self.manifest["files"][0]["path"])
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
             "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames",
             "-of", "json", path], capture_output=True, text=True, check=True)
        streams = json.loads(probe.stdout)["streams"]
        self.assertEqual([(s["codec_type"], s["codec_name"]) for s in streams],
                         [("video", "h264"), ("audio", "pcm_s16le")])
        self.assertEqual((streams[0]["width"], streams[0]["height"]), (352, 240))
        self.assertEqual(int(streams[0]["nb_read_frames"]), 90)
        self.assertEqual((streams[1]["sample_rate"], streams[1]["channels"]), ("16000", 1))

        # The bytes of the 00db chunks alone form a stream ffmpeg decodes without an error.
        data, _, _, idx1 = read_layout(path)
        es = b"".join(data[e["offset"] + 8:e["offset"] + 8 + e["size"]] for e in idx1 if e["id"] == "00db")
        r = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", "-", "-f", "framemd5", "-"],
                           input=es, capture_output=True, check=True)
        self.assertEqual(len([l for l in r.stdout.splitlines() if not l.startswith(b"#")]), 90)
        self.assertEqual(r.stderr, b"")

    def test_cameras_show_different_pictures(self):
        first = [f for f in self.manifest["files"] if f["start"] == self.manifest["files"][0]["start"]]
        pictures = set()
        for f in first:
            r = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(self.card, f["path"]),
                                "-frames:v", "1", "-f", "rawvideo", "-"], capture_output=True, check=True)
            pictures.add(hashlib.sha1(r.stdout).hexdigest())
        self.assertEqual(len(pictures), 4)

    def test_log_records(self):
        for log in self.manifest["logs"]:
            with self.subTest(log["path"]):
                with open(os.path.join(self.card, log["path"]), "rb") as f:
                    text = f.read().decode("ascii")
                records = re.findall(r"\$([^*$]*)\*([0-9A-F]{2})", text)
                self.assertEqual(len(records), len(log["records"]))
                for (body, checksum), m in zip(records, log["records"]):
                    x = 0
                    for c in body.encode():
                        x ^= c
                    self.assertEqual(f"{x:02X}", checksum)
                    fields = body.split(",")
                    self.assertEqual(fields[0], m["letter"])
                    self.assertRegex(fields[1], r"^\d{12}$")
                    self.assertEqual((int(fields[1][8:10]), int(fields[1][10:12])), (m["minute"], m["second"]))
                    if m["letter"] in "DP":
                        self.assertEqual(len(fields), 8)
                        self.assertEqual([float(v) for v in fields[5:8]], [m["g4"], m["g5"], m["g6"]])
                    elif m["letter"] == "G":
                        self.assertEqual(len(fields), 9)
                        self.assertEqual(fields[3], "A" if m["valid"] else "V")
                        if m["valid"]:
                            self.assertRegex(fields[4], r"^\d{4}\.\d{4}$")
                            self.assertEqual((fields[5], fields[7]), (m["ns"], m["ew"]))
                    elif m["letter"] == "E":
                        self.assertIn(fields[2], ("DE", "PE", "PM"))
        letters = [(r["letter"], r.get("kind"), r.get("ns"), r.get("ew"), r.get("valid"))
                   for log in self.manifest["logs"] for r in log["records"]]
        kinds = {k for l, k, *_ in letters if l == "E"}
        self.assertEqual(kinds, {"PE", "DE", "PM"})
        self.assertIn(("G", None, "S", "W", True), letters)
        self.assertIn(("G", None, None, None, False), letters)
        self.assertIn(("S", None, None, None, None), letters)
        self.assertIn("P", {l for l, *_ in letters})


class DamageAndOptionsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def card(self, name, *args):
        out = os.path.join(self.tmp.name, name)
        r = generate(out, "--seconds", "2", "--channels", "2", "--manifest", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "manifest.json")) as f:
            return out, json.load(f)

    def test_damage_kinds(self):
        out, manifest = self.card("d", "--damage", "cut-idx1:*F.avi", "--damage", "zero-entries:*B.avi",
                                  "--recordings-per-hour", "3", "--damage", "truncate-last:*0100_DN?.avi",
                                  "--damage", "garbage-before-key:*0200_DNF.avi")
        files = {os.path.basename(f["path"]): f for f in manifest["files"]}
        cases = [  # name, damage, has idx1
            ("20160315_120000_DNF.avi", ["cut-idx1"], False),
            ("20160315_120000_DNB.avi", ["zero-entries"], True),
            ("20160315_120100_DNF.avi", ["cut-idx1", "truncate-last"], False),
            ("20160315_120100_DNB.avi", ["truncate-last", "zero-entries"], False),
            ("20160315_120200_DNF.avi", ["cut-idx1", "garbage-before-key"], False),
        ]
        for name, damage, has_idx1 in cases:
            with self.subTest(name):
                f = files[name]
                self.assertEqual(f["damage"], damage)
                data, movi_data, movi_end, idx1 = read_layout(os.path.join(out, f["path"]))
                self.assertEqual(idx1 is not None, has_idx1)
                last = f["chunks"][-1]
                if "truncate-last" in damage:
                    self.assertTrue(last["truncated"])
                    self.assertEqual(len(data), last["offset"] + 8 + last["storedSize"])
                    self.assertLess(len(data), last["offset"] + 8 + last["size"])
                elif not has_idx1:
                    self.assertEqual(len(data), movi_end, "cut right after the last movi chunk")
                if "zero-entries" in damage and has_idx1:
                    zeroed = [(e, m) for e, m in zip(idx1, f["chunks"]) if e["size"] == 0]
                    self.assertTrue(any(e["key"] for e, _ in zeroed), "a key frame entry is zeroed")
                    self.assertTrue(all(m["indexSize"] == 0 and m["size"] > 0 for _, m in zeroed))
                if "garbage-before-key" in damage:
                    self.assertEqual(movi_data, 512)
                    first = f["chunks"][0]
                    self.assertTrue(first["key"])
                    self.assertEqual(first["offset"] % 8, 0)
                    self.assertGreaterEqual(first["offset"], 528)
                    self.assertNotIn(data[512:516], (b"00db", b"01wb"))
                    aligned = [data[p:p + 4] for p in range(528, first["offset"], 8)]
                    self.assertNotIn(b"00db", aligned)
                    self.assertEqual(data[first["offset"] + 8:first["offset"] + 13], b"\x00\x00\x00\x01\x67")
        self.assertIsNotNone(read_layout(os.path.join(out, files["20160315_120200_DNB.avi"]["path"]))[3])

    def test_options(self):
        out, manifest = self.card("o", "--no-audio", "--no-log", "--no-idx1", "--size", "176x144",
                                  "--fps", "10", "--channels", "1")
        self.assertEqual([os.path.basename(f["path"]) for f in manifest["files"]], ["20160315_120000_DNF.avi"])
        self.assertFalse(glob.glob(os.path.join(out, "vorlanth", "*", "*", "*", "*", "log.txt")))
        f = manifest["files"][0]
        self.assertEqual({c["id"] for c in f["chunks"]}, {"00db"})
        self.assertEqual(len(f["chunks"]), 20)
        self.assertIsNone(read_layout(os.path.join(out, f["path"]))[3])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                "-of", "csv=p=0", os.path.join(out, f["path"])],
                               capture_output=True, text=True, check=True)
        self.assertEqual(probe.stdout.strip(), "176,144")

    def test_same_seed_same_bytes(self):
        def digest(out):
            h = hashlib.sha256()
            for p in sorted(glob.glob(os.path.join(out, "**"), recursive=True)):
                if os.path.isfile(p):
                    h.update(os.path.relpath(p, out).encode())
                    with open(p, "rb") as f:
                        h.update(f.read())
            return h.hexdigest()

        args = ("--damage", "zero-entries", "--types", "DS")
        a, _ = self.card("a", "--seed", "3", *args)
        b, _ = self.card("b", "--seed", "3", *args)
        c, _ = self.card("c", "--seed", "4", *args)
        self.assertEqual(digest(a), digest(b))
        self.assertNotEqual(digest(a), digest(c))
        # Written again over itself, a card comes out the same.
        self.card("a", "--seed", "3", *args)
        self.assertEqual(digest(a), digest(b))

    def test_channel_offset_starts_a_camera_later(self):
        out, manifest = self.card("late", "--start", "2016-03-15T12:00:20", "--channel-offset", "B:2")
        files = {f["camera"]: f for f in manifest["files"]}
        self.assertEqual(sorted(os.path.basename(f["path"]) for f in manifest["files"]),
                         ["20160315_120020_DNF.avi", "20160315_120022_DNB.avi"])
        self.assertEqual((files["F"]["nameSecond"], files["B"]["nameSecond"]), (20, 22))
        for camera, second in (("F", 20), ("B", 22)):
            with self.subTest(camera):
                _, _, _, idx1 = read_layout(os.path.join(out, files[camera]["path"]))
                video = [e for e in idx1 if e["id"] == "00db"]
                self.assertEqual((video[0]["second"], video[0]["ms"]), (second, 0))
                self.assertEqual(video[-1]["second"], second + 1)
                self.assertEqual(len(video), 2 * 30)
        for args in (["--channel-offset", "L:2"], ["--channel-offset", "B:60"],
                     ["--start", "2016-03-15T12:00:58", "--channel-offset", "B:2"]):
            with self.subTest(args):
                r = generate(os.path.join(self.tmp.name, "bad"), "--channels", "2", *args)
                self.assertEqual(r.returncode, 2)

    def test_bad_arguments_are_refused(self):
        for args in (["--types", "DX"], ["--channels", "5"], ["--seconds", "61"], ["--damage", "melt"],
                     ["--start", "2016-03-15 12:00"], ["--start", "2016-03-15T12:59:00",
                                                        "--recordings-per-hour", "2"]):
            with self.subTest(args):
                out = os.path.join(self.tmp.name, "bad")
                r = generate(out, *args)
                self.assertEqual(r.returncode, 2)
                self.assertFalse(os.path.exists(out))


def snapshot(root):
    """Every entry under root (root itself included) with its kind, mode and bytes or link target."""
    entries = {}
    for path in [root] + [os.path.join(d, n) for d, dirs, files in os.walk(root) for n in dirs + files]:
        st = os.lstat(path)
        if os.path.islink(path):
            content = ("link", os.readlink(path))
        elif os.path.isdir(path):
            content = ("dir",)
        else:
            with open(path, "rb") as f:
                content = ("file", f.read())
        entries[os.path.relpath(path, root)] = (st.st_mode, content)
    return entries


class TargetTest(unittest.TestCase):
    """--out replaces only a card this tool wrote, and refuses anything else before writing a byte."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        # A cleanup, not tearDown: cleanups run last first, so a mount made by a test goes before this.
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.unmount_below_tmp)
        self.parent = os.path.join(self.tmp.name, "media")
        os.mkdir(self.parent)

    def unmount_below_tmp(self):
        # Every mount made by a test, also one a faulty run moved along with a folder: deepest first.
        with open("/proc/self/mounts") as f:
            points = [line.split()[1] for line in f]
        for point in sorted((p for p in points if p.startswith(self.tmp.name + "/")), key=len, reverse=True):
            subprocess.run(["umount", point], check=True)

    def assertRefusedUntouched(self, out, message):
        before = snapshot(self.parent)
        # No --cache: the refusal must come before the cache beside the target is made.
        r = subprocess.run([sys.executable, TOOL, "--out", out, "--seconds", "1", "--channels", "1"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertEqual(snapshot(self.parent), before, "the target and its neighbours are left as they were")

    def test_targets_that_are_not_its_own_cards_alone_are_refused(self):
        def user_files(path):
            os.makedirs(os.path.join(path, "photos"))
            with open(os.path.join(path, "photos", "a.jpg"), "wb") as f:
                f.write(bytes(range(256)) * 4)
            with open(os.path.join(path, "notes.txt"), "w") as f:
                f.write("keep me\n")
            os.chmod(os.path.join(path, "notes.txt"), 0o600)

        def recorder_card(path):
            # What the recorder itself writes looks like a generated card, but carries no marker.
            hour = os.path.join(path, "vorlanth", "16", "03", "15", "12")
            os.makedirs(hour)
            with open(os.path.join(hour, "20160315_120000_DNF.avi"), "wb") as f:
                f.write(b"RIFF\x04\x00\x00\x00AVI ")
            os.makedirs(os.path.join(path, "setup"))
            with open(os.path.join(path, "setup", "setup.ini"), "w") as f:
                f.write("[GENERAL]\n")

        def plain_file(path):
            with open(path, "w") as f:
                f.write("not a folder\n")

        def link_to_folder(path):
            target = os.path.join(self.parent, "real")
            user_files(target)
            os.symlink(target, path)

        def marker_is_a_link(path):
            user_files(path)
            with open(os.path.join(self.parent, "elsewhere"), "w") as f:
                f.write("")
            os.symlink(os.path.join(self.parent, "elsewhere"), os.path.join(path, ".make_test_card"))

        # Old cards of its own that hold what it did not write.
        hour = os.path.join("vorlanth", "16", "03", "15", "12")

        def write(path, text="keep me\n"):
            with open(path, "w") as f:
                f.write(text)

        def notes_at_the_top(out):
            write(os.path.join(out, "notes.txt"))

        def file_deep_inside(out):
            write(os.path.join(out, hour, "20160315_120500_DNF.avi"), "a recording of someone's\n")

        def folder_deep_inside(out):
            os.makedirs(os.path.join(out, "vorlanth", "16", "photos"))
            write(os.path.join(out, "vorlanth", "16", "photos", "a.jpg"))

        def empty_folder_inside(out):
            os.makedirs(os.path.join(out, "vorlanth", "mine"))

        def own_file_now_a_link(out):
            target = os.path.join(self.parent, "user.avi")
            write(target)
            path = os.path.join(out, hour, "20160315_120000_DNF.avi")
            os.remove(path)
            os.symlink(target, path)

        def marker_lists_a_path_outside(out):
            write(os.path.join(self.parent, "elsewhere.txt"))
            with open(os.path.join(out, ".make_test_card"), "a") as f:
                f.write("../elsewhere.txt\n")

        def marker_of_an_older_tool_and_other_arguments(out):
            # Without a list, only what the arguments of this run write may go: not this minute.
            write(os.path.join(out, ".make_test_card"),
                  "written by tools/make_test_card.py; --out may replace this folder\n")
            os.rename(os.path.join(out, hour, "20160315_120000_DNF.avi"),
                      os.path.join(out, hour, "20160315_120100_DNF.avi"))

        def own_card_with(change):
            return lambda out: change(self.old_card(os.path.basename(out)))

        cases = [  # name, how the target is made, what the message names
            ("user files", user_files, "did not write"),
            ("recorder card", recorder_card, "did not write"),
            ("file", plain_file, "is a file"),
            ("link to a folder", link_to_folder, "symbolic link"),
            ("marker is a link", marker_is_a_link, "did not write"),
            ("notes at the top", own_card_with(notes_at_the_top), "did not write (notes.txt)"),
            ("a file deep in vorlanth", own_card_with(file_deep_inside), "20160315_120500_DNF.avi"),
            ("a folder deep in vorlanth", own_card_with(folder_deep_inside), "vorlanth/16/photos/"),
            ("an empty folder", own_card_with(empty_folder_inside), "vorlanth/mine/"),
            ("its own file now a link", own_card_with(own_file_now_a_link), "did not write"),
            ("its marker names a path outside", own_card_with(marker_lists_a_path_outside), "did not write"),
            ("an older marker", own_card_with(marker_of_an_older_tool_and_other_arguments),
             "20160315_120100_DNF.avi"),
        ]
        for name, make, message in cases:
            with self.subTest(name):
                out = os.path.join(self.parent, name.replace(" ", "_"))
                make(out)
                self.assertRefusedUntouched(out, message)

    def test_mount_point_is_refused(self):
        mount_point = os.path.join(self.parent, "card")
        os.mkdir(mount_point)
        self.mount_tmpfs(mount_point)
        self.assertTrue(os.path.ismount(mount_point))
        # Empty, it would be taken as a folder; with a marker, as a card of ours: a mount point is neither.
        self.assertRefusedUntouched(mount_point, "mount point")
        with open(os.path.join(mount_point, ".make_test_card"), "w") as f:
            f.write("copied from a card the tool wrote\n")
        with open(os.path.join(mount_point, "recording.avi"), "wb") as f:
            f.write(b"\x00" * 1000)
        self.assertRefusedUntouched(mount_point, "mount point")

    def test_empty_folder_and_own_card_are_written(self):
        out = os.path.join(self.parent, "card")
        os.mkdir(out)
        args = ("--seconds", "1", "--channels", "1", "--no-log")
        r = generate(out, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        first = snapshot(out)
        self.assertTrue(".make_test_card" in first, "the card carries the marker")
        # A file of its own that is gone since does not stop it.
        os.remove(os.path.join(out, "vorlanth", "16", "03", "15", "12", "20160315_120000_DNF.avi"))

        r = generate(out, *args, "--seed", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        second = snapshot(out)
        self.assertEqual(sorted(second), sorted(k for k in first))
        self.assertNotEqual(second, first, "the new seed's bytes replace the old card")
        leftovers = [n for n in os.listdir(self.parent) if n != "card" and n != ".testcard-cache"]
        self.assertEqual(leftovers, [], "no staging or old-card folder is left")

    def old_card(self, name, *args):
        out = os.path.join(self.parent, name)
        r = generate(out, "--seconds", "1", "--channels", "1", "--no-log", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def test_old_card_of_an_older_marker_with_the_same_arguments_is_replaced(self):
        out = self.old_card("card")
        with open(os.path.join(out, ".make_test_card"), "w") as f:
            f.write("written by tools/make_test_card.py; --out may replace this folder\n")
        r = generate(out, "--seconds", "1", "--channels", "1", "--no-log", "--seed", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, ".make_test_card")) as f:
            self.assertIn("vorlanth/16/03/15/12/20160315_120000_DNF.avi\n", f.read())

    def mount_tmpfs(self, mount_point):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount_point],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest(f"mount -t tmpfs failed here: {r.stderr.strip()}")

    def test_old_card_with_a_mount_inside_is_refused(self):
        for inside in (os.path.join("vorlanth", "16"), "media"):
            with self.subTest(inside):
                out = self.old_card("card_" + inside.replace("/", "_"))
                mount_point = os.path.join(out, inside)
                os.makedirs(mount_point, exist_ok=True)
                self.mount_tmpfs(mount_point)
                with open(os.path.join(mount_point, "someone.txt"), "w") as f:
                    f.write("on another file system\n")
                self.assertRefusedUntouched(out, "mounted at " + inside)

    def test_removal_never_enters_another_file_system(self):
        # What removes the staging folder and the old card, here on a tree with a mount inside.
        found = importlib.util.spec_from_file_location("make_test_card", TOOL)
        tool = importlib.util.module_from_spec(found)
        found.loader.exec_module(tool)
        root = os.path.join(self.parent, "tree")
        mount_point = os.path.join(root, "a", "mounted")
        os.makedirs(mount_point)
        with open(os.path.join(root, "a", "ours.avi"), "w") as f:
            f.write("ours\n")
        os.symlink(self.parent, os.path.join(root, "a", "link"))
        self.mount_tmpfs(mount_point)
        with open(os.path.join(mount_point, "someone.txt"), "w") as f:
            f.write("on another file system\n")
        outside = snapshot(mount_point)
        left = tool.remove_tree(root)
        self.assertEqual(left, [mount_point])
        self.assertEqual(snapshot(mount_point), outside)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "a"))), ["mounted"])
        self.assertTrue(os.path.isdir(self.parent), "the link was removed, not followed")


if __name__ == "__main__":
    unittest.main()
