#include "storage/config/minimax_key_origin.h"

#include "domain/minimax_origin_secret_name.h"
#include "domain/minimax_site.h"
#include "domain/url/url_origin.h"
#include "storage/config/secrets.h"

namespace vurn::storage {
namespace {

// The launch environment's value of `name`, when it is set there.
std::optional<std::string> launch_value(const Environment& env, std::string_view name) {
  if (!env.launch_has(name)) return std::nullopt;
  return env.get(name);
}

bool same_origin(const std::optional<std::string>& url, const std::string& origin) {
  if (!url) return false;
  const auto other = domain::url::url_origin(*url);
  return other && *other == origin;
}

std::optional<MinimaxKey> from_launch(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return MinimaxKey{std::move(*value), kOriginProcessEnv};
}

}  // namespace

Result<std::optional<MinimaxKey>> minimax_key_origin(const Environment& env, std::string_view endpoint) {
  const auto origin = domain::url::url_origin(endpoint);
  if (!origin) return fail(domain::kInvalidMinimaxAddressText);
  const auto cn_origin = domain::url::url_origin(domain::MINIMAX_CN_ENDPOINT);
  const auto global_origin = domain::url::url_origin(domain::MINIMAX_GLOBAL_ENDPOINT);

  bool general_applies = false;
  if (auto recorded = launch_value(env, "VURN_MINIMAX_API_KEY_ORIGIN")) {
    general_applies = same_origin(recorded, *origin);
  } else if (cn_origin && *origin == *cn_origin) {
    const auto base = launch_value(env, "VURN_MINIMAX_BASE_URL");
    general_applies = !base || same_origin(base, *origin);
  }
  if (general_applies) {
    if (auto key = from_launch(launch_value(env, "VURN_MINIMAX_API_KEY"))) return key;
  }
  if (auto custom = launch_value(env, "VURN_MINIMAX_CUSTOM_API_KEY");
      custom && same_origin(launch_value(env, "VURN_MINIMAX_CUSTOM_API_KEY_ORIGIN"), *origin)) {
    return from_launch(std::move(custom));
  }
  if (global_origin && *origin == *global_origin) {
    if (auto key = from_launch(launch_value(env, "VURN_MINIMAX_GLOBAL_API_KEY"))) return key;
  }
  if (cn_origin && *origin == *cn_origin) {
    if (auto key = from_launch(launch_value(env, "VURN_MINIMAX_CN_API_KEY"))) return key;
  }
  auto name = domain::minimax_origin_secret_name(*origin);
  if (!name) return std::unexpected(name.error());
  const auto variable = secret_env_key(*name);
  if (!variable) return fail("无效的 MiniMax 凭据槽");
  auto stored = env.document_value(*variable);
  if (!stored) return std::optional<MinimaxKey>();
  return std::optional<MinimaxKey>(MinimaxKey{std::move(*stored), kOriginEnvFile});
}

}  // namespace vurn::storage
