// The engine behind CEF's C API: one Chromium process on an X server of its own,
// driven over the DevTools pipe, one windowless browser in it (Chromium's app
// window), and the queue through which everything Chromium reports reaches the client
// on the thread that calls cef_do_message_loop_work.
//
// Threads: the client's thread (the "main" thread: every export and every record
// function runs there, and every callback is made there); the DevTools I/O thread
// (all protocol state lives on it; the main thread only posts tasks to it); the
// frame source's thread, which reads the window's pixels when they change. The main
// thread never waits on the others except in cef_initialize (for Chromium's first
// answer) and cef_shutdown.
#pragma once

#include <string>

#include "engine/cef_capi.h"

namespace tv::chromium {

// The exports' work.
int engineInitialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app);
int engineCreateBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                        const cef_string_t* url, const cef_browser_settings_t* settings);
void engineDoMessageLoopWork();
void engineShutdown();

// What the records ask of the engine; all on the main thread.
void engineLoadUrl(bool isMain, const std::string& frameId, std::string url);
void engineExecuteJavaScript(bool isMain, const std::string& frameId, std::string code,
                             std::string scriptUrl, int startLine);
void engineReload(bool ignoreCache);
void engineStopLoad();
void engineCloseBrowser();
bool engineIsLoading();
int engineFrameRate();
void engineSetFrameRate(int framesPerSecond);
std::string engineMainFrameId();
cef_client_t* engineClient();  // a new reference, or null

}  // namespace tv::chromium
