#include "engine/audio_handler.h"

#include <cstring>

#include "audio/audio_block.h"
#include "audio/audio_stream.h"
#include "engine/engine_api.h"
#include "platform/platform.h"

namespace tv {

namespace {

cef_audio_handler_t gAudio{};

// CEF calls these on its own threads (see audio_stream.h): they touch nothing but the
// audio stream, which is safe there, and give back the browser reference that each
// call brings, as every callback does.

// The host asks for stereo at 48 kHz and leaves the packet length as CEF proposes.
int getAudioParameters(cef_audio_handler_t*, cef_browser_t* browser,
                       cef_audio_parameters_t* params) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  if (params == nullptr) return 0;
  params->channel_layout = CEF_CHANNEL_LAYOUT_STEREO;
  params->sample_rate = AUDIO_SAMPLE_RATE;
  return 1;
}

void onAudioStreamStarted(cef_audio_handler_t*, cef_browser_t* browser,
                          const cef_audio_parameters_t* params, int channels) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  hostAudio().streamStarted(params != nullptr ? params->sample_rate : 0, channels);
}

void onAudioStreamPacket(cef_audio_handler_t*, cef_browser_t* browser, const float** data,
                         int frames, int64_t pts) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  hostAudio().packet(data, frames, pts);
}

void onAudioStreamStopped(cef_audio_handler_t*, cef_browser_t* browser) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  hostAudio().streamStopped();
}

void onAudioStreamError(cef_audio_handler_t*, cef_browser_t* browser, const cef_string_t* message) {
  const ArgumentReference<cef_browser_t> browserReference(browser);
  std::u16string text;
  if (message != nullptr && message->str != nullptr) text.assign(message->str, message->length);
  hostAudio().streamFailed(platform::utf16ToUtf8(text));
}

}  // namespace

void fillAudioHandler() {
  std::memset(&gAudio, 0, sizeof gAudio);
  initStaticBase(gAudio.base, sizeof(cef_audio_handler_t));
  gAudio.get_audio_parameters = getAudioParameters;
  gAudio.on_audio_stream_started = onAudioStreamStarted;
  gAudio.on_audio_stream_packet = onAudioStreamPacket;
  gAudio.on_audio_stream_stopped = onAudioStreamStopped;
  gAudio.on_audio_stream_error = onAudioStreamError;
}

cef_audio_handler_t* hostAudioHandler() { return &gAudio; }

}  // namespace tv
