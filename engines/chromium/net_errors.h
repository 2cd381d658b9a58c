// Chromium's network error names, as the DevTools protocol reports them
// ("net::ERR_CONNECTION_REFUSED"), and the numbers CEF hands to on_load_error.
#pragma once

#include <string_view>

namespace tv::chromium {

inline constexpr int NET_ERR_FAILED = -2;
inline constexpr int NET_ERR_ABORTED = -3;
inline constexpr int NET_ERR_INVALID_URL = -300;

// The number of a net error name, with or without the "net::" prefix. A name that is
// not in the table is reported as ERR_FAILED, Chromium's generic failure.
int netErrorCode(std::string_view name);

}  // namespace tv::chromium
