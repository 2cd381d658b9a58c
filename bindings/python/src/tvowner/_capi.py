"""The C functions of tv_owner.h, declared for ctypes in the header's order.

Nothing here is idiomatic Python: the classes in tvowner/__init__.py build on it.
"""

import ctypes
import os
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int, c_size_t, c_uint8,
                    c_uint32, c_void_p)

# The header version these declarations were written for (TV_OWNER_VERSION).
TV_OWNER_VERSION_MAJOR = 1
TV_OWNER_VERSION_MINOR = 0
TV_OWNER_VERSION_PATCH = 0
TV_OWNER_VERSION = TV_OWNER_VERSION_MAJOR * 10000 + TV_OWNER_VERSION_MINOR * 100 + TV_OWNER_VERSION_PATCH

TV_OWNER_FRAME_WIDTH = 960
TV_OWNER_FRAME_HEIGHT = 540
TV_OWNER_FRAME_BYTES = 960 * 540 * 4
TV_OWNER_VIDEO_ID_LENGTH = 11

# tv_owner_result
TV_OWNER_OK = 0
TV_OWNER_CLAMPED = 1
TV_OWNER_INVALID_ARGUMENT = -1
TV_OWNER_INVALID_VIDEO_ID = -2
TV_OWNER_TIMEOUT = -3
TV_OWNER_HOST_ENDED = -4
TV_OWNER_LOCK_FAILED = -5
TV_OWNER_VERSION_MISMATCH = -6

# tv_player_state
TV_PLAYER_IDLE = 0
TV_PLAYER_NAVIGATING = 1
TV_PLAYER_LOADED = 2
TV_PLAYER_FAILED = 3
TV_PLAYER_PLAYING = 4

# tv_host_exit_code
TV_HOST_SUCCESS = 0
TV_HOST_ENGINE_LOAD_FAILED = 20
TV_HOST_ENGINE_ENTRY_MISSING = 21
TV_HOST_NAMES_MISSING = 22
TV_HOST_MAPPING_OPEN_FAILED = 23
TV_HOST_VIEW_MAP_FAILED = 24
TV_HOST_BLOCK_INVALID = 25
TV_HOST_MUTEX_OR_OWNER_OPEN_FAILED = 26
TV_HOST_ENGINE_INIT_FAILED = 27
TV_HOST_BROWSER_CREATE_FAILED = 28

# tv_owner_leftover_kind
TV_OWNER_LEFTOVER_SECTION = 1
TV_OWNER_LEFTOVER_MUTEX = 2
TV_OWNER_LEFTOVER_FOLDER = 3

WARN_FUNC = CFUNCTYPE(None, c_void_p, c_char_p)
LEFTOVER_FUNC = CFUNCTYPE(None, c_void_p, c_int, c_char_p, c_uint32, c_int)


class tv_owner_config(Structure):
    _fields_ = [
        ("host_path", c_char_p),
        ("mapping_name", c_char_p),
        ("mutex_name", c_char_p),
        ("video_id", c_char_p),
        ("start_seconds", c_uint32),
        ("language_ro", c_int),
        ("volume", c_int),
        ("muted", c_int),
        ("host_env", POINTER(c_char_p)),
        ("close_timeout_ms", c_uint32),
        ("warn", WARN_FUNC),
        ("warn_context", c_void_p),
    ]


# tv_owner_t* is opaque.
tv_owner_p = c_void_p
uint8_p = POINTER(c_uint8)

# name, result type, argument types: in the header's order.
_FUNCTIONS = [
    ("tv_owner_version", c_uint32, []),
    ("tv_owner_check_version", c_int, [c_uint32, c_size_t, c_char_p, c_size_t]),
    ("tv_owner_find_host", c_int, [c_char_p, c_size_t, c_char_p, c_size_t]),
    ("tv_owner_config_init", None, [POINTER(tv_owner_config)]),
    ("tv_owner_create", tv_owner_p, [POINTER(tv_owner_config), c_char_p, c_size_t]),
    ("tv_owner_destroy", None, [tv_owner_p]),
    ("tv_owner_request_video", c_int, [tv_owner_p, c_char_p, c_uint32, c_int]),
    ("tv_owner_request_raw", c_int, [tv_owner_p, c_char_p, c_uint32, c_int]),
    ("tv_owner_set_volume", c_int, [tv_owner_p, c_int]),
    ("tv_owner_set_muted", None, [tv_owner_p, c_int]),
    ("tv_owner_player_state", c_int, [tv_owner_p]),
    ("tv_owner_frame_count", c_uint32, [tv_owner_p]),
    ("tv_owner_wait_frame", c_int,
     [tv_owner_p, c_uint32, c_uint32, uint8_p, c_size_t, POINTER(c_uint32)]),
    ("tv_owner_wait_frame_count", c_int, [tv_owner_p, c_uint32, c_uint32, POINTER(c_uint32)]),
    ("tv_owner_copy_frame", c_int, [tv_owner_p, uint8_p, c_size_t, POINTER(c_uint32)]),
    ("tv_owner_request_close", None, [tv_owner_p]),
    ("tv_owner_wait_exit", c_int, [tv_owner_p, c_uint32, POINTER(c_int)]),
    ("tv_owner_failure_reason", c_int, [tv_owner_p, c_char_p, c_size_t]),
    ("tv_owner_load_error", c_int, [tv_owner_p, POINTER(c_int), c_char_p, c_size_t]),
    ("tv_owner_video_ended", c_int, [tv_owner_p]),
    ("tv_owner_clean", c_int, [c_int, LEFTOVER_FUNC, c_void_p]),
    ("tv_owner_host_pid", c_uint32, [tv_owner_p]),
    ("tv_owner_mapping_name", c_char_p, [tv_owner_p]),
    ("tv_owner_mutex_name", c_char_p, [tv_owner_p]),
    ("tv_owner_state_name", c_char_p, [c_int]),
    ("tv_owner_exit_code_name", c_char_p, [c_int]),
    ("tv_owner_exit_code_text", c_char_p, [c_int]),
    ("tv_owner_is_valid_video_id", c_int, [c_char_p]),
    ("tv_owner_write_png", c_int, [c_char_p, uint8_p, c_size_t, c_char_p, c_size_t]),
]

# The library's file name on each system; TVOWNER_LIBRARY names another file.
LIBRARY_NAME = "tvowner.dll" if sys.platform == "win32" else "libtvowner.so.1"


def load(path=None):
    """Loads the library (path, else $TVOWNER_LIBRARY, else the system's search for
    LIBRARY_NAME) and declares its functions. Raises OSError when it cannot be loaded
    or lacks one of them."""
    path = path or os.environ.get("TVOWNER_LIBRARY") or LIBRARY_NAME
    library = ctypes.CDLL(path)
    for name, restype, argtypes in _FUNCTIONS:
        try:
            function = getattr(library, name)
        except AttributeError:
            raise OSError("The owner library %s lacks the function %s." % (path, name)) from None
        function.restype = restype
        function.argtypes = argtypes
    return library
