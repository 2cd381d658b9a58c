#pragma once

#include <string>

// Runs the engine alone on `url` at windowless_frame_rate `frameRate` for `seconds` of
// measurement and writes its figures as "name value" lines into `outFile`. Returns 0
// when it measured.
int runHarness(int argc, char** argv, const std::string& url, double seconds, int frameRate,
               const std::string& outFile);
