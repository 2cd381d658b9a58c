// What the subcommands of tv-owner share: their options, the help texts, the exit
// statuses and the few facts about the host beside the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvowner {

// Exit statuses of tv-owner itself. A host that fails at start-up passes its own
// code (20..28) through, so a script can tell those apart by number.
constexpr int EXIT_OK = 0;
constexpr int EXIT_PLAYER_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP_FAILED = 3;
constexpr int EXIT_HOST_ABNORMAL = 4;
constexpr int EXIT_PLAYER_STAYED_FAILED = 5;

// How long play waits for a player in Failed to recover before it gives up.
constexpr uint32_t FAILED_GRACE_SECONDS = 5;

enum class Command { Play, View };

struct Options {
  std::string video;
  uint32_t start = 0;
  bool ro = false;
  int volume = 100;
  bool mute = false;
  std::vector<std::string> hostEnv;
  std::string mapping;
  std::string mutex;
  // play
  uint32_t seconds = 0;         // 0: until the host ends or an interrupt
  uint32_t playingSeconds = 0;  // 0: however long the video plays
  std::string snapshot;
  bool keepGoing = false;
  bool stay = false;
  // view
  double scale = 1.0;
  std::string playlist;

  bool help = false;
};

// Reads the arguments after the subcommand's name. Returns an empty string, or one
// sentence that says what is wrong (naming the closest known option for an unknown
// one).
std::string parseOptions(Command command, const std::vector<std::string>& args, Options* out);

// Empty when `id` is a video id; otherwise one sentence saying what one is.
std::string videoIdProblem(const std::string& id);

// The subcommand's help: every option, the host it starts, the player host it
// shows pages from and where the engine looks for certificates.
std::string commandHelp(Command command);
// The overview of all subcommands.
std::string overviewHelp();

// The word of `known` nearest to `word` by edit distance (the first of equals).
std::string_view closestOf(std::string_view word, const std::vector<std::string_view>& known);
size_t editDistance(std::string_view a, std::string_view b);

// The subcommands, for the overview and for suggestions.
const std::vector<std::string_view>& commandNames();

// The full path of the host that play and view start: in the host folder of the
// prefix this program is installed in, or else beside it. Empty when there is none,
// with one sentence in *problem that names the paths tried.
std::string findHost(std::string* problem);

// The build's player host (host name and optional port).
std::string playerHost();

// What to try for a load that failed with the engine's error `code` at `url`, in one
// or two sentences, for the causes a new user meets first: a certificate the engine
// does not trust (naming the HOME and certificate database the host was given), and
// nothing answering at the player host's address. Empty for other codes. `hostEnv`
// holds the --host-env entries; without a HOME among them the host has tv-owner's.
std::string loadFailureHint(int code, const std::string& url,
                            const std::vector<std::string>& hostEnv);

// The HOME the host runs with: the last --host-env HOME=, else tv-owner's own, or
// none when neither is set.
std::optional<std::string> hostHome(const std::vector<std::string>& hostEnv);

// A warning when --host-env gives a HOME that holds no certificate database, or an
// empty string.
std::string certificateDatabaseWarning(const std::vector<std::string>& hostEnv);

// Checks that `path` can be written: opens it for appending, and removes it again
// when the check made it. Returns an empty string or one sentence.
std::string checkWritable(const std::string& path);

}  // namespace tvowner
