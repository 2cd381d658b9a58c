// tv-owner view for a build without SDL2 on a system other than Windows (a machine
// without libsdl2-dev): the other subcommands work as usual.
#include <cstdio>

#include "cli.h"
#include "commands.h"

namespace tvowner {

int runView(const std::vector<std::string>&) {
  std::fprintf(stderr,
               "tv-owner: this tv-owner was built without SDL2, so it has no view; play, png and "
               "help work (Debian: install libsdl2-dev and build again).\n");
  return EXIT_USAGE;
}

}  // namespace tvowner
