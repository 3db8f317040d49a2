#!/usr/bin/env python3
"""Writes a recorder memory card for tests and demos.

The card holds what the recorder itself writes:

    <out>/vorlanth/YY/MM/DD/HH/20YYMMDD_hhmmss_<D|P><N|M|S><F|B|L|R>.avi
    <out>/vorlanth/YY/MM/DD/HH/log.txt

Each AVI holds one camera of one recording start: a RIFF/AVI header whose `movi` list starts inside
the first 512 bytes, `00db` chunks of one real H.264 access unit each (encoded once by ffmpeg from a
test pattern, a key frame every second that starts with its sequence parameter set), one `01wb`
chunk of mono 16-bit PCM at 16 kHz per second after the key frame, and the recorder's own `idx1`
directly after `movi`, whose entries carry the milliseconds and the second of each chunk.

Everything depends only on the arguments (and the seed): two runs write identical bytes.
Standard library only, plus Debian's ffmpeg for the encoding.
"""

import argparse
import array
import datetime as dt
import fnmatch
import hashlib
import json
import math
import os
import random
import re
import stat
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CAMERAS = "FBLR"
RECORD_TYPES = ("DN", "PN", "DM", "PM", "DS", "PS")
DAMAGE_KINDS = ("cut-idx1", "truncate-last", "zero-entries", "garbage-before-key")
AUDIO_RATE = 16000
AUDIO_BYTES_PER_SECOND = AUDIO_RATE * 2
KEY_FLAG = 0x10
# A file whose movi data starts exactly at byte 512 makes the recorder's reader fall back to its
# byte-wise key-frame search when the first chunk is unreadable.
RESYNC_MOVI_DATA_OFFSET = 512

# Each camera gets its own picture so that a test (or a person) can tell the channels apart.
CAMERA_FILTERS = (
    ("testsrc2", "null"),
    ("testsrc", "hue=h=60"),
    ("testsrc2", "hue=h=180,vflip"),
    ("testsrc", "hue=h=270,hflip"),
)


# Written into every card this tool makes, with the list of the files it wrote there. --out replaces a
# folder only when it holds this file and nothing but the files it lists, so a real card, a mount point
# or a folder of someone's files is never taken for an old test card, and nothing added to a card is
# ever deleted with it.
MARKER = ".make_test_card"
MARKER_TEXT = "written by tools/make_test_card.py; --out may replace this folder\n"
MARKER_LIST_HEAD = "files it wrote, one a line:\n"
MARKER_MAX_BYTES = 1 << 20


class CardError(Exception):
    pass


# ---------------------------------------------------------------- H.264 access units


def split_nal_units(stream):
    """Splits an Annex B byte stream into NAL unit payloads (without start codes)."""
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", stream)]
    units = []
    for i, begin in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(stream)
        units.append(stream[begin:end].rstrip(b"\x00"))
    return [u for u in units if u]


def access_units_from_stream(stream):
    """Groups NAL units into access units at each access unit delimiter (type 9).

    The delimiters are dropped so that a key frame begins with its sequence parameter set, and every
    NAL unit gets a four-byte start code. A unit of odd length gets one trailing zero byte (allowed
    by the byte stream format), so chunks never need a padding byte.
    """
    units = []
    current = []
    for nal in split_nal_units(stream):
        if nal[0] & 0x1F == 9:
            if current:
                units.append(current)
            current = []
            continue
        current.append(nal)
    if current:
        units.append(current)
    result = []
    for nals in units:
        data = b"".join(b"\x00\x00\x00\x01" + n for n in nals)
        if len(data) % 2:
            data += b"\x00"
        key = nals[0][0] & 0x1F == 7
        result.append((data, key))
    return result


def encode_camera(cache_dir, camera, width, height, fps, seconds, seed):
    """Returns the access units of one camera's picture, encoding it once per cache key."""
    path = os.path.join(cache_dir, f"cam{camera}_{seconds}s.h264")
    if not os.path.exists(path):
        source, extra = CAMERA_FILTERS[camera]
        # The seed moves the pattern's colours, so cards of different seeds differ in their bytes.
        vf = f"{extra},hue=H={(seed % 360) * math.pi / 180:.6f}"
        fd, tmp = tempfile.mkstemp(dir=cache_dir, suffix=".tmp")
        os.close(fd)
        cmd = [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", f"{source}=s={width}x{height}:r={fps}:d={seconds}",
            "-vf", vf, "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
            "-x264-params", "aud=1:repeat-headers=1",
            "-g", str(fps), "-keyint_min", str(fps), "-sc_threshold", "0", "-bf", "0",
            "-pix_fmt", "yuv420p", "-f", "h264", tmp,
        ]
        try:
            subprocess.run(cmd, check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            os.unlink(tmp)
            raise CardError(f"ffmpeg could not encode the test picture: {e}") from e
        os.replace(tmp, path)  # atomic: parallel generators share the cache
    with open(path, "rb") as f:
        units = access_units_from_stream(f.read())
    if len(units) < fps * seconds or not units[0][1]:
        raise CardError(f"unexpected encoder output in {path}: {len(units)} access units")
    for i, (_, key) in enumerate(units[: fps * seconds]):
        if key != (i % fps == 0):
            raise CardError(f"key frame at an unexpected place in {path} (unit {i})")
    return units[: fps * seconds]


# ---------------------------------------------------------------- audio


_tones = {}


def audio_second(seed, index):
    """One second of a sine tone; the pitch steps each second so seconds are told apart."""
    freq = 300 + 50 * ((seed + index) % 12)
    if freq not in _tones:
        _tones[freq] = tone(freq)
    return _tones[freq]


def tone(freq):
    samples = array.array(
        "h",
        (int(8000 * math.sin(2 * math.pi * freq * n / AUDIO_RATE)) for n in range(AUDIO_RATE)),
    )
    if sys.byteorder != "little":
        samples.byteswap()
    return samples.tobytes()


# ---------------------------------------------------------------- AVI writer


def chunk(fourcc, data):
    pad = b"\x00" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def list_chunk(list_type, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + list_type + body


def avi_header(width, height, fps, frame_count, audio_chunks, max_chunk, junk_to=None):
    streams = 2 if audio_chunks else 1
    avih = struct.pack(
        "<IIIIIIIIII4I",
        1000000 // fps,  # microseconds per frame
        max_chunk * fps,  # max bytes per second
        0,  # padding granularity
        0x10,  # AVIF_HASINDEX
        frame_count,
        0,
        streams,
        max_chunk,
        width,
        height,
        0, 0, 0, 0,
    )
    strh_v = struct.pack(
        "<4s4sIHHIIIIIIIIhhhh",
        b"vids", b"H264", 0, 0, 0, 0, 1, fps, 0, frame_count, max_chunk, 0xFFFFFFFF, 0,
        0, 0, width, height,
    )
    strf_v = struct.pack(
        "<IiiHH4sIiiII", 40, width, height, 1, 24, b"H264", width * height * 3, 0, 0, 0, 0
    )
    body = chunk(b"avih", avih) + list_chunk(b"strl", chunk(b"strh", strh_v) + chunk(b"strf", strf_v))
    if audio_chunks:
        strh_a = struct.pack(
            "<4s4sIHHIIIIIIIIhhhh",
            b"auds", b"\x00\x00\x00\x00", 0, 0, 0, 0, 2, AUDIO_BYTES_PER_SECOND, 0,
            audio_chunks * AUDIO_RATE, AUDIO_BYTES_PER_SECOND, 0xFFFFFFFF, 2, 0, 0, 0, 0,
        )
        strf_a = struct.pack("<HHIIHHH", 1, 1, AUDIO_RATE, AUDIO_BYTES_PER_SECOND, 2, 16, 0)
        body += list_chunk(b"strl", chunk(b"strh", strh_a) + chunk(b"strf", strf_a))
    header = list_chunk(b"hdrl", body)
    if junk_to is not None:
        # Pads the header so that the movi list header lies at junk_to - 12.
        used = 12 + len(header) + 8
        need = junk_to - 12 - used
        if need < 0:
            raise CardError("header too large for the requested movi position")
        header += chunk(b"JUNK", b"\x00" * need)
    return header


def build_avi(units, audio, fps, seconds, start_second, width, height, damage, rng):
    """Builds one channel file; returns (bytes, chunk records for the manifest, flags)."""
    frames = units[: fps * seconds]
    audio_chunks = seconds if audio is not None else 0
    max_chunk = max([len(u) for u, _ in frames] + [AUDIO_BYTES_PER_SECOND if audio_chunks else 0])
    garbage = "garbage-before-key" in damage
    header = avi_header(
        width, height, fps, len(frames), audio_chunks, max_chunk,
        junk_to=RESYNC_MOVI_DATA_OFFSET if garbage else None,
    )
    movi_list_pos = 12 + len(header)
    pos = movi_list_pos + 12
    parts = []
    records = []
    if garbage:
        # Garbage whose 8-byte-aligned words never start with a chunk id, so the first key frame
        # is the first chunk a byte-wise search can find; it ends on an 8-byte boundary.
        length = 16 + 8 * rng.randrange(1, 8)
        junk = bytearray(rng.getrandbits(8) for _ in range(length))
        for i in range(0, length, 8):
            junk[i] = 0xFF
        parts.append(bytes(junk))
        pos += length
        assert pos % 8 == 0
    for i, (data, key) in enumerate(frames):
        time_ms = start_second * 1000 + i * 1000 // fps
        parts.append(b"00db" + struct.pack("<I", len(data)))
        parts.append(data)
        records.append({"offset": pos, "size": len(data), "id": "00db", "key": key, "timeMs": time_ms})
        pos += 8 + len(data)
        if key and audio_chunks:
            second = i // fps
            parts.append(b"01wb" + struct.pack("<I", len(audio[second])))
            parts.append(audio[second])
            records.append({"offset": pos, "size": len(audio[second]), "id": "01wb", "key": False,
                            "timeMs": time_ms})
            pos += 8 + len(audio[second])
    movi = b"".join(parts)
    movi_list = b"LIST" + struct.pack("<I", len(movi) + 4) + b"movi" + movi

    zeroed = set()
    if "zero-entries" in damage:
        video = [i for i, r in enumerate(records) if r["id"] == "00db"]
        keys = [i for i in video if records[i]["key"]]
        zeroed = {i for i in video if rng.random() < 0.05}
        if len(keys) > 1:
            zeroed.add(keys[1])  # the reader must skip a zero-sized entry even for a key frame
        if len(video) > 2:
            zeroed.add(video[2])
    entries = []
    for i, r in enumerate(records):
        t = r["timeMs"]
        flags = KEY_FLAG if (r["key"] or r["id"] == "01wb") else 0
        size = 0 if i in zeroed else r["size"]
        r["indexSize"] = size
        entries.append(
            r["id"].encode() + struct.pack("<BHBII", flags, t % 1000, t // 1000, r["offset"], size)
        )
    idx1 = chunk(b"idx1", b"".join(entries))

    write_idx1 = not ({"cut-idx1", "truncate-last", "garbage-before-key", "no-idx1"} & damage.keys())
    body = header + movi_list + (idx1 if write_idx1 else b"")
    data = b"RIFF" + struct.pack("<I", len(body) + 4) + b"AVI " + body
    if "truncate-last" in damage and records:
        last = records[-1]
        cut = last["size"] // 2
        data = data[: last["offset"] + 8 + cut]
        last["truncated"] = True
        last["storedSize"] = cut
    info = {"idx1": write_idx1, "moviOffset": movi_list_pos, "fileSize": len(data)}
    if write_idx1:
        info["idx1Offset"] = 12 + len(header) + len(movi_list)
    return data, records, info


# ---------------------------------------------------------------- log.txt


def nmea(value_deg):
    """Degrees as the recorder logs them: ddmm.mmmm (degrees × 100 + minutes)."""
    deg = int(value_deg)
    minutes = (value_deg - deg) * 60
    return f"{deg * 100 + minutes:.4f}"


def log_record(body):
    checksum = 0
    for c in body.encode("ascii"):
        checksum ^= c
    return f"${body}*{checksum:02X}"


HEMISPHERES = (("N", "E"), ("S", "W"), ("N", "W"), ("S", "E"))
EVENT_KINDS = {"DS": "DE", "PS": "PE", "PM": "PM"}


def log_for_recording(rng, start, seconds, rtype, index):
    """Records of one recording start: G-sensor and GPS once a second, an event for event kinds."""
    lines = []
    records = []
    stamp = lambda t: t.strftime("%y%m%d%H%M%S")  # noqa: E731
    letter = "D" if rtype[0] == "D" else "P"
    ns, ew = HEMISPHERES[index % len(HEMISPHERES)]
    lat = 37.0 + rng.random() * 0.5
    lon = 127.0 + rng.random() * 0.5
    status = log_record(f"S,{stamp(start)},REC,{rtype},SD OK")
    records.append({"letter": "S", "minute": start.minute, "second": start.second})
    event_second = min(seconds - 1, 2)
    for s in range(seconds):
        t = start + dt.timedelta(seconds=s)
        g4 = round(rng.uniform(-0.05, 0.05), 3)
        g5 = round(rng.uniform(-0.05, 0.05), 3)
        g6 = round(-1.0 + rng.uniform(-0.05, 0.05), 3)
        if rtype in EVENT_KINDS and s == event_second:
            g4, g5 = round(g4 + 1.5, 3), round(g5 - 1.2, 3)
        raw = (rng.randrange(0, 4096), rng.randrange(0, 4096), rng.randrange(0, 4096))
        d = log_record(f"{letter},{stamp(t)},{raw[0]},{raw[1]},{raw[2]},{g4:.3f},{g5:.3f},{g6:.3f}")
        # Records may share a line: the status record and the first G-sensor record do.
        lines.append(status + d if s == 0 else d)
        records.append({"letter": letter, "minute": t.minute, "second": t.second,
                        "g4": g4, "g5": g5, "g6": g6})
        if s == 1:
            # A second G-sensor record in the same second: only the first one gives the sample.
            lines.append(log_record(f"{letter},{stamp(t)},0,0,0,{g4 + 0.5:.3f},{g5:.3f},{g6:.3f}"))
            records.append({"letter": letter, "minute": t.minute, "second": t.second,
                            "g4": round(g4 + 0.5, 3), "g5": g5, "g6": g6, "repeat": True})
        if s == 0:
            # The receiver has no fix yet when a recording starts.
            lines.append(log_record(f"G,{stamp(t)},0,V,0000.0000,N,00000.0000,E,0.00"))
            records.append({"letter": "G", "minute": t.minute, "second": t.second, "valid": False})
        else:
            speed = round(rng.uniform(0, 60) if letter == "D" else 0.0, 2)
            lat += 0.0001 * speed / 10
            lon += 0.0001 * speed / 10
            lat_text, lon_text = nmea(lat), nmea(lon)
            lines.append(log_record(
                f"G,{stamp(t)},{rng.randrange(4, 12)},A,{lat_text},{ns},{lon_text},{ew},{speed:.2f}"
            ))
            records.append({"letter": "G", "minute": t.minute, "second": t.second, "valid": True,
                            "lat": float(lat_text), "ns": ns, "lon": float(lon_text), "ew": ew,
                            "speed": speed})
        if rtype in EVENT_KINDS and s == event_second:
            lines.append(log_record(f"E,{stamp(t)},{EVENT_KINDS[rtype]}"))
            records.append({"letter": "E", "minute": t.minute, "second": t.second,
                            "kind": EVENT_KINDS[rtype]})
    return lines, records


# ---------------------------------------------------------------- card


def parse_args(argv):
    p = argparse.ArgumentParser(description="Write a generated recorder card.")
    p.add_argument("--out", required=True,
                   help="card folder: new, empty, or a card this tool wrote (which is replaced)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--start", default="2016-03-15T12:00:00", help="YYYY-MM-DDTHH:MM:SS")
    p.add_argument("--hours", type=int, default=1, help="consecutive hour folders")
    p.add_argument("--recordings-per-hour", type=int, default=1,
                   help="recording starts per hour, one minute apart")
    p.add_argument("--seconds", type=int, default=10, help="length of each recording (1-60)")
    p.add_argument("--channels", type=int, default=4, help="cameras F, B, L, R in this order (1-4)")
    p.add_argument("--size", default="352x240", help="WxH")
    p.add_argument("--fps", type=int, default=30)
    p.add_argument("--types", default="DN", help="record types cycled over the recordings")
    p.add_argument("--channel-offset", action="append", default=[], metavar="CAMERA:SECONDS",
                   help="the files of this camera (F, B, L or R) start SECONDS after their recording")
    p.add_argument("--no-audio", action="store_true")
    p.add_argument("--no-log", action="store_true")
    p.add_argument("--no-idx1", action="store_true")
    p.add_argument("--damage", action="append", default=[],
                   help="KIND[:GLOB]; KIND is " + ", ".join(DAMAGE_KINDS) +
                        "; GLOB matches file names (all files when left out)")
    p.add_argument("--manifest", action="store_true", help="write manifest.json into the card folder")
    p.add_argument("--cache", help="folder for encoded pictures (default: next to --out)")
    a = p.parse_args(argv)

    try:
        a.start = dt.datetime.strptime(a.start, "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        p.error("--start must be YYYY-MM-DDTHH:MM:SS")
    if not 2000 <= a.start.year <= 2099:
        p.error("--start year must lie in 2000-2099")
    m = re.fullmatch(r"(\d+)x(\d+)", a.size)
    if not m or int(m[1]) < 16 or int(m[2]) < 16 or int(m[1]) % 2 or int(m[2]) % 2:
        p.error("--size must be WxH with even values of at least 16")
    a.width, a.height = int(m[1]), int(m[2])
    if not 1 <= a.channels <= 4:
        p.error("--channels must be 1-4")
    if not 1 <= a.seconds <= 60:
        p.error("--seconds must be 1-60")
    if not 1 <= a.fps <= 60:
        p.error("--fps must be 1-60")
    if a.hours < 1 or a.recordings_per_hour < 1:
        p.error("--hours and --recordings-per-hour must be at least 1")
    if a.start.minute + a.recordings_per_hour > 60:
        p.error("the recordings of an hour must start within that hour (minute + count <= 60)")
    a.offsets = [0] * 4
    for o in a.channel_offset:
        m = re.fullmatch(r"([FBLR]):(\d{1,2})", o)
        if not m or CAMERAS.index(m[1]) >= a.channels:
            p.error("--channel-offset takes CAMERA:SECONDS for one of the card's cameras")
        a.offsets[CAMERAS.index(m[1])] = int(m[2])
    if a.start.second + max(a.offsets) > 59:
        p.error("a camera's files must start within their recording's minute (second + offset <= 59)")
    a.types = [t.strip() for t in a.types.split(",") if t.strip()]
    if not a.types or any(t not in RECORD_TYPES for t in a.types):
        p.error("--types takes a list of " + ", ".join(RECORD_TYPES))
    damages = []
    for d in a.damage:
        kind, _, glob = d.partition(":")
        if kind not in DAMAGE_KINDS:
            p.error(f"unknown damage kind {kind!r}; known: " + ", ".join(DAMAGE_KINDS))
        damages.append((kind, glob or "*"))
    a.damage = damages
    return a


def damage_for(name, rel_path, damages, no_idx1):
    found = {}
    for kind, glob in damages:
        if fnmatch.fnmatchcase(name, glob) or fnmatch.fnmatchcase(rel_path, glob):
            found[kind] = True
    if no_idx1:
        found["no-idx1"] = True
    return found


def card_plan(a):
    """What the arguments write, hour by hour: (hour, folder, recordings), each recording as
    (start, type, files) and each file as (channel, its start, its name, its path in the card)."""
    plan = []
    hour0 = a.start.replace(minute=0, second=0)
    recording = 0
    for h in range(a.hours):
        hour = hour0 + dt.timedelta(hours=h)
        rel_dir = os.path.join("vorlanth", hour.strftime("%y"), hour.strftime("%m"),
                               hour.strftime("%d"), hour.strftime("%H"))
        recordings = []
        for k in range(a.recordings_per_hour):
            start = hour.replace(minute=a.start.minute + k, second=a.start.second)
            rtype = a.types[recording % len(a.types)]
            files = []
            for c in range(a.channels):
                file_start = start + dt.timedelta(seconds=a.offsets[c])
                name = f"{file_start.strftime('%Y%m%d_%H%M%S')}_{rtype}{CAMERAS[c]}.avi"
                files.append((c, file_start, name, os.path.join(rel_dir, name)))
            recordings.append((start, rtype, files))
            recording += 1
        plan.append((hour, rel_dir, recordings))
    return plan


def card_files(a):
    """The files the arguments write, as paths inside the card (the marker aside)."""
    files = set()
    for _, rel_dir, recordings in card_plan(a):
        files.update(rel for _, _, channel_files in recordings for *_, rel in channel_files)
        if not a.no_log:
            files.add(os.path.join(rel_dir, "log.txt"))
    if a.manifest:
        files.add("manifest.json")
    return files


def regular_files(root):
    """The regular files below root, as paths inside it (a folder this tool has just written)."""
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, _, names in os.walk(root) for n in names
                  if stat.S_ISREG(os.lstat(os.path.join(d, n)).st_mode))


def write_marker(root):
    listed = [p for p in regular_files(root) if p != MARKER]
    with open(os.path.join(root, MARKER), "w") as f:
        f.write(MARKER_TEXT + MARKER_LIST_HEAD + "".join(p + "\n" for p in listed))


def listed_files(out, a):
    """The files the marker in out says this tool wrote there; None when out holds no marker of ours."""
    marker = os.path.join(out, MARKER)
    try:
        st = os.lstat(marker)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(st.st_mode) or st.st_size > MARKER_MAX_BYTES:
        return None
    with open(marker, "rb") as f:
        raw = f.read(MARKER_MAX_BYTES + 1)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if text == MARKER_TEXT:
        # A card written before the marker listed its files: what these arguments write is all of it
        # that may go.
        return card_files(a)
    if not text.startswith(MARKER_TEXT + MARKER_LIST_HEAD) or not text.endswith("\n"):
        return None
    listed = set(text[len(MARKER_TEXT + MARKER_LIST_HEAD):-1].split("\n")) - {""}
    for p in listed:
        if p.startswith("/") or os.path.normpath(p) != p or ".." in p.split("/") or p == MARKER:
            return None
    return listed


def folders_of(files):
    """Every folder that leads to one of files, as paths inside the card."""
    folders = set()
    for p in files:
        d = os.path.dirname(p)
        while d:
            folders.add(d)
            d = os.path.dirname(d)
    return folders


def foreign_entries(root, listed):
    """What below root this tool did not write: (mount points, other entries). A folder of another file
    system is not entered, a link is never followed, and a folder the list does not lead to is named
    as a whole."""
    root_dev = os.lstat(root).st_dev
    folders = folders_of(listed)
    mounts, others = [], []

    def walk(path, rel):
        with os.scandir(path) as entries:
            for e in sorted(entries, key=lambda e: e.name):
                r = os.path.join(rel, e.name) if rel else e.name
                st = e.stat(follow_symlinks=False)
                if stat.S_ISDIR(st.st_mode) and st.st_dev != root_dev:
                    mounts.append(r)
                elif stat.S_ISDIR(st.st_mode) and r in folders:
                    walk(e.path, r)
                elif stat.S_ISDIR(st.st_mode):
                    others.append(r + "/")
                elif not stat.S_ISREG(st.st_mode) or (r not in listed and r != MARKER):
                    others.append(r)

    walk(root, "")
    return mounts, others


def remove_tree(root, listed=None):
    """Removes the files of listed below root and the marker (every entry when listed is None), then the
    folders left empty, root last. Never follows a link and never enters another file system; returns
    the paths left behind."""
    root_dev = os.lstat(root).st_dev
    folders = None if listed is None else folders_of(listed)
    left = []

    def walk(path, rel):
        kept = len(left)
        with os.scandir(path) as entries:
            for e in list(entries):
                r = os.path.join(rel, e.name) if rel else e.name
                st = e.stat(follow_symlinks=False)
                if stat.S_ISDIR(st.st_mode):
                    if st.st_dev == root_dev and (folders is None or r in folders):
                        walk(e.path, r)
                    else:
                        left.append(e.path)
                elif listed is None or (stat.S_ISREG(st.st_mode) and (r in listed or r == MARKER)):
                    os.unlink(e.path)
                else:
                    left.append(e.path)
        try:
            os.rmdir(path)
        except OSError:
            if len(left) == kept:
                left.append(path)

    walk(root, "")
    return left


def check_target(out, a):
    """Raises CardError unless out may be written: missing, an empty folder, or a card of ours that
    holds nothing but the files its marker lists, all on its own file system.

    Returns the files to remove with the old card (paths inside it), or None when there is none.
    """
    if not os.path.lexists(out):
        return None
    if os.path.islink(out):
        raise CardError(f"{out} is a symbolic link; give the card folder itself")
    if not os.path.isdir(out):
        raise CardError(f"{out} is a file, not a card folder")
    # Checked before the marker: a card of ours copied onto a mounted card still is someone's card.
    if os.path.ismount(out):
        raise CardError(f"{out} is a mount point; write the card into a folder and copy it over")
    listed = listed_files(out, a)
    if listed is None:
        if os.listdir(out):
            raise CardError(f"{out} holds files this tool did not write (it has no {MARKER}); "
                            "give a new or empty folder")
        return None
    mounts, others = foreign_entries(out, listed)
    if mounts:
        raise CardError(f"{out} has another file system mounted at {', '.join(mounts)}; unmount it "
                        "or give a new or empty folder")
    if others:
        shown = ", ".join(others[:5]) + (f" and {len(others) - 5} more" if len(others) > 5 else "")
        raise CardError(f"{out} holds files this tool did not write ({shown}); move them out of the "
                        "card or give a new or empty folder")
    return listed


def make_card(a):
    out = os.path.abspath(a.out)
    # Before anything is written, also the cache beside the target.
    check_target(out, a)
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    cache_root = a.cache or os.path.join(parent, ".testcard-cache")
    cache_dir = os.path.join(cache_root, f"{a.width}x{a.height}_{a.fps}fps_seed{a.seed}")
    os.makedirs(cache_dir, exist_ok=True)

    with ThreadPoolExecutor(max_workers=a.channels) as pool:
        jobs = [pool.submit(encode_camera, cache_dir, c, a.width, a.height, a.fps, a.seconds, a.seed)
                for c in range(a.channels)]
        units = [j.result() for j in jobs]
    audio = None if a.no_audio else [audio_second(a.seed, s) for s in range(a.seconds)]

    # Build the new card next to the old one and swap it in, so a failed run leaves no half card.
    staging = tempfile.mkdtemp(prefix=".card-", dir=parent)
    try:
        manifest = write_tree(a, staging, units, audio)
        if a.manifest:
            with open(os.path.join(staging, "manifest.json"), "w") as f:
                json.dump(manifest, f, indent=1)
        write_marker(staging)
        # Checked again: the encoding takes a while, and the folder may have changed meanwhile.
        listed = check_target(out, a)
        if listed is None:
            os.replace(staging, out)  # an empty folder is replaced as it stands
            return
        old = tempfile.mkdtemp(prefix=".old-card-", dir=parent)
        old_card = os.path.join(old, "card")
        try:
            os.replace(out, old_card)
            try:
                os.replace(staging, out)
            except BaseException:
                os.replace(old_card, out)
                raise
        except BaseException:
            os.rmdir(old)
            raise
    except BaseException:
        if os.path.isdir(staging):
            remove_tree(staging)
        raise
    left = remove_tree(old_card, listed)
    if left:
        print(f"make_test_card: left {old}: it holds what this tool did not write ({', '.join(left)})",
              file=sys.stderr)
    else:
        os.rmdir(old)


def write_tree(a, root, units, audio):
    manifest = {"seed": a.seed, "size": [a.width, a.height], "fps": a.fps, "seconds": a.seconds,
                "channels": a.channels, "audio": audio is not None, "files": [], "logs": []}
    built = {}  # identical files (same camera, start second, type-independent) are built once
    rng_log = random.Random(f"log:{a.seed}")
    recording = 0
    for hour, rel_dir, recordings in card_plan(a):
        os.makedirs(os.path.join(root, rel_dir))
        log_lines, log_records = [], []
        for start, rtype, files in recordings:
            for c, file_start, name, rel in files:
                damage = damage_for(name, rel, a.damage, a.no_idx1)
                key = (c, file_start.second, tuple(sorted(damage)))
                if key not in built:
                    rng = random.Random(f"damage:{a.seed}")
                    built[key] = build_avi(units[c], audio, a.fps, a.seconds, file_start.second,
                                           a.width, a.height, damage, rng)
                data, records, info = built[key]
                with open(os.path.join(root, rel), "wb") as f:
                    f.write(data)
                if a.manifest:
                    manifest["files"].append({
                        "path": rel, "channel": c, "camera": CAMERAS[c], "type": rtype,
                        "start": file_start.isoformat(), "nameSecond": file_start.second,
                        "damage": sorted(k for k in damage if k != "no-idx1"), **info,
                        "chunks": records,
                    })
            if not a.no_log:
                lines, records = log_for_recording(rng_log, start, a.seconds, rtype, recording)
                log_lines += lines
                log_records += records
            recording += 1
        if not a.no_log:
            rel_log = os.path.join(rel_dir, "log.txt")
            with open(os.path.join(root, rel_log), "w", newline="") as f:
                f.write("".join(line + "\r\n" for line in log_lines))
            if a.manifest:
                manifest["logs"].append({"path": rel_log, "hour": hour.isoformat(),
                                         "records": log_records})
    return manifest


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        make_card(a)
    except CardError as e:
        print(f"make_test_card: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
