// tv-owner png: turns a raw 960 x 540 BGRA frame (such as the self-test's
// tv-test.bgra) into a PNG.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "tv_owner.h"

namespace tvowner {

int runPng(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::puts(
        "usage: tv-owner png IN.bgra OUT.png\n\n"
        "Turns a raw 960 x 540 BGRA frame (exactly 2,073,600 bytes, such as the host's\n"
        "self-test result tv-test.bgra) into an 8-bit RGB PNG.");
    return EXIT_OK;
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "tv-owner: png wants exactly two files: IN.bgra OUT.png.\n");
    return EXIT_USAGE;
  }
  const std::string& inPath = args[0];
  const std::string& outPath = args[1];
  // Going through u8string makes the path read as UTF-8, the encoding main passes arguments in,
  // whatever the system's code page is.
  std::ifstream in(std::filesystem::path(std::u8string(inPath.begin(), inPath.end())),
                   std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tv-owner: cannot open \"%s\" for reading.\n", inPath.c_str());
    return EXIT_SETUP_FAILED;
  }
  // The one byte extra reveals a file that is too long without reading all of it.
  std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES + 1);
  in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  const size_t got = static_cast<size_t>(in.gcount());
  // A short read also ends here, as gcount still tells how much arrived. A file of 100 bytes is
  // reported as 100; one of 3,000,000 stops at 2,073,601 and is reported as more than 2073600.
  if (got != TV_OWNER_FRAME_BYTES) {
    std::fprintf(
        stderr,
        "tv-owner: \"%s\" holds %s%zu bytes, but a frame is exactly %u bytes (960 x 540 BGRA).\n",
        inPath.c_str(), got > TV_OWNER_FRAME_BYTES ? "more than " : "",
        got > TV_OWNER_FRAME_BYTES ? got - 1 : got, TV_OWNER_FRAME_BYTES);
    return EXIT_SETUP_FAILED;
  }
  char err[512];
  // Passes the exact frame size, leaving out the extra byte of the buffer.
  if (!tv_owner_write_png(outPath.c_str(), frame.data(), TV_OWNER_FRAME_BYTES, err, sizeof err)) {
    std::fprintf(stderr, "tv-owner: %s\n", err);
    return EXIT_SETUP_FAILED;
  }
  std::printf("wrote %s\n", outPath.c_str());
  return EXIT_OK;
}

}  // namespace tvowner
