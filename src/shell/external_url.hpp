#pragma once
// Which addresses leave the program for the desktop's default handler, and handing them over.

#include <string>
#include <string_view>

namespace kavex::shell {

// True for an absolute URL with scheme http, https (both with a host), mailto or tel. Anything
// else (javascript:, file:, our own kavex:, a relative or protocol-relative address) could run
// code or reach local files, so it never leaves the page.
bool is_external_url_allowed(std::string_view url);

// The refusal of `shell|open` and the link handler for a URL that is not allowed.
std::string external_url_refused(std::string_view url);

// Hands an allowed URL to GIO's default handler for its scheme, without waiting for it and never
// through a shell command line. Main thread. False when the URL is not allowed.
bool open_external_url(const std::string& url);

}  // namespace kavex::shell
