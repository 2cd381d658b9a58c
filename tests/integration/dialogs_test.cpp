// Dialogs in the built host: every JavaScript dialog and file chooser a page opens is
// taken by the host's handlers, so none is ever shown (CEF's own runners would put it
// on the screen of whoever sits at the machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace it {
namespace {

TEST(Dialogs, NoneIsEverShown) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\n"
                   "at 10 dialog alert \"hello\"\n"
                   "at 11 dialog confirm \"leave the video?\"\n"
                   "at 12 dialog prompt \"your name\" \"nobody\"\n"
                   "at 13 dialog beforeunload \"changes are lost\"\n"
                   "at 14 dialog beforeunload \"changes are lost\" reload\n"
                   "at 15 file_dialog open \"Open\"\n"
                   "at 16 file_dialog open_multiple\n"
                   "at 17 file_dialog open_folder\n"
                   "at 18 file_dialog save \"Save as\"\n"
                   "at 20 block_set closeRequested 1\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(20000), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);

  EXPECT_EQ(countOf(j, "dialog_shown"), 0u);
  EXPECT_EQ(countOf(j, "skipped"), 0u);
  // alert, confirm and prompt: suppressed, not answered (the page sees them dismissed).
  const auto js = linesOf(j, "on_jsdialog.done");
  ASSERT_EQ(js.size(), 3u);
  for (const JournalLine* l : js) {
    EXPECT_EQ(l->num("result"), 0) << l->raw;
    EXPECT_EQ(l->num("suppress"), 1) << l->raw;
  }
  EXPECT_EQ(countOf(j, "dialog_suppressed"), 3u);
  // Leaving a page: allowed at once through the callback.
  const auto unload = linesOf(j, "on_before_unload_dialog.done");
  ASSERT_EQ(unload.size(), 2u);
  for (const JournalLine* l : unload) EXPECT_EQ(l->num("result"), 1) << l->raw;
  const auto answers = linesOf(j, "jsdialog_callback.cont");
  ASSERT_EQ(answers.size(), 2u);
  for (const JournalLine* l : answers) {
    EXPECT_EQ(l->get("kind"), "beforeunload");
    EXPECT_EQ(l->num("success"), 1);
  }
  // File choosers: cancelled, whatever their mode.
  const auto files = linesOf(j, "on_file_dialog.done");
  ASSERT_EQ(files.size(), 4u);
  for (const JournalLine* l : files) EXPECT_EQ(l->num("result"), 1) << l->raw;
  EXPECT_EQ(countOf(j, "file_dialog_callback.cancel"), 4u);
  EXPECT_EQ(countOf(j, "file_dialog_callback.cont"), 0u);
  // The client hands out both handlers, each with only the hooks it uses.
  std::vector<std::string> handlers;
  for (const JournalLine* l : linesOf(j, "handler")) {
    if (l->get("kind") == "jsdialog" || l->get("kind") == "dialog") {
      handlers.push_back(l->get("kind") + ":" + l->get("set"));
    }
  }
  EXPECT_EQ(handlers, (std::vector<std::string>{"jsdialog:on_jsdialog,on_before_unload_dialog",
                                                "dialog:on_file_dialog"}));

  // The log says what became of each dialog, never what the page wrote in it.
  std::vector<std::string> logged;
  for (const std::string& line : host.logTexts()) {
    if (line.find("suppressed") != std::string::npos || line.find("allowed") != std::string::npos ||
        line.find("cancelled") != std::string::npos) {
      logged.push_back(line);
    }
    EXPECT_EQ(line.find("leave the video"), std::string::npos) << line;
  }
  EXPECT_EQ(logged,
            (std::vector<std::string>{"alert suppressed", "confirm suppressed", "prompt suppressed",
                                      "leaving the page allowed without asking",
                                      "leaving the page allowed without asking",
                                      "file chooser cancelled", "file chooser cancelled",
                                      "file chooser cancelled", "file chooser cancelled"}));
}

// A page that opens box after box fills the log with no more than a few lines.
TEST(Dialogs, ManyDialogsLeaveAFewLogLines) {
  Owner owner;
  owner.create();
  HostRun host;
  host.setScenario("observe_block \"" + owner.mappingName +
                   "\"\n"
                   "at 10-209 dialog alert \"again\"\n"
                   "at 210 block_set closeRequested 1\n");
  host.start(owner.args());
  ASSERT_EQ(host.waitExit(30000), 0);
  const Journal j = host.journal();
  expectCleanEnd(j);
  EXPECT_EQ(countOf(j, "dialog_suppressed"), 200u);
  EXPECT_EQ(countOf(j, "dialog_shown"), 0u);
  size_t lines = 0;
  for (const std::string& line : host.logTexts()) lines += line == "alert suppressed";
  EXPECT_EQ(lines, 20u);
  const auto texts = host.logTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "further dialogs are handled unlogged"),
            texts.end());
}

}  // namespace
}  // namespace it
