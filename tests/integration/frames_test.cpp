// Frame transfer in the built host: which paints reach the owner's block, and how the frame
// mutex is shared with other real processes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"

namespace platform = tv::platform;

namespace it {
namespace {

constexpr uint32_t kWaitMs = 20000;

struct PaintCase {
  const char* what;
  const char* paint;  // the scripted paint event
  bool copied;
  uint32_t fill;  // the pixel value a copied paint leaves
};

// Copied and dropped paints alternate, so each drop is seen against a frame that differs.
const PaintCase kPaints[] = {
    {"view 960x540", "paint view 960 540 fill 0xff112233", true, 0xff112233},
    {"popup 960x540", "paint popup 960 540 fill 0xff0000aa", false, 0},
    {"dirty rectangle of a small region", "paint view 960 540 fill 0xff445566 dirty 10,20,4,4",
     true, 0xff445566},
    {"959x540", "paint view 959 540 fill 0xff0000bb", false, 0},
    {"960x541", "paint view 960 541 fill 0xff0000cc", false, 0},
    {"null buffer", "paint view 960 540 null", false, 0},
    {"540x960", "paint view 540 960 fill 0xff0000dd", false, 0},
    {"many dirty rectangles", "paint view 960 540 fill 0xff778899 dirty 0,0,1,1 dirty 5,5,2,2",
     true, 0xff778899},
    {"1920x1080", "paint view 1920 1080 fill 0xff0000ee", false, 0},
    {"view again", "paint view 960 540 fill 0x00000000", true, 0x00000000},
};

TEST(Frames, OnlyFullViewPaintsAreCopiedAndEachWhole) {
  Owner owner;
  owner.create();
  HostRun host;
  std::string scenario = "observe_block \"" + owner.mappingName + "\"\n";
  const uint64_t firstPass = 10, step = 3;
  for (size_t i = 0; i < std::size(kPaints); ++i) {
    scenario += "at " + std::to_string(firstPass + step * i) + " " + kPaints[i].paint + "\n";
  }
  const uint64_t lastPass = firstPass + step * (std::size(kPaints) - 1);
  scenario += "at " + std::to_string(lastPass + 2) + " block_set closeRequested 1\n";
  host.setScenario(scenario);
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  const auto done = linesOf(j, "on_paint.done");
  ASSERT_EQ(done.size(), std::size(kPaints));
  long long count = 0;
  uint32_t pixel = 0;
  for (size_t i = 0; i < std::size(kPaints); ++i) {
    const PaintCase& c = kPaints[i];
    SCOPED_TRACE(c.what);
    const JournalLine& d = *done[i];
    EXPECT_EQ(d.pass, firstPass + step * i);
    if (c.copied) {
      ++count;
      pixel = c.fill;
    }
    EXPECT_EQ(d.num("frame_count"), count) << "frameCount grows by one per copied paint only";
    EXPECT_EQ(static_cast<uint32_t>(d.num("pixel_first")), pixel);
    EXPECT_EQ(static_cast<uint32_t>(d.num("pixel_last")), pixel);
    EXPECT_EQ(d.num("uniform"), 1) << "the whole frame is copied, whatever the dirty region";
  }
  // The owner reads the last copied frame under the mutex, byte for byte in BGRA order.
  EXPECT_EQ(owner.frameCount(), static_cast<uint32_t>(count));
  const auto frame = owner.readFrame();
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->size(), tv::FRAME_BYTES);
  const uint32_t last = kPaints[std::size(kPaints) - 1].fill;
  for (size_t off = 0; off < frame->size(); off += 4) {
    ASSERT_EQ((*frame)[off] | ((*frame)[off + 1] << 8) | ((*frame)[off + 2] << 16) |
                  (static_cast<uint32_t>((*frame)[off + 3]) << 24),
              last)
        << "pixel " << off / 4;
  }
}

// One hold of the frame mutex by the helper process, with each moment taken on both sides
// of the lock and unlock calls.
struct Hold {
  double beforeLock, locked, beforeUnlock, unlocked;
  uint32_t before, after;
};

std::vector<Hold> readHolds(const std::string& path) {
  std::vector<Hold> out;
  std::istringstream in(readFile(path));
  Hold h{};
  while (in >> h.beforeLock >> h.locked >> h.beforeUnlock >> h.unlocked >> h.before >> h.after) {
    out.push_back(h);
  }
  return out;
}

struct Paint {
  double start, end;
  long long delta;  // change of frameCount across this paint
};

std::vector<Paint> paintsOf(const Journal& j) {
  std::vector<Paint> out;
  long long previous = -1;
  double start = 0;
  for (const JournalLine& l : j) {
    if (l.event == "on_paint") start = l.t;
    if (l.event != "on_paint.done") continue;
    const long long count = l.num("frame_count");
    if (previous >= 0) out.push_back({start, l.t, count - previous});
    previous = count;
  }
  return out;
}

TEST(Frames, PaintsWhileAnotherProcessHoldsTheMutexAreDroppedAndTheNextCounts) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\nat 1+ paint view 960 540 fill pass\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_paint.done", kWaitMs, 5));
  const std::string out = host.path("holds.txt");
  // Three holds of 50 ms by a second process, 100 ms apart.
  ASSERT_EQ(runPeer({u"hold-mutex", u16(owner.mutexName), u16(owner.mappingName), u"50", u"3",
                     u"100", u16(out)}),
            0);
  const double after = nowMs();
  ASSERT_TRUE(host.waitJournal(
      [&](const Journal& j) {
        return !linesOf(j, "on_paint.done").empty() &&
               linesOf(j, "on_paint.done").back()->t > after + 50;
      },
      kWaitMs));
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  const auto holds = readHolds(out);
  ASSERT_EQ(holds.size(), 3u);
  const auto paints = paintsOf(j);
  size_t droppedInside = 0;
  for (const Hold& h : holds) {
    EXPECT_EQ(h.before, h.after) << "frameCount moved while another process held the mutex";
    bool sawNext = false;
    for (const Paint& p : paints) {
      // Certainly inside the hold: the paint began after the helper had the mutex and
      // ended before it started to give it back.
      if (p.start > h.locked && p.end < h.beforeUnlock) {
        EXPECT_EQ(p.delta, 0) << "a paint during the hold was copied";
        ++droppedInside;
      }
      if (!sawNext && p.start > h.unlocked) {
        EXPECT_EQ(p.delta, 1) << "the first paint after the release is copied";
        sawNext = true;
      }
    }
    EXPECT_TRUE(sawNext);
  }
  EXPECT_GE(droppedInside, 1u) << "no paint fell inside any of the holds; nothing was tested";
  // Certainly away from the holds, every paint is copied.
  for (const Paint& p : paints) {
    bool overlaps = false;
    for (const Hold& h : holds) {
      overlaps = overlaps || (p.end >= h.beforeLock && p.start <= h.unlocked);
    }
    if (!overlaps) {
      EXPECT_EQ(p.delta, 1) << "paint at " << p.start;
    }
  }
}

TEST(Frames, ProcessDyingWithTheMutexNeitherStallsTheHostNorLeavesItOwned) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\nat 1+ paint view 960 540 fill pass\n");
  host.start(owner.args());
  ASSERT_TRUE(host.waitJournalEvent("on_paint.done", kWaitMs, 5));
  ASSERT_EQ(runPeer({u"die-holding", u16(owner.mutexName), u16(host.path("locked"))}), 0);
  ASSERT_TRUE(fileExists(host.path("locked")));
  const uint32_t atDeath = owner.frameCount();
  // Frames keep coming: the host recovered the mutex the dead process left behind.
  ASSERT_TRUE(host.waitJournal(
      [&](const Journal& j) {
        const auto d = linesOf(j, "on_paint.done");
        return !d.empty() && d.back()->num("frame_count") >= atDeath + 5;
      },
      kWaitMs));
  EXPECT_TRUE(host.running());
  // Between two paints the host does not own the mutex: the owner gets it at once.
  EXPECT_EQ(owner.mutex().lock(200), platform::NamedMutex::LockResult::Acquired);
  owner.mutex().unlock();
  owner.block()->closeRequested = 1;
  ASSERT_EQ(host.waitExit(kWaitMs), 0);
  expectCleanEnd(host.journal());
}

}  // namespace
}  // namespace it
