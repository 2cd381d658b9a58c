"""The Python binding against the real host on the scripted engine."""

import os
import subprocess
import sys
import time

import pytest

import tvowner
from tvowner import HostExitCode, PlayerState, Result

PLAYS = (
    "on load_url after 2 load_end main 200\n"
    "on load_url after 4 console \"ZARVTV_PLAYING\"\n"
    "at 2+/4 paint view 960 540 fill 0xFF204060\n"
    "close after 2\n"
)


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def owner(host, scenario, **kwargs):
    return tvowner.Owner(host_path=host.host, host_env=host.scenario(scenario),
                         mapping_name=host.mapping, mutex_name=host.mutex, **kwargs)


def test_the_library_fits_and_names_its_values():
    assert tvowner.library_version() == tuple(int(p) for p in tvowner.__version__.split("."))
    pyproject = os.path.join(os.path.dirname(__file__), "..", "pyproject.toml")
    with open(pyproject, encoding="utf-8") as f:
        assert 'version = "%s"' % tvowner.__version__ in f.read()
    assert HostExitCode.ENGINE_INIT_FAILED == 27
    assert "engine" in HostExitCode.ENGINE_INIT_FAILED.text
    init_failed = HostExitCode.ENGINE_INIT_FAILED
    assert tvowner.exit_code_text(init_failed) == init_failed.text
    assert "SIGSEGV" in tvowner.exit_code_text(139)
    assert "0xC0000005" in tvowner.exit_code_text(-0x3FFFFFFB)
    assert [s.name for s in PlayerState] == ["IDLE", "NAVIGATING", "LOADED", "FAILED", "PLAYING"]
    assert tvowner.is_valid_video_id("dQw4w9WgXcQ")
    for bad in ["dQw4w9WgXc", "dQw4w9WgXcQQ", "dQw4w9WgX.Q", ""]:
        assert not tvowner.is_valid_video_id(bad), bad


def test_create_request_frames_and_close(host):
    with owner(host, PLAYS, video_id="dQw4w9WgXcQ", start_seconds=7, language="ro") as tv:
        assert tv.mapping_name == host.mapping and tv.mutex_name == host.mutex
        assert tv.host_pid > 0
        assert wait_for(lambda: tv.player_state == PlayerState.PLAYING), host.journal()
        frame = tv.wait_frame(timeout=10)
        assert frame is not None and frame.count >= 1
        # BGRA of 0xFF204060.
        assert frame.to_bytes()[:4] == bytes([0x60, 0x40, 0x20, 0xFF])
        assert len(frame.data) == tvowner.FRAME_BYTES
        newer = tv.wait_frame(frame.count, timeout=10)
        assert newer is not None and newer.count != frame.count

        tv.request_video("abcdefghijk", start_seconds=42)
        assert wait_for(lambda: "video=abcdefghijk" in host.journal()), host.journal()
        with pytest.raises(tvowner.InvalidVideoIdError, match="is not valid"):
            tv.request_video("short")
    assert tv.closed
    assert tv.exit_code == HostExitCode.SUCCESS
    journal = host.journal()
    assert "video=dQw4w9WgXcQ&start=7&lang=ro" in journal
    assert "video=abcdefghijk&start=42&lang=en" in journal
    assert not host.section_exists()
    assert tv.close() == HostExitCode.SUCCESS  # closing again changes nothing


def test_a_watcher_sleeps_until_the_frame_count_moves(host):
    with owner(host, "at 2 paint view 960 540 fill 0xFF204060\n", video_id="dQw4w9WgXcQ") as tv:
        count = tv.wait_frame_count(0, timeout=10)
        assert count == 1, host.journal()
        assert tv.wait_frame_count(timeout=0.05) is None
        assert tv.frame_count == 1


def test_frames_as_numpy_arrays_without_a_copy(host):
    numpy = pytest.importorskip("numpy")
    with owner(host, PLAYS, video_id="dQw4w9WgXcQ") as tv:
        frame = tv.wait_frame(timeout=10)
        assert frame is not None
        pixels = frame.array
        assert pixels.shape == (540, 960, 4) and pixels.dtype == numpy.uint8
        assert list(pixels[539, 959]) == [0x60, 0x40, 0x20, 0xFF]
        assert numpy.shares_memory(pixels, numpy.frombuffer(frame.data, dtype=numpy.uint8))
        frame.data[0] = 7
        assert pixels[0, 0, 0] == 7
        # Straight into an array of the caller's.
        mine = numpy.zeros((540, 960, 4), dtype=numpy.uint8)
        again = tv.wait_frame(frame.count, timeout=10, out=mine)
        assert again is not None and again.data is mine
        assert list(mine[100, 100]) == [0x60, 0x40, 0x20, 0xFF]
        with pytest.raises(ValueError, match="at least"):
            tv.wait_frame(timeout=1, out=numpy.zeros(100, dtype=numpy.uint8))


def test_volume_is_passed_on_and_clamped_with_a_warning(host):
    warnings = []
    with owner(host, "close after 1\n", video_id="dQw4w9WgXcQ", volume=250,
               warn=warnings.append) as tv:
        assert warnings == ["The volume 250 is outside 0..100; 100 is used instead."]
        assert tv.set_volume(35) == Result.OK
        assert wait_for(lambda: "zarvVolume=35;" in host.journal()), host.journal()
        tv.set_muted(True)
        assert wait_for(lambda: "zarvVolume=0;" in host.journal()), host.journal()
        assert tv.set_volume(-5) == Result.CLAMPED


def test_the_failure_reason_is_the_pages(host):
    scenario = ("on load_url after 2 load_end main 200\n"
                "on load_url after 3 console \"ZARVTV_ERROR:unknown video id noSuchVideo\"\n"
                "close after 1\n")
    with owner(host, scenario, video_id="noSuchVideo") as tv:
        assert wait_for(lambda: tv.player_state == PlayerState.FAILED), host.journal()
        assert wait_for(lambda: tv.failure_reason() == "unknown video id noSuchVideo")


def test_a_failed_load_gives_its_code_and_url(host):
    scenario = ("on load_url #1 after 2 load_error main -102 \"net::ERR_CONNECTION_REFUSED\" "
                "\"https://localhost:8443/b\"\n"
                "on load_url #2 after 2 console \"ZARVTV_ERROR:unknown video id\"\n"
                "close after 2\n")
    with owner(host, scenario, video_id="dQw4w9WgXcQ") as tv:
        assert wait_for(lambda: tv.load_error() is not None), host.journal()
        assert tv.load_error() == tvowner.LoadError(-102, "https://localhost:8443/b")
        assert "net::ERR_CONNECTION_REFUSED" in tv.failure_reason()
        # The page's own error is no failed load.
        tv.request_video("abcdefghijk")
        assert wait_for(lambda: tv.failure_reason() == "unknown video id"), host.journal()
        assert tv.load_error() is None


def test_the_end_of_the_video_leaves_the_state_playing(host):
    scenario = ("on load_url after 2 console \"ZARVTV_PLAYING\"\n"
                "on load_url after 4 console \"ZARVTV_ENDED\"\n"
                "close after 2\n")
    with owner(host, scenario, video_id="dQw4w9WgXcQ") as tv:
        assert not tv.video_ended
        assert wait_for(lambda: tv.video_ended), host.journal()
        assert tv.player_state == PlayerState.PLAYING


@pytest.mark.skipif(sys.platform == "win32", reason="the test makes the block as a file in /dev/shm")
def test_clean_lists_and_removes_the_block_of_an_ended_owner(host):
    ended = subprocess.Popen([sys.executable, "-c", "pass"])
    ended.wait()
    path = "/dev/shm/" + host.mapping
    # A block's magic and owner pid lead it, and it holds at least one frame. The test
    # keeps it open, so that the sweep of an owner that another test starts meanwhile
    # sees it in use and leaves it; the sweep of this process does not count its own.
    block = open(path, "w+b")
    try:
        block.write(b"ZTV5" + ended.pid.to_bytes(4, sys.byteorder))
        block.truncate(tvowner.FRAME_BYTES + 80)
        block.flush()
        for dry_run in (True, False):
            found = [e for e in tvowner.clean(dry_run=dry_run) if e.name == host.mapping]
            assert found == [tvowner.Leftover(tvowner.LeftoverKind.SECTION, host.mapping,
                                              ended.pid, not dry_run)]
            assert os.path.exists(path) == dry_run
    finally:
        block.close()
        if os.path.exists(path):
            os.unlink(path)


def test_an_exception_in_the_block_still_closes_the_host_in_order(host):
    with pytest.raises(RuntimeError, match="the owner's own"):
        with owner(host, PLAYS, video_id="dQw4w9WgXcQ") as tv:
            assert wait_for(lambda: tv.player_state != PlayerState.IDLE)
            raise RuntimeError("the owner's own failure")
    assert tv.closed and tv.exit_code == HostExitCode.SUCCESS
    assert "host.close_browser" in host.journal()
    assert not host.section_exists()


def test_a_host_that_cannot_start(host):
    with pytest.raises(tvowner.HostStartError, match="could not be started") as caught:
        tvowner.Owner(host_path=os.path.join(host.path, "no-such-host"),
                      mapping_name=host.mapping, mutex_name=host.mutex)
    assert "no-such-host" in str(caught.value)
    assert not host.section_exists()

    # A host that starts but whose engine does not: its exit code tells why.
    with owner(host, "initialize 0\n") as tv:
        code = tv.wait_exit(timeout=10)
        assert code == HostExitCode.ENGINE_INIT_FAILED
        with pytest.raises(tvowner.HostEndedError):
            tv.wait_frame(timeout=5)
    assert tv.exit_code == HostExitCode.ENGINE_INIT_FAILED


@pytest.mark.parametrize("kwargs, error, sentence", [
    ({"video_id": "abc"}, tvowner.InvalidVideoIdError, "is not valid"),
    ({"language": "de"}, ValueError, "must be \"en\" or \"ro\""),
    ({"volume": "loud"}, TypeError, "whole number"),
    ({"start_seconds": -1}, ValueError, "at least 0"),
    ({"host_env": {"A=B": "x"}}, ValueError, "not an environment variable"),
    ({"mutex_name": "same"}, tvowner.HostStartError, "two different names"),
    ({"host_path": ""}, tvowner.HostStartError, "host path is empty"),
])
def test_bad_arguments_are_refused_before_anything_starts(host, kwargs, error, sentence):
    arguments = {"host_path": host.host, "host_env": host.scenario(""),
                 "mapping_name": host.mapping, "mutex_name": host.mutex}
    arguments.update(kwargs)
    if kwargs.get("mutex_name") == "same":
        arguments["mapping_name"] = arguments["mutex_name"] = host.mapping
    with pytest.raises(error, match=sentence):
        tvowner.Owner(**arguments)
    assert not host.host_started()
    assert not host.section_exists()


def run_python(code, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, timeout=60)


def test_the_installed_host_is_found_beside_the_library(host, tmp_path):
    import shutil
    prefix = tmp_path / "prefix"
    library_dir = prefix / ("bin" if sys.platform == "win32" else "lib")
    host_dir = library_dir / "tv-host"
    host_dir.mkdir(parents=True)
    library = library_dir / os.path.basename(os.environ["TVOWNER_LIBRARY"])
    shutil.copy2(os.environ["TVOWNER_LIBRARY"], library)
    code = "import tvowner; tvowner.load_library(%r); print(tvowner.find_host())" % str(library)
    missing = run_python(code)
    assert missing.returncode != 0
    assert "No host was found: neither %s" % (host_dir / os.path.basename(host.host)) in \
        missing.stderr
    shutil.copy2(host.host, host_dir)
    found = run_python(code)
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == str(host_dir / os.path.basename(host.host))


def test_a_library_of_another_version_is_refused_at_load():
    code = ("import tvowner, tvowner._capi as c; c.TV_OWNER_VERSION += 10000\n"
            "try:\n    tvowner.load_library()\n"
            "except tvowner.VersionMismatchError as e:\n    print(e)\n")
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    newer = "%d.%d.%d" % (tvowner._capi.TV_OWNER_VERSION_MAJOR + 1,
                          tvowner._capi.TV_OWNER_VERSION_MINOR,
                          tvowner._capi.TV_OWNER_VERSION_PATCH)
    assert "cannot serve a caller written for version " + newer in result.stdout


def scripted_sample(frame):
    """The scripted engine's left sample of a frame (engines/scripted/scenario.h)."""
    return (frame % 4096 + 1) / 8192.0


def test_sound_comes_with_its_time_and_in_order(host):
    scenario = PLAYS + "at 3 audio_start\nat 4 audio_packets 3\nat 6 audio_stop\n"
    with owner(host, scenario, video_id="dQw4w9WgXcQ", audio=True) as tv:
        assert tv.audio_name
        frames = []
        last = None

        def stopped():
            nonlocal last
            last = tv.read_audio(1000)
            frames.extend(zip(last.samples[0:last.frames * 2:2],
                              last.samples[1:last.frames * 2:2]))
            if last.frames:
                assert last.sample_rate == 48000 and last.channels == 2
                assert abs(last.time_us - tvowner.clock_us()) < 60_000_000
            return last.state == tvowner.AudioState.STOPPED and last.frames == 0

        assert wait_for(stopped), host.journal()
        assert last.host_writes and last.frames_lost == 0
        assert len(frames) == 3 * 1024
        for f, (left, right) in enumerate(frames):
            assert left == scripted_sample(f) and right == -scripted_sample(f), f


def test_sound_not_asked_for_is_an_error(host):
    with owner(host, PLAYS, video_id="dQw4w9WgXcQ") as tv:
        assert tv.audio_name == ""
        with pytest.raises(tvowner.NoAudioError, match="did not ask for sound"):
            tv.read_audio()
    assert "--audio=" not in host.journal()
