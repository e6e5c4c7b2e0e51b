#include "desktop/frontend_assets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Written by src/CMakeLists.txt from frontend/assets.cmake: one record per
// file, its bytes in read-only data.
struct VurnFrontendAssetData {
  const char* path;
  const unsigned char* bytes;
  const std::uint64_t* size;
};
extern "C" const VurnFrontendAssetData vurn_frontend_asset_table[];
extern "C" const std::size_t vurn_frontend_asset_count;

namespace vurn::desktop {

namespace {

std::string_view mime_type_of(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".woff2", "font/woff2"},                {".ico", "image/x-icon"},
  };
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

const std::vector<FrontendAsset>& assets() {
  static const std::vector<FrontendAsset> table = [] {
    std::vector<FrontendAsset> out;
    for (std::size_t i = 0; i < vurn_frontend_asset_count; ++i) {
      const VurnFrontendAssetData& data = vurn_frontend_asset_table[i];
      out.push_back({data.path, mime_type_of(data.path), {data.bytes, static_cast<std::size_t>(*data.size)}});
    }
    return out;
  }();
  return table;
}

}  // namespace

const FrontendAsset* find_frontend_asset(std::string_view path) {
  for (const FrontendAsset& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

bool frontend_embedded() { return find_frontend_asset("index.html") != nullptr; }

}  // namespace vurn::desktop
