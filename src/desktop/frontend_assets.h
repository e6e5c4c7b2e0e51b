#pragma once
// The embedded front end: the files listed in frontend/assets.cmake, compiled
// into the program and looked up by their path ("index.html", "app.js").
// Immutable; any thread.

#include <span>
#include <string_view>

namespace vurn::desktop {

struct FrontendAsset {
  std::string_view path;
  std::string_view mime_type;  // from the file's extension
  std::span<const unsigned char> bytes;
};

// Nothing for a path that is not embedded (no leading "/").
const FrontendAsset* find_frontend_asset(std::string_view path);
// Whether the front end is embedded: "index.html" is present.
bool frontend_embedded();

}  // namespace vurn::desktop
