"""RTSP, RTMP and SRT with the real daemon; ffmpeg, nginx and srt-live-transmit are the other side."""

import fcntl
import json
import os
import signal
import socket
import struct
import subprocess
import time
from pathlib import Path

import pytest

from board import EMULATOR, promised
from conftest import BUILD, MEDIA, wait_until
from h264_streams import FAST, encode, unit_type, units
from rtmp_server import NGINX, NGINX_WITH_KEY
from viewer import Program

pytestmark = pytest.mark.skipif(bool(EMULATOR), reason="not built for another processor")

PICTURE = ["test", "--size", "160x120", "--bitrate", "300", "--telemetry", "none"]
RTMP = "recording_place=2\nstream_rtmp_enabled=1\nstream_rtmp_url=rtmp://127.0.0.9/live\n" \
       "stream_rtmp_key=secret\n"
SIOCSIFADDR = 0x8916
SRT_TIME = "/tmp/srt-client-connect-timestamp"


@pytest.fixture
def run(board, tmp_path):
    """run(program, option, ...): a program on the board."""
    number = iter(range(20))

    def make(program, *options, **started):
        path = BUILD / program if "/" not in program or program.startswith("media/") else program
        return Program(board, tmp_path, path, *options,
                       name=f"{program.split('/')[-1]}{next(number)}", env=MEDIA, **started)

    return make


@pytest.fixture
def nginx(board, run):
    def start_server(configuration=NGINX):
        board.write("/tmp/nginx.conf", configuration)
        return run("/usr/sbin/nginx", "-p", "/tmp", "-e", "/tmp/nginx.log", "-c", "/tmp/nginx.conf")

    return start_server


def number(board, name):
    path = board.path(name if "/" in name else f"/run/quillorbeacon/{name}.info")
    return int(path.read_text()) if path.exists() else None


def streams_of(board, url, *options):
    text = board.run("/usr/bin/ffprobe", "-v", "error", *options, "-show_entries",
                     "stream=codec_name,codec_type,nb_read_frames,width", "-of", "json", url,
                     timeout=180)
    return {stream["codec_type"]: stream for stream in json.loads(text)["streams"]}


def probe(board, url, *options):
    """The streams, with the frames counted of a second and a half that begins with a picture."""
    return {**streams_of(board, url, *options),
            **streams_of(board, url, *options, "-select_streams", "v", "-count_frames",
                         "-read_intervals", "%+1.5")}


def check(streams):
    assert (streams["video"]["codec_name"], streams["video"]["width"]) == ("h264", 160)
    assert int(streams["video"]["nb_read_frames"]) > 15
    assert streams["audio"]["codec_name"] == "aac"


def test_one_stream_three_ways(board, start, run, nginx):
    daemon = start(RTMP + "audio_enabled=1\nrtsp_server_enabled=1\nstream_srt_enabled=1\n"
                   "stream_srt_url=srt://:9000?mode=listener\n")
    source = run("beacon-source", *PICTURE, "--audio", "test")
    daemon.wait_error("Video found", timeout=30.0)
    nginx()
    helpers = [run(f"media/{name}")
               for name in ("rtsp-server-manager", "rtmp-restreamer", "srt-restreamer")]
    helpers[0].complains("serving rtsp://BOARD:8554/live", timeout=30.0)
    daemon.wait_error("New client connected from 127.0.0.1", timeout=30.0)
    # Viewers get sound when the server has heard some.
    wait_until(lambda: (number(board, "rtmp-streamer") or 0) > 50, "kbit/s", 30.0)
    for transport in ("tcp", "udp"):
        check(probe(board, "rtsp://127.0.0.1:8554/live", "-rtsp_transport", transport))
    check(probe(board, "rtmp://127.0.0.9/live/secret"))
    # Pictures of 300 kbit/s, more in a second with two key frames, less on a busy machine.
    wait_until(lambda: 50 < number(board, "rtmp-streamer"), "kbit/s")
    assert number(board, "rtmp-streamer") < 1500
    viewers = [run("/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                   "rtsp://127.0.0.1:8554/live", "-f", "null", "-") for _ in range(2)]
    wait_until(lambda: number(board, "rtsp-server") == 2, "two viewers", 30.0)
    for viewer in viewers:
        viewer.end()
    wait_until(lambda: number(board, "rtsp-server") == 0, "no viewers", 30.0)
    assert number(board, SRT_TIME) == 0
    with open(board.path("/tmp/received.ts"), "wb") as received:
        transmit = run("/usr/bin/srt-live-transmit", "-q", "srt://127.0.0.1:9000", "file://con",
                       stdout=received)
        wait_until(lambda: board.path("/tmp/received.ts").stat().st_size > 150000, "SRT", 30.0)
    assert abs(number(board, SRT_TIME) - time.time()) < 30
    transmit.end(signal.SIGKILL)
    check(probe(board, "/tmp/received.ts"))
    wait_until(lambda: number(board, SRT_TIME) == 0, "nobody is connected", 30.0)
    # Together they take one place.
    assert daemon.errors().count("New client connected from 127.0.0.1") == 1
    assert source.end() == 0
    assert [helper.end() for helper in helpers] == [0, 0, 0]
    assert helpers[1].err.read_text() == ""
    assert helpers[2].err.read_text().splitlines() == [
        "srt-restreamer: srt://:9000: connected",
        "srt-restreamer: srt://:9000: nobody is connected any more"]


def test_a_viewers_first_picture_is_a_key_frame(board, start, run):
    """Whenever the viewer comes: key frames are five seconds apart here."""
    start("recording_place=2\nrtsp_server_enabled=1\n")
    board.write("/tmp/film.h264", encode([*FAST, "-g", "150"],
                                         "testsrc2=size=160x120:rate=30:duration=10"))
    source = run("beacon-source", "/tmp/film.h264", "--loop", "--stats", "--telemetry", "none")
    server = run("media/rtsp-server-manager")
    server.complains("serving rtsp://BOARD:8554/live", timeout=30.0)
    # Not when the film has just begun.
    wait_until(lambda: source.out.read_text().count("\n") >= 2, "some of the film", 30.0)
    stream = board.run("/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                       "rtsp://127.0.0.1:8554/live", "-c", "copy", "-copyinkf", "-frames:v", "5",
                       "-f", "h264", "-", timeout=60)
    kinds = [unit_type(unit) for unit in units(stream)]
    slices = [kind for kind in kinds if kind in (1, 5)]
    assert slices[0] == 5 and 1 in slices


def test_a_server_that_comes_later(board, start, run, nginx):
    """One line while it is not there, without the key, and one when it is."""
    start(RTMP)
    run("beacon-source", *PICTURE)
    restreamer = run("media/rtmp-restreamer")
    restreamer.complains("trying again", timeout=30.0)
    numbers = []
    wait_until(lambda: numbers.append(number(board, "rtmp-streamer")) or len(numbers) >= 25,
               "five seconds", 30.0, 0.2)
    assert 0 in numbers[12:]  # kbit/s of what is sent, not of what there is to send
    nginx()
    restreamer.complains("rtmp://127.0.0.9/live: the stream runs", timeout=60.0)
    assert int(probe(board, "rtmp://127.0.0.9/live/secret")["video"]["nb_read_frames"]) > 15
    text = restreamer.err.read_text()
    assert text.count("\n") == 2 and "secret" not in text


def test_calling_an_srt_listener(board, start, run):
    start("recording_place=2\nstream_srt_enabled=1\n"
          "stream_srt_url=srt://127.0.0.1:9001?mode=caller\n")
    run("beacon-source", *PICTURE)
    with open(board.path("/tmp/received.ts"), "wb") as received:
        run("/usr/bin/srt-live-transmit", "-q", "srt://127.0.0.1:9001?mode=listener", "file://con",
            stdout=received)
        run("media/srt-restreamer")
        wait_until(lambda: board.path("/tmp/received.ts").stat().st_size > 60000, "SRT", 60.0)
    wait_until(lambda: number(board, SRT_TIME), "the time of the connection")
    assert probe(board, "/tmp/received.ts")["video"]["codec_name"] == "h264"


def test_an_output_ends_when_no_picture_comes(board, start, run):
    """After ten seconds, also when sound goes on; it begins again with the next key frame."""
    start("recording_place=2\naudio_enabled=1\nstream_srt_enabled=1\n"
          "stream_srt_url=srt://:9000?mode=listener\n")
    board.write("/tmp/.asoundrc", "pcm.!default null\n")
    run("media/gst-audio-src")
    source = run("beacon-source", *PICTURE)
    restreamer = run("media/srt-restreamer")

    def call():
        return run("/usr/bin/srt-live-transmit", "-q", "srt://127.0.0.1:9000", "file://con",
                   stdout=subprocess.DEVNULL)

    call()
    restreamer.complains("srt://:9000: connected", timeout=60.0)
    source.end()
    restreamer.complains("srt://:9000: nobody is connected any more", timeout=60.0)
    run("beacon-source", *PICTURE)
    call()
    restreamer.complains("srt://:9000: connected", 2, timeout=60.0)


def test_a_killed_helper_does_not_stop_the_others(board, start, run, make_client):
    """The one that is registered for all is killed; another one takes over, within two seconds."""
    daemon = start("recording_place=2\nrtsp_server_enabled=1\n")
    run("beacon-source", *PICTURE)
    first = run("media/rtsp-server-manager")
    daemon.wait_error("New client connected from 127.0.0.1", timeout=30.0)
    run("media/recorder")
    wait_until(lambda: number(board, "recorder") == 0, "the recorder", 30.0)
    make_client().send(b'{"cmd":"updateconfig","param":"rec","value":"1"}')
    wait_until(lambda: number(board, "recorder"), "a film", 30.0)
    assert daemon.errors().count("New client connected from 127.0.0.1") == 1
    os.kill(first.pid, signal.SIGKILL)
    begin = time.monotonic()
    daemon.wait_error("New client connected from 127.0.0.1", 2)
    assert time.monotonic() - begin < promised(2.0)
    seconds = number(board, "recorder")
    wait_until(lambda: number(board, "recorder") > seconds + 1, "the same film", 30.0)
    assert len(list(board.path("/media").glob("DCIM/*/*.mp4"))) == 1


def test_a_changed_setting_ends_the_helper_by_its_name(board, start, run, make_client):
    """And one that is off waits, without a place among the daemon's clients."""
    daemon = start("recording_place=2\nrtsp_server_enabled=1\n")
    old = run("media/rtsp-server-manager")
    daemon.wait_error("New client connected from 127.0.0.1", timeout=30.0)
    make_client().send(b'{"cmd":"updateconfig","param":"streaming","value":"rtsp","value2":"0"}')
    daemon.wait_error("kill rtsp-server-manager (PID ")
    assert old.process.wait(60) != 0
    idle = run("media/rtsp-server-manager")
    wait_until(lambda: "rtsp-server" in
               Path(f"/proc/{idle.pid}/comm").read_text(), "it")
    before = daemon.errors().count("New client connected")
    time.sleep(0.6)
    assert daemon.errors().count("New client connected") == before
    used = sum(map(int, Path(f"/proc/{idle.pid}/stat").read_text().split()[13:15]))
    assert used <= 0.2 * os.sysconf("SC_CLK_TCK")


def test_a_wrong_key(board, start, run, nginx):
    """The server refuses it: one line, without the key. The other server gets the stream."""
    start(RTMP.replace("secret", "wrong") + "stream2_rtmp_enabled=1\n"
          "stream2_rtmp_url=rtmp://127.0.0.9/live\nstream2_rtmp_key=secret\n")
    run("beacon-source", *PICTURE)
    nginx(NGINX_WITH_KEY)
    restreamer = run("media/rtmp-restreamer")
    restreamer.complains("rtmp://127.0.0.9/live: ", timeout=60.0)
    assert int(probe(board, "rtmp://127.0.0.9/live/secret")["video"]["nb_read_frames"]) > 15
    log = board.path("/tmp/auth.log")
    wait_until(lambda: log.read_text().count("name=wrong") >= 3, "another try", 60.0)
    line, = restreamer.err.read_text().splitlines()
    assert line.endswith(", trying again") and "wrong" not in line and "secret" not in line
    assert log.read_text().count("name=secret") == 1  # that stream was not interrupted


def test_an_address_that_cannot_be_is_one_line(start, run):
    """Nothing is tried, so the helper needs no place among the daemon's clients."""
    daemon = start("recording_place=2\nstream_srt_enabled=1\nstream_srt_url=nonsense\n"
                   "stream_rtmp_enabled=1\nstream_rtmp_url=rtmp://127.0.0.9\n"
                   "stream2_rtmp_enabled=1\nstream2_rtmp_url=rtmp://user:secret@127.0.0.9/live\n")
    helpers = [run("media/srt-restreamer"), run("media/rtmp-restreamer")]
    helpers[0].complains("\n", timeout=30.0)
    helpers[1].complains("\n", 2, timeout=30.0)
    assert [helper.end() for helper in helpers] == [0, 0]
    assert helpers[0].err.read_text() == "srt-restreamer: nonsense: this is no srt:// address\n"
    assert helpers[1].err.read_text().splitlines() == [
        "rtmp-restreamer: rtmp://127.0.0.9: there is no path in this address: it should be like "
        "rtmp://SERVER/live",
        "rtmp-restreamer: rtmp://...@127.0.0.9/live: there is no key for it"]
    assert "New client connected" not in daemon.errors()


def test_a_listener_that_is_not_there_is_one_line(start, run):
    start("recording_place=2\nstream_srt_enabled=1\nstream_srt_url=srt://127.0.0.9:9001\n")
    run("beacon-source", *PICTURE)
    restreamer = run("media/srt-restreamer")
    restreamer.complains("srt://127.0.0.9:9001: ", timeout=60.0)
    time.sleep(3.0)  # another try
    assert restreamer.err.read_text().count("\n") == 1 and restreamer.end() == 0


def make_name_server(board):
    board.write("/tmp/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n")
    board.write("/tmp/nsswitch.conf", "hosts: dns\n")
    for file in ("resolv.conf", "nsswitch.conf"):
        board.run("/usr/bin/mount", "--bind", f"/tmp/{file}", f"/etc/{file}")
    name_server = board.socket(bind=("127.0.0.53", 53), timeout=60.0)
    # GLib asks only where there is another address than the loopback's.
    address = struct.pack("16sHH4s8x", b"lo:1", socket.AF_INET, 0, socket.inet_aton("10.9.9.9"))
    fcntl.ioctl(name_server, SIOCSIFADDR, address)
    return name_server


def test_a_stream_that_waits_for_a_name_does_not_run(board, start, run):
    """It is no stream that runs, and sends nothing, however long the name server takes."""
    name_server = make_name_server(board)
    start(RTMP.replace("127.0.0.9", "server.example"))
    run("beacon-source", *PICTURE)
    restreamer = run("media/rtmp-restreamer")
    # To the first try's questions: there is no such name.
    while not restreamer.err.read_text():
        question, asker = name_server.recvfrom(500)
        name_server.sendto(question[:2] + b"\x81\x83" + question[4:], asker)
    # The second try's are not answered.
    name_server.recvfrom(500)
    time.sleep(7.0)
    wait_until(lambda: number(board, "rtmp-streamer") == 0, "nothing sent", 30.0)
    line, = restreamer.err.read_text().splitlines()
    assert line.endswith(", trying again")


@pytest.mark.parametrize("program, settings", [
    ("rtmp-restreamer", "stream_rtmp_enabled=1\nstream_rtmp_url=rtmp://server.example/live\n"
                        "stream_rtmp_key=secret\n"),
    ("srt-restreamer", "stream_srt_enabled=1\nstream_srt_url=srt://server.example:9000\n"),
], ids=["rtmp", "srt"])
def test_a_name_that_nobody_looks_up_does_not_hold_the_end_up(board, start, run, program, settings):
    """The name server takes the question and never answers, which takes the system 20 s to see."""
    name_server = make_name_server(board)
    start("recording_place=2\n" + settings)
    run("beacon-source", *PICTURE)
    restreamer = run(f"media/{program}")
    assert b"\x06server\x07example\0" in name_server.recv(500)
    begin = time.monotonic()
    assert restreamer.end() == 0
    # Without a limit it is 150 s.
    assert time.monotonic() - begin < promised(2.0)


def test_nothing_is_left_behind_by_restarts(board, start, run):
    """The daemon is killed again and again, and so is a helper that gets the stream by another."""
    settings = "recording_place=2\nrecording_enabled=1\nrtsp_server_enabled=1\n"
    daemon = start(settings)
    source = run("beacon-source", *PICTURE)
    recorder = run("media/recorder")
    wait_until(lambda: number(board, "recorder"), "a film", 30.0)

    def held():
        return [len(os.listdir(f"/proc/{helper.pid}/fd")) for helper in (source, recorder)]

    before = held()
    for _ in range(4):
        daemon.kill()
        daemon = start(settings)
        daemon.wait_error("New client connected from 127.0.0.1", timeout=30.0)
        other = run("media/rtsp-server-manager")
        other.complains("serving rtsp://", timeout=30.0)
        seconds = number(board, "recorder")
        wait_until(lambda: number(board, "recorder") > seconds, "more film", 30.0)
        os.kill(other.pid, signal.SIGKILL)
    wait_until(lambda: held() == before, "as many descriptors as before", 30.0)
