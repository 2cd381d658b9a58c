// The modes of tv-test-peer that only mean something on one system. Each system's
// file lists its own.
#pragma once

#include <string>

// Runs `mode` with its `argc` arguments; 1 when this system has no such mode.
int runSystemMode(const std::string& mode, int argc, char** argv);
