"""The TV host's owner library from Python.

    import tvowner

    with tvowner.Owner("dQw4w9WgXcQ") as tv:
        frame = tv.wait_frame(timeout=10)
        tvowner.write_png("frame.png", frame)

An Owner starts the host, steers it and reads its frames (960 x 540, BGRA); leaving
the `with` block, also through an exception, closes the host in order. The library
itself is libtvowner.so.1 (tvowner.dll on Windows), loaded through ctypes on first use:
from $TVOWNER_LIBRARY when that is set, else by the system's search.
"""

import collections
import ctypes
import enum
import threading
import warnings

from . import _capi

__all__ = [
    "FRAME_WIDTH", "FRAME_HEIGHT", "FRAME_BYTES", "Result", "PlayerState", "HostExitCode",
    "LeftoverKind", "TvOwnerError", "VersionMismatchError", "HostStartError",
    "InvalidVideoIdError", "HostEndedError", "LockFailedError", "NoAudioError", "AudioState",
    "Sound", "Frame", "LoadError", "Leftover", "Owner", "load_library", "library_version",
    "find_host", "is_valid_video_id", "write_png", "clean", "clock_us", "exit_code_text",
]
__version__ = "%d.%d.%d" % (_capi.TV_OWNER_VERSION_MAJOR, _capi.TV_OWNER_VERSION_MINOR,
                            _capi.TV_OWNER_VERSION_PATCH)

FRAME_WIDTH = _capi.TV_OWNER_FRAME_WIDTH
FRAME_HEIGHT = _capi.TV_OWNER_FRAME_HEIGHT
FRAME_BYTES = _capi.TV_OWNER_FRAME_BYTES


class Result(enum.IntEnum):
    OK = _capi.TV_OWNER_OK
    CLAMPED = _capi.TV_OWNER_CLAMPED
    INVALID_ARGUMENT = _capi.TV_OWNER_INVALID_ARGUMENT
    INVALID_VIDEO_ID = _capi.TV_OWNER_INVALID_VIDEO_ID
    TIMEOUT = _capi.TV_OWNER_TIMEOUT
    HOST_ENDED = _capi.TV_OWNER_HOST_ENDED
    LOCK_FAILED = _capi.TV_OWNER_LOCK_FAILED
    VERSION_MISMATCH = _capi.TV_OWNER_VERSION_MISMATCH
    NO_AUDIO = _capi.TV_OWNER_NO_AUDIO


class PlayerState(enum.IntEnum):
    IDLE = _capi.TV_PLAYER_IDLE
    NAVIGATING = _capi.TV_PLAYER_NAVIGATING
    LOADED = _capi.TV_PLAYER_LOADED
    FAILED = _capi.TV_PLAYER_FAILED
    PLAYING = _capi.TV_PLAYER_PLAYING


class AudioState(enum.IntEnum):
    NONE = _capi.TV_AUDIO_NONE
    PLAYING = _capi.TV_AUDIO_PLAYING
    STOPPED = _capi.TV_AUDIO_STOPPED
    FAILED = _capi.TV_AUDIO_FAILED


class HostExitCode(enum.IntEnum):
    SUCCESS = _capi.TV_HOST_SUCCESS
    ENGINE_LOAD_FAILED = _capi.TV_HOST_ENGINE_LOAD_FAILED
    ENGINE_ENTRY_MISSING = _capi.TV_HOST_ENGINE_ENTRY_MISSING
    NAMES_MISSING = _capi.TV_HOST_NAMES_MISSING
    MAPPING_OPEN_FAILED = _capi.TV_HOST_MAPPING_OPEN_FAILED
    VIEW_MAP_FAILED = _capi.TV_HOST_VIEW_MAP_FAILED
    BLOCK_INVALID = _capi.TV_HOST_BLOCK_INVALID
    MUTEX_OR_OWNER_OPEN_FAILED = _capi.TV_HOST_MUTEX_OR_OWNER_OPEN_FAILED
    ENGINE_INIT_FAILED = _capi.TV_HOST_ENGINE_INIT_FAILED
    BROWSER_CREATE_FAILED = _capi.TV_HOST_BROWSER_CREATE_FAILED

    @property
    def text(self):
        """One sentence that says what the exit code means."""
        return exit_code_text(self.value)


class LeftoverKind(enum.IntEnum):
    SECTION = _capi.TV_OWNER_LEFTOVER_SECTION
    MUTEX = _capi.TV_OWNER_LEFTOVER_MUTEX
    FOLDER = _capi.TV_OWNER_LEFTOVER_FOLDER


# A failed load of the host's page: the engine's error code (Chromium's net errors, all
# negative: -102 refused, -105 unknown host name, -200 to -299 certificate) and its URL.
LoadError = collections.namedtuple("LoadError", ["code", "url"])

# What clean() found: its kind, its name (a section or mutex) or full path (a folder),
# the pid of the owner that left it (0 when nothing tells) and whether it was removed.
Leftover = collections.namedtuple("Leftover", ["kind", "name", "owner_pid", "removed"])


class TvOwnerError(Exception):
    """A call of the owner library failed; str() is the library's sentence."""

    def __init__(self, message, result=Result.INVALID_ARGUMENT):
        super().__init__(message)
        self.result = result


class VersionMismatchError(TvOwnerError):
    """The library loaded does not fit this binding."""


class HostStartError(TvOwnerError):
    """The owner could not be made or the host not started; nothing was left behind."""


class InvalidVideoIdError(TvOwnerError, ValueError):
    """A video id that is not exactly 11 of A-Z a-z 0-9 _ -."""


class HostEndedError(TvOwnerError):
    """The host has ended and no newer frame is there."""


class LockFailedError(TvOwnerError):
    """The frame mutex could not be taken."""


class NoAudioError(TvOwnerError):
    """The owner did not ask for sound (Owner(audio=True))."""


_library = None
_library_lock = threading.Lock()


def load_library(path=None):
    """Loads the owner library (see the module's text) and checks that it fits this
    binding. Called on first use with no path; call it first to name the file."""
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        library = _capi.load(path)
        err = ctypes.create_string_buffer(512)
        result = library.tv_owner_check_version(_capi.TV_OWNER_VERSION,
                                                ctypes.sizeof(_capi.tv_owner_config), err,
                                                len(err))
        if result != _capi.TV_OWNER_OK:
            raise VersionMismatchError(_text(err.value), Result.VERSION_MISMATCH)
        _library = library
        return library


def _lib():
    return _library if _library is not None else load_library()


def _text(value):
    return value.decode("utf-8", "replace") if value is not None else ""


def _utf8(value, what):
    if value is None:
        return None
    if isinstance(value, bytes):
        return value
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s." % (what, type(value).__name__))
    if "\0" in value:
        raise ValueError("%s must not hold a NUL character." % what)
    return value.encode("utf-8")


def _language_flag(language):
    if language not in ("en", "ro"):
        raise ValueError('The language must be "en" or "ro", not %r.' % (language,))
    return 1 if language == "ro" else 0


def _whole_number(value, what, low=None):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be a whole number, not %r." % (what, value))
    if low is not None and value < low:
        raise ValueError("%s must be at least %d, not %d." % (what, low, value))
    return value


def _writable_frame_buffer(target):
    """A ctypes view of a caller's writable buffer of at least FRAME_BYTES bytes."""
    try:
        view = memoryview(target)
    except TypeError:
        raise TypeError("A frame needs a writable buffer (bytearray, numpy array), not %s."
                        % type(target).__name__) from None
    if view.readonly or not view.contiguous or view.nbytes < FRAME_BYTES:
        raise ValueError("A frame needs a writable, contiguous buffer of at least %d bytes."
                         % FRAME_BYTES)
    return (ctypes.c_uint8 * view.nbytes).from_buffer(target)


def library_version():
    """The library's version as (major, minor, patch)."""
    v = _lib().tv_owner_version()
    return (v // 10000, v // 100 % 100, v % 100)


def find_host():
    """The full path of the installed host that an Owner without host_path starts.
    Raises HostStartError with the paths tried when there is none."""
    path = ctypes.create_string_buffer(4096)
    err = ctypes.create_string_buffer(8192)
    if not _lib().tv_owner_find_host(path, len(path), err, len(err)):
        raise HostStartError(_text(err.value))
    return _text(path.value)


def exit_code_text(code):
    """One sentence on what a host's exit code means, also for one that is no
    HostExitCode: a signal (128 + its number) or, on Windows, a crash's status."""
    return _text(_lib().tv_owner_exit_code_text(int(code)))


def clock_us():
    """Microseconds on the clock of the sound's presentation times (the system's
    monotonic clock): read it when a frame arrives to compare picture and sound."""
    return _lib().tv_owner_clock_us()


def is_valid_video_id(video_id):
    """True when video_id is exactly 11 of A-Z a-z 0-9 _ -."""
    data = _utf8(video_id, "The video id")
    return data is not None and bool(_lib().tv_owner_is_valid_video_id(data))


def write_png(path, frame):
    """Writes a frame (a Frame, or any buffer of FRAME_BYTES BGRA bytes) as a PNG."""
    data = frame.data if isinstance(frame, Frame) else frame
    view = memoryview(data)
    if view.nbytes < FRAME_BYTES:
        raise ValueError("A frame has %d bytes, not %d." % (FRAME_BYTES, view.nbytes))
    buffer = (ctypes.c_uint8 * view.nbytes).from_buffer_copy(view) if view.readonly else \
        (ctypes.c_uint8 * view.nbytes).from_buffer(data)
    err = ctypes.create_string_buffer(512)
    if not _lib().tv_owner_write_png(_utf8(str(path), "The path"), buffer, view.nbytes, err,
                                     len(err)):
        raise TvOwnerError(_text(err.value))


def clean(dry_run=False):
    """Removes what owners of this user that no longer run left behind (sections,
    mutex objects, hosts' cache folders; never anything in use, of a running owner or of
    another user, nor through a link) and returns a list of Leftover, one for each.
    With dry_run nothing is removed. Every Owner runs the same sweep when it starts."""
    found = []

    def collect(_context, kind, name, owner_pid, removed):
        try:
            kind = LeftoverKind(kind)
        except ValueError:
            pass
        found.append(Leftover(kind, _text(name), owner_pid, bool(removed)))

    callback = _capi.LEFTOVER_FUNC(collect)
    _lib().tv_owner_clean(1 if dry_run else 0, callback, None)
    return found


class Frame:
    """One frame: `count` is the host's frame count that belongs to it, `data` its
    960 x 540 BGRA pixels (rows top first), as the buffer the library copied them into."""

    __slots__ = ("count", "data")

    def __init__(self, count, data):
        self.count = count
        self.data = data

    def to_bytes(self):
        return bytes(memoryview(self.data)[:FRAME_BYTES])

    @property
    def array(self):
        """The pixels as a (540, 960, 4) uint8 numpy array over the same memory: no copy
        is made, so a change to one shows in the other. Needs numpy."""
        import numpy
        return numpy.frombuffer(self.data, dtype=numpy.uint8,
                                count=FRAME_BYTES).reshape(FRAME_HEIGHT, FRAME_WIDTH, 4)


class Sound:
    """The sound one read_audio call copied. `samples` holds `frames` frames of two
    floats (left, right; a mono stream has the same sample twice) as an array of
    floats; `time_us` is when the first of them is to be heard (clock_us), `position`
    its number in the host's count, `frames_lost` what this owner read too late to have
    (since its last call). `state` is the AudioState of the newest stream, `host_writes`
    whether the host writes the block at all, and `packets_dropped`, `stream_errors`
    the host's counts since it started."""

    __slots__ = ("samples", "frames", "sample_rate", "channels", "time_us", "position",
                 "frames_lost", "state", "host_writes", "packets_dropped", "stream_errors")

    def __init__(self, samples, info):
        self.samples = samples
        self.frames = info.frames
        self.sample_rate = info.sample_rate
        self.channels = info.channels
        self.time_us = info.time_us
        self.position = info.position
        self.frames_lost = info.frames_lost
        try:
            self.state = AudioState(info.state)
        except ValueError:
            self.state = info.state
        self.host_writes = bool(info.host_writes)
        self.packets_dropped = info.packets_dropped
        self.stream_errors = info.stream_errors

    @property
    def array(self):
        """The frames as a (frames, 2) float32 numpy array over the same memory. Needs
        numpy."""
        import numpy
        return numpy.frombuffer(self.samples, dtype=numpy.float32,
                                count=self.frames * 2).reshape(self.frames, 2)


class Owner:
    """Starts a host and is its owner until close() (or the end of a `with` block).

    video_id: the first video, or None for a blank page until request_video.
    host_path: the host's executable; None starts the installed host (find_host).
    host_env: extra environment for the host, a mapping of names to values.
    audio: True to take the page's sound from the host (read_audio) instead of letting
    it play on the sound device; audio_name names its block (None: a fresh name).
    warn: called with each warning sentence (a clamped volume); None sends them to
    Python's warnings module.
    Bad arguments raise TypeError or ValueError, and anything the library refuses
    raises HostStartError with its sentence, before anything is made or started.
    """

    def __init__(self, video_id=None, *, host_path=None, start_seconds=0, language="en",
                 volume=100, muted=False, host_env=None, mapping_name=None, mutex_name=None,
                 close_timeout_ms=0, warn=None, audio=False, audio_name=None):
        self._owner = None
        self.exit_code = None
        lib = _lib()
        video = _utf8(video_id, "The video id")
        if video and not lib.tv_owner_is_valid_video_id(video):
            raise InvalidVideoIdError(
                'The video id %r is not valid: it must be exactly 11 characters of A-Z, a-z, '
                '0-9, "_" and "-".' % (video_id,), Result.INVALID_VIDEO_ID)
        config = _capi.tv_owner_config()
        lib.tv_owner_config_init(ctypes.byref(config))
        # The strings must live as long as the call that reads them.
        self._keep = []
        config.host_path = _utf8(host_path, "The host path")
        config.video_id = video
        config.start_seconds = _whole_number(start_seconds, "The start second", 0)
        config.language_ro = _language_flag(language)
        config.volume = _whole_number(volume, "The volume")
        config.muted = 1 if muted else 0
        config.mapping_name = _utf8(mapping_name, "The section name")
        config.mutex_name = _utf8(mutex_name, "The mutex name")
        config.close_timeout_ms = _whole_number(close_timeout_ms, "The close timeout", 0)
        config.audio = 1 if audio else 0
        config.audio_name = _utf8(audio_name, "The audio block's name")
        self._close_timeout_ms = config.close_timeout_ms or 15000
        if host_env:
            entries = []
            for name, value in dict(host_env).items():
                name_bytes = _utf8(name, "An environment name")
                if not name_bytes or b"=" in name_bytes:
                    raise ValueError("%r is not an environment variable's name." % (name,))
                entries.append(name_bytes + b"=" + _utf8(value, "An environment value"))
            env = (ctypes.c_char_p * (len(entries) + 1))(*entries, None)
            self._keep.append(env)
            config.host_env = ctypes.cast(env, ctypes.POINTER(ctypes.c_char_p))
        self._warn = warn
        self._warn_callback = _capi.WARN_FUNC(self._on_warning)
        config.warn = self._warn_callback
        err = ctypes.create_string_buffer(1024)
        owner = lib.tv_owner_create(ctypes.byref(config), err, len(err))
        if not owner:
            raise HostStartError(_text(err.value))
        self._owner = owner
        self._lib = lib

    def _on_warning(self, _context, message):
        text = _text(message)
        if self._warn is not None:
            self._warn(text)
        else:
            warnings.warn(text, RuntimeWarning, stacklevel=3)

    def _handle(self):
        if self._owner is None:
            raise TvOwnerError("The owner is closed.")
        return self._owner

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self):
        return self._owner is None

    def close(self):
        """Asks the host to close, waits for it (ending it by force after the close
        timeout) and removes what the owner made. Returns the host's exit code (a
        HostExitCode where it is one of them). Closing twice does nothing."""
        if self._owner is None:
            return self.exit_code
        owner, self._owner = self._owner, None
        code = ctypes.c_int(-1)
        if not self._lib.tv_owner_wait_exit(owner, 0, ctypes.byref(code)):
            self._lib.tv_owner_request_close(owner)
            # A host still running after this is ended by force in tv_owner_destroy.
            self._lib.tv_owner_wait_exit(owner, self._close_timeout_ms, ctypes.byref(code))
        self._lib.tv_owner_destroy(owner)
        self.exit_code = _exit_code(code.value)
        return self.exit_code

    def request_video(self, video_id, start_seconds=0, language="en"):
        """Asks the host for a video. Raises InvalidVideoIdError for a bad id."""
        data = _utf8(video_id, "The video id")
        result = self._lib.tv_owner_request_video(
            self._handle(), data, _whole_number(start_seconds, "The start second", 0),
            _language_flag(language))
        if result == _capi.TV_OWNER_INVALID_VIDEO_ID:
            raise InvalidVideoIdError(
                'The video id %r is not valid: it must be exactly 11 characters of A-Z, a-z, '
                '0-9, "_" and "-".' % (video_id,), Result.INVALID_VIDEO_ID)
        _check(result)

    def set_volume(self, volume):
        """Sets the volume in percent; a value outside 0..100 is clamped and gives
        Result.CLAMPED, else Result.OK."""
        return Result(_check(self._lib.tv_owner_set_volume(self._handle(),
                                                          _whole_number(volume, "The volume"))))

    def set_muted(self, muted):
        self._lib.tv_owner_set_muted(self._handle(), 1 if muted else 0)

    @property
    def player_state(self):
        value = self._lib.tv_owner_player_state(self._handle())
        try:
            return PlayerState(value)
        except ValueError:
            return value

    @property
    def frame_count(self):
        return self._lib.tv_owner_frame_count(self._handle())

    def wait_frame(self, last_count=None, timeout=1.0, out=None):
        """Waits up to `timeout` seconds for a frame newer than last_count (None: the
        frame count now) and returns it as a Frame, or None when none came in time.
        The pixels land in `out` when given (a writable buffer of FRAME_BYTES bytes: a
        bytearray, or a numpy array of shape (540, 960, 4) and dtype uint8), else in a
        new bytearray. Raises HostEndedError when the host has ended."""
        handle = self._handle()
        if last_count is None:
            last_count = self._lib.tv_owner_frame_count(handle)
        data = out if out is not None else bytearray(FRAME_BYTES)
        buffer = _writable_frame_buffer(data)
        count = ctypes.c_uint32(0)
        result = self._lib.tv_owner_wait_frame(handle, last_count & 0xFFFFFFFF,
                                               _milliseconds(timeout), buffer, len(buffer),
                                               ctypes.byref(count))
        if result == _capi.TV_OWNER_TIMEOUT:
            return None
        _check(result)
        return Frame(count.value, data)

    def wait_frame_count(self, last_count=None, timeout=1.0):
        """Sleeps up to `timeout` seconds until the frame count is other than last_count
        (None: the count now), woken by the host after each frame, and copies nothing:
        for a thread that only watches for frames while another copies them (it may be
        called from any thread). Returns the new count, or None when it did not move in
        time. It does not look whether the host has ended; wait_exit does."""
        handle = self._handle()
        if last_count is None:
            last_count = self._lib.tv_owner_frame_count(handle)
        count = ctypes.c_uint32(0)
        result = self._lib.tv_owner_wait_frame_count(handle, last_count & 0xFFFFFFFF,
                                                     _milliseconds(timeout), ctypes.byref(count))
        if result == _capi.TV_OWNER_TIMEOUT:
            return None
        _check(result)
        return count.value

    def copy_frame(self, out=None):
        """The current frame at once, new or not (see wait_frame for `out`)."""
        data = out if out is not None else bytearray(FRAME_BYTES)
        buffer = _writable_frame_buffer(data)
        count = ctypes.c_uint32(0)
        _check(self._lib.tv_owner_copy_frame(self._handle(), buffer, len(buffer),
                                             ctypes.byref(count)))
        return Frame(count.value, data)

    def read_audio(self, max_frames=4096, out=None):
        """The sound that came since the last call, oldest first, at most max_frames
        frames, as a Sound. The samples land in `out` when given (a writable buffer of
        at least 2 * max_frames floats: an array.array("f"), a numpy float32 array),
        else in a new array. Raises NoAudioError when the owner did not ask for sound.
        May be called from one other thread than the owner's (a sound callback)."""
        max_frames = _whole_number(max_frames, "The number of frames", 0)
        if out is None:
            import array
            out = array.array("f", bytes(max_frames * 8))
        view = memoryview(out)
        if view.readonly or not view.contiguous or view.nbytes < max_frames * 8:
            raise ValueError("Sound needs a writable, contiguous buffer of at least %d bytes."
                             % (max_frames * 8))
        buffer = (ctypes.c_float * (view.nbytes // 4)).from_buffer(out) if view.nbytes else None
        info = _capi.tv_owner_audio_info()
        result = self._lib.tv_owner_read_audio(self._handle(), buffer, max_frames,
                                               ctypes.byref(info))
        if result == _capi.TV_OWNER_NO_AUDIO:
            raise NoAudioError("The owner did not ask for sound (Owner(audio=True)).",
                               Result.NO_AUDIO)
        _check(result)
        return Sound(out, info)

    def request_close(self):
        """Asks the host to close, without waiting; close() waits."""
        self._lib.tv_owner_request_close(self._handle())

    def wait_exit(self, timeout=0.0):
        """The host's exit code once it has ended, or None while it still runs after
        `timeout` seconds."""
        code = ctypes.c_int(-1)
        if not self._lib.tv_owner_wait_exit(self._handle(), _milliseconds(timeout),
                                            ctypes.byref(code)):
            return None
        return _exit_code(code.value)

    def failure_reason(self):
        """Why the player failed, as far as the host's event log tells, or None."""
        buffer = ctypes.create_string_buffer(1024)
        if not self._lib.tv_owner_failure_reason(self._handle(), buffer, len(buffer)):
            return None
        return _text(buffer.value)

    def load_error(self):
        """The latest failed load of the host's page as a LoadError, or None while the
        latest failure is no failed load (or there is none)."""
        code = ctypes.c_int(0)
        url = ctypes.create_string_buffer(4096)
        if not self._lib.tv_owner_load_error(self._handle(), ctypes.byref(code), url, len(url)):
            return None
        return LoadError(code.value, _text(url.value))

    @property
    def video_ended(self):
        """True once the page has said that the video played to its end (since the last
        navigation, and it has not played again); the player state stays PLAYING."""
        return bool(self._lib.tv_owner_video_ended(self._handle()))

    @property
    def host_pid(self):
        return self._lib.tv_owner_host_pid(self._handle())

    @property
    def mapping_name(self):
        return _text(self._lib.tv_owner_mapping_name(self._handle()))

    @property
    def mutex_name(self):
        return _text(self._lib.tv_owner_mutex_name(self._handle()))

    @property
    def audio_name(self):
        """The audio block's name, or "" when the owner did not ask for sound."""
        return _text(self._lib.tv_owner_audio_name(self._handle()))


def _milliseconds(seconds):
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or seconds < 0:
        raise ValueError("A timeout is a number of seconds, 0 or more, not %r." % (seconds,))
    return min(int(seconds * 1000), 0xFFFFFFFF)


def _exit_code(value):
    try:
        return HostExitCode(value)
    except ValueError:
        return value


_ERRORS = {
    _capi.TV_OWNER_INVALID_ARGUMENT: (TvOwnerError, "The owner library refused an argument."),
    _capi.TV_OWNER_INVALID_VIDEO_ID: (InvalidVideoIdError, "The video id is not valid."),
    _capi.TV_OWNER_HOST_ENDED: (HostEndedError, "The host has ended."),
    _capi.TV_OWNER_LOCK_FAILED: (LockFailedError, "The frame mutex could not be taken."),
    _capi.TV_OWNER_TIMEOUT: (TvOwnerError, "Nothing happened within the time given."),
}


def _check(result):
    if result >= 0:
        return result
    error, sentence = _ERRORS.get(result, (TvOwnerError, "The owner library failed (%d)." % result))
    raise error(sentence, Result(result) if result in Result._value2member_map_ else result)
