// tv-owner clean: removes what owners of this user that no longer run left behind
// (their sections and mutex objects, the hosts' cache folders), and says what.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "tv_owner.h"

namespace tvowner {

namespace {

// Handed to tv_owner_clean as the context pointer: print reads dryRun from it and counts failures
// into it for the exit status.
struct Report {
  bool dryRun = false;
  int failed = 0;
};

const char* kindName(int kind) {
  switch (kind) {
    case TV_OWNER_LEFTOVER_SECTION:
      return "section";
    case TV_OWNER_LEFTOVER_MUTEX:
      return "mutex";
    case TV_OWNER_LEFTOVER_FOLDER:
      return "folder";
    default:
      return "object";
  }
}

void print(void* context, int kind, const char* name, uint32_t ownerPid, int removed) {
  auto* report = static_cast<Report*>(context);
  // A pid of 0 means that no owner is known, so the text speaks of use instead of an ended
  // process.
  const std::string owner =
      ownerPid != 0 ? " (owner pid " + std::to_string(ownerPid) + ", ended)" : " (used by none)";
  // Tested before `removed`, so a dry run never counts a failure and ends with EXIT_OK.
  if (report->dryRun) {
    std::printf("would remove %s %s%s\n", kindName(kind), name, owner.c_str());
  } else if (removed) {
    std::printf("removed %s %s%s\n", kindName(kind), name, owner.c_str());
  } else {
    std::printf("could not remove %s %s%s\n", kindName(kind), name, owner.c_str());
    ++report->failed;
  }
}

}  // namespace

std::string cleanHelp() {
  return "usage: tv-owner clean [--dry-run]\n\n"
         "Removes what owners of this user that no longer run left behind, and lists it: an\n"
         "owner killed with SIGKILL leaves its shared section and frame mutex (on Linux in\n"
         "/dev/shm), and its hosts' cache folder ZARV-TV-Cache-PID in the user's temporary\n"
         "folder. Taken are only sections holding a block whose owner process has ended,\n"
         "mutex objects of ended owners (or of names no process uses), and cache folders\n"
         "named after an ended process that are real folders of this user (never through a\n"
         "link) and that no running host uses. Nothing that a running process still has open\n"
         "is removed. Every owner made with the owner library runs the same sweep when it\n"
         "starts.\n\n"
         "Options:\n"
         "  --dry-run\n"
         "      list what would be removed, and remove nothing\n\n"
         "Exit status:\n"
         "  0      everything found was removed (or listed, with --dry-run), or nothing found\n"
         "  2      a usage error\n"
         "  3      something found could not be removed\n";
}

int runClean(const std::vector<std::string>& args) {
  Report report;
  // All arguments are read before anything is swept, so "--dry-run --bad" removes nothing. The
  // first argument that ends the loop decides: "--help --bad" shows the help, "--bad --help" is a
  // usage error.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(cleanHelp().c_str(), stdout);
      return EXIT_OK;
    }
    if (arg == "--dry-run") {
      report.dryRun = true;
      continue;
    }
    std::fprintf(stderr,
                 "tv-owner: clean takes only --dry-run, not \"%s\" (tv-owner clean --help).\n",
                 arg.c_str());
    return EXIT_USAGE;
  }
  // The report lives on this stack frame, and print fills it through the pointer while the sweep
  // runs. Its failure count is therefore read only after this call.
  const int found = tv_owner_clean(report.dryRun ? 1 : 0, print, &report);
  if (found == 0) std::printf("nothing left behind by ended owners\n");
  // One object that could not be removed is enough for the failing status, even when others went.
  return report.failed > 0 ? EXIT_SETUP_FAILED : EXIT_OK;
}

}  // namespace tvowner
