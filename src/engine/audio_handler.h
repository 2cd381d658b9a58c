// The audio handler record: CEF hands the page's sound to it instead of the sound
// device, and it passes the sound on to the audio block (audio/audio_stream.h). The
// client offers it only when the owner asked for sound and its block could be used.
#pragma once

#include "engine/cef_capi.h"

namespace tv {

// Fills the static record once, at start-up.
void fillAudioHandler();

cef_audio_handler_t* hostAudioHandler();

}  // namespace tv
