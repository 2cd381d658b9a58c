// The subcommands of tv-owner; each gets the arguments after its own name.
#pragma once

#include <string>
#include <vector>

namespace tvowner {

int runPlay(const std::vector<std::string>& args);
int runView(const std::vector<std::string>& args);
int runPng(const std::vector<std::string>& args);
int runClean(const std::vector<std::string>& args);

// The help of clean.
std::string cleanHelp();

}  // namespace tvowner
