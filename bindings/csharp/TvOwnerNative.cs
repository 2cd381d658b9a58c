// The C functions of tv_owner.h, declared for P/Invoke in the header's order. Written
// for C# 7.3 and the APIs of .NET Standard 2.0, so that Unity's Mono compiles it as well
// as current .NET. TvOwner.cs builds the idiomatic class on it.
//
// The library's name is the only difference between the systems: libtvowner.so.1 on
// Linux, tvowner.dll on Windows, chosen when compiling (-define:TVOWNER_WINDOWS, or
// DefineConstants in a project file; in Unity, the plugin's file name).
using System;
using System.Runtime.InteropServices;

namespace TvOwnerLibrary
{
    public static class TvOwnerNative
    {
#if TVOWNER_WINDOWS
        public const string Library = "tvowner.dll";
#else
        public const string Library = "libtvowner.so.1";
#endif

        // The header version these declarations were written for (TV_OWNER_VERSION).
        public const int TV_OWNER_VERSION_MAJOR = 1;
        public const int TV_OWNER_VERSION_MINOR = 0;
        public const int TV_OWNER_VERSION_PATCH = 0;
        public const uint TV_OWNER_VERSION =
            TV_OWNER_VERSION_MAJOR * 10000 + TV_OWNER_VERSION_MINOR * 100 + TV_OWNER_VERSION_PATCH;

        public const int TV_OWNER_FRAME_WIDTH = 960;
        public const int TV_OWNER_FRAME_HEIGHT = 540;
        public const int TV_OWNER_FRAME_BYTES = 960 * 540 * 4;
        public const int TV_OWNER_VIDEO_ID_LENGTH = 11;

        // Text crosses as NUL-terminated UTF-8: byte[] arguments (see Utf8 below) and
        // IntPtr results, since .NET Standard 2.0 has no UTF-8 string marshalling.
        [StructLayout(LayoutKind.Sequential)]
        public struct tv_owner_config
        {
            public IntPtr host_path;
            public IntPtr mapping_name;
            public IntPtr mutex_name;
            public IntPtr video_id;
            public uint start_seconds;
            public int language_ro;
            public int volume;
            public int muted;
            public IntPtr host_env;
            public uint close_timeout_ms;
            public IntPtr warn;
            public IntPtr warn_context;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void tv_owner_warn(IntPtr context, IntPtr message);

        // tv_owner_leftover_kind
        public const int TV_OWNER_LEFTOVER_SECTION = 1;
        public const int TV_OWNER_LEFTOVER_MUTEX = 2;
        public const int TV_OWNER_LEFTOVER_FOLDER = 3;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void tv_owner_leftover_callback(IntPtr context, int kind, IntPtr name,
                                                        uint owner_pid, int removed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint tv_owner_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_check_version(uint version, UIntPtr config_size,
                                                        byte[] err, UIntPtr errlen);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_find_host(byte[] path, UIntPtr pathlen, byte[] err,
                                                    UIntPtr errlen);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void tv_owner_config_init(ref tv_owner_config config);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern TvOwnerHandle tv_owner_create(ref tv_owner_config config, byte[] err,
                                                           UIntPtr errlen);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void tv_owner_destroy(IntPtr owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_request_video(TvOwnerHandle owner, byte[] video_id,
                                                        uint start_seconds, int language_ro);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_request_raw(TvOwnerHandle owner, byte[] video_id,
                                                      uint start_seconds, int language_ro);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_set_volume(TvOwnerHandle owner, int volume);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void tv_owner_set_muted(TvOwnerHandle owner, int muted);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_player_state(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint tv_owner_frame_count(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_wait_frame(TvOwnerHandle owner, uint last_count,
                                                     uint timeout_ms, byte[] dst, UIntPtr dst_len,
                                                     out uint count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_wait_frame_count(TvOwnerHandle owner, uint last_count,
                                                           uint timeout_ms, out uint count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_copy_frame(TvOwnerHandle owner, byte[] dst,
                                                     UIntPtr dst_len, out uint count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void tv_owner_request_close(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_wait_exit(TvOwnerHandle owner, uint timeout_ms,
                                                    out int exit_code);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_failure_reason(TvOwnerHandle owner, byte[] buf,
                                                         UIntPtr len);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_load_error(TvOwnerHandle owner, out int error_code,
                                                     byte[] url, UIntPtr url_len);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_video_ended(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_clean(int dry_run, tv_owner_leftover_callback found,
                                                IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint tv_owner_host_pid(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr tv_owner_mapping_name(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr tv_owner_mutex_name(TvOwnerHandle owner);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr tv_owner_state_name(int state);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr tv_owner_exit_code_name(int exit_code);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr tv_owner_exit_code_text(int exit_code);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_is_valid_video_id(byte[] video_id);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tv_owner_write_png(byte[] path, byte[] bgra, UIntPtr bgra_len,
                                                    byte[] err, UIntPtr errlen);

        // NUL-terminated UTF-8 for an argument; null stays null.
        public static byte[] Utf8(string text)
        {
            if (text == null) return null;
            int length = System.Text.Encoding.UTF8.GetByteCount(text);
            var bytes = new byte[length + 1];
            System.Text.Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The text of a NUL-terminated UTF-8 result or buffer.
        public static string FromUtf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        public static string FromUtf8(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return System.Text.Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }
    }

    // The owner object: tv_owner_destroy when it is released, also by the finalizer of
    // an owner that was never disposed.
    public sealed class TvOwnerHandle : SafeHandle
    {
        public TvOwnerHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            TvOwnerNative.tv_owner_destroy(handle);
            return true;
        }
    }
}
