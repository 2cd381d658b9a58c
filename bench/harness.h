#pragma once

#include <string>

// Runs the engine alone on `url` for `seconds` of measurement and writes its figures
// as "name value" lines into `outFile`. Returns 0 when it measured.
int runHarness(int argc, char** argv, const std::string& url, double seconds,
               const std::string& outFile);
