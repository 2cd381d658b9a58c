// The TV host's owner library for C#: an IDisposable TvOwner over TvOwnerNative.cs.
// C# 7.3 and .NET Standard 2.0 APIs only (Unity's Mono, .NET Framework, current .NET).
//
//   using (var tv = new TvOwner(new TvOwnerOptions { VideoId = "dQw4w9WgXcQ" }))
//   {
//       var pixels = new byte[TvOwner.FrameBytes];
//       uint count;
//       if (tv.WaitFrame(pixels, 0, 10000, out count)) { /* 960 x 540 BGRA */ }
//   }   // the host is closed in order here, also after an exception
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace TvOwnerLibrary
{
    public enum Result
    {
        Ok = 0,
        Clamped = 1,
        InvalidArgument = -1,
        InvalidVideoId = -2,
        Timeout = -3,
        HostEnded = -4,
        LockFailed = -5,
        VersionMismatch = -6,
    }

    public enum PlayerState
    {
        Idle = 0,
        Navigating = 1,
        Loaded = 2,
        Failed = 3,
        Playing = 4,
    }

    public enum HostExitCode
    {
        Success = 0,
        EngineLoadFailed = 20,
        EngineEntryMissing = 21,
        NamesMissing = 22,
        MappingOpenFailed = 23,
        ViewMapFailed = 24,
        BlockInvalid = 25,
        MutexOrOwnerOpenFailed = 26,
        EngineInitFailed = 27,
        BrowserCreateFailed = 28,
    }

    public enum LeftoverKind
    {
        Section = 1,
        Mutex = 2,
        Folder = 3,
    }

    // What TvOwner.Clean found: its kind, its name (a section or mutex) or full path (a
    // folder), the pid of the owner that left it (0 when nothing tells), and whether it
    // was removed.
    public sealed class Leftover
    {
        public LeftoverKind Kind { get; private set; }
        public string Name { get; private set; }
        public uint OwnerPid { get; private set; }
        public bool Removed { get; private set; }

        public Leftover(LeftoverKind kind, string name, uint ownerPid, bool removed)
        {
            Kind = kind;
            Name = name;
            OwnerPid = ownerPid;
            Removed = removed;
        }
    }

    // A call of the owner library failed; Message is the library's sentence.
    public class TvOwnerException : Exception
    {
        public Result Result { get; private set; }

        public TvOwnerException(string message, Result result) : base(message)
        {
            Result = result;
        }
    }

    public class TvOwnerOptions
    {
        // The host's executable; null starts the installed host (TvOwner.FindHost).
        public string HostPath;
        // The first video; null shows a blank page until RequestVideo.
        public string VideoId;
        public uint StartSeconds;
        // "en" or "ro".
        public string Language = "en";
        public int Volume = 100;
        public bool Muted;
        // Extra environment for the host.
        public IDictionary<string, string> HostEnvironment;
        // Names of the shared section and the frame mutex; null picks fresh ones.
        public string MappingName;
        public string MutexName;
        // How long closing waits for the host before it ends it by force; 0: 15 s.
        public uint CloseTimeoutMs;
        // Receives warnings (a clamped volume) as one sentence; null ignores them.
        public Action<string> Warn;
    }

    public sealed class TvOwner : IDisposable
    {
        public const int FrameWidth = TvOwnerNative.TV_OWNER_FRAME_WIDTH;
        public const int FrameHeight = TvOwnerNative.TV_OWNER_FRAME_HEIGHT;
        public const int FrameBytes = TvOwnerNative.TV_OWNER_FRAME_BYTES;

        private static readonly object LibraryLock = new object();
        private static bool libraryChecked;

        private readonly TvOwnerHandle handle;
        private readonly uint closeTimeoutMs;
        private HostExitCode? exitCode;

        // Checks once that the library loaded fits these declarations. Throws
        // TvOwnerException (VersionMismatch) with the library's sentence, or the
        // runtime's DllNotFoundException when there is no library.
        public static void CheckLibrary()
        {
            lock (LibraryLock)
            {
                if (libraryChecked) return;
                var err = new byte[512];
                int result = TvOwnerNative.tv_owner_check_version(
                    TvOwnerNative.TV_OWNER_VERSION,
                    (UIntPtr)Marshal.SizeOf(typeof(TvOwnerNative.tv_owner_config)), err,
                    (UIntPtr)err.Length);
                if (result != 0)
                    throw new TvOwnerException(TvOwnerNative.FromUtf8(err), Result.VersionMismatch);
                libraryChecked = true;
            }
        }

        public static Version LibraryVersion
        {
            get
            {
                CheckLibrary();
                uint v = TvOwnerNative.tv_owner_version();
                return new Version((int)(v / 10000), (int)(v / 100 % 100), (int)(v % 100));
            }
        }

        // The installed host that an owner without HostPath starts; throws with the
        // paths tried when there is none.
        public static string FindHost()
        {
            CheckLibrary();
            var path = new byte[4096];
            var err = new byte[8192];
            if (TvOwnerNative.tv_owner_find_host(path, (UIntPtr)path.Length, err,
                                                 (UIntPtr)err.Length) == 0)
                throw new TvOwnerException(TvOwnerNative.FromUtf8(err), Result.InvalidArgument);
            return TvOwnerNative.FromUtf8(path);
        }

        public static bool IsValidVideoId(string videoId)
        {
            CheckLibrary();
            return videoId != null &&
                   TvOwnerNative.tv_owner_is_valid_video_id(TvOwnerNative.Utf8(videoId)) != 0;
        }

        public static string ExitCodeText(int exitCode)
        {
            CheckLibrary();
            return TvOwnerNative.FromUtf8(TvOwnerNative.tv_owner_exit_code_text(exitCode));
        }

        // Removes what owners of this user that no longer run left behind (sections,
        // mutex objects, hosts' cache folders; never anything in use, of a running owner
        // or of another user, nor through a link) and lists them. With dryRun nothing is
        // removed. Every owner runs the same sweep when it starts.
        public static List<Leftover> Clean(bool dryRun)
        {
            CheckLibrary();
            var found = new List<Leftover>();
            TvOwnerNative.tv_owner_leftover_callback collect = (context, kind, name, pid, removed) =>
                found.Add(new Leftover((LeftoverKind)kind, TvOwnerNative.FromUtf8(name), pid,
                                       removed != 0));
            TvOwnerNative.tv_owner_clean(dryRun ? 1 : 0, collect, IntPtr.Zero);
            GC.KeepAlive(collect);
            return found;
        }

        // Writes a 960 x 540 BGRA frame as a PNG.
        public static void WritePng(string path, byte[] bgra)
        {
            CheckLibrary();
            if (path == null) throw new ArgumentNullException("path");
            if (bgra == null || bgra.Length < FrameBytes)
                throw new ArgumentException("A frame needs " + FrameBytes + " bytes.", "bgra");
            var err = new byte[512];
            if (TvOwnerNative.tv_owner_write_png(TvOwnerNative.Utf8(path), bgra,
                                                 (UIntPtr)bgra.Length, err, (UIntPtr)err.Length) == 0)
                throw new TvOwnerException(TvOwnerNative.FromUtf8(err), Result.InvalidArgument);
        }

        // Starts the host. Bad options throw ArgumentException, and anything the library
        // refuses throws TvOwnerException with its sentence, before anything is made or
        // started.
        public TvOwner(TvOwnerOptions options)
        {
            if (options == null) throw new ArgumentNullException("options");
            CheckLibrary();
            if (options.Language != "en" && options.Language != "ro")
                throw new ArgumentException("The language must be \"en\" or \"ro\", not \"" +
                                            options.Language + "\".", "options");
            if (!string.IsNullOrEmpty(options.VideoId) && !IsValidVideoId(options.VideoId))
                throw new TvOwnerException(InvalidIdSentence(options.VideoId), Result.InvalidVideoId);

            var config = new TvOwnerNative.tv_owner_config();
            TvOwnerNative.tv_owner_config_init(ref config);
            var allocated = new List<IntPtr>();
            TvOwnerNative.tv_owner_warn callback = null;
            try
            {
                config.host_path = Allocate(options.HostPath, allocated);
                config.mapping_name = Allocate(options.MappingName, allocated);
                config.mutex_name = Allocate(options.MutexName, allocated);
                config.video_id = Allocate(options.VideoId, allocated);
                config.start_seconds = options.StartSeconds;
                config.language_ro = options.Language == "ro" ? 1 : 0;
                config.volume = options.Volume;
                config.muted = options.Muted ? 1 : 0;
                config.close_timeout_ms = options.CloseTimeoutMs;
                if (options.HostEnvironment != null && options.HostEnvironment.Count > 0)
                {
                    IntPtr env = Marshal.AllocHGlobal(IntPtr.Size * (options.HostEnvironment.Count + 1));
                    allocated.Add(env);
                    int i = 0;
                    foreach (var entry in options.HostEnvironment)
                    {
                        if (string.IsNullOrEmpty(entry.Key) || entry.Key.IndexOf('=') >= 0)
                            throw new ArgumentException("\"" + entry.Key +
                                                        "\" is not an environment variable's name.",
                                                        "options");
                        Marshal.WriteIntPtr(env, IntPtr.Size * i++,
                                            Allocate(entry.Key + "=" + entry.Value, allocated));
                    }
                    Marshal.WriteIntPtr(env, IntPtr.Size * i, IntPtr.Zero);
                    config.host_env = env;
                }
                if (options.Warn != null)
                {
                    Action<string> target = options.Warn;
                    callback = (context, message) => target(TvOwnerNative.FromUtf8(message));
                    config.warn = Marshal.GetFunctionPointerForDelegate(callback);
                }
                var err = new byte[1024];
                handle = TvOwnerNative.tv_owner_create(ref config, err, (UIntPtr)err.Length);
                if (handle.IsInvalid)
                    throw new TvOwnerException(TvOwnerNative.FromUtf8(err), Result.InvalidArgument);
            }
            finally
            {
                // The library copies what it keeps; the warning callback is only called
                // from inside tv_owner_create.
                foreach (IntPtr p in allocated) Marshal.FreeHGlobal(p);
                GC.KeepAlive(callback);
            }
            closeTimeoutMs = options.CloseTimeoutMs != 0 ? options.CloseTimeoutMs : 15000;
        }

        public bool IsClosed { get { return handle.IsClosed; } }

        // The host's exit code once closed; null before.
        public HostExitCode? ExitCode { get { return exitCode; } }

        public PlayerState PlayerState
        {
            get { return (PlayerState)TvOwnerNative.tv_owner_player_state(Live()); }
        }

        public uint FrameCount { get { return TvOwnerNative.tv_owner_frame_count(Live()); } }

        public uint HostPid { get { return TvOwnerNative.tv_owner_host_pid(Live()); } }

        public string MappingName
        {
            get { return TvOwnerNative.FromUtf8(TvOwnerNative.tv_owner_mapping_name(Live())); }
        }

        public string MutexName
        {
            get { return TvOwnerNative.FromUtf8(TvOwnerNative.tv_owner_mutex_name(Live())); }
        }

        public void RequestVideo(string videoId, uint startSeconds = 0, string language = "en")
        {
            if (language != "en" && language != "ro")
                throw new ArgumentException("The language must be \"en\" or \"ro\".", "language");
            int result = TvOwnerNative.tv_owner_request_video(
                Live(), TvOwnerNative.Utf8(videoId ?? ""), startSeconds, language == "ro" ? 1 : 0);
            if (result == (int)Result.InvalidVideoId)
                throw new TvOwnerException(InvalidIdSentence(videoId), Result.InvalidVideoId);
            Check(result);
        }

        // Volume in percent; outside 0..100 it is clamped and Result.Clamped returned.
        public Result SetVolume(int volume)
        {
            return (Result)Check(TvOwnerNative.tv_owner_set_volume(Live(), volume));
        }

        public void SetMuted(bool muted)
        {
            TvOwnerNative.tv_owner_set_muted(Live(), muted ? 1 : 0);
        }

        // Waits up to timeoutMs for a frame count other than lastCount and copies that
        // frame into pixels (at least FrameBytes), with its frame count in count. False,
        // with count = lastCount, when none came in time; throws (HostEnded) when the host
        // has ended.
        public bool WaitFrame(byte[] pixels, uint lastCount, uint timeoutMs, out uint count)
        {
            CheckFrameBuffer(pixels);
            uint copied;
            int result = TvOwnerNative.tv_owner_wait_frame(Live(), lastCount, timeoutMs, pixels,
                                                           (UIntPtr)pixels.Length, out copied);
            count = result == (int)Result.Timeout ? lastCount : copied;
            if (result == (int)Result.Timeout) return false;
            Check(result);
            return true;
        }

        // Sleeps up to timeoutMs until the frame count is other than lastCount, woken by
        // the host after each frame, and copies nothing: for a thread that only watches
        // for frames while another copies them (any thread may call it). False, with
        // count = lastCount, when it did not move in time. It does not look whether the
        // host has ended; WaitExit does.
        public bool WaitFrameCount(uint lastCount, uint timeoutMs, out uint count)
        {
            uint seen;
            int result = TvOwnerNative.tv_owner_wait_frame_count(Live(), lastCount, timeoutMs, out seen);
            count = result == (int)Result.Timeout ? lastCount : seen;
            if (result == (int)Result.Timeout) return false;
            Check(result);
            return true;
        }

        public uint CopyFrame(byte[] pixels)
        {
            CheckFrameBuffer(pixels);
            uint count;
            Check(TvOwnerNative.tv_owner_copy_frame(Live(), pixels, (UIntPtr)pixels.Length, out count));
            return count;
        }

        public void RequestClose()
        {
            TvOwnerNative.tv_owner_request_close(Live());
        }

        // The host's exit code once it has ended, or null while it still runs.
        public HostExitCode? WaitExit(uint timeoutMs)
        {
            int code;
            if (TvOwnerNative.tv_owner_wait_exit(Live(), timeoutMs, out code) == 0) return null;
            return (HostExitCode)code;
        }

        // Why the player failed, as far as the host's event log tells; null when unknown.
        public string FailureReason()
        {
            var buffer = new byte[1024];
            if (TvOwnerNative.tv_owner_failure_reason(Live(), buffer, (UIntPtr)buffer.Length) == 0)
                return null;
            return TvOwnerNative.FromUtf8(buffer);
        }

        // The latest failed load of the host's page: true with the engine's error code
        // (Chromium's net errors, all negative: -102 refused, -105 unknown host name,
        // -200 to -299 certificate) and the URL; false while the latest failure is no
        // failed load (or there is none).
        public bool LoadError(out int errorCode, out string url)
        {
            var buffer = new byte[4096];
            int code;
            bool failed = TvOwnerNative.tv_owner_load_error(Live(), out code, buffer,
                                                            (UIntPtr)buffer.Length) != 0;
            errorCode = failed ? code : 0;
            url = failed ? TvOwnerNative.FromUtf8(buffer) : null;
            return failed;
        }

        // True once the page has said that the video played to its end (since the last
        // navigation, and it has not played again); the player state stays Playing.
        public bool VideoEnded
        {
            get { return TvOwnerNative.tv_owner_video_ended(Live()) != 0; }
        }

        // Asks the host to close, waits for it (ending it by force after the close
        // timeout) and removes what the owner made. Closing again returns the same code.
        public HostExitCode? Close()
        {
            if (handle == null || handle.IsClosed) return exitCode;
            int code;
            if (TvOwnerNative.tv_owner_wait_exit(handle, 0, out code) == 0)
            {
                TvOwnerNative.tv_owner_request_close(handle);
                if (TvOwnerNative.tv_owner_wait_exit(handle, closeTimeoutMs, out code) == 0)
                    code = -1;
            }
            // A host still running is ended by force in tv_owner_destroy.
            handle.Dispose();
            if (code >= 0) exitCode = (HostExitCode)code;
            return exitCode;
        }

        public void Dispose()
        {
            Close();
        }

        private TvOwnerHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("TvOwner");
            return handle;
        }

        private static int Check(int result)
        {
            if (result >= 0) return result;
            switch ((Result)result)
            {
                case Result.HostEnded:
                    throw new TvOwnerException("The host has ended.", Result.HostEnded);
                case Result.LockFailed:
                    throw new TvOwnerException("The frame mutex could not be taken.", Result.LockFailed);
                default:
                    throw new TvOwnerException("The owner library refused an argument.",
                                               (Result)result);
            }
        }

        private static void CheckFrameBuffer(byte[] pixels)
        {
            if (pixels == null || pixels.Length < FrameBytes)
                throw new ArgumentException("A frame needs a buffer of at least " + FrameBytes +
                                            " bytes.", "pixels");
        }

        private static string InvalidIdSentence(string videoId)
        {
            return "The video id \"" + videoId + "\" is not valid: it must be exactly 11 " +
                   "characters of A-Z, a-z, 0-9, \"_\" and \"-\".";
        }

        private static IntPtr Allocate(string text, List<IntPtr> allocated)
        {
            byte[] bytes = TvOwnerNative.Utf8(text);
            if (bytes == null) return IntPtr.Zero;
            IntPtr p = Marshal.AllocHGlobal(bytes.Length);
            allocated.Add(p);
            Marshal.Copy(bytes, 0, p, bytes.Length);
            return p;
        }
    }
}
