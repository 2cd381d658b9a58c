/*
 * Works out the volume the page should have from the shared block and hands it over as a one-line
 * script.
 */
#include "player/volume.h"

#include "engine/engine_api.h"
#include "host/host_context.h"

namespace tv {

// Muting wins over the number. Otherwise 150 becomes 100 and -5 becomes 0.
int effectiveVolume(int32_t volume, uint32_t muted) {
  if (muted != 0) return 0;
  if (volume > 100) return 100;
  if (volume < 1) return 0;
  return volume;
}

std::u16string volumeScript(int value) {
  std::u16string script = u"window.zarvVolume=";
  const std::string digits = std::to_string(value);
  script.append(digits.begin(), digits.end());
  script += u';';
  return script;
}

void pushVolume() {
  HostContext& host = hostContext();
  const std::u16string script =
      volumeScript(effectiveVolume(readShared(host.block->volume), readShared(host.block->muted)));
  if (host.browser == nullptr) return;
  cef_frame_t* frame = host.browser->get_main_frame(host.browser);
  if (frame == nullptr) return;

  cef_string_t scriptString = toEngineString(script);
  cef_string_t scriptUrl = toEngineString(u"about:blank");
  frame->execute_java_script(frame, &scriptString, &scriptUrl, 0);
  // Both strings are cleared only after the call that reads them, and the frame reference from
  // get_main_frame is given back last.
  clearEngineString(scriptString);
  clearEngineString(scriptUrl);
  frame->base.release(&frame->base);
}

}  // namespace tv
