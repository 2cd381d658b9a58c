/*
 * Tests the self-test's two ends: preparing a block as an owner would, and writing its result as a
 * JSON file and a raw frame file. The file tests work in a temporary folder of their own and
 * remove it as their last step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_engine.h"
#include "platform/platform.h"
#include "selftest/self_test.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the frame bytes unchanged; a file that cannot be opened reads as an empty
// string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test processes running at the same time apart, and removing the folder
// first clears what an earlier run with the same id left behind.
fs::path freshFolder(const char* tag) {
  const fs::path folder =
      fs::temp_directory_path() /
      (std::string("tv-unit-") + tag + "-" + std::to_string(platform::currentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(SelfTest, InitialisesTheBlockLikeAnOwner) {
  testing::TestBlock block;
  // Fills the block with non-zero bytes, so each zero checked below must come from initTestBlock.
  std::memset(block.block.get(), 0xEE, sizeof(SharedFrameBlock));
  char id[VIDEO_ID_BYTES] = "abcdefghijk";
  initTestBlock(*block, id);
  EXPECT_TRUE(isBlockHeaderValid(*block));
  EXPECT_EQ(block->ownerPid, platform::currentProcessId());
  EXPECT_EQ(block->volume, 30);
  EXPECT_STREQ(block->videoId, "abcdefghijk");
  EXPECT_EQ(block->requestSeq, 0u);
  EXPECT_EQ(block->frameCount, 0u);
  EXPECT_EQ(block->muted, 0u);
  EXPECT_EQ(block->playerState, 0);
  EXPECT_EQ(block->closeRequested, 0u);
  EXPECT_EQ(block->languageFlag, 0u);
  EXPECT_EQ(block->startSeconds, 0u);
  EXPECT_EQ(block->pixels[0], 0);
  EXPECT_EQ(block->pixels[FRAME_BYTES - 1], 0);
}

TEST(SelfTest, WritesBothResultFiles) {
  const fs::path folder = freshFolder("results");
  testing::TestBlock block;
  block->frameCount = 57;
  block->playerState = 2;
  // Marks the first and last byte, so a shifted or shortened frame file shows up.
  block->pixels[0] = 1;
  block->pixels[FRAME_BYTES - 1] = 2;
  // Stale files of the same names are replaced.
  std::ofstream(folder / TEST_RESULT_JSON) << "old content that is longer than the new one......";
  writeTestResults(*block, folder.string());
  EXPECT_EQ(readFile(folder / TEST_RESULT_JSON),
            R"({"frames":57,"state":2,"width":960,"height":540})");
  const std::string frame = readFile(folder / TEST_RESULT_FRAME);
  ASSERT_EQ(frame.size(), FRAME_BYTES);
  EXPECT_EQ(frame.front(), 1);
  EXPECT_EQ(frame.back(), 2);
  fs::remove_all(folder);
}

TEST(SelfTest, PrintsFieldsAsSignedNumbers) {
  testing::TestBlock block;
  // The frame count prints unsigned, 4294967295, while the state keeps its sign, -1.
  block->frameCount = 0xFFFFFFFFu;
  block->playerState = -1;
  EXPECT_EQ(testResultJson(*block), R"({"frames":4294967295,"state":-1,"width":960,"height":540})");
}

TEST(SelfTest, AFileThatCannotBeOpenedIsSkipped) {
  const fs::path folder = freshFolder("blocked");
  fs::create_directory(folder / TEST_RESULT_JSON);  // a folder in the way of the JSON file
  testing::TestBlock block;
  writeTestResults(*block, folder.string());
  EXPECT_TRUE(fs::is_directory(folder / TEST_RESULT_JSON));
  // The two files are independent: the frame is written in full although the JSON file could not
  // be opened.
  EXPECT_EQ(fs::file_size(folder / TEST_RESULT_FRAME), FRAME_BYTES);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tv
