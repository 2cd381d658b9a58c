// tv-owner: the owner application of the TV host, as a person uses it.
//
//   tv-owner play --video ID [options]    plays and shows a status line
//   tv-owner view [--video ID] [options]  shows the frames in a window, steered by keys
//   tv-owner png IN.bgra OUT.png          turns a raw frame into a PNG
//   tv-owner clean [--dry-run]            removes what ended owners left behind
//   tv-owner help [COMMAND]
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tvowner;
  // On Windows argv holds the arguments in the system's code page, which loses every
  // letter outside it; the UTF-16 command line keeps them all.
  const std::vector<std::string> all = tv::platform::commandLineArgumentsUtf8(argc, argv);
  if (all.size() < 2) {
    std::fputs(overviewHelp().c_str(), stderr);
    return EXIT_USAGE;
  }
  const std::string command = all[1];
  const std::vector<std::string> args(all.begin() + 2, all.end());
  if (command == "play") return runPlay(args);
  if (command == "view") return runView(args);
  if (command == "png") return runPng(args);
  if (command == "clean") return runClean(args);
  if (command == "help" || command == "--help" || command == "-h") {
    if (args.empty()) {
      std::fputs(overviewHelp().c_str(), stdout);
      return EXIT_OK;
    }
    if (args.size() == 1 && args[0] == "play") return runPlay({"--help"});
    if (args.size() == 1 && args[0] == "view") return runView({"--help"});
    if (args.size() == 1 && args[0] == "png") return runPng({"--help"});
    if (args.size() == 1 && args[0] == "clean") return runClean({"--help"});
    std::fprintf(stderr, "tv-owner: help knows play, view, png and clean.\n");
    return EXIT_USAGE;
  }
  std::fprintf(
      stderr,
      "tv-owner: unknown command \"%s\"; the closest known one is %s (tv-owner help lists them).\n",
      command.c_str(), std::string(closestOf(command, commandNames())).c_str());
  return EXIT_USAGE;
}
