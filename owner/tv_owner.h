/* The owner library: what an application needs to show the TV host's frames.
 *
 * An owner creates the shared frame block and the frame mutex, starts the host with
 * both names, asks for videos, sets the volume, copies frames out and finally stops
 * the host. This header is plain C (C99) so that any language with a C FFI can use it.
 *
 * The library is libtvowner.so.1 on Linux and tvowner.dll on Windows (with the import
 * library tvowner.lib); the project's own tools link a static form of the same code,
 * for which TV_OWNER_STATIC is defined.
 *
 * Typical use:
 *
 *   char err[256];
 *   if (TV_OWNER_CHECK_VERSION(err, sizeof err) != TV_OWNER_OK) {
 *     fprintf(stderr, "%s\n", err);
 *     return 1;
 *   }
 *   tv_owner_config cfg;
 *   tv_owner_config_init(&cfg);
 *   cfg.video_id = "dQw4w9WgXcQ";  // no host_path: the installed host
 *   tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
 *   if (!tv) { fprintf(stderr, "%s\n", err); return 1; }
 *   uint32_t seen = 0;
 *   while (tv_owner_wait_frame(tv, seen, 1000, pixels, sizeof pixels, &seen) == TV_OWNER_OK) {
 *     ... show pixels (960 x 540 BGRA) ...
 *   }
 *   tv_owner_destroy(tv);   // asks the host to close, waits for it, removes the names
 *
 * Threads: one owner object is meant for one thread at a time, except that
 * tv_owner_player_state, tv_owner_frame_count, tv_owner_wait_frame_count and
 * tv_owner_request_close may be called from any thread, and tv_owner_read_audio
 * from one other thread (a sound callback, say) as long as no two threads call it
 * at once.
 */
#ifndef TV_OWNER_H
#define TV_OWNER_H

#include <stddef.h>
#include <stdint.h>

/* TV_OWNER_API marks the library's functions: exported from tvowner.dll and imported
 * by its users on Windows, the only names a shared library shows elsewhere. A program
 * that links the static form defines TV_OWNER_STATIC. */
#if defined(TV_OWNER_STATIC)
#define TV_OWNER_API
#elif defined(_WIN32)
#if defined(TV_OWNER_BUILDING_LIBRARY)
#define TV_OWNER_API __declspec(dllexport)
#else
#define TV_OWNER_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(TV_OWNER_BUILDING_LIBRARY)
#define TV_OWNER_API __attribute__((visibility("default")))
#else
#define TV_OWNER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. The library's own is tv_owner_version(); a program
 * runs with a library of the same major version and the same or a newer minor one. */
#define TV_OWNER_VERSION_MAJOR 1
#define TV_OWNER_VERSION_MINOR 1
#define TV_OWNER_VERSION_PATCH 0
#define TV_OWNER_VERSION \
  (TV_OWNER_VERSION_MAJOR * 10000 + TV_OWNER_VERSION_MINOR * 100 + TV_OWNER_VERSION_PATCH)

#define TV_OWNER_FRAME_WIDTH 960
#define TV_OWNER_FRAME_HEIGHT 540
#define TV_OWNER_FRAME_BYTES (960u * 540u * 4u)
#define TV_OWNER_VIDEO_ID_LENGTH 11

/* Results of the calls that can fail. Negative values are errors; positive ones
 * mean the call did its work with a warning. */
typedef enum tv_owner_result {
  TV_OWNER_OK = 0,
  TV_OWNER_CLAMPED = 1,           /* a value was out of range and was clamped */
  TV_OWNER_INVALID_ARGUMENT = -1, /* a null pointer, a short buffer, a bad value */
  TV_OWNER_INVALID_VIDEO_ID = -2, /* not exactly 11 of A-Z a-z 0-9 _ - */
  TV_OWNER_TIMEOUT = -3,          /* nothing happened within the time given */
  TV_OWNER_HOST_ENDED = -4,       /* the host process has ended */
  TV_OWNER_LOCK_FAILED = -5,      /* the frame mutex could not be taken */
  TV_OWNER_VERSION_MISMATCH = -6, /* the library does not fit the caller's header */
  TV_OWNER_NO_AUDIO = -7          /* the owner did not ask for sound (tv_owner_config.audio) */
} tv_owner_result;

/* The player's status as the host reports it. */
typedef enum tv_player_state {
  TV_PLAYER_IDLE = 0,
  TV_PLAYER_NAVIGATING = 1,
  TV_PLAYER_LOADED = 2,
  TV_PLAYER_FAILED = 3,
  TV_PLAYER_PLAYING = 4
} tv_player_state;

/* The host's exit codes. A host that ends in order gives TV_HOST_SUCCESS. */
typedef enum tv_host_exit_code {
  TV_HOST_SUCCESS = 0,
  TV_HOST_ENGINE_LOAD_FAILED = 20,
  TV_HOST_ENGINE_ENTRY_MISSING = 21,
  TV_HOST_NAMES_MISSING = 22,
  TV_HOST_MAPPING_OPEN_FAILED = 23,
  TV_HOST_VIEW_MAP_FAILED = 24,
  TV_HOST_BLOCK_INVALID = 25,
  TV_HOST_MUTEX_OR_OWNER_OPEN_FAILED = 26,
  TV_HOST_ENGINE_INIT_FAILED = 27,
  TV_HOST_BROWSER_CREATE_FAILED = 28
} tv_host_exit_code;

typedef struct tv_owner tv_owner_t;

typedef struct tv_owner_config {
  /* Full path of the tv-host executable. NULL finds the host where it is installed
   * relative to the library (tv_owner_find_host). */
  const char* host_path;
  /* Names of the shared section and of the frame mutex. NULL picks a fresh name
   * from this process's id. A name is valid UTF-8 that the host can open on this
   * system (on Linux: not empty, "." or "..", no "/", at most 255 bytes; on Windows:
   * not empty, at most 260 UTF-16 units, no backslash but the one after a "Local"
   * or "Global" prefix; see docs/owner-protocol.md); a name already in use is
   * refused. */
  const char* mapping_name;
  const char* mutex_name;
  /* The first video, shown as soon as the browser exists. NULL or "" shows a blank
   * page until tv_owner_request_video is called. */
  const char* video_id;
  uint32_t start_seconds;
  int language_ro; /* non-zero: the page speaks Romanian; zero: English */
  int volume;      /* 0..100; other values are clamped with a warning */
  int muted;
  /* Extra environment entries "NAME=value" for the host, ending with NULL (for
   * example HOME, for the engine's certificate database). May be NULL. */
  const char* const* host_env;
  /* How long tv_owner_destroy waits for a host it asked to close before it ends it
   * by force. 0 means the default of 15000 ms, above the 10 s an orderly close can
   * take at worst (5 s for the browser to close, 5 s for the engine to end). */
  uint32_t close_timeout_ms;
  /* Receives warnings (a clamped volume, say) as one sentence. May be NULL. */
  void (*warn)(void* context, const char* message);
  void* warn_context;
  /* Sound. Non-zero makes an audio block beside the frames and asks the host to write
   * the page's sound into it (tv_owner_read_audio) instead of playing it on the sound
   * device (docs/owner-protocol.md, section 8). Zero changes nothing. */
  int audio;
  /* The audio block's name, as for mapping_name; NULL picks a fresh one. */
  const char* audio_name;
} tv_owner_config;

/* The library's version, as TV_OWNER_VERSION encodes it. */
TV_OWNER_API uint32_t tv_owner_version(void);

/* Checks that this library serves a caller built for the header version `version`
 * (TV_OWNER_VERSION) that takes tv_owner_config to be `config_size` bytes: the same
 * major version, a minor version no newer than the library's, and the same size of
 * the config. A binding in another language calls this first, with the version and
 * the size it was written for. Returns TV_OWNER_OK, or TV_OWNER_VERSION_MISMATCH
 * with one sentence in err (if err is not NULL). */
TV_OWNER_API tv_owner_result tv_owner_check_version(uint32_t version, size_t config_size, char* err,
                                                    size_t errlen);
#define TV_OWNER_CHECK_VERSION(err, errlen) \
  tv_owner_check_version(TV_OWNER_VERSION, sizeof(tv_owner_config), (err), (errlen))

/* Finds the host for a config without host_path: tv-host (tv-host.exe on Windows) in
 * the folder tv-host/ beside this library (where an installed prefix keeps it), in
 * the host folder of the installed prefix when this code is part of a program in
 * its bin/ folder, or else beside the library or program. Returns 1 and writes the
 * full path into path; or 0 with path empty and one sentence in err that names every
 * path tried. */
TV_OWNER_API int tv_owner_find_host(char* path, size_t pathlen, char* err, size_t errlen);

/* Fills a config with the defaults: everything zero, volume 100. */
TV_OWNER_API void tv_owner_config_init(tv_owner_config* config);

/* Checks the config, creates the section and its header and the frame mutex, and
 * starts the host with both names. On failure returns NULL, leaves nothing behind
 * and writes one sentence into err (if err is not NULL). */
TV_OWNER_API tv_owner_t* tv_owner_create(const tv_owner_config* config, char* err, size_t errlen);

/* Stops the host if it still runs (close request, then force after the config's
 * close timeout) and removes the section and mutex names this owner created. When
 * it is the last owner object of this process, it also removes the hosts' cache
 * folder named after this process's id, <user temp>/ZARV-TV-Cache-<pid>, if that is
 * a real folder of this user (a link there is left alone, and links inside are
 * never followed). An owner that gives its hosts another temporary folder through
 * host_env removes the folder there itself. NULL is accepted. */
TV_OWNER_API void tv_owner_destroy(tv_owner_t* owner);

/* Asks for a video: writes the id, start second and language, then changes the
 * request number, which makes the host navigate. TV_OWNER_INVALID_VIDEO_ID leaves
 * the block untouched. */
TV_OWNER_API tv_owner_result tv_owner_request_video(tv_owner_t* owner, const char* video_id,
                                                    uint32_t start_seconds, int language_ro);

/* Asks for a navigation with whatever bytes video_id holds, unchecked. The host
 * shows a blank page for an id that is not valid; this exists to let an owner (or
 * a test) rely on that. id is cut to 31 bytes. */
TV_OWNER_API tv_owner_result tv_owner_request_raw(tv_owner_t* owner, const char* video_id,
                                                  uint32_t start_seconds, int language_ro);

/* Volume in percent. Out of 0..100 it is clamped and TV_OWNER_CLAMPED returned. */
TV_OWNER_API tv_owner_result tv_owner_set_volume(tv_owner_t* owner, int volume);
TV_OWNER_API void tv_owner_set_muted(tv_owner_t* owner, int muted);

/* The player state (a tv_player_state) and the number of frames copied so far. */
TV_OWNER_API int tv_owner_player_state(const tv_owner_t* owner);
TV_OWNER_API uint32_t tv_owner_frame_count(const tv_owner_t* owner);

/* Waits up to timeout_ms for a frame count other than last_count, then copies the
 * frame into dst (at least TV_OWNER_FRAME_BYTES) under the frame mutex, holding it
 * only for the copy. *count receives the frame count that belongs to the copy.
 * TV_OWNER_HOST_ENDED when the host has ended and no newer frame is there. The wait
 * sleeps until the host wakes it after a frame (docs/owner-protocol.md, "Waking for
 * frames"), so a waiting owner costs next to nothing between frames. */
TV_OWNER_API tv_owner_result tv_owner_wait_frame(tv_owner_t* owner, uint32_t last_count,
                                                 uint32_t timeout_ms, uint8_t* dst, size_t dst_len,
                                                 uint32_t* count);

/* Sleeps up to timeout_ms until the frame count is other than last_count, woken by
 * the host after each frame, and copies nothing; *count (may be NULL) receives the
 * count seen. TV_OWNER_OK when it moved, TV_OWNER_TIMEOUT when not. For a thread that
 * only watches for frames while another copies them: it may be called from any
 * thread, and so it does not look whether the host has ended (a host that ended
 * wakes nobody: wait in slices and ask tv_owner_wait_exit between them). */
TV_OWNER_API tv_owner_result tv_owner_wait_frame_count(tv_owner_t* owner, uint32_t last_count,
                                                       uint32_t timeout_ms, uint32_t* count);

/* Copies the current frame at once, whether new or not. */
TV_OWNER_API tv_owner_result tv_owner_copy_frame(tv_owner_t* owner, uint8_t* dst, size_t dst_len,
                                                 uint32_t* count);

/* The state of the page's sound. */
typedef enum tv_audio_state {
  TV_AUDIO_NONE = 0,    /* no sound has played yet */
  TV_AUDIO_PLAYING = 1, /* a stream plays */
  TV_AUDIO_STOPPED = 2, /* the last stream ended */
  TV_AUDIO_FAILED = 3   /* the last stream ended with an error */
} tv_audio_state;

/* What tv_owner_read_audio copied, and the stream it comes from. */
typedef struct tv_owner_audio_info {
  size_t frames;            /* frames copied into dst */
  uint32_t sample_rate;     /* frames per second of these frames; 0 while no sound came */
  uint32_t channels;        /* channels of their stream: 1 or 2 */
  int64_t time_us;          /* when the first of them is to be heard (tv_owner_clock_us) */
  uint64_t position;        /* the number of the first of them in the host's count */
  uint64_t frames_lost;     /* frames passed over since the last call: overwritten unread */
  int state;                /* a tv_audio_state */
  int host_writes;          /* 1 once the host writes the block; 0 while the host has not
                               started, or when it could not use the block (its event log
                               says why) */
  uint32_t packets_dropped; /* packets the host could not use, since it started */
  uint32_t stream_errors;   /* errors the engine reported, since the host started */
} tv_owner_audio_info;

/* Copies the sound that came since the last call, oldest first, at most max_frames
 * frames into dst (two floats per frame: left, then right; a mono stream gives the
 * same sample twice), and says in *info (if not NULL) when the first frame is to be
 * heard and how many frames this owner lost because it read too late (the host
 * keeps the newest 1.37 s). A call stops at the end of a stream, so all frames of one
 * call share a rate. TV_OWNER_NO_AUDIO when the config did not ask for sound. */
TV_OWNER_API tv_owner_result tv_owner_read_audio(tv_owner_t* owner, float* dst, size_t max_frames,
                                                 tv_owner_audio_info* info);

/* Microseconds on the clock of the sound's presentation times: the system's monotonic
 * clock (CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on Windows). Read it when a
 * frame arrives to compare the picture with the sound. */
TV_OWNER_API int64_t tv_owner_clock_us(void);

/* Sets the close request; the host closes the browser and ends. */
TV_OWNER_API void tv_owner_request_close(tv_owner_t* owner);

/* Waits up to timeout_ms for the host to end. Returns 1 and sets *exit_code when it
 * has ended (also on later calls), 0 while it still runs. */
TV_OWNER_API int tv_owner_wait_exit(tv_owner_t* owner, uint32_t timeout_ms, int* exit_code);

/* Why the player failed, as far as the host's event log ("zarv-tv-host.log" beside
 * the host) tells: the detail the page gave after "ZARVTV_ERROR:", or a sentence for
 * a load that failed, taken from the lines written since this owner started the
 * host; a new navigation forgets the previous reason. Returns 1 and writes the
 * reason into buf (cut to fit), or 0 with buf empty when none is known (a page that
 * answered with an HTTP error status gives none). Hosts that share a folder share
 * their log, so another host's reason may show up. */
TV_OWNER_API int tv_owner_failure_reason(tv_owner_t* owner, char* buf, size_t len);

/* The latest failed load of this owner's host, from the same lines of the event log
 * as tv_owner_failure_reason: returns 1 while the latest failure is a load that
 * failed, sets *error_code (may be NULL) to the engine's error code and writes the
 * URL that failed into url (cut to fit; may be NULL). The codes are Chromium's net
 * errors, all negative: -102 the connection was refused, -105 the host name is not
 * known, -200 to -299 the certificate was not accepted (-202: by no CA the engine
 * trusts), and so on. Returns 0 with url empty otherwise (no failure, the page's own
 * error, or a host that does not log the detail). */
TV_OWNER_API int tv_owner_load_error(tv_owner_t* owner, int* error_code, char* url, size_t url_len);

/* 1 when the page has said that the video played to its end since the last
 * navigation (the reference player writes "ZARVTV_ENDED" to its console, which the
 * host logs), and has not played again since; 0 otherwise. The player state stays
 * what the host set (Playing): the end is read from the host's event log, like the
 * failure reason, and never written into the block. */
TV_OWNER_API int tv_owner_video_ended(tv_owner_t* owner);

/* What tv_owner_clean finds. */
typedef enum tv_owner_leftover_kind {
  TV_OWNER_LEFTOVER_SECTION = 1, /* a shared section (on Linux the file /dev/shm/NAME) */
  TV_OWNER_LEFTOVER_MUTEX = 2,   /* a frame mutex object (on Linux /dev/shm/NAME too) */
  TV_OWNER_LEFTOVER_FOLDER = 3   /* a hosts' cache folder, ZARV-TV-Cache-PID[-SUFFIX] */
} tv_owner_leftover_kind;

/* Told about each leftover: its kind, its name (a section or mutex) or full path (a
 * folder), the process id of the owner that left it (0 when nothing tells), and
 * whether it was removed (0 on a dry run, or when the removal failed). */
typedef void (*tv_owner_leftover_callback)(void* context, int kind, const char* name,
                                           uint32_t owner_pid, int removed);

/* Removes what owners of this user that no longer run left behind: an owner killed
 * with SIGKILL leaves its section and mutex (on Linux, where names stay until they
 * are removed) and its hosts' cache folder in the user's temporary folder. Taken are
 * only a section holding a block whose owner process has ended; a mutex object of a
 * name this library makes whose process has ended, or of another name; a cache folder
 * named after an ended process that is a real folder of this user, never through a
 * link, and that no running host uses. An object that another process still has open
 * or mapped is never taken, nor is anything of a running owner or of another user.
 * With dry_run non-zero nothing is removed. `found` (may be NULL) is told about each
 * leftover; one that another sweep (another owner starting) took meanwhile is not
 * counted. Returns the number of leftovers found. tv_owner_create runs the same
 * sweep before it creates anything, except that on Windows it does not wait for a
 * folder in which another process holds a file open: it leaves that to a later sweep. */
TV_OWNER_API int tv_owner_clean(int dry_run, tv_owner_leftover_callback found, void* context);

/* The host's process id, and the names in use. */
TV_OWNER_API uint32_t tv_owner_host_pid(const tv_owner_t* owner);
TV_OWNER_API const char* tv_owner_mapping_name(const tv_owner_t* owner);
TV_OWNER_API const char* tv_owner_mutex_name(const tv_owner_t* owner);
/* The audio block's name, or "" when the owner did not ask for sound. */
TV_OWNER_API const char* tv_owner_audio_name(const tv_owner_t* owner);

/* Names: "Idle".."Playing"; "Success", "EngineLoadFailed".."BrowserCreateFailed";
 * "unknown" for other values. */
TV_OWNER_API const char* tv_owner_state_name(int state);
TV_OWNER_API const char* tv_owner_exit_code_name(int exit_code);
/* One sentence that says what the exit code means for the owner: also for a host
 * ended by a signal (128 + its number) and, on Windows, by a crash or a DLL that
 * was not found (the status, negative as an int, such as 0xC0000005). */
TV_OWNER_API const char* tv_owner_exit_code_text(int exit_code);

/* 1 when id is exactly 11 of A-Z a-z 0-9 _ - (followed by its NUL). */
TV_OWNER_API int tv_owner_is_valid_video_id(const char* video_id);

/* Writes a 960 x 540 BGRA frame as an 8-bit RGB PNG to path, a UTF-8 file name.
 * Returns 1 on success; on failure 0 and one sentence in err. */
TV_OWNER_API int tv_owner_write_png(const char* path, const uint8_t* bgra, size_t bgra_len,
                                    char* err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif /* TV_OWNER_H */
