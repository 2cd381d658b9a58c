// A small owner in C#: starts the installed TV host, waits for a frame (and, with a
// video id, for the video to play), writes it as a PNG and closes the host.
//
//   mcs -out:snapshot.exe Snapshot.cs TvOwner.cs TvOwnerNative.cs
//   mono snapshot.exe OUT.png [VIDEO_ID [HOST]]
using System;
using System.Diagnostics;
using TvOwnerLibrary;

internal static class Snapshot
{
    private static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 3)
        {
            Console.Error.WriteLine("usage: snapshot.exe OUT.png [VIDEO_ID [HOST]]");
            return 2;
        }
        var options = new TvOwnerOptions
        {
            VideoId = args.Length > 1 ? args[1] : null,
            HostPath = args.Length > 2 ? args[2] : null,
        };
        try
        {
            using (var tv = new TvOwner(options))
            {
                var pixels = new byte[TvOwner.FrameBytes];
                uint count;
                if (!tv.WaitFrame(pixels, 0, 30000, out count))
                {
                    Console.Error.WriteLine("snapshot.exe: the host gave no frame");
                    return 1;
                }
                var clock = Stopwatch.StartNew();
                while (options.VideoId != null && clock.ElapsedMilliseconds < 30000 &&
                       tv.PlayerState != PlayerState.Playing && tv.PlayerState != PlayerState.Failed)
                    tv.WaitFrame(pixels, count, 100, out count);
                if (tv.PlayerState == PlayerState.Playing) tv.WaitFrame(pixels, count, 5000, out count);
                TvOwner.WritePng(args[0], pixels);
                Console.WriteLine("frame " + count + " written to " + args[0] + " (state " +
                                  tv.PlayerState + ")");
            }
        }
        catch (TvOwnerException e)
        {
            Console.Error.WriteLine("snapshot.exe: " + e.Message);
            return 1;
        }
        return 0;
    }
}
