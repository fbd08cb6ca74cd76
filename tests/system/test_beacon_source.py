"""beacon-source, which brings cameras into the frame ring, with the real daemon and GStreamer."""

import os
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

from board import EMULATOR, promised
from conftest import BUILD, MEDIA, SANITIZERS, wait_until
from dead_disk import DeadDisk
from h264_streams import (FAST, KINDS, PICTURE, PICTURES, encode, layout, pictures, unit_type,
                          units, with_sets_at_the_start_only, with_start_codes)
from viewer import Program

pytestmark = pytest.mark.skipif(bool(EMULATOR), reason="not built for another processor")

PROGRAM = BUILD / "beacon-source"
QUIET = "recording_place=2\n"
RING = "/dev/shm/quillorbeacon_framebuffer"
SMALL = ["--size", "160x120", "--bitrate", "300"]


class Source(Program):
    """beacon-source on a board."""

    def __init__(self, board, folder, options, **started):
        super().__init__(board, folder, PROGRAM, *options, name="source", env=MEDIA, **started)

    def end(self, number=signal.SIGTERM):
        assert super().end(number) == 0
        return self.counts()

    def counts(self):
        """How many frames were published and dropped, from the last line."""
        return tuple(map(int, re.search(r"Published (\d+) frames, \d+ bytes; dropped (\d+)\.",
                                        self.out.read_text()).groups()))


@pytest.fixture
def play(board, tmp_path):
    """play(option, ...): beacon-source, running on the board."""
    number = iter(range(10))

    def run(*options, **started):
        folder = tmp_path / f"source{next(number)}"
        folder.mkdir()
        return Source(board, folder, options, **started)

    return run


@pytest.fixture
def daemon(start):
    return start(QUIET)


def published_bytes(source):
    return int(re.search(r"frames, (\d+) bytes", source.out.read_text())[1])


def piped(play, stream, *options):
    """beacon-source with the stream on standard input, which then ends."""
    source = play("--", "-", *options, stdin=subprocess.PIPE)
    source.process.stdin.write(stream)
    source.process.stdin.close()
    return source


def check_whole(source, viewer, stream):
    """Every picture of the stream reached the client, and no other."""
    assert source.process.wait(30) == 0
    assert source.counts() == (PICTURES, 0) and source.err.read_text() == ""
    received = viewer.wait_video(published_bytes(source))
    assert pictures(received) == pictures(stream)
    assert len(pictures(received)[0]) == PICTURES
    return received


def key_frames_with_sets(stream):
    """For each key frame: do both parameter sets stand between the picture before and it?"""
    found, before = [], set()
    for unit in units(stream):
        kind = unit_type(unit)
        if kind == 5 and unit[1] & 0x80:  # its first slice
            found.append({7, 8} <= before)
        before = set() if kind in (1, 5) else before | {kind}
    return found


@pytest.mark.parametrize("kind", KINDS)
def test_streams_of_encoders(daemon, play, watch, kind):
    stream = encode(KINDS[kind])
    viewer = watch(daemon)
    received = check_whole(piped(play, stream), viewer, stream)
    assert key_frames_with_sets(received) == [True] * 3


@pytest.mark.parametrize("code", [b"\0\0\1", b"\0\0\0\1", b"\0\0\0\0\0\1"], ids=["3", "4", "6"])
def test_start_codes(daemon, play, watch, code):
    stream = with_start_codes(encode(KINDS["several slices a picture"]), code)
    viewer = watch(daemon)
    check_whole(piped(play, stream), viewer, stream)


def test_parameter_sets_only_at_the_start(daemon, play, watch):
    stream = with_sets_at_the_start_only(encode(FAST))
    assert key_frames_with_sets(stream) == [True, False, False]
    viewer = watch(daemon)
    received = check_whole(piped(play, stream), viewer, stream)
    assert key_frames_with_sets(received) == [True] * 3


def test_each_slot_holds_one_access_unit(board, daemon, play):
    stream = encode(KINDS["several slices a picture"])
    source = piped(play, stream)
    assert source.process.wait(30) == 0
    ring = board.path(RING).read_bytes()
    for i in range(PICTURES):
        at = 24 + i * 300018
        length = int.from_bytes(ring[at:at + 4], "little")
        assert int.from_bytes(ring[at + 4:at + 7], "little") == i + 1  # the identifier
        slices = [unit for unit in units(ring[at + 18:at + 18 + length])
                  if unit_type(unit) in (1, 5)]
        assert len(slices) == 4
        assert [unit[1] & 0x80 != 0 for unit in slices] == [True, False, False, False]


def test_a_command_is_restarted(board, daemon, play, watch):
    stream = encode(FAST)
    board.write("/tmp/camera.h264", stream)
    viewer = watch(daemon)
    source = play("exec:cat /tmp/camera.h264; exit 3")
    source.complains("the command ended with status 3, trying again", 2)
    assert source.err.read_text().splitlines()[0] == (
        "beacon-source: exec:cat /tmp/camera.h264; exit 3: the command ended with status 3, "
        "trying again")
    frames, dropped = source.end()
    assert frames >= 2 * PICTURES and dropped == 0
    received = viewer.wait_video(published_bytes(source))
    assert pictures(received)[0] == pictures(stream)[0] * (frames // PICTURES)


def test_a_command_without_pictures_is_one_line(daemon, play, watch):
    viewer = watch(daemon)
    source = play("exec:exit 1", "--audio", "none")
    source.complains("no picture for 5 s")
    assert source.end() == (0, 0)
    assert source.err.read_text().splitlines() == [
        "beacon-source: exec:exit 1: the command ended with status 1 without an H.264 picture, "
        "trying again", "beacon-source: no picture for 5 s"]
    assert viewer.video() == b""


def test_a_stopped_command_is_ended(board, daemon, play):
    source = play("exec:sleep 1000 & sleep 1000")
    wait_until(lambda: len(sleepers(board)) == 2, "the command")
    source.end()
    wait_until(lambda: not sleepers(board), "its end")


def sleepers(board):
    return board.run("/bin/sh", "-c", "pidof sleep; true").split()


def test_a_file_plays_in_real_time(board, daemon, play, watch):
    stream = encode(FAST)
    board.write("/tmp/film.h264", stream)
    viewer = watch(daemon)
    begin = time.monotonic()
    source = play("/tmp/film.h264")
    check_whole(source, viewer, stream)
    assert time.monotonic() - begin > 1.4


def test_a_film_in_a_container_in_a_loop(board, daemon, play, watch):
    stream = encode(KINDS["B-frames"])
    board.run("/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", PICTURE,
              "-pix_fmt", "yuv420p", "-c:v", "libx264", *KINDS["B-frames"], "/tmp/film.mp4")
    viewer = watch(daemon)
    begin = time.monotonic()
    source = play("/tmp/film.mp4", "--loop")
    wait_until(lambda: len(slices_of(viewer.video())) > 2.2 * PICTURES, "two rounds", 20.0)
    assert time.monotonic() - begin > 2.9
    frames, dropped = source.end()
    assert dropped == 0 and source.err.read_text() == ""
    decoded = pictures(viewer.wait_video(published_bytes(source)))[0]
    assert decoded[:2 * PICTURES] == pictures(stream)[0] * 2 and len(decoded) == frames


def test_the_test_picture(daemon, play, watch):
    viewer = watch(daemon)
    source = play("test", *SMALL, "--stats", "--telemetry", "none")
    wait_until(lambda: source.out.read_text().count("\n") >= 3, "three lines of --stats", 20.0)
    line = re.compile(r"frames \d+  \d+\.\d/s  \d+\.\d\d Mbit/s  dropped 0(  latency \d+\.\d ms)?")
    matches = [line.fullmatch(text) for text in source.out.read_text().splitlines()[:3]]
    assert all(matches) and any(match[1] for match in matches)  # none in a second without a picture
    frames, dropped = source.end()
    received = viewer.wait_video(published_bytes(source))
    digests, errors = pictures(received)
    assert (len(digests), errors, dropped) == (frames, b"", 0)
    assert len(set(digests)) > frames / 2  # it moves
    assert layout(received)[1] == "yuv420p"  # what every player decodes
    assert source.err.read_text() == "" and "Data found" not in daemon.errors()


def test_sound(start, play, watch):
    daemon = start(QUIET + "audio_enabled=1\n")
    viewer = watch(daemon)
    source = play("test", *SMALL, "--audio", "test")
    wait_until(lambda: len(viewer.payloads[2]) > 50, "a second of sound", 20.0)
    source.end()
    sound = b"".join(viewer.payloads[2])
    assert {len(payload) for payload in viewer.payloads[2]} == {640}
    samples = [int.from_bytes(sound[i:i + 2], "little", signed=True)
               for i in range(0, len(sound), 2)]
    changes = sum((a < 0) != (b < 0) for a, b in zip(samples, samples[1:]))
    assert abs(changes - 880 * len(samples) / 16000) <= 2 and max(samples) > 1000


def test_a_missing_sound_device_is_one_line(daemon, play, watch):
    viewer = watch(daemon)
    source = play("test", *SMALL, "--audio", "alsa:hw:99")
    source.complains("no sound")
    wait_until(lambda: len(viewer.payloads[1]) > 60, "two seconds of video", 20.0)
    source.end()
    assert source.err.read_text().count("\n") == 1


def test_telemetry_and_commands(daemon, play, watch, make_client):
    viewer = watch(daemon)
    script = """printf '{"a":1}\\n\\nheight 12\\r\\n'; sleep 1000"""
    play("test", *SMALL, "--telemetry", script)
    daemon.wait_error("Data found", timeout=30.0)
    wait_until(lambda: viewer.has(b"height 12"), "telemetry")
    assert b' {"a":1}' in viewer.payloads[0] and b"height 12" in viewer.payloads[0]
    # What comes each second is answered, so the source stays present.
    wait_until(lambda: sum(re.fullmatch(rb"S1 frames=\d+ dropped=\d+", payload) is not None
                           for payload in viewer.payloads[0]) >= 3, "answers", 20.0)
    client = make_client()
    client.send(b'!{"cmd":"zoom","param":"set"}')
    client.send(b"!" + b"x" * 30)
    wait_until(lambda: viewer.has(b"A1 cmd=zoom result=unsupported") and
               viewer.has(b"A1 cmd=? result=unsupported"), "the answers")
    assert "Data lost" not in daemon.errors() and daemon.alive()


def test_a_photo(board, daemon, play, watch, make_client):
    """A JPEG of the picture, where recordings go; the answer names it."""
    viewer = watch(daemon)
    source = play("test", *SMALL)
    viewer.wait_video(1)
    daemon.wait_error("Data found", timeout=30.0)
    make_client().send(b'!{"cmd":"shot","param":""}')
    wait_until(lambda: viewer.has(b"A1 cmd=shot result=done file=/media/DCIM/"), "the answer", 60.0)
    photo, = board.path("/media").glob("DCIM/*/*.jpg")
    found = board.run("/usr/bin/ffprobe", "-v", "error", "-show_entries",
                      "stream=codec_name,width,height", "-of", "csv=p=0", "/" + str(photo.relative_to(board.path("/"))))
    assert found.split() == [b"mjpeg,160,120"]
    board.run("/bin/rm", "-r", "/media/DCIM")
    board.write("/media/DCIM", b"a file")
    make_client().send(b'!{"cmd":"shot","param":""}')
    source.complains("no photo: cannot make /media/DCIM/")
    wait_until(lambda: viewer.has(b"A1 cmd=shot result=failed"), "the answer")
    board.run("/usr/bin/mount", "-t", "tmpfs", "-o", "size=60m", "none", "/media")
    make_client().send(b'!{"cmd":"shot","param":""}')
    source.complains("no photo: less than 64 MB are free on /media")


def test_a_disk_that_hangs_keeps_the_photo_only(board, daemon, play, watch, make_client):
    """The picture goes on meanwhile, another photo is refused, and the program ends."""
    board.path("/media/DCIM").mkdir()
    disk = DeadDisk(board, "/media/DCIM")
    viewer = watch(daemon)
    source = play("test", *SMALL)
    viewer.wait_video(1)
    daemon.wait_error("Data found", timeout=30.0)
    disk.die()
    client = make_client()
    client.send(b'!{"cmd":"shot","param":""}')
    disk.wait_asked()
    before = len(viewer.payloads[1])
    wait_until(lambda: len(viewer.payloads[1]) > before + 30, "a second of video", 20.0)
    client.send(b'!{"cmd":"shot","param":""}')
    source.complains("no photo: the last one is still being written")
    wait_until(lambda: viewer.has(b"A1 cmd=shot result=failed"), "the answer")
    os.kill(source.pid, signal.SIGTERM)
    wait_until(lambda: "Published" in source.out.read_text(), "the end", 20.0)
    disk.revive()  # the system keeps what is left of a process that waits for such a disk
    assert source.process.wait(60) == 0


def colours(board, *words):
    """The first picture of a file, three bytes a pixel."""
    return board.run("/usr/bin/ffmpeg", "-nostdin", "-v", "error", *words, "-frames:v", "1",
                     "-pix_fmt", "rgb24", "-f", "rawvideo", "-")


def test_a_photo_is_the_last_key_frame(board, daemon, play, watch, make_client):
    """Not a picture that cannot be decoded alone."""
    stream = encode(["-preset", "ultrafast", "-tune", "zerolatency", "-g", "300"])
    board.write("/tmp/film.h264", stream)
    viewer = watch(daemon)
    play("exec:cat /tmp/film.h264; exec sleep 1000")
    viewer.wait_video(len(stream) * 9 // 10)
    daemon.wait_error("Data found", timeout=30.0)
    make_client().send(b'!{"cmd":"shot","param":""}')
    wait_until(lambda: viewer.has(b"A1 cmd=shot result=done file=/media/DCIM/"), "the answer", 60.0)
    photo, = board.path("/media").glob("DCIM/*/*.jpg")
    key = colours(board, "-f", "h264", "-i", "/tmp/film.h264")
    shown = colours(board, "-i", "/" + str(photo.relative_to(board.path("/"))))
    assert len(key) == len(shown) == 160 * 120 * 3
    assert sum(abs(a - b) for a, b in zip(key, shown)) / len(key) < 20


def test_a_telemetry_command_that_ends_is_one_line(daemon, play):
    source = play("test", *SMALL, "--telemetry", "exit 4")
    source.complains("the telemetry command ended with status 4, starting it again every 5 s")
    daemon.wait_error("Data found", timeout=30.0)


def test_the_line_of_a_file(board, daemon, play, watch):
    """It waits while the file names no source; a wrong line is told once."""
    board.write("/tmp/source", "# nothing yet\n")
    source = play("--from", "/tmp/source")
    board.write("/tmp/source", '# a camera\n"exec:cat /tmp/a b\n')
    source.complains('/tmp/source: a quote is not closed: "exec:cat /tmp/a b')
    time.sleep(2.5)  # it looks again each second; at the end there are two lines
    stream = encode(FAST)
    viewer = watch(daemon)
    board.write("/tmp/a b", stream)
    board.write("/tmp/source", """# a camera\n"exec:cat '/tmp/a b'; exec sleep 1000" --audio none\n""")
    viewer.wait_video(len(stream) // 2)
    frames, _ = source.end()
    assert frames > 1 and source.err.read_text().count("\n") == 2


# The daemon goes and comes.

def test_it_waits_for_the_daemon(board, start, play, watch):
    source = play("test", *SMALL)
    source.complains("waiting for the daemon: there is no frame ring")
    daemon = start(QUIET)
    viewer = watch(daemon)
    wait_until(lambda: viewer.video(), "video", 20.0)
    source.end()
    assert source.err.read_text().splitlines()[1:] == ["beacon-source: the daemon is running"]


def test_it_goes_on_within_two_seconds(start, play, watch):
    daemon = start(QUIET)
    source = play("test", *SMALL, "--rate", "120", "--stats")
    daemon.wait_error("Video found", timeout=30.0)
    daemon.kill()
    source.complains("the frame ring is full: the daemon takes no frames")
    wait_until(lambda: re.search(r"dropped [1-9]\d", source.out.read_text()), "dropped frames")
    viewer = watch(start(QUIET))
    begin = time.monotonic()
    wait_until(lambda: viewer.video(), "video")
    assert time.monotonic() - begin < promised(2.0)
    source.complains("the daemon takes frames again")
    # More than the 200 that the ring held.
    wait_until(lambda: any(int(frames) > 200 for frames in re.findall(
        r"^frames (\d+)", source.out.read_text(), re.MULTILINE)), "new frames")
    assert source.end()[1] > 10


def test_a_full_ring_drops_to_the_next_key_frame(daemon, play, watch):
    """The daemon stands still until the ring is full; then the client misses no picture that
    another one refers to."""
    viewer = watch(daemon)
    source = play("test", *SMALL, "--rate", "120", "--stats")
    wait_until(lambda: viewer.video(), "video", 30.0)
    os.kill(daemon.pid, signal.SIGSTOP)
    wait_until(lambda: re.search(r"dropped [1-9]", source.out.read_text()), "dropped frames", 30.0)
    before = len(viewer.payloads[1])
    os.kill(daemon.pid, signal.SIGCONT)
    source.complains("the daemon takes frames again")
    wait_until(lambda: len(viewer.payloads[1]) > before + 300, "more video", 20.0)
    frames, dropped = source.end()
    digests, messages = pictures(viewer.wait_video(published_bytes(source)), "debug")
    assert (len(digests), dropped > 0) == (frames, True)
    assert b"Frame num gap" not in messages and source.err.read_text().count("\n") == 2


def test_a_removed_ring(board, start, play, watch):
    daemon = start(QUIET)
    source = play("test", *SMALL)
    daemon.wait_error("Video found", timeout=30.0)
    daemon.kill()
    board.path(RING).unlink()
    source.complains("the daemon's frame ring is gone, dropping frames until it is back")
    viewer = watch(start(QUIET))
    wait_until(lambda: viewer.video(), "video")
    source.complains("the daemon takes frames again")
    source.end()


def test_a_truncated_ring(board, start, play, watch):
    """The daemon restores it, filled with zeros; the source begins again where the daemon reads."""
    daemon = start(QUIET)
    viewer = watch(daemon)
    source = play("test", *SMALL)
    wait_until(lambda: len(viewer.payloads[1]) > 30, "video", 20.0)
    os.truncate(board.path(RING), 1000)
    os.truncate(board.path(RING), 0)
    before = len(viewer.payloads[1])
    wait_until(lambda: len(viewer.payloads[1]) > before + 60, "more video", 20.0)
    source.end()
    assert daemon.alive()


# Bad input.

def test_frames_that_are_too_long(daemon, play, watch):
    """Noise at a quality that no slot holds, then a small picture."""
    noise = encode([*FAST, "-qp", "1"], "nullsrc=size=960x540:rate=30:duration=0.2,"
                                        "geq=random(1)*255:128:128")
    assert max(len(unit) for unit in units(noise)) > 300000
    small = encode(FAST)
    viewer = watch(daemon)
    source = piped(play, noise + small)
    assert source.process.wait(30) == 0
    assert source.counts()[0] == PICTURES and source.counts()[1] >= 6
    assert re.match(r"beacon-source: dropped a frame of \d{6,} bytes, a slot of the ring holds "
                    r"300000 \(0 more since", source.err.read_text())
    received = viewer.wait_video(published_bytes(source))
    assert pictures(received) == pictures(small)


@pytest.mark.parametrize("content", [b"", b"no camera\n" * 5000, os.urandom(200000)],
                         ids=["nothing", "text", "noise"])
def test_what_is_not_h264(daemon, play, content):
    source = piped(play, content)
    assert source.process.wait(30) == 1
    assert source.counts()[0] == 0
    assert re.fullmatch(r"beacon-source: -: (.+, )?no H.264 picture in it\n", source.err.read_text())
    assert daemon.alive()


def test_a_film_that_is_not_h264(board, daemon, play):
    board.run("/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
              "testsrc2=size=160x120:duration=0.5", "-c:v", "mpeg4", "/tmp/film.mp4")
    for name in ("/tmp/film.mp4", "/tmp/absent.mp4", "/tmp"):
        source = play(name, "--loop")
        assert source.process.wait(30) == 1
        assert re.fullmatch(rf"beacon-source: {name}: .+, no H.264 picture in it\n", source.err.read_text())


def slices_of(stream):
    return [unit for unit in units(stream) if unit_type(unit) in (1, 5)]


def test_units_that_are_cut(daemon, play, watch):
    """A stream with a hole, and one that begins in the middle: what follows is whole."""
    stream = encode(FAST)
    key_frames = [match.start() for match in re.finditer(rb"\x00\x00\x00\x01\x67", stream)]
    assert len(key_frames) == 3
    middle, last = key_frames[1:]
    damaged = stream[key_frames[0] + 2000:middle - 300] + stream[middle + 1:last - 2] + stream[last:]
    viewer = watch(daemon)
    source = piped(play, damaged)
    assert source.process.wait(30) == 0
    assert source.counts()[0] == 30 and source.err.read_text() == ""
    received = slices_of(viewer.wait_video(published_bytes(source)))
    whole = slices_of(stream[last:])
    assert received[-len(whole):] == whole
    assert received[0] == slices_of(stream[middle:])[0]  # the first key frame that has its sets


def test_a_camera_that_stops(daemon, play, watch):
    stream = encode(KINDS["with delimiters"])
    viewer = watch(daemon)
    source = play("-", stdin=subprocess.PIPE)
    source.process.stdin.write(stream)
    source.process.stdin.flush()
    source.complains("no picture for 5 s")
    source.process.stdin.write(stream)
    source.process.stdin.close()
    assert source.process.wait(30) == 0
    assert source.err.read_text().splitlines() == ["beacon-source: no picture for 5 s",
                                                   "beacon-source: there are pictures again"]
    received = viewer.wait_video(published_bytes(source))
    assert pictures(received)[0] == pictures(stream)[0] * 2


def test_a_camera_that_comes_later_is_asked_what_it_can(board, daemon, play, watch, tmp_path):
    """Its H.264 is passed on, not encoded again in another size."""
    def config(*words):
        return subprocess.run(["pkg-config", *words, "gstreamer-1.0"], stdout=subprocess.PIPE,
                              text=True, check=True).stdout.split()

    folder = Path(*config("--variable=pluginsdir"))
    plugins = board.path("/tmp/plugins")
    plugins.mkdir()
    for name in ["app", "coreelements", "libav", "playback", "typefindfunctions",
                 "videoconvertscale", "videoparsersbad", "videorate", "videotestsrc", "x264"]:
        plugins.joinpath(f"libgst{name}.so").symlink_to(folder / f"libgst{name}.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", plugins / "libcamera_device.so",
                    Path(__file__).with_name("camera_device.c"),
                    *config("--cflags", "--libs")],
                   check=True)
    viewer = watch(daemon)
    source = Program(board, tmp_path, PROGRAM, "/dev/shm/camera", "--telemetry", "none",
                     env={**MEDIA, "GST_PLUGIN_SYSTEM_PATH_1_0": "/tmp/plugins",
                          "GST_REGISTRY": "/tmp/registry.bin"})
    source.complains("there is no camera, trying again", timeout=60.0)
    board.write("/dev/shm/camera", "")
    viewer.wait_video(5000)
    assert source.end() == 0
    shown = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", "-"], input=viewer.video(),
                           stdout=subprocess.PIPE, check=True, timeout=60).stdout
    assert shown.split() == [b"160,120"]


def test_ctrl_z_stops_it(daemon, play, watch):
    viewer = watch(daemon)
    source = play("test", *SMALL)
    viewer.wait_video(1)
    state = Path(f"/proc/{source.pid}/stat")
    os.kill(source.pid, signal.SIGTSTP)
    wait_until(lambda: state.read_text().rpartition(")")[2].split()[0] == "T", "it is stopped")
    os.kill(source.pid, signal.SIGCONT)
    os.kill(source.pid, signal.SIGTERM)
    wait_until(lambda: "Published" in source.out.read_text(), "the end", 20.0)


def test_a_network_camera_that_is_not_there(daemon, play):
    """The line does not tell its password."""
    source = play("rtsp://user:secret@127.0.0.9:8554/live")
    source.complains("no picture for 5 s")
    source.end()
    lines = source.err.read_text().splitlines()
    assert len(lines) == 2 and "secret" not in source.err.read_text()
    assert lines[0].startswith("beacon-source: rtsp://...@127.0.0.9:8554/live: ")
    assert lines[0].endswith(", trying again")


CAMERA = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,width=160,height=120,framerate=30/1"
          " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15"
          " ! rtph264pay name=pay0 pt=96 audiotestsrc is-live=true ! alawenc"
          " ! rtppcmapay name=pay1 pt=8 )")


def test_a_network_camera_that_comes_back(board, daemon, play, watch, tmp_path):
    """Its video is published; its sound, which the board does not ask for, is left alone."""
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs",
                                     "gstreamer-rtsp-server-1.0"], text=True).split()
    server = tmp_path / "camera-server"
    subprocess.run(["cc", "-o", server, Path(__file__).with_name("camera_server.c"), *flags],
                   check=True)
    board.write("/tmp/camera-server", server.read_bytes()).chmod(0o755)

    def start_camera():
        return Program(board, tmp_path, "/tmp/camera-server", "127.0.0.9", CAMERA, env=MEDIA)

    camera = start_camera()
    viewer = watch(daemon)
    source = play("rtsp://127.0.0.9:8554/live")
    for _ in range(2):
        viewer.payloads[1].clear()
        wait_until(lambda: len(slices_of(viewer.video())) > 40, "a camera's pictures", 60.0)
        camera.end(signal.SIGKILL)
        source.complains("trying again")
        camera = start_camera()
    assert source.end()[1] == 0
    assert all("rtsp://127.0.0.9:8554/live: " in line or "no picture for 5 s" in line
               for line in source.err.read_text().splitlines()), source.err.read_text()


@pytest.mark.parametrize("options, told", [
    ((), "source is required"),
    (("",), "neither -, test, exec:COMMAND"),
    (("exec: ",), "neither -, test, exec:COMMAND"),
    (("http://camera/",), "neither -, test, exec:COMMAND"),
    (("test", "--size", "33x20"), "not a size like 1280x720"),
    (("test", "--rate", "0"), "--rate"),
    (("test", "--audio", "loud"), "neither none, test nor alsa:DEVICE"),
], ids=lambda value: shlex.join(value) if isinstance(value, tuple) else "")
def test_a_wrong_command_line(options, told):
    done = subprocess.run([PROGRAM, *options], capture_output=True, check=False, text=True,
                          timeout=60, env={**os.environ, **SANITIZERS})
    assert done.returncode == 2 and done.stdout == ""
    assert re.fullmatch(r"beacon-source: .+\n", done.stderr) and told in done.stderr


def test_help_and_version():
    for option, told in (("--help", "SOURCE"), ("--version", "beacon-source 0.")):
        done = subprocess.run([PROGRAM, option], capture_output=True, check=True, text=True,
                              timeout=60, env={**os.environ, **SANITIZERS})
        assert told in done.stdout and done.stderr == ""
