// The commands of the platform tests' helper that only mean something on one system.
// Each system's file lists its own.
#pragma once

#include <string_view>

// Runs `command` with its `argc` arguments; 100 when this system has no such command.
int runSystemCommand(std::string_view command, int argc, char** argv);
