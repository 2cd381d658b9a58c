// What tv-owner's subcommands share: reading options (and naming the closest known
// one for a mistake), reading a playlist, and checking a file for writability.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/platform.h"
#include "playlist.h"
#include "session.h"
#include "test_environment.h"
#include "view.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace tvowner;

namespace {

// The option list mixes "--name value" with "--name=value", so the parser must tell from each
// argument whether the next one belongs to it: "--start=42" is complete in itself, while "--lang"
// takes "ro" from the argument that follows.
TEST(ToolOptions, ReadsEveryOptionInBothSpellings) {
  // A HOME given to the host must be a folder; this one is.
  const std::string home = fs::current_path().string();
  Options o;
  // The returned text is the problem and an empty one means success, so a failure here ends the
  // test before fields that were never filled are compared. An option's name ends at its first
  // equals sign: "--host-env=X=1=2" gives the value "X=1=2", later signs included. A value may
  // also begin with a dash, as in "--volume=-3".
  ASSERT_EQ(parseOptions(Command::Play,
                         {"--video", "dQw4w9WgXcQ", "--start=42", "--lang", "ro", "--volume=-3",
                          "--mute", "--seconds", "9", "--playing-seconds=4", "--snapshot=a.png",
                          "--keep-going", "--stay", "--host-env", "HOME=" + home,
                          "--host-env=X=1=2", "--mapping", "m", "--mutex=x"},
                         &o),
            "");
  EXPECT_EQ(o.video, "dQw4w9WgXcQ");
  EXPECT_EQ(o.start, 42u);
  EXPECT_TRUE(o.ro);
  EXPECT_EQ(o.volume, -3);  // clamped later by the owner library, with a warning
  EXPECT_TRUE(o.mute);
  EXPECT_EQ(o.seconds, 9u);
  EXPECT_EQ(o.playingSeconds, 4u);
  EXPECT_EQ(o.snapshot, "a.png");
  EXPECT_TRUE(o.keepGoing);
  EXPECT_TRUE(o.stay);
  // A repeated --host-env adds to the list instead of replacing what came before, and the order
  // given is kept. loadFailureHint relies on that order, because there the last HOME wins.
  EXPECT_EQ(o.hostEnv, (std::vector<std::string>{"HOME=" + home, "X=1=2"}));
  EXPECT_EQ(o.mapping, "m");
  EXPECT_EQ(o.mutex, "x");
  EXPECT_FALSE(o.help);

  // A second, fresh Options keeps the values of the play command line out of these checks. Asking
  // for help with -h is no problem in itself: it sets a flag, and the other options on the line
  // are still read.
  Options v;
  ASSERT_EQ(parseOptions(Command::View, {"--scale", "0.5", "--playlist", "list.txt", "-h"}, &v),
            "");
  EXPECT_DOUBLE_EQ(v.scale, 0.5);
  EXPECT_EQ(v.playlist, "list.txt");
  EXPECT_TRUE(v.help);
}

// Each row makes one mistake and gives a part of the message that must come back. The numeric rows
// sit at the edges: 4294967296 is 2^32, one more than 32 bits hold, 86401 is one second more than
// a day, and 0.2 lies just under the lowest scale of 0.25. An option that belongs to the other
// subcommand is named as such and is not treated as a misspelling.
TEST(ToolOptions, SaysWhatIsWrongAndNamesTheClosestOption) {
  struct Case {
    Command command;
    std::vector<std::string> args;
    // Searched for anywhere in the message, so a row can give just the telling words and leave the
    // rest of the sentence free to change.
    const char* expected;
  } cases[] = {
      {Command::Play,
       {"--vidoe", "x"},
       "unknown option \"--vidoe\"; the closest known one is --video"},
      {Command::Play, {"--snapshoot=a"}, "the closest known one is --snapshot"},
      {Command::Play, {"--keepgoing"}, "the closest known one is --keep-going"},
      {Command::View, {"--playlsit", "f"}, "the closest known one is --playlist"},
      {Command::View, {"--scal", "2"}, "the closest known one is --scale"},
      {Command::Play, {"--scale", "2"}, "--scale is an option of view, not of play"},
      {Command::View, {"--seconds", "2"}, "--seconds is an option of play, not of view"},
      {Command::Play, {"video"}, "unexpected argument \"video\""},
      {Command::Play, {"--start"}, "--start needs a value: --start S"},
      {Command::Play, {"--start", "-1"}, "--start wants whole seconds"},
      {Command::Play, {"--start", "4294967296"}, "--start wants whole seconds"},
      {Command::Play, {"--lang", "de"}, "--lang wants \"en\" or \"ro\""},
      {Command::Play, {"--volume", "loud"}, "--volume wants a whole number"},
      {Command::Play, {"--seconds", "0"}, "--seconds wants a whole number of seconds from 1"},
      {Command::Play, {"--seconds", "86401"}, "--seconds wants"},
      {Command::Play, {"--playing-seconds", "0"}, "--playing-seconds wants a whole number"},
      {Command::Play, {"--mute=1"}, "--mute takes no value"},
      {Command::Play, {"--host-env", "=x"}, "--host-env wants NAME=VALUE"},
      {Command::Play, {"--host-env", "NOEQUALS"}, "--host-env wants NAME=VALUE"},
      {Command::Play,
       {"--host-env", "HOME=/no/such/folder/anywhere"},
       "--host-env HOME=/no/such/folder/anywhere names no folder"},
      {Command::View, {"--host-env=HOME="}, "--host-env HOME= names no folder"},
      {Command::View, {"--scale", "0.2"}, "--scale wants a number from 0.25 to 4"},
      {Command::View, {"--scale", "1e1"}, "--scale wants a number"},
      {Command::View, {"--scale", "."}, "--scale wants a number"},
      {Command::View, {"--playlist="}, "--playlist wants a file name"},
  };
  for (const Case& c : cases) {
    Options o;
    const std::string problem = parseOptions(c.command, c.args, &o);
    // The failure text prints args[0], so a new row needs at least one argument.
    EXPECT_NE(problem.find(c.expected), std::string::npos) << c.args[0] << ": " << problem;
  }
}

// The distance counts single-letter steps. From "kitten" to "sitting" it is 3: k becomes s, e
// becomes i, and a g is added. From the empty word it is the length of the other, here 3. The
// three misspelt commands each have two neighbouring letters swapped, and the intended name must
// still come out nearest among all the command names.
TEST(ToolOptions, ClosestWordByEditDistance) {
  EXPECT_EQ(editDistance("", "abc"), 3u);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("--video", "--video"), 0u);
  EXPECT_EQ(closestOf("plya", commandNames()), "play");
  EXPECT_EQ(closestOf("veiw", commandNames()), "view");
  EXPECT_EQ(closestOf("pgn", commandNames()), "png");
}

// The help of each subcommand names each of its options and the facts a person
// needs: the host, the player host and where certificates come from.
TEST(ToolOptions, HelpNamesEveryOptionTheHostAndTheCertificates) {
  EXPECT_NE(overviewHelp().find("tv-owner clean [--dry-run]"), std::string::npos);
  EXPECT_NE(overviewHelp().find("web/server.js"), std::string::npos);
  const std::string play = commandHelp(Command::Play);
  const std::string view = commandHelp(Command::View);
  for (const char* option : {"--video", "--start", "--lang", "--volume", "--mute", "--host-env",
                             "--mapping", "--mutex", "--help"}) {
    EXPECT_NE(play.find(option), std::string::npos) << option;
    EXPECT_NE(view.find(option), std::string::npos) << option;
  }
  // Options of one subcommand must also be absent from the other's help, which matches
  // parseOptions refusing them there. The search is a plain substring search, so even a passing
  // mention of --seconds in view's help fails the test.
  for (const char* option :
       {"--seconds", "--playing-seconds", "--snapshot", "--keep-going", "--stay"}) {
    EXPECT_NE(play.find(option), std::string::npos) << option;
    EXPECT_EQ(view.find(option), std::string::npos) << option;
  }
  for (const char* option : {"--scale", "--playlist"}) {
    EXPECT_NE(view.find(option), std::string::npos) << option;
    EXPECT_EQ(play.find(option), std::string::npos) << option;
  }
  // The address is built from playerHost() and not written out, so the check follows whatever host
  // that function returns.
  for (const std::string* text : {&play, &view}) {
    EXPECT_NE(text->find("https://" + playerHost() + "/patcher/"), std::string::npos);
    EXPECT_NE(text->find("TV_PLAYER_HOST"), std::string::npos);
    EXPECT_NE(text->find("$HOME/.pki/nssdb"), std::string::npos);
    // The local player host, the test videos and the certificates, in one place.
    const size_t local = text->find("On this machine");
    // The searches below start at this position. Without the heading it would be npos, and each of
    // them would fail for a reason that has nothing to do with the part it looks for.
    ASSERT_NE(local, std::string::npos);
    for (const char* part : {"scripts/demo.sh", "web/server.js", "web/make-test-videos.sh",
                             "web/make-certs.sh", "--host-env HOME=HOME_DIR"}) {
      EXPECT_NE(text->find(part, local), std::string::npos) << part;
    }
    // The host found, or every path tried (the help wraps the sentence at spaces).
    std::string problem;
    // An empty result means no host was found, and the problem text takes its place. The help must
    // carry whichever of the two applies, so the test passes with or without a host on the
    // machine.
    const std::string host = findHost(&problem);
    std::istringstream words(host.empty() ? problem : host);
    for (std::string word; words >> word;) EXPECT_NE(text->find(word), std::string::npos) << word;
  }
}

// How tv-owner tells the host's end, and the status it ends with itself: Windows'
// statuses in hexadecimal as Windows writes them, the host's own codes by name.
TEST(ToolExit, TellsTheHostsEndAndEndsWithAStatusOfItsOwn) {
  const struct {
    // Windows statuses are unsigned 32-bit values kept in an int: 0xC0000005 becomes negative,
    // hence the cast in its row, and -1 is told as 0xFFFFFFFF. The 139 is the shell's form for a
    // death by signal, 128 + 11 for SIGSEGV.
    int code;
    const char* told;
    // Codes the host documents, such as 0 and 27, are passed on as they are, and anything else
    // becomes EXIT_HOST_ABNORMAL. A POSIX exit status keeps just its low 8 bits, so 0xC0000005
    // passed on unchanged would arrive as 5.
    int status;
  } cases[] = {
      {0, "exit code 0 (Success): The host closed in order.", 0},
      {27, "exit code 27 (EngineInitFailed): ", 27},
      {139, "exit code 139: The host crashed (SIGSEGV)", EXIT_HOST_ABNORMAL},
      {static_cast<int>(0xC0000005u), "exit code 0xC0000005: The host crashed", EXIT_HOST_ABNORMAL},
      {-1, "exit code 0xFFFFFFFF: The host ended with an exit code it does not document.",
       EXIT_HOST_ABNORMAL},
  };
  for (const auto& c : cases) {
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // description begins with the expected words. What follows them is left open.
    EXPECT_EQ(describeHostExit(c.code).rfind(c.told, 0), 0u) << describeHostExit(c.code);
    EXPECT_EQ(statusForHostExit(c.code), c.status) << c.code;
  }
}

// A hint for the failed loads a new user meets first: an untrusted certificate names
// the HOME and certificate database the host was given, a refused connection the
// address; other failures get none.
TEST(ToolHints, NameTheCauseOfAFailedLoad) {
  // The rows below set and clear HOME in the test process itself, which other tests share, so the
  // guard has to stand before the first change.
  const tv::testing::EnvironmentGuard guard({"HOME"});
  std::u16string made = plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-hint-");
  // With an empty name, dir would be empty too, and the folders made next would land in the
  // working directory.
  ASSERT_FALSE(made.empty());
  const fs::path dir = plat::utf16ToUtf8(made);
  // The database folder is made under "trusting" and not in dir itself, so one temporary folder
  // serves both cases: a HOME with a database and a HOME without. It stays empty, so its mere
  // existence is what counts.
  fs::create_directories(dir / "trusting" / ".pki" / "nssdb");
  const std::string url = "https://localhost:8443/patcher/p.html?video=abcdefghijk";
  const std::string trusting = (dir / "trusting").string();
  const std::string empty = dir.string();
  const struct {
    const char* what;
    int code;
    // A HOME in this list goes before the tool's own: in the first row the hint must name the
    // folder given here and not "/elsewhere". With "X=1" alone the tool's own HOME is used.
    std::vector<std::string> hostEnv;
    // No value means that HOME is unset, which has a wording of its own in the hint.
    std::optional<std::string> ownHome;
    std::vector<std::string> expected;  // parts of the hint; none: no hint
  } cases[] = {
      {"untrusted, HOME given, no database",
       -202,
       {"HOME=" + empty},
       "/elsewhere",
       {"certificate of localhost:8443", "HOME=" + empty,
        (fs::path(empty) / ".pki" / "nssdb").string() + ", which does not exist",
        "web/make-certs.sh", "--host-env HOME="}},
      {"untrusted, the tool's own HOME with a database",
       -202,
       {"X=1"},
       trusting,
       {"HOME=" + trusting, "which does not trust the CA of this certificate"}},
      {"the last HOME given wins",
       -201,
       {"HOME=/nowhere", "HOME=" + trusting},
       std::nullopt,
       {"HOME=" + trusting + ","}},
      {"no HOME at all", -202, {}, std::nullopt, {"HOME was not set"}},
      {"refused",
       -102,
       {},
       "/h",
       {"at localhost:8443: is the player host running there?", "web/server.js"}},
      {"timed out", -118, {}, "/h", {"nothing accepted a connection at localhost:8443"}},
      {"unknown name", -105, {}, "/h", {"localhost:8443 is not known", "TV_PLAYER_HOST"}},
      {"no HTTPS there", -107, {}, "/h", {"does not speak HTTPS"}},
      {"another failure", -2, {}, "/h", {}},
      {"a failure out of the certificate range", -300, {}, "/h", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tv::testing::setEnvironmentVariable("HOME", c.ownHome);
    const std::string hint = loadFailureHint(c.code, url, c.hostEnv);
    // A row without expected parts demands an empty hint. This needs its own check, because the
    // loop below runs zero times for such a row.
    if (c.expected.empty()) {
      EXPECT_EQ(hint, "");
    }
    for (const std::string& part : c.expected) {
      EXPECT_NE(hint.find(part), std::string::npos) << "no \"" << part << "\" in: " << hint;
    }
  }
  // An address without "://" is taken whole as the place that refused the connection. The colon
  // after it belongs to the sentence, as in "at localhost:8443: is the player host running
  // there?".
  EXPECT_NE(loadFailureHint(-102, "no-scheme", {}).find("at no-scheme:"), std::string::npos);
  // The error_code form does not throw, so a folder that cannot be removed does not fail a test
  // about hints.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A HOME given to the host without a certificate database is warned about; the
// tool's own HOME, or one with a database, is not.
TEST(ToolHints, WarnAboutAHomeWithoutCertificateDatabase) {
  std::u16string made = plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-hint-");
  ASSERT_FALSE(made.empty());
  const fs::path dir = plat::utf16ToUtf8(made);
  fs::create_directories(dir / "trusting" / ".pki" / "nssdb");
  const std::string warning = certificateDatabaseWarning({"HOME=" + dir.string()});
  EXPECT_NE(warning.find("HOME=" + dir.string() + " holds no certificate database"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("web/make-certs.sh"), std::string::npos) << warning;
  // The same tree gives both answers: dir is warned about although a database lies deeper inside
  // it, so the check looks at .pki/nssdb directly under the HOME given.
  EXPECT_EQ(certificateDatabaseWarning({"HOME=" + (dir / "trusting").string()}), "");
  EXPECT_EQ(certificateDatabaseWarning({"X=1"}), "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The viewer's text is wrapped, never cut: at spaces, and a word longer than a line is
// broken where the line ends.
TEST(ViewText, WrapsAtSpacesAndBreaksOnlyWhatIsTooLong) {
  // "Playing   2.0" would take 7 + 3 + 3 = 13 columns, so at 12 the line breaks after "Playing"
  // and the three spaces vanish. Inside a line, runs of spaces stay, as in "a   b", while leading
  // ones go. A word that is too long starts on a line of its own: "x" is not filled up to "x ab".
  // Empty text still gives one empty line.
  const struct {
    std::string text;
    // Columns count characters and not bytes: three two-byte letters at width 2 split after the
    // second letter, never within one. A width of 0 behaves as 1, since otherwise no line could
    // take a character.
    size_t columns;
    std::vector<std::string> lines;
  } cases[] = {
      {"a bb ccc", 4, {"a bb", "ccc"}},
      {"a bb ccc", 8, {"a bb ccc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"x abcdefghij", 4, {"x", "abcd", "efgh", "ij"}},
      {"Playing   2.0 fps   volume 100", 12, {"Playing", "2.0 fps", "volume 100"}},
      {"a   b", 10, {"a   b"}},
      {"  lead", 10, {"lead"}},
      {"", 10, {""}},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
      {"ab", 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapColumns(c.text, c.columns), c.lines) << c.text << " in " << c.columns;
  }
}

// However long the status text, all of it is laid out inside the window: the bar
// grows by a line for each line of text, and the frame's place shrinks by as much.
TEST(ViewText, TheStatusBarGrowsWithItsText) {
  ViewScene scene;
  scene.status = "Playing   24.0 fps   volume 100   firstVideo1  en";
  // The window is exactly a 960 by 540 frame plus a bar of one line, so with a short status the
  // video gets its full width.
  ViewLayout one = viewLayout(960, 540 + STATUS_BAR_HEIGHT, scene);
  EXPECT_EQ(one.bar.h, STATUS_BAR_HEIGHT);
  EXPECT_EQ(one.area.h, 540);
  EXPECT_EQ(one.video.w, 960);
  ASSERT_EQ(one.texts.size(), 1u);

  scene.status =
      "Failed: the page or a part of it did not load: ERR_CERT_AUTHORITY_INVALID, "
      "net error -202, at https://localhost:8443/patcher/zarv-compact-v1/"
      "zarv-tv-player.html?video=firstVideo1&start=0&lang=en   0.0 fps   volume 100";
  scene.centered = {{"The page did not load: " + std::string(150, 'w'), VIEW_ALARM}};
  for (const int width : {960, 480, 240}) {
    SCOPED_TRACE(width);
    const ViewLayout layout = viewLayout(width, 540 + STATUS_BAR_HEIGHT, scene);
    // The lines are joined again in the order the layout lists them, which the comparisons below
    // depend on: a line missing, doubled or out of order changes the text.
    std::string status, centered;
    size_t statusLines = 0;
    for (const ViewText& text : layout.texts) {
      EXPECT_GE(text.x, 0) << text.text;
      EXPECT_LE(text.x + textWidth(text.text, TEXT_SCALE), width) << text.text;
      EXPECT_GE(text.y, 0) << text.text;
      // The bar lies below the frame's area, so the top edge of a text is enough to tell status
      // lines from centred ones.
      const bool inBar = text.y >= layout.bar.y;
      if (inBar) {
        ++statusLines;
        EXPECT_LE(text.y + GLYPH_HEIGHT * TEXT_SCALE, layout.bar.y + layout.bar.h) << text.text;
      } else {
        EXPECT_LE(text.y + GLYPH_HEIGHT * TEXT_SCALE, layout.area.h) << text.text;
      }
      (inBar ? status : centered) += text.text;
    }
    EXPECT_GT(statusLines, 1u);
    // STATUS_BAR_HEIGHT already holds the first line, so three lines need that height plus two
    // steps.
    EXPECT_EQ(layout.bar.h,
              STATUS_BAR_HEIGHT + static_cast<int>(statusLines - 1) * STATUS_LINE_STEP);
    EXPECT_EQ(layout.area.h + layout.bar.h, 540 + STATUS_BAR_HEIGHT);
    // Every character is there, only the spaces where lines break are not.
    std::string expected = scene.status;
    // Wrapping drops the spaces at each break, and where the breaks fall depends on the width, so
    // both sides are compared without spaces.
    std::erase(expected, ' ');
    std::erase(status, ' ');
    EXPECT_EQ(status, expected);
    EXPECT_NE(centered.find(std::string(150, 'w').substr(0, 10)), std::string::npos);
    std::erase(centered, ' ');
    EXPECT_EQ(centered, "Thepagedidnotload:" + std::string(150, 'w'));
  }
}

TEST(Playlist, ReadsIdsAndStartsAndReportsBadLines) {
  const Playlist p = parsePlaylist(
      "# comment\n"
      "dQw4w9WgXcQ\n"
      "\n"
      "  secondVideo   42  \r\n"
      "short 1\n"
      "thirdVideo1 -5\n"
      "fourthVideo 1 2\n"
      "fifthVideo1 4294967295\n"
      "sixthVideo1 4294967296\n"
      "   # indented comment\n"
      "last_Video-");
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(p.entries[0].id, "dQw4w9WgXcQ");
  EXPECT_EQ(p.entries[0].start, 0u);
  EXPECT_EQ(p.entries[1].id, "secondVideo");
  EXPECT_EQ(p.entries[1].start, 42u);
  EXPECT_EQ(p.entries[2].id, "fifthVideo1");
  EXPECT_EQ(p.entries[2].start, 4294967295u);
  EXPECT_EQ(p.entries[3].id, "last_Video-");
  ASSERT_EQ(p.problems.size(), 4u);
  EXPECT_NE(p.problems[0].find("line 5: \"short\" is not a video id"), std::string::npos);
  EXPECT_NE(p.problems[1].find("line 6: the start \"-5\""), std::string::npos);
  EXPECT_NE(p.problems[2].find("line 7: more than an id"), std::string::npos);
  EXPECT_NE(p.problems[3].find("line 9: the start"), std::string::npos);
}

TEST(Playlist, AFileThatCannotBeReadIsNamed) {
  Playlist p;
  std::string problem;
  // A file that cannot be read gives false and a problem of its own, unlike bad lines, which are
  // collected in the Playlist.
  EXPECT_FALSE(readPlaylist("/nonexistent/list.txt", &p, &problem));
  EXPECT_NE(problem.find("/nonexistent/list.txt"), std::string::npos);
}

// The snapshot check writes nothing into a file that exists and leaves no file
// behind that did not.
TEST(CheckWritable, LeavesFilesAsTheyWere) {
  const std::u16string made =
      plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-cli-test-");
  ASSERT_FALSE(made.empty());
  const fs::path dir = plat::utf16ToUtf8(made);
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before its size is checked.
  std::ofstream(dir / "old.png") << "old";

  EXPECT_EQ(checkWritable((dir / "new.png").string()), "");
  EXPECT_FALSE(fs::exists(dir / "new.png"));
  EXPECT_EQ(checkWritable((dir / "old.png").string()), "");
  // Still the three bytes of "old": a check that opened the file by truncating it would leave 0.
  EXPECT_EQ(fs::file_size(dir / "old.png"), 3u);
  EXPECT_NE(checkWritable((dir / "missing" / "x.png").string()).find("cannot be written"),
            std::string::npos);
  // A folder gets a message of its own, distinct from the one for a path whose parent folder does
  // not exist.
  EXPECT_NE(checkWritable(dir.string()).find("is a folder"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
