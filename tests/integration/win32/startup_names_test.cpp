// Names on a Windows command line: UTF-16 units, which need not be valid UTF-16.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace it {
namespace {

constexpr uint32_t kExitWaitMs = 20000;

// A lone surrogate has no UTF-8 form, but Windows names are UTF-16 units: it reaches
// the host's options and the kernel unchanged, so the host attaches to exactly the
// section the owner made and to no other.
TEST(StartUpNames, ALoneSurrogateInTheCommandLineNamesExactlyThatSection) {
  const std::u16string surrogate(1, char16_t(0xD800));
  Owner owner;  // for its names; the section is not made through it
  // The owner's names cross the harness as UTF-8, so the section is made here by its
  // UTF-16 name, header included.
  const std::u16string mapping = u16(owner.mappingName) + surrogate;
  tv::platform::SharedSection section =
      tv::platform::SharedSection::create(mapping, tv::BLOCK_BYTES);
  ASSERT_TRUE(section.createdHere());
  auto* block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
  ASSERT_NE(block, nullptr);
  std::memcpy(block->magic, "ZTV5", 4);
  block->ownerPid = tv::platform::currentProcessId();
  block->width = tv::FRAME_WIDTH;
  block->height = tv::FRAME_HEIGHT;

  // Another lone surrogate is another name: there is no such section.
  HostRun other;
  other.start({u"--mapping=" + u16(owner.mappingName) + std::u16string(1, char16_t(0xDC00)),
               u"--mutex=" + u16(owner.mutexName)});
  ASSERT_EQ(other.waitExit(kExitWaitMs), 23);
  EXPECT_FALSE(other.logExists());

  HostRun host;
  host.start({u"--mapping=" + mapping, u"--mutex=" + u16(owner.mutexName) + surrogate});
  ASSERT_TRUE(host.waitJournalEvent("on_after_created", 10000));
  block->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kExitWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  const auto exec = linesOf(j, "cef_execute_process");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0]->get("argv1"), "--mapping=" + owner.mappingName + "\xED\xA0\x80")
      << "the journal writes the unit itself";
}

}  // namespace
}  // namespace it
