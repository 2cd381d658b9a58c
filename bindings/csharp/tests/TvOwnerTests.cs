// The C# binding against the real host on the scripted engine, the cases of the
// Python binding's tests where they add something here. A small runner of its own
// (Debian's Mono has no test framework): each case runs in a fresh folder with copies
// of the host and the engine; the last line says "N passed, N failed".
//
//   mono tvowner-tests.exe HOST SCRIPTED_ENGINE [CASE...]
//   (the library is found by the system's search: LD_LIBRARY_PATH, or beside on Windows)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Threading;
using TvOwnerLibrary;

internal static class TvOwnerTests
{
    private const string Plays =
        "on load_url after 2 load_end main 200\n" +
        "on load_url after 4 console \"ZARVTV_PLAYING\"\n" +
        "at 2+/4 paint view 960 540 fill 0xFF204060\n" +
        "close after 2\n";

    private static string hostSource, engineSource;
    private static int counter;

    private sealed class Folder : IDisposable
    {
        public readonly string Path, Host, Journal, Scenario, Mapping, Mutex;

        public Folder()
        {
            Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(),
                                          "tv-csharp-test-" + Process.GetCurrentProcess().Id + "-" + ++counter);
            Directory.CreateDirectory(Path);
            Host = System.IO.Path.Combine(Path, System.IO.Path.GetFileName(hostSource));
            File.Copy(hostSource, Host);
            string engine = Environment.OSVersion.Platform == PlatformID.Win32NT ? "libcef.dll" : "libcef.so";
            File.Copy(engineSource, System.IO.Path.Combine(Path, engine));
            Journal = System.IO.Path.Combine(Path, "journal.txt");
            Scenario = System.IO.Path.Combine(Path, "scenario.txt");
            Mapping = "tv-csharp-test-frame-" + Process.GetCurrentProcess().Id + "-" + counter;
            Mutex = "tv-csharp-test-mutex-" + Process.GetCurrentProcess().Id + "-" + counter;
        }

        public TvOwnerOptions Options(string scenario)
        {
            File.WriteAllText(Scenario, scenario);
            return new TvOwnerOptions
            {
                HostPath = Host,
                MappingName = Mapping,
                MutexName = Mutex,
                HostEnvironment = new Dictionary<string, string>
                {
                    { "TV_SCRIPTED_SCENARIO", Scenario },
                    { "TV_SCRIPTED_JOURNAL", Journal },
                },
            };
        }

        public string ReadJournal()
        {
            if (!File.Exists(Journal)) return "";
            using (var stream = new FileStream(Journal, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
            using (var reader = new StreamReader(stream)) return reader.ReadToEnd();
        }

        public bool SectionExists { get { return File.Exists("/dev/shm/" + Mapping); } }

        public void Dispose()
        {
            try { Directory.Delete(Path, true); } catch (IOException) { }
        }
    }

    private static void Expect(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    private static bool WaitFor(Func<bool> predicate, int ms = 10000)
    {
        var clock = Stopwatch.StartNew();
        while (clock.ElapsedMilliseconds < ms)
        {
            if (predicate()) return true;
            Thread.Sleep(10);
        }
        return predicate();
    }

    private static void ExpectThrows<T>(Action action, string sentence) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            Expect(e.Message.Contains(sentence), "\"" + sentence + "\" in \"" + e.Message + "\"");
            return;
        }
        throw new Exception("expected " + typeof(T).Name + " with \"" + sentence + "\"");
    }

    private static void TheLibraryFitsAndNamesItsValues()
    {
        Expect(TvOwner.LibraryVersion == new Version(TvOwnerNative.TV_OWNER_VERSION_MAJOR,
                                                     TvOwnerNative.TV_OWNER_VERSION_MINOR,
                                                     TvOwnerNative.TV_OWNER_VERSION_PATCH),
               "the library's version is the declarations' " + TvOwner.LibraryVersion);
        Expect(TvOwner.IsValidVideoId("dQw4w9WgXcQ") && !TvOwner.IsValidVideoId("dQw4w9WgX.Q"),
               "the video id rule");
        Expect(TvOwner.ExitCodeText((int)HostExitCode.EngineInitFailed).Contains("engine"),
               "a sentence for exit code 27");
    }

    private static void CreateRequestFramesAndClose()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options(Plays);
            options.VideoId = "dQw4w9WgXcQ";
            options.StartSeconds = 7;
            options.Language = "ro";
            TvOwner kept;
            using (var tv = new TvOwner(options))
            {
                kept = tv;
                Expect(tv.MappingName == folder.Mapping && tv.HostPid > 0, "the names and the pid");
                Expect(WaitFor(() => tv.PlayerState == PlayerState.Playing), "Playing");
                var pixels = new byte[TvOwner.FrameBytes];
                uint count;
                Expect(tv.WaitFrame(pixels, 0, 10000, out count) && count >= 1, "a frame");
                Expect(pixels[0] == 0x60 && pixels[1] == 0x40 && pixels[2] == 0x20 && pixels[3] == 0xFF,
                       "the BGRA of 0xFF204060");
                tv.RequestVideo("abcdefghijk", 42);
                Expect(WaitFor(() => folder.ReadJournal().Contains("video=abcdefghijk&start=42&lang=en")),
                       "the second navigation");
                ExpectThrows<TvOwnerException>(() => tv.RequestVideo("short"), "is not valid");
            }
            Expect(kept.IsClosed && kept.ExitCode == HostExitCode.Success, "closed with 0");
            Expect(folder.ReadJournal().Contains("video=dQw4w9WgXcQ&start=7&lang=ro"), "the first video");
            Expect(!folder.SectionExists, "the section is gone");
            Expect(kept.Close() == HostExitCode.Success, "closing again changes nothing");
            ExpectThrows<ObjectDisposedException>(() => kept.SetMuted(true), "TvOwner");
        }
    }

    private static void AWatcherSleepsUntilTheFrameCountMoves()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options("at 2 paint view 960 540 fill 0xFF204060\n");
            options.VideoId = "dQw4w9WgXcQ";
            using (var tv = new TvOwner(options))
            {
                uint count;
                Expect(tv.WaitFrameCount(0, 10000, out count) && count == 1, "the first frame's count");
                Expect(!tv.WaitFrameCount(count, 50, out count) && count == 1, "no second frame");
                Expect(tv.FrameCount == 1, "one frame");
            }
        }
    }

    private static void VolumeIsPassedOnAndClampedWithAWarning()
    {
        using (var folder = new Folder())
        {
            var warnings = new List<string>();
            var options = folder.Options("close after 1\n");
            options.VideoId = "dQw4w9WgXcQ";
            options.Volume = 250;
            options.Warn = warnings.Add;
            using (var tv = new TvOwner(options))
            {
                Expect(warnings.Count == 1 && warnings[0].Contains("250 is outside 0..100"),
                       "one warning for 250");
                Expect(tv.SetVolume(35) == Result.Ok, "35 is taken");
                Expect(WaitFor(() => folder.ReadJournal().Contains("zarvVolume=35;")), "35 pushed");
                tv.SetMuted(true);
                Expect(WaitFor(() => folder.ReadJournal().Contains("zarvVolume=0;")), "muted pushed");
                Expect(tv.SetVolume(-5) == Result.Clamped, "-5 is clamped");
            }
        }
    }

    private static void TheFailureReasonIsThePages()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options("on load_url after 2 load_end main 200\n" +
                                         "on load_url after 3 console \"ZARVTV_ERROR:unknown video id noSuchVideo\"\n" +
                                         "close after 1\n");
            options.VideoId = "noSuchVideo";
            using (var tv = new TvOwner(options))
            {
                Expect(WaitFor(() => tv.PlayerState == PlayerState.Failed), "Failed");
                Expect(WaitFor(() => tv.FailureReason() == "unknown video id noSuchVideo"), "the reason");
            }
        }
    }

    private static void AFailedLoadGivesItsCodeAndUrl()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options(
                "on load_url #1 after 2 load_error main -102 \"net::ERR_CONNECTION_REFUSED\" " +
                "\"https://localhost:8443/b\"\n" +
                "on load_url #2 after 2 console \"ZARVTV_ERROR:unknown video id\"\n" +
                "close after 2\n");
            options.VideoId = "dQw4w9WgXcQ";
            using (var tv = new TvOwner(options))
            {
                int code;
                string url;
                Expect(WaitFor(() => tv.LoadError(out code, out url)), "a failed load");
                Expect(tv.LoadError(out code, out url) && code == -102 &&
                       url == "https://localhost:8443/b", "-102 at its URL, not " + code + " " + url);
                tv.RequestVideo("abcdefghijk");
                Expect(WaitFor(() => tv.FailureReason() == "unknown video id"), "the page's reason");
                Expect(!tv.LoadError(out code, out url) && url == null, "no failed load");
            }
        }
    }

    private static void TheEndOfTheVideoLeavesTheStatePlaying()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options("on load_url after 2 console \"ZARVTV_PLAYING\"\n" +
                                         "on load_url after 4 console \"ZARVTV_ENDED\"\n" +
                                         "close after 2\n");
            options.VideoId = "dQw4w9WgXcQ";
            using (var tv = new TvOwner(options))
            {
                Expect(!tv.VideoEnded, "not ended at the start");
                Expect(WaitFor(() => tv.VideoEnded), "ended");
                Expect(tv.PlayerState == PlayerState.Playing, "still Playing");
            }
        }
    }

    private static void CleanListsAndRemovesTheBlockOfAnEndedOwner()
    {
        using (var folder = new Folder())
        {
            var ended = Process.Start(new ProcessStartInfo("true") { UseShellExecute = false });
            ended.WaitForExit();
            uint pid = (uint)ended.Id;
            string path = "/dev/shm/" + folder.Mapping;
            // A block's magic and owner pid lead it, and it holds at least one frame. The
            // test keeps it open, so that the sweep of an owner that another test starts
            // meanwhile sees it in use and leaves it; the sweep of this process does not
            // count its own.
            var block = new byte[TvOwner.FrameBytes + 80];
            System.Text.Encoding.ASCII.GetBytes("ZTV5").CopyTo(block, 0);
            BitConverter.GetBytes(pid).CopyTo(block, 4);
            var held = new FileStream(path, FileMode.CreateNew, FileAccess.ReadWrite,
                                      FileShare.ReadWrite | FileShare.Delete);
            try
            {
                held.Write(block, 0, block.Length);
                held.Flush();
                foreach (bool dryRun in new[] { true, false })
                {
                    var ours = TvOwner.Clean(dryRun).FindAll(e => e.Name == folder.Mapping);
                    Expect(ours.Count == 1 && ours[0].Kind == LeftoverKind.Section &&
                           ours[0].OwnerPid == pid && ours[0].Removed == !dryRun,
                           "the block listed once, removed: " + !dryRun);
                    Expect(File.Exists(path) == dryRun, "the block there: " + dryRun);
                }
            }
            finally
            {
                held.Dispose();
                File.Delete(path);
            }
        }
    }

    private static void AnExceptionInTheBlockStillClosesTheHost()
    {
        using (var folder = new Folder())
        {
            var options = folder.Options(Plays);
            options.VideoId = "dQw4w9WgXcQ";
            TvOwner kept = null;
            try
            {
                using (var tv = new TvOwner(options))
                {
                    kept = tv;
                    Expect(WaitFor(() => tv.PlayerState != PlayerState.Idle), "navigating");
                    throw new InvalidOperationException("the owner's own failure");
                }
            }
            catch (InvalidOperationException)
            {
            }
            Expect(kept != null && kept.IsClosed && kept.ExitCode == HostExitCode.Success, "closed with 0");
            Expect(folder.ReadJournal().Contains("host.close_browser"), "closed in order");
            Expect(!folder.SectionExists, "the section is gone");
        }
    }

    private static void AHostThatCannotStart()
    {
        using (var folder = new Folder())
        {
            var missing = folder.Options("");
            missing.HostPath = Path.Combine(folder.Path, "no-such-host");
            ExpectThrows<TvOwnerException>(() => new TvOwner(missing), "could not be started");
            Expect(!folder.SectionExists, "nothing left behind");
            using (var tv = new TvOwner(folder.Options("initialize 0\n")))
            {
                Expect(tv.WaitExit(10000) == HostExitCode.EngineInitFailed, "exit 27");
                var pixels = new byte[TvOwner.FrameBytes];
                uint count;
                ExpectThrows<TvOwnerException>(() => tv.WaitFrame(pixels, 0, 5000, out count),
                                               "has ended");
            }
        }
    }

    private static void BadArgumentsAreRefusedBeforeAnythingStarts()
    {
        var cases = new List<KeyValuePair<Action<TvOwnerOptions>, string>>
        {
            new KeyValuePair<Action<TvOwnerOptions>, string>(o => o.VideoId = "abc", "is not valid"),
            new KeyValuePair<Action<TvOwnerOptions>, string>(o => o.Language = "de", "\"en\" or \"ro\""),
            new KeyValuePair<Action<TvOwnerOptions>, string>(o => o.HostEnvironment["A=B"] = "x",
                                                              "not an environment variable"),
            new KeyValuePair<Action<TvOwnerOptions>, string>(o => o.MutexName = o.MappingName,
                                                              "two different names"),
            new KeyValuePair<Action<TvOwnerOptions>, string>(o => o.HostPath = "", "host path is empty"),
        };
        foreach (var c in cases)
        {
            using (var folder = new Folder())
            {
                var options = folder.Options("");
                c.Key(options);
                ExpectThrows<Exception>(() => new TvOwner(options), c.Value);
                Expect(!File.Exists(folder.Journal), "no host started for \"" + c.Value + "\"");
                Expect(!folder.SectionExists, "no section for \"" + c.Value + "\"");
            }
        }
        var pixels = new byte[10];
        uint count;
        using (var folder = new Folder())
        using (var tv = new TvOwner(folder.Options("close after 1\n")))
            ExpectThrows<ArgumentException>(() => tv.WaitFrame(pixels, 0, 10, out count), "at least");
    }

    private static int Main(string[] args)
    {
        if (args.Length < 2)
        {
            Console.Error.WriteLine("usage: tvowner-tests.exe HOST SCRIPTED_ENGINE [CASE...]");
            return 2;
        }
        hostSource = args[0];
        engineSource = args[1];
        var cases = new List<KeyValuePair<string, Action>>
        {
            new KeyValuePair<string, Action>("TheLibraryFitsAndNamesItsValues", TheLibraryFitsAndNamesItsValues),
            new KeyValuePair<string, Action>("CreateRequestFramesAndClose", CreateRequestFramesAndClose),
            new KeyValuePair<string, Action>("AWatcherSleepsUntilTheFrameCountMoves",
                                             AWatcherSleepsUntilTheFrameCountMoves),
            new KeyValuePair<string, Action>("VolumeIsPassedOnAndClampedWithAWarning",
                                             VolumeIsPassedOnAndClampedWithAWarning),
            new KeyValuePair<string, Action>("TheFailureReasonIsThePages", TheFailureReasonIsThePages),
            new KeyValuePair<string, Action>("AFailedLoadGivesItsCodeAndUrl", AFailedLoadGivesItsCodeAndUrl),
            new KeyValuePair<string, Action>("TheEndOfTheVideoLeavesTheStatePlaying",
                                             TheEndOfTheVideoLeavesTheStatePlaying),
            new KeyValuePair<string, Action>("CleanListsAndRemovesTheBlockOfAnEndedOwner",
                                             CleanListsAndRemovesTheBlockOfAnEndedOwner),
            new KeyValuePair<string, Action>("AnExceptionInTheBlockStillClosesTheHost",
                                             AnExceptionInTheBlockStillClosesTheHost),
            new KeyValuePair<string, Action>("AHostThatCannotStart", AHostThatCannotStart),
            new KeyValuePair<string, Action>("BadArgumentsAreRefusedBeforeAnythingStarts",
                                             BadArgumentsAreRefusedBeforeAnythingStarts),
        };
        var only = new HashSet<string>(args);
        int passed = 0, failed = 0;
        foreach (var c in cases)
        {
            if (args.Length > 2 && !only.Contains(c.Key)) continue;
            try
            {
                c.Value();
                Console.WriteLine("ok   " + c.Key);
                ++passed;
            }
            catch (Exception e)
            {
                Console.WriteLine("FAIL " + c.Key + ": " + e);
                ++failed;
            }
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
