// The client record and its handlers: popups refused, the browser taken hold of and
// its end noted, load results turned into playerState, console messages and paints
// passed on to the player and block code, and dialogs never shown.
#pragma once

#include "engine/cef_capi.h"

namespace tv {

// Fills the static records once, at start-up, and the audio handler when the
// host writes an audio block.
void fillHandlerRecords();

cef_client_t* hostClient();
cef_life_span_handler_t* hostLifeSpanHandler();
cef_load_handler_t* hostLoadHandler();
cef_display_handler_t* hostDisplayHandler();
cef_render_handler_t* hostRenderHandler();
cef_jsdialog_handler_t* hostJsDialogHandler();
cef_dialog_handler_t* hostDialogHandler();

}  // namespace tv
