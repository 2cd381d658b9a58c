// tv-test-peer has no modes of its own on Windows: the command line is UTF-16 there,
// and a test hands the host any units through the platform layer directly.
#include "peer_modes.h"

int runSystemMode(const std::string&, int, char**) { return 1; }
