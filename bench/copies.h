// What a copy of one frame's bytes costs without any lock: from memory this core has
// just read (cache-hot, the best case), and from memory another core has just written,
// which is what an owner meets when the host has just copied a frame in.
#pragma once

#include <map>
#include <string>

namespace bench {

// Figures: "hot_us_p50" and "cross_core_us_p50", each the median of `rounds` copies
// of 2,073,600 bytes between two private buffers.
std::map<std::string, double> measureMemoryCopies(int rounds);

}  // namespace bench
