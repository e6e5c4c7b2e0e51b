#pragma once
// The MiniMax sites a speech key can belong to, and which endpoint each
// serves for given speech settings. Endpoints are compared byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain {

inline constexpr std::string_view MINIMAX_CN_ENDPOINT = "https://api.minimaxi.com/v1/t2a_v2";
inline constexpr std::string_view MINIMAX_GLOBAL_ENDPOINT = "https://api.minimax.io/v1/t2a_v2";

// Whether a speech provider id names one of the MiniMax sites ("minimax",
// "minimax_cn", "minimax_global", "minimax_custom"); byte for byte.
bool is_minimax_provider(std::string_view provider);

// The speech record's fields that decide the site: `speech.original_endpoint`
// and `speech.base_url`.
struct MinimaxEndpoints {
  std::optional<std::string_view> original_endpoint;
  std::string_view base_url;
};

// The credential site the settings use: "minimax" while no site switch is in
// force (original endpoint absent or equal to the base URL), else
// "minimax_cn", "minimax_global" or "minimax_custom" by the base URL.
std::string_view minimax_site(const MinimaxEndpoints& speech);

// The endpoint of `site` under these settings: "minimax" gives the original
// endpoint when set, else the base URL; "minimax_cn" and "minimax_global"
// their fixed endpoints; "minimax_custom" the base URL while a switch to a
// custom endpoint is in force. None otherwise.
std::optional<std::string> resolve_minimax_site_url(const MinimaxEndpoints& speech,
                                                    std::string_view site);

}  // namespace vurn::domain
