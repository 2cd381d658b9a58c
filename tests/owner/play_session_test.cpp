// tv-owner play as a person runs it on Linux: Ctrl-C typed into its terminal, SIGINT
// sent to its process group and SIGTERM each close the host in order; the status
// line is rewritten in place on a terminal but written a line per change elsewhere;
// a player that stays Failed ends the run; mistakes are named.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "process_support.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;
using namespace std::chrono_literals;
using ownertest::Process;
using ownertest::readFile;
using ownertest::Session;
using ownertest::waitFor;

namespace {

constexpr const char* PLAYING_SCENARIO =
    "on load_url after 3 load_end main 200\n"
    "on load_url after 40 console \"ZARVTV_PLAYING\"\n"
    "at 2+/8 paint view 960 540 fill pass\n"
    "close after 2\n";

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PlaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string made =
        plat::makeUniquePrivateDirectory(plat::userTempDirectory() + u"tv-play-session-");
    ASSERT_FALSE(made.empty());
    dir_ = plat::utf16ToUtf8(made);
    fs::copy_file(TV_HOST_EXECUTABLE, dir_ / "tv-host");
    fs::copy_file(TV_OWNER_EXECUTABLE, dir_ / "tv-owner");
    fs::copy_file(TV_SCRIPTED_ENGINE, dir_ / "libcef.so");
    std::ofstream(dir_ / "scenario.txt") << PLAYING_SCENARIO;
  }

  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  void start(Session session, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {(dir_ / "tv-owner").string(), "play", "--video",
                                     "dQw4w9WgXcQ"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(play_.start(args,
                            {"TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
                             "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()},
                            dir_.string(), (dir_ / "output.txt").string(), session));
  }

  void scenario(const std::string& text) { std::ofstream(dir_ / "scenario.txt") << text; }

  // Runs tv-owner to its end (at most 30 s); what it printed is in fileOutput().
  int runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(dir_ / "tv-owner").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process tool;
    if (!tool.start(argv,
                    {"TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
                     "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()},
                    dir_.string(), (dir_ / "output.txt").string(), Session::Same)) {
      return -1;
    }
    return tool.wait(30000);
  }

  std::string journal() const { return readFile(dir_ / "journal.txt"); }
  std::string fileOutput() const { return readFile(dir_ / "output.txt"); }

  void expectOrderlyEnd(const std::string& output) {
    EXPECT_NE(output.find("interrupted; the host closed in order (exit code 0, Success)"),
              std::string::npos)
        << output;
    EXPECT_NE(journal().find("host.close_browser"), std::string::npos) << journal();
    EXPECT_NE(journal().find("cef_shutdown"), std::string::npos) << journal();
    EXPECT_NE(readFile(dir_ / "zarv-tv-host.log").find("shutdown complete"), std::string::npos);
  }

  fs::path dir_;
  Process play_;
};

// The terminal's own Ctrl-C goes to the foreground process group: tv-owner's, which
// the host is not in.
TEST_F(PlaySession, CtrlCInTheTerminalClosesTheHostInOrder) {
  start(Session::Terminal);
  ASSERT_TRUE(waitFor(15s, [&] {
    return play_.terminalOutput().find("state Playing") != std::string::npos;
  })) << play_.terminalOutput();
  std::this_thread::sleep_for(600ms);  // a few rewrites of the status line
  play_.typeIntoTerminal("\x03");
  EXPECT_EQ(play_.wait(20000), 0) << play_.terminalOutput();
  const std::string output = play_.terminalOutput();
  expectOrderlyEnd(output);
  // Rewritten in place: carriage returns, and the state named many times.
  EXPECT_GE(countOf(output, "\rstate "), 3u) << output;
}

TEST_F(PlaySession, SigintToItsProcessGroupOrSigtermCloseTheHostInOrder) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT to the group" : "SIGTERM");
    fs::remove(dir_ / "journal.txt");
    Process play;
    ASSERT_TRUE(play.start({(dir_ / "tv-owner").string(), "play", "--video", "dQw4w9WgXcQ"},
                           {"TV_SCRIPTED_SCENARIO=" + (dir_ / "scenario.txt").string(),
                            "TV_SCRIPTED_JOURNAL=" + (dir_ / "journal.txt").string()},
                           dir_.string(), (dir_ / "output.txt").string(), Session::Own));
    ASSERT_TRUE(waitFor(15s, [&] {
      return fileOutput().find("state Playing") != std::string::npos;
    })) << fileOutput();
    std::this_thread::sleep_for(1s);
    // The session's leader leads its group too; the host has a group of its own.
    ASSERT_EQ(signal == SIGINT ? kill(-play.pid(), SIGINT) : kill(play.pid(), SIGTERM), 0);
    EXPECT_EQ(play.wait(20000), 0) << fileOutput();
    const std::string output = fileOutput();
    expectOrderlyEnd(output);
    // Into a file: no carriage return, and a line only when the state changed.
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    EXPECT_EQ(countOf(output, "state Playing"), 2u) << output;  // the change, and the end
    EXPECT_LE(countOf(output, "\nstate "), 5u) << output;
  }
}

// play gives up on a player that stays Failed, with its own exit status and one
// sentence, unless asked to keep going; a snapshot it could not write is refused
// before anything starts; help and mistakes have their statuses.
TEST_F(PlaySession, EndsOnAPersistentFailureAndChecksItsArguments) {
  scenario(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 6 console \"ZARVTV_ERROR:unknown video id noSuchVideo\"\n"
      "at 2+/8 paint view 960 540 fill pass\n"
      "close after 2\n");
  const uint32_t t0 = plat::tickCount();
  EXPECT_EQ(runTool({"play", "--video", "noSuchVideo"}), 5);
  const uint32_t took = plat::tickCount() - t0;
  EXPECT_GE(took, 5000u);
  EXPECT_LT(took, 15000u);
  EXPECT_NE(
      fileOutput().find("the player reported Failed (unknown video id noSuchVideo) and did not "
                        "recover within 5 s"),
      std::string::npos)
      << fileOutput();

  const uint32_t t1 = plat::tickCount();
  EXPECT_EQ(runTool({"play", "--video", "noSuchVideo", "--keep-going", "--seconds", "7"}), 1);
  EXPECT_GE(plat::tickCount() - t1, 7000u);
  EXPECT_NE(fileOutput().find("state Failed: unknown video id noSuchVideo"), std::string::npos)
      << fileOutput();

  // The player recovers well within the grace (100 passes of at least 5 ms): play runs
  // its full time and ends well.
  scenario(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 6 console \"ZARVTV_ERROR:a hiccup\"\n"
      "on load_url after 100 console \"ZARVTV_PLAYING\"\n"
      "at 2+/8 paint view 960 540 fill pass\n"
      "close after 2\n");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "7"}), 0) << fileOutput();

  fs::remove(dir_ / "journal.txt");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--snapshot",
                     (dir_ / "no-such-folder" / "a.png").string()}),
            3);
  EXPECT_NE(fileOutput().find("cannot be written"), std::string::npos) << fileOutput();
  EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";

  EXPECT_EQ(runTool({"play", "--help"}), 0);
  EXPECT_NE(fileOutput().find("--keep-going"), std::string::npos);
  EXPECT_EQ(runTool({"help"}), 0);
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--secnds", "3"}), 2);
  EXPECT_NE(fileOutput().find("the closest known one is --seconds"), std::string::npos)
      << fileOutput();
  EXPECT_EQ(runTool({"veiw"}), 2);
  EXPECT_NE(fileOutput().find("the closest known one is view"), std::string::npos) << fileOutput();
  EXPECT_FALSE(fs::exists(dir_ / "journal.txt")) << "the host was started";
}

// A load that fails says why, with a hint for the common causes: the reason carries
// the engine's error text and the URL, the hint the HOME the host had or the address
// where nothing answered.
TEST_F(PlaySession, AFailedLoadSaysWhyAndWhatToTry) {
  const struct {
    const char* error;
    std::vector<std::string> expected;
  } cases[] = {
      {"-202 \"ERR_CERT_AUTHORITY_INVALID\"",
       {"state Failed (the page or a part of it did not load: ERR_CERT_AUTHORITY_INVALID, net "
        "error -202, at https://localhost:8443/patcher/p.html)",
        "tv-owner: hint: the engine did not accept the certificate of localhost:8443",
        "that was HOME=" + dir_.string() + ", so " + dir_.string() +
            "/.pki/nssdb, which does not exist."}},
      {"-102 \"ERR_CONNECTION_REFUSED\"",
       {"did not load: ERR_CONNECTION_REFUSED, net error -102",
        "tv-owner: hint: nothing accepted a connection at localhost:8443: is the player host "
        "running there?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    scenario(std::string("on load_url after 3 load_error main ") + c.error +
             " \"https://localhost:8443/patcher/p.html\"\nclose after 2\n");
    EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--seconds", "2", "--keep-going",
                       "--host-env", "HOME=" + dir_.string()}),
              1);
    const std::string output = fileOutput();
    for (const std::string& part : c.expected) {
      EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
    }
    EXPECT_EQ(countOf(output, "hint:"), 1u) << output;
  }
}

// play ends when the page says the video has played to its end, unless told to stay;
// either way the status line says so.
TEST_F(PlaySession, EndsAtTheEndOfTheVideoUnlessToldToStay) {
  scenario(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 6 console \"ZARVTV_PLAYING\"\n"
      "on load_url after 40 console \"ZARVTV_ENDED\"\n"
      "at 2+/8 paint view 960 540 fill pass\n"
      "close after 2\n");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ"}), 0) << fileOutput();
  EXPECT_NE(fileOutput().find("state Playing, video ended"), std::string::npos) << fileOutput();
  EXPECT_NE(fileOutput().find("the video played to its end, so the host was closed in order"),
            std::string::npos)
      << fileOutput();
  EXPECT_NE(journal().find("host.close_browser"), std::string::npos);

  const uint32_t t0 = plat::tickCount();
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--stay", "--seconds", "3"}), 0)
      << fileOutput();
  EXPECT_GE(plat::tickCount() - t0, 3000u) << "ended before its --seconds";
  EXPECT_NE(fileOutput().find("state Playing, video ended"), std::string::npos) << fileOutput();
  EXPECT_EQ(fileOutput().find("played to its end"), std::string::npos) << fileOutput();
  EXPECT_NE(fileOutput().find("the host closed in order (exit code 0, Success)"), std::string::npos)
      << fileOutput();
}

// --playing-seconds counts the time the video plays, not the time it takes to start:
// the page here reports Playing after 200 passes (a second or more).
TEST_F(PlaySession, PlayingSecondsCountFromThePlayersStart) {
  scenario(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 200 console \"ZARVTV_PLAYING\"\n"
      "at 2+/8 paint view 960 540 fill pass\n"
      "close after 2\n");
  EXPECT_EQ(runTool({"play", "--video", "dQw4w9WgXcQ", "--playing-seconds", "2"}), 0)
      << fileOutput();
  // The engine's clock in its journal: the close came 2 s or more after the page
  // reported playing.
  const std::string journal = this->journal();
  auto timeOf = [&](const std::string& event) {
    const size_t at = journal.find(event);
    if (at == std::string::npos) return -1.0;
    const size_t t = journal.find(" t=", at);
    return std::stod(journal.substr(t + 3, journal.find('\n', t) - t - 3));
  };
  const double playing = timeOf("on_console_message text=\"ZARVTV_PLAYING\"");
  const double closing = timeOf("host.close_browser");
  ASSERT_GE(playing, 0) << journal;
  ASSERT_GE(closing, 0) << journal;
  EXPECT_GE(closing - playing, 2000.0) << journal;
  EXPECT_NE(fileOutput().find("the host closed in order (exit code 0, Success)"), std::string::npos)
      << fileOutput();
}

}  // namespace
