// The Chromium engine on real Chromium, driven through its C API by cef-harness (a
// small host that prints one line per callback): start-up, loads and their errors,
// console messages, popups, paints, the frame rate, the switches Chromium gets, and
// that Chromium never outlives its host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/platform.h"

namespace tv::e2e {
namespace {

using platform::ChildProcess;

std::u16string u16(const std::string& text) { return platform::utf8ToUtf16(text); }

struct HarnessRun {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string profile;
};

// A harness in `folder`, with a profile, a home and a temporary folder of its own.
ChildProcess startHarness(const TempFolder& folder, std::vector<std::string> args,
                          std::vector<std::string> env = {}) {
  ::mkdir((folder / "home").c_str(), 0700);
  ::mkdir((folder / "tmp").c_str(), 0700);
  args.push_back("--log=" + (folder / "harness.log"));
  args.push_back("--cache=" + (folder / "profile"));
  std::vector<std::u16string> wide;
  for (const std::string& arg : args) wide.push_back(u16(arg));
  env.push_back("HOME=" + (folder / "home"));
  env.push_back("TMPDIR=" + (folder / "tmp"));
  return ChildProcess::start(u16(TV_HARNESS_EXECUTABLE), wide, u16(folder.path()), env);
}

HarnessRun runHarness(const TempFolder& folder, std::vector<std::string> args,
                      std::vector<std::string> env = {}, uint32_t timeoutMs = 60000) {
  HarnessRun run;
  run.profile = folder / "profile";
  ChildProcess child = startHarness(folder, std::move(args), std::move(env));
  if (!child.valid()) return run;
  if (!child.waitOrKill(timeoutMs, &run.exitCode)) run.exitCode = -1;
  run.lines = splitLines(readFile(folder / "harness.log"));
  return run;
}

bool hasLine(const HarnessRun& run, const std::string& start) {
  return std::any_of(run.lines.begin(), run.lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

std::vector<std::string> linesStartingWith(const HarnessRun& run, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : run.lines) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

std::string allLines(const HarnessRun& run) {
  std::string text;
  for (const std::string& line : run.lines) text += line + "\n";
  return text;
}

// The value of `key=` in a report line, up to the next space.
long valueOf(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::atol(line.c_str() + at + key.size() + 2);
}

// ---- Start-up --------------------------------------------------------------------------

TEST(EngineStartup, FailsCleanlyWithoutAUsableChromium) {
  TempFolder folder;
  const std::string quitter = folder / "quits-at-once";
  std::ofstream(quitter) << "#!/bin/sh\nexit 1\n";
  ::chmod(quitter.c_str(), 0755);
  const std::string mute = folder / "never-answers";
  std::ofstream(mute) << "#!/bin/sh\nsleep 60\n";
  ::chmod(mute.c_str(), 0755);

  struct Case {
    std::string binary;
    uint32_t bound;  // ms within which cef_initialize must give up
  };
  const Case cases[] = {
      {"/nonexistent/chromium", 5000},
      {"chromium", 5000},  // not an absolute path
      {quitter, 8000},     // ends before it answers
      {mute, 25000},       // never answers: the start-up time limit
  };
  for (const Case& c : cases) {
    TempFolder run;
    const auto start = std::chrono::steady_clock::now();
    const HarnessRun result = runHarness(run, {}, {"TV_CEF_CHROMIUM=" + c.binary});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_EQ(result.exitCode, 27) << c.binary << "\n" << allLines(result);
    EXPECT_TRUE(hasLine(result, "initialize 0")) << c.binary;
    EXPECT_LT(took, c.bound) << c.binary;
    // Whatever was started for it has gone, its own children included.
    {
      const std::vector<int> left = waitForNoProcessMentioning(folder.path(), 3000);
      EXPECT_TRUE(left.empty()) << describeProcesses(left) << c.binary;
    }
  }
}

TEST(EngineStartup, ABrowserWithoutAViewIsNotCreated) {
  TempFolder folder;
  const HarnessRun run = runHarness(folder, {"--size=0x0"});
  EXPECT_EQ(run.exitCode, 28) << allLines(run);
  EXPECT_TRUE(hasLine(run, "create 0")) << allLines(run);
  // cef_shutdown after the failed creation ended Chromium.
  EXPECT_TRUE(processesMentioning(folder / "profile").empty())
      << describeProcesses(processesMentioning(folder / "profile"));
  const std::vector<int> left = waitForNoProcessMentioning(folder.path(), 5000);
  EXPECT_TRUE(left.empty()) << describeProcesses(left);
}

// ---- Records ---------------------------------------------------------------------------

TEST(EngineRecords, ReferencesAndIdentityAsCefDocumentsThem) {
  TempFolder folder;
  const HarnessRun run = runHarness(folder, {"--check-records", "--ms=1500"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  EXPECT_TRUE(hasLine(run, "records ok")) << allLines(run);
  // A closed browser is no longer valid.
  EXPECT_TRUE(hasLine(run, "closed valid=0")) << allLines(run);
}

// ---- Loads -------------------------------------------------------------------------------

TEST(EngineLoads, MainAndSubFramesEndWithTheirHttpStatus) {
  HttpServer server;
  const std::string port = std::to_string(server.port());
  // One sub-frame from the same site, one from another site (its own process), whose
  // document is missing.
  server.add("/main.html", {200,
                            "<html><body>main<iframe src='/frame.html'></iframe>"
                            "<iframe src='http://localhost:" +
                                port + "/missing.html'></iframe></body></html>"});
  server.add("/frame.html", {200, "<html><body>frame</body></html>"});
  TempFolder folder;
  const HarnessRun run = runHarness(
      folder,
      {"--url=http://127.0.0.1:" + port + "/main.html", "--until=load_end main=1 status=200",
       "--until=load_end main=0 status=200", "--until=load_end main=0 status=404", "--ms=60000"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  EXPECT_EQ(linesStartingWith(run, "load_end main=1 status=200").size(), 1u) << allLines(run);
  EXPECT_TRUE(hasLine(run, "load_end main=0 status=200")) << allLines(run);
  EXPECT_TRUE(hasLine(run, "load_end main=0 status=404")) << allLines(run);
  EXPECT_FALSE(hasLine(run, "load_error")) << allLines(run);
  // The browser is created before anything loads in it.
  ASSERT_FALSE(run.lines.empty());
  const auto created = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.rfind("after_created", 0) == 0;
  });
  const auto firstLoad = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.rfind("load_end", 0) == 0;
  });
  EXPECT_LT(created - run.lines.begin(), firstLoad - run.lines.begin());
}

TEST(EngineLoads, DocumentsWithoutHttpLoadWithStatusZeroAndMissingPagesWith404) {
  HttpServer server;
  TempFolder folder;
  const std::string missing = "http://127.0.0.1:" + std::to_string(server.port()) + "/gone.html";
  const HarnessRun run = runHarness(
      folder, {"--url=about:blank", "--until=status=404", "--ms=60000",
               "--at=1500:load:data:text/html,<b>data</b>", "--at=3500:load:" + missing});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  const std::vector<std::string> ends = linesStartingWith(run, "load_end main=1");
  ASSERT_EQ(ends.size(), 3u) << allLines(run);
  EXPECT_EQ(valueOf(ends[0], "status"), 0);    // about:blank
  EXPECT_EQ(valueOf(ends[1], "status"), 0);    // data:
  EXPECT_EQ(valueOf(ends[2], "status"), 404);  // the page still loads
}

TEST(EngineLoads, FailedNavigationsCarryChromiumErrorNumbers) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const RefusingPort refusing;
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/",
       "code=-102 text=ERR_CONNECTION_REFUSED"},
      {"http://127.0.0.1:6000/", "code=-312 text=ERR_UNSAFE_PORT"},
      {"http://no-such-host.invalid/", "code=-105 text=ERR_NAME_NOT_RESOLVED"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const HarnessRun run =
        runHarness(folder, {"--url=" + c.url, "--until=load_error", "--ms=60000"});
    ASSERT_EQ(run.exitCode, 0) << allLines(run);
    const std::vector<std::string> errors = linesStartingWith(run, "load_error");
    ASSERT_EQ(errors.size(), 1u) << c.url << "\n" << allLines(run);
    EXPECT_EQ(errors[0], "load_error main=1 " + c.expected + " url=" + c.url);
  }
}

TEST(EngineLoads, ANavigationReplacedByAnotherIsAborted) {
  HttpServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  HttpServer::Page slow{200, "<html><body>slow</body></html>"};
  slow.delayMs = 3000;
  server.add("/slow.html", slow);
  server.add("/fast.html", {200, "<html><body>fast</body></html>"});
  TempFolder folder;
  const HarnessRun run =
      runHarness(folder, {"--url=about:blank", "--ms=5000", "--at=1000:load:" + base + "/slow.html",
                          "--at=1500:load:" + base + "/fast.html"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  EXPECT_TRUE(hasLine(run, "load_error main=1 code=-3 text=ERR_ABORTED url=" + base + "/slow.html"))
      << allLines(run);
  EXPECT_TRUE(hasLine(run, "load_end main=1 status=200")) << allLines(run);
}

// ---- Console ----------------------------------------------------------------------------------

TEST(EngineConsole, MessagesCarryLevelTextSourceAndLine) {
  HttpServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/console.html";
  server.add("/console.html", {200,
                               "<html><body>\n"
                               "<script>\n"
                               "console.log('hello', 42, null);\n"
                               "console.warn('careful');\n"
                               "console.error('ZARVTV_ERROR:bad');\n"
                               "notDefinedAnywhere();\n"
                               "</script></body></html>"});
  TempFolder folder;
  const HarnessRun run =
      runHarness(folder, {"--url=" + url, "--until=text=Uncaught Error: boom", "--ms=60000",
                          "--at=load+200:js:console.log('from script')",
                          "--at=load+500:js:throw new Error('boom')"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  const std::string source = " source=" + url + " ";
  EXPECT_TRUE(hasLine(run, "console level=2 line=3" + source + "text=hello 42 null"))
      << allLines(run);
  EXPECT_TRUE(hasLine(run, "console level=3 line=4" + source + "text=careful")) << allLines(run);
  EXPECT_TRUE(hasLine(run, "console level=4 line=5" + source + "text=ZARVTV_ERROR:bad"))
      << allLines(run);
  EXPECT_TRUE(hasLine(run, "console level=4 line=6" + source +
                               "text=Uncaught ReferenceError: notDefinedAnywhere is not defined"))
      << allLines(run);
  EXPECT_EQ(
      linesStartingWith(run, "console level=2 line=1 source=harness://script text=from script")
          .size(),
      1u)
      << allLines(run);
  EXPECT_TRUE(
      hasLine(run, "console level=4 line=1 source=harness://script text=Uncaught Error: boom"))
      << allLines(run);
}

// ---- Popups -----------------------------------------------------------------------------------

TEST(EnginePopups, OfferedToTheClientAndNeverShownWhenRefused) {
  HttpServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  server.add("/opener.html", {200,
                              "<html><body><script>setTimeout(() => {"
                              "const w = window.open('/popup.html', 'win1', 'width=300');"
                              "console.log('opened=' + (w !== null));"
                              "setTimeout(() => console.log('closed=' + (w && w.closed)), 1000);"
                              "}, 300)</script></body></html>"});
  // A popup that ran would ask for /popup-ran.
  server.add("/popup.html", {200,
                             "<html><body>popup<script>fetch('/popup-ran')</script>"
                             "<img src='/popup-image.png'></body></html>"});

  struct Case {
    std::vector<std::string> extra;
    std::string popupLine;  // empty: no popup is offered
    bool aborted;
    std::string openerSees;
  };
  const Case cases[] = {
      // Chromium's own blocker stops a popup opened without a user gesture.
      {{}, "", false, "opened=false"},
      {{"--switch=disable-popup-blocking"},
       "popup id=1 main=1 url=" + base + "/popup.html name=win1 disposition=5 gesture=0 -> refuse",
       false,
       "closed=true"},
      {{"--switch=disable-popup-blocking", "--allow-popups"},
       "popup id=1 main=1 url=" + base + "/popup.html name=win1 disposition=5 gesture=0 -> allow",
       true,
       "closed=true"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // Until the opener has seen what became of its popup: a popup that was refused or
    // closed by then never runs later.
    std::vector<std::string> args = {"--url=" + base + "/opener.html",
                                     "--until=text=" + c.openerSees, "--ms=60000"};
    if (c.aborted) args.push_back("--until=popup_aborted id=1");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const HarnessRun run = runHarness(folder, args);
    ASSERT_EQ(run.exitCode, 0) << allLines(run);
    if (c.popupLine.empty()) {
      EXPECT_FALSE(hasLine(run, "popup")) << allLines(run);
    } else {
      EXPECT_TRUE(hasLine(run, c.popupLine)) << allLines(run);
    }
    EXPECT_EQ(hasLine(run, "popup_aborted id=1"), c.aborted) << allLines(run);
    EXPECT_TRUE(
        hasLine(run, "console level=2 line=1 source=" + base + "/opener.html text=" + c.openerSees))
        << allLines(run);
  }
  // No popup ever ran: whatever it asked for never left Chromium. (Its own document
  // may already be on its way when the popup is offered.)
  EXPECT_EQ(server.hits("/popup-ran"), 0);
  EXPECT_EQ(server.hits("/popup-image.png"), 0);
}

// ---- Paints -------------------------------------------------------------------------------------

// The colours of every probe of a paint line, in order.
std::vector<std::array<int, 4>> probesOf(const std::string& line) {
  std::vector<std::array<int, 4>> found;
  for (size_t at = line.find(" bgra="); at != std::string::npos; at = line.find(" bgra=", at + 1)) {
    std::array<int, 4> p{-1, -1, -1, -1};
    if (std::sscanf(line.c_str() + at, " bgra=%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3]) == 4) {
      found.push_back(p);
    }
  }
  return found;
}

// A page whose viewport has a one-pixel frame of its own colour around a plain
// background, and that says how large it thinks it is.
std::string framedPage(const std::string& background, const std::string& extraScript = {}) {
  return "data:text/html,<body style='margin:0;background:" + background +
         "'><div style='position:fixed;left:0;top:0;right:0;bottom:0;box-sizing:border-box;"
         "border:1px solid rgb(200,10,30)'></div><script>console.log('viewport '+innerWidth+'x'+"
         "innerHeight);" +
         extraScript + "</script></body>";
}

constexpr std::array<int, 4> FRAME_COLOUR{30, 10, 200, 255};
constexpr std::array<int, 4> GREEN{80, 160, 20, 255};
constexpr std::array<int, 4> BLUE{200, 40, 10, 255};
constexpr std::array<int, 4> WHITE{255, 255, 255, 255};

TEST(EnginePaint, TheViewIsThePageExactlyPixelForPixel) {
  struct Case {
    int width;
    int height;
  };
  for (const Case c : {Case{960, 540}, Case{640, 360}}) {
    TempFolder folder;
    const std::string w = std::to_string(c.width), h = std::to_string(c.height);
    const std::string right = std::to_string(c.width - 1), bottom = std::to_string(c.height - 1);
    const HarnessRun run =
        runHarness(folder,
                   {"--url=" + framedPage("rgb(20,160,80)"), "--size=" + w + "x" + h, "--paints",
                    "--probe=0,0", "--probe=" + right + "," + bottom, "--probe=1,1",
                    "--probe=" + std::to_string(c.width - 2) + "," + std::to_string(c.height - 2),
                    "--probe=" + std::to_string(c.width / 2) + "," + std::to_string(c.height / 2),
                    // Until the whole page, its frame and its colour, has been painted, however
                    // long a machine loaded by other tests takes for it.
                    "--until=text=viewport " + w + "x" + h,
                    "--until=bgra=30,10,200,255 bgra=30,10,200,255 bgra=80,160,20,255 "
                    "bgra=80,160,20,255 bgra=80,160,20,255",
                    "--ms=60000"},
                   // The engine's frame counts on standard error, for a failure's story.
                   {"TV_CEF_STATS=1"});
    ASSERT_EQ(run.exitCode, 0) << allLines(run);
    EXPECT_TRUE(hasLine(run, "console level=2 line=1 source= text=viewport " + w + "x" + h))
        << allLines(run);
    const std::vector<std::string> paints = linesStartingWith(run, "paint ");
    ASSERT_FALSE(paints.empty()) << allLines(run);
    const std::string& last = paints.back();
    EXPECT_NE(last.find("type=0 w=" + w + " h=" + h), std::string::npos) << last;
    // The frame's outermost pixels are the view's: no border, no offset; raw pixels,
    // so colours are exact.
    const auto probes = probesOf(last);
    ASSERT_EQ(probes.size(), 5u) << last;
    EXPECT_EQ(probes[0], FRAME_COLOUR) << allLines(run);
    EXPECT_EQ(probes[1], FRAME_COLOUR) << last;
    EXPECT_EQ(probes[2], GREEN) << last;
    EXPECT_EQ(probes[3], GREEN) << last;
    EXPECT_EQ(probes[4], GREEN) << last;
  }
}

// The paints that show something other than the page: from the first paint on, only
// white (the document before its style applies) or the page's own colours, never
// Chromium's placeholder before the page's first frame, a dialog's box or the page
// dimmed under it. `sawBlue`: whether a paint showed the page's last colour.
std::string paintsNotThePage(const std::vector<std::string>& paints, bool& sawBlue) {
  sawBlue = false;
  std::string notThePage;
  for (const std::string& paint : paints) {
    for (const auto& probe : probesOf(paint)) {
      if (!(probe == GREEN || probe == BLUE || probe == WHITE)) notThePage += paint + "\n";
      sawBlue = sawBlue || probe == BLUE;
    }
  }
  return notThePage;
}

TEST(EnginePaint, DialogsAndPopupsNeverReachAPaint) {
  // After its first paints the page opens every kind of dialog, from itself and from
  // a frame of its own, and a popup window over the view's corner; then it turns
  // blue, which shows that it went on and that paints went on.
  const std::string script =
      "setTimeout(() => {"
      "alert('a'); const c = confirm('c'); const p = prompt('p');"
      "const f = document.createElement('iframe'); document.body.appendChild(f);"
      "f.contentWindow.alert('from a frame');"
      "window.open('about:blank', 'w', 'left=0,top=0,width=500,height=300');"
      "console.log('went on ' + c + ' ' + p);"
      "setTimeout(() => { f.remove(); document.body.style.background = 'rgb(10,40,200)'; }, 800);"
      "}, 700);";
  TempFolder folder;
  const HarnessRun run =
      runHarness(folder, {"--url=" + framedPage("rgb(20,160,80)", script), "--paints",
                          "--probe=480,60", "--probe=150,100", "--probe=480,300", "--probe=900,500",
                          "--rate=60", "--until=text=went on", "--until=bgra=200,40,10,255",
                          "--ms=60000", "--switch=disable-popup-blocking"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  EXPECT_TRUE(hasLine(run, "console level=2 line=1 source= text=went on false null"))
      << allLines(run);
  const std::vector<std::string> paints = linesStartingWith(run, "paint ");
  ASSERT_FALSE(paints.empty()) << allLines(run);
  bool sawBlue = false;
  const std::string notThePage = paintsNotThePage(paints, sawBlue);
  EXPECT_TRUE(notThePage.empty()) << "paints that show something other than the page:\n"
                                  << notThePage << "the whole run:\n"
                                  << allLines(run);
  EXPECT_TRUE(sawBlue) << allLines(run);
}

// Dialogs go to the client's jsdialog handler as CEF offers them, and the page gets
// what the handler answers: nothing when it suppresses them (as the TV host does), its
// answer when it gives one at once or later through the callback.
TEST(EngineDialogs, AreOfferedToTheClientsHandler) {
  const std::string script =
      "setTimeout(() => {"
      "alert('a'); const c = confirm('c'); const p = prompt('p', 'd');"
      "console.log('went on ' + c + ' ' + p);"
      "}, 300);";
  const struct {
    const char* how;
    const char* wentOn;
  } cases[] = {
      {"suppress", "went on false null"},
      {"answer", "went on true typed"},
      {"later", "went on true later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempFolder folder;
    const HarnessRun run = runHarness(
        folder, {"--url=" + framedPage("rgb(20,160,80)", script), std::string("--dialogs=") + c.how,
                 "--until=text=went on", "--ms=60000"});
    ASSERT_EQ(run.exitCode, 0) << allLines(run);
    EXPECT_TRUE(hasLine(run, std::string("console level=2 line=1 source= text=") + c.wentOn))
        << allLines(run);
    const std::vector<std::string> dialogs = linesStartingWith(run, "jsdialog ");
    ASSERT_EQ(dialogs.size(), 3u) << allLines(run);
    EXPECT_NE(dialogs[0].find("type=0 "), std::string::npos) << dialogs[0];
    EXPECT_NE(dialogs[0].find("message=a "), std::string::npos) << dialogs[0];
    EXPECT_NE(dialogs[1].find("type=1 "), std::string::npos) << dialogs[1];
    EXPECT_NE(dialogs[2].find("type=2 "), std::string::npos) << dialogs[2];
    EXPECT_NE(dialogs[2].find("message=p default=d"), std::string::npos) << dialogs[2];
    // A handler that answers through the callback hears when the dialog is gone.
    EXPECT_EQ(linesStartingWith(run, "dialog_closed").size(),
              std::string(c.how) == "suppress" ? 0u : 3u)
        << allLines(run);
  }
}

TEST(EnginePaint, NoMorePaintsASecondThanTheFrameRate) {
  const std::string canvas =
      "data:text/html,<body style='margin:0'><canvas id=c width=960 height=540></canvas><script>"
      "const g=document.getElementById('c').getContext('2d');let f=0;"
      "function d(){f++;g.fillStyle='rgb('+(f&255)+',100,50)';g.fillRect(0,0,960,540);"
      "requestAnimationFrame(d)}d()</script></body>";
  TempFolder folder;
  const HarnessRun run =
      runHarness(folder, {"--url=" + canvas, "--rate=10", "--paints", "--ms=5000"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  const std::vector<std::string> paints = linesStartingWith(run, "paint ");
  ASSERT_GE(paints.size(), 5u) << allLines(run);
  // In any one second, at most the rate (and one more where a second's window cuts
  // between two grid points).
  std::vector<long> times;
  for (const std::string& p : paints) times.push_back(valueOf(p, "t_ms"));
  for (size_t i = 0; i < times.size(); ++i) {
    size_t inWindow = 0;
    for (size_t j = i; j < times.size() && times[j] < times[i] + 1000; ++j) ++inWindow;
    EXPECT_LE(inWindow, 11u) << "from " << times[i] << " ms";
  }
}

// A canvas that counts its own animation frames and draws the count into every pixel:
// red is the count's low byte, green its high byte, blue 77 marks the page's drawing.
const std::string COUNTING_CANVAS =
    "data:text/html,<body style='margin:0'><canvas id=c width=960 height=540></canvas><script>"
    "const g=document.getElementById('c').getContext('2d');let n=0;"
    "function d(){n++;g.fillStyle='rgb('+(n&255)+','+((n>>8)&255)+',77)';"
    "g.fillRect(0,0,960,540);requestAnimationFrame(d)}requestAnimationFrame(d)</script></body>";

struct CountedPaint {
  long tMs;
  long count;  // the page's animation frames when it drew what this paint shows
};

// The paints that show the counting canvas's drawing, in order.
std::vector<CountedPaint> countedPaints(const HarnessRun& run) {
  std::vector<CountedPaint> found;
  for (const std::string& line : linesStartingWith(run, "paint ")) {
    const auto probes = probesOf(line);
    if (probes.size() != 1 || probes[0][0] != 77) continue;
    found.push_back(CountedPaint{valueOf(line, "t_ms"), probes[0][2] + 256L * probes[0][1]});
  }
  return found;
}

// The page's own animation frames per second between the first and the last paint in
// [fromMs, toMs): its count is read from the pixels, so this is the page's rate, not
// the paints'. -1 when fewer than two seconds are covered.
double pageRate(const std::vector<CountedPaint>& paints, long fromMs, long toMs) {
  const CountedPaint* first = nullptr;
  const CountedPaint* last = nullptr;
  for (const CountedPaint& p : paints) {
    if (p.tMs < fromMs || p.tMs >= toMs) continue;
    if (first == nullptr) first = &p;
    last = &p;
  }
  if (first == nullptr || last->tMs - first->tMs < 2000) return -1;
  return double(last->count - first->count) * 1000.0 / double(last->tMs - first->tMs);
}

// The page renders at windowless_frame_rate, from the browser's creation on and after
// a change while it runs, as under CEF. A busy machine can only make a page render
// slower, never faster, so each rate has a ceiling, and the two rates are compared
// with each other: before, Chromium rendered at 60 whatever the rate.
TEST(EnginePaint, ThePageRendersAtTheFrameRateAndFollowsAChange) {
  TempFolder folder;
  const HarnessRun run = runHarness(folder,
                                    {"--url=" + COUNTING_CANVAS, "--rate=12", "--paints",
                                     "--probe=480,270", "--at=8000:rate:48", "--ms=13000"},
                                    {"TV_CEF_STATS=1"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  const std::vector<std::string> actions = linesStartingWith(run, "action rate ");
  ASSERT_EQ(actions.size(), 1u) << allLines(run);
  const long changedAt = valueOf(actions[0], "t_ms");
  const std::vector<CountedPaint> paints = countedPaints(run);
  const double slow = pageRate(paints, 0, changedAt);
  // Chromium hears of the new rate within a moment of the change.
  const double fast = pageRate(paints, changedAt + 1000, 1L << 30);
  ASSERT_GT(slow, 0) << "the page drew for too short a time at 12\n" << allLines(run);
  ASSERT_GT(fast, 0) << "the page drew for too short a time at 48\n" << allLines(run);
  EXPECT_LE(slow, 12 + 1.5) << allLines(run);
  EXPECT_LE(fast, 48 + 1.5) << allLines(run);
  EXPECT_GE(fast, 2 * slow) << "at 12: " << slow << ", at 48: " << fast;
}

// Each frame Chromium draws is one paint: never the same frame twice, and, for all a
// busy machine may make the harness miss one now and then, as a rule the next frame.
// Before, at 20 paints a second of a page drawn 60 times a second, no two paints in a
// row showed consecutive frames.
TEST(EnginePaint, EachFrameChromiumDrawsIsOnePaint) {
  TempFolder folder;
  const HarnessRun run = runHarness(
      folder, {"--url=" + COUNTING_CANVAS, "--rate=20", "--paints", "--probe=480,270", "--ms=6000"},
      {"TV_CEF_STATS=1"});
  ASSERT_EQ(run.exitCode, 0) << allLines(run);
  const std::vector<CountedPaint> paints = countedPaints(run);
  ASSERT_GE(paints.size(), 20u) << allLines(run);
  size_t next = 0;
  for (size_t i = 1; i < paints.size(); ++i) {
    EXPECT_GT(paints[i].count, paints[i - 1].count) << "at " << paints[i].tMs << " ms";
    if (paints[i].count == paints[i - 1].count + 1) ++next;
  }
  EXPECT_GE(next * 2, paints.size() - 1) << allLines(run);
}

// ---- What Chromium is started with
// ----------------------------------------------------------------

TEST(EngineSwitches, HookSwitchesReachChromiumAndHostOptionsDoNot) {
  TempFolder folder;
  ChildProcess harness =
      startHarness(folder, {"--ms=6000", "--switch=autoplay-policy=no-user-gesture-required",
                            "--switch=disable-gpu", "--switch=disable-gpu-compositing"});
  ASSERT_TRUE(harness.valid());
  const std::string profile = folder / "profile";
  std::vector<std::string> args;
  for (int i = 0; i < 100 && args.empty(); ++i) {
    for (int pid : processesMentioning("--user-data-dir=" + profile)) {
      std::vector<std::string> candidate = commandLineOf(pid);
      if (std::find(candidate.begin(), candidate.end(), "--remote-debugging-pipe") !=
          candidate.end()) {
        args = candidate;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int exitCode = -1;
  ASSERT_TRUE(harness.wait(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  ASSERT_FALSE(args.empty()) << "no Chromium browser process seen";
  auto has = [&](const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  EXPECT_TRUE(has("--autoplay-policy=no-user-gesture-required"));
  EXPECT_TRUE(has("--disable-gpu"));
  EXPECT_TRUE(has("--disable-gpu-compositing"));
  // Headful, on the X server, in one app window.
  EXPECT_TRUE(has("--ozone-platform=x11"));
  EXPECT_TRUE(has("--app=data:,"));
  EXPECT_TRUE(std::none_of(args.begin(), args.end(),
                           [](const std::string& arg) { return arg.rfind("--headless", 0) == 0; }));
  EXPECT_TRUE(has("--no-sandbox"));
  EXPECT_TRUE(has("--lang=en-US"));
  EXPECT_TRUE(has("--user-data-dir=" + profile));
  EXPECT_TRUE(has("--disable-background-networking"));
  // The harness's own options are its own.
  for (const std::string& arg : args) {
    EXPECT_EQ(arg.find("--ms="), std::string::npos) << arg;
    EXPECT_EQ(arg.find("--switch="), std::string::npos) << arg;
    EXPECT_EQ(arg.find("--log="), std::string::npos) << arg;
  }
}

// ---- Chromium and its X server never outlive their host, and its end is a failure

// Waits for the harness in `folder` to report `line`.
bool waitForLine(const TempFolder& folder, const std::string& line, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(folder / "harness.log").find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The Chromium browser process of the harness in `folder`, or 0.
int chromiumOf(const TempFolder& folder) {
  for (int pid : processesMentioning("--user-data-dir=" + (folder / "profile"))) {
    const std::vector<std::string> args = commandLineOf(pid);
    if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") != args.end()) return pid;
  }
  return 0;
}

// Chromium's renderers of the harness in `folder`: they are in the process group of
// its browser process.
std::vector<int> renderersOf(const TempFolder& folder) {
  const int browser = chromiumOf(folder);
  std::vector<int> found;
  for (int pid : processesMentioning("--type=renderer")) {
    if (browser != 0 && ::getpgid(pid) == browser) found.push_back(pid);
  }
  return found;
}

// Once the run has ended: nothing of it runs (Chromium, its helpers, its X server,
// whose command line names a file under the folder) and its X server left nothing.
void expectNothingLeft(const TempFolder& folder, const XServerIdentity& server) {
  const std::vector<int> left = waitForNoProcessMentioning(folder.path(), 5000);
  EXPECT_TRUE(left.empty()) << describeProcesses(left);
  EXPECT_NE(server.pid, 0) << "no X server was seen on display " << server.display;
  if (server.pid != 0) {
    const std::vector<std::string> traces = xServerLeftovers(server);
    EXPECT_TRUE(traces.empty()) << traces.front();
  }
}

// The X server of the Chromium of the harness in `folder`, taken while it runs.
XServerIdentity xServerOf(const TempFolder& folder) {
  return identifyXServer(displayNumber(environmentOf(chromiumOf(folder), "DISPLAY")));
}

TEST(EngineLifetime, OrderlyCloseLeavesNothing) {
  TempFolder folder;
  ChildProcess harness = startHarness(folder, {"--ms=2500"});
  ASSERT_TRUE(harness.valid());
  ASSERT_TRUE(waitForLine(folder, "after_created", 30000));
  const XServerIdentity server = xServerOf(folder);
  int exitCode = -1;
  ASSERT_TRUE(harness.wait(30000, &exitCode));
  ASSERT_EQ(exitCode, 0);
  HarnessRun run;
  run.lines = splitLines(readFile(folder / "harness.log"));
  EXPECT_TRUE(hasLine(run, "before_close")) << allLines(run);
  EXPECT_TRUE(hasLine(run, "shutdown")) << allLines(run);
  // Chromium's crash handler runs outside its process group and follows it out a
  // moment later; everything else has already gone with cef_shutdown.
  EXPECT_TRUE(processesMentioning(folder / "profile").empty())
      << describeProcesses(processesMentioning(folder / "profile"));
  expectNothingLeft(folder, server);
}

TEST(EngineLifetime, ChromiumDyingIsAFailedLoadAndThenAClose) {
  TempFolder folder;
  ChildProcess harness = startHarness(folder, {"--ms=30000"});
  ASSERT_TRUE(harness.valid());
  ASSERT_TRUE(waitForLine(folder, "after_created", 30000));
  const int browserPid = chromiumOf(folder);
  ASSERT_NE(browserPid, 0);
  const XServerIdentity server =
      identifyXServer(displayNumber(environmentOf(browserPid, "DISPLAY")));
  ::kill(browserPid, SIGKILL);
  int exitCode = -1;
  ASSERT_TRUE(harness.wait(20000, &exitCode)) << "the harness did not end after Chromium died";
  EXPECT_EQ(exitCode, 0);
  HarnessRun run;
  run.lines = splitLines(readFile(folder / "harness.log"));
  // The client hears of a main-frame load that failed (not an aborted one) before
  // the browser closes.
  const auto failed = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.rfind("load_error main=1 code=-2 text=ERR_FAILED", 0) == 0;
  });
  const auto closed = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.rfind("before_close", 0) == 0;
  });
  ASSERT_NE(failed, run.lines.end()) << allLines(run);
  ASSERT_NE(closed, run.lines.end()) << allLines(run);
  EXPECT_LT(failed - run.lines.begin(), closed - run.lines.begin()) << allLines(run);
  expectNothingLeft(folder, server);
}

TEST(EngineLifetime, ADeadRendererIsAFailedLoadUntilTheNextNavigation) {
  const std::string green = "data:text/html,<body style='background:rgb(20,160,80)'>";
  const std::string blue = "data:text/html,<body style='background:rgb(10,40,200)'>";
  TempFolder folder;
  ChildProcess harness = startHarness(folder, {"--url=" + green, "--ms=9000", "--paints",
                                               "--probe=480,270", "--at=6000:load:" + blue});
  ASSERT_TRUE(harness.valid());
  ASSERT_TRUE(waitForLine(folder, "bgra=80,160,20,255", 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<int> renderers = renderersOf(folder);
  ASSERT_FALSE(renderers.empty());
  for (int pid : renderers) ::kill(pid, SIGKILL);
  int exitCode = -1;
  ASSERT_TRUE(harness.wait(60000, &exitCode));
  ASSERT_EQ(exitCode, 0);
  HarnessRun run;
  run.lines = splitLines(readFile(folder / "harness.log"));
  const auto failed = std::find(run.lines.begin(), run.lines.end(),
                                "load_error main=1 code=-2 text=ERR_FAILED url=" + green);
  ASSERT_NE(failed, run.lines.end()) << allLines(run);
  EXPECT_TRUE(hasLine(run, "before_close")) << allLines(run);
  // Nothing is painted from the dead renderer's end to the next navigation; the next
  // page loads and paints as usual.
  const auto navigation = std::find_if(
      failed, run.lines.end(), [](const std::string& l) { return l.rfind("action load", 0) == 0; });
  ASSERT_NE(navigation, run.lines.end()) << allLines(run);
  EXPECT_TRUE(std::none_of(failed, navigation, [](const std::string& l) {
    return l.rfind("paint ", 0) == 0;
  })) << allLines(run);
  EXPECT_TRUE(std::any_of(navigation, run.lines.end(), [](const std::string& l) {
    return l.rfind("load_end main=1", 0) == 0;
  })) << allLines(run);
  EXPECT_TRUE(std::any_of(navigation, run.lines.end(), [](const std::string& l) {
    return l.rfind("paint ", 0) == 0 && l.find("bgra=200,40,10,255") != std::string::npos;
  })) << allLines(run);
}

TEST(EngineLifetime, KilledHostTakesChromiumAndItsXServerWithIt) {
  TempFolder folder;
  ChildProcess harness = startHarness(folder, {"--ms=30000", "--paints"});
  ASSERT_TRUE(harness.valid());
  // Wait for a paint: Chromium, its renderer and its X server are all up.
  ASSERT_TRUE(waitForLine(folder, "paint ", 30000));
  ASSERT_GE(processesMentioning(folder / "profile").size(), 2u);
  const XServerIdentity server = xServerOf(folder);
  harness.kill();
  int exitCode = -1;
  ASSERT_TRUE(harness.wait(5000, &exitCode));
  // The profile's processes, the X server and anything Chromium started with this
  // home (its crash handler) are gone within a few seconds.
  expectNothingLeft(folder, server);
}

TEST(EngineLifetime, TwoAtOnceEachPaintFromAnXServerOfItsOwn) {
  TempFolder first, second;
  const std::vector<std::string> args = {"--url=" + framedPage("rgb(20,160,80)"), "--paints",
                                         "--probe=480,270", "--until=bgra=80,160,20,255",
                                         "--ms=60000"};
  ChildProcess a = startHarness(first, args);
  ChildProcess b = startHarness(second, args);
  ASSERT_TRUE(a.valid() && b.valid());
  ASSERT_TRUE(waitForLine(first, "after_created", 30000));
  ASSERT_TRUE(waitForLine(second, "after_created", 30000));
  const XServerIdentity serverA = xServerOf(first);
  const XServerIdentity serverB = xServerOf(second);
  EXPECT_NE(serverA.display, serverB.display);
  int codeA = -1, codeB = -1;
  ASSERT_TRUE(a.wait(60000, &codeA));
  ASSERT_TRUE(b.wait(60000, &codeB));
  EXPECT_EQ(codeA, 0);
  EXPECT_EQ(codeB, 0);
  for (const TempFolder* folder : {&first, &second}) {
    EXPECT_NE(readFile(*folder / "harness.log").find("bgra=80,160,20,255"), std::string::npos)
        << readFile(*folder / "harness.log");
  }
  expectNothingLeft(first, serverA);
  expectNothingLeft(second, serverB);
}

}  // namespace
}  // namespace tv::e2e
