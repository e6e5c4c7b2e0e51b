/*
 * Resolves a key by comparing origins rather than whole addresses. The endpoint is first reduced
 * to its origin, then the launch variables are tried in a fixed order. Only when none of them
 * belongs to that origin is the name of the per-origin variable derived and looked up in the
 * document.
 */
#include "storage/config/minimax_key_origin.h"

#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/minimax/minimax_site.h"
#include "domain/url/url_origin.h"
#include "storage/config/environment.h"
#include "storage/config/secrets.h"

namespace vurn::storage {

namespace {

// The launch variable's value when its key belongs to `origin`.
std::optional<std::string> launch_key_for(const Environment& env, std::string_view origin) {
  // get() prefers the launch snapshot, so after the launch_has check the value cannot come from
  // the document.
  auto launch = [&env](std::string_view name) -> std::optional<std::string> {
    if (!env.launch_has(name)) return std::nullopt;
    return env.get(name);
  };
  auto names_origin = [&](std::string_view variable) {
    auto recorded = launch(variable);
    return recorded && domain::url::url_origin(*recorded) == origin;
  };
  const auto cn_origin = domain::url::url_origin(domain::MINIMAX_CN_ENDPOINT);
  const auto global_origin = domain::url::url_origin(domain::MINIMAX_GLOBAL_ENDPOINT);
  // A recorded origin alone decides where this key belongs. Without one it counts as a key for the
  // CN origin, unless VURN_MINIMAX_BASE_URL is set and has another origin.
  if (auto legacy = launch("VURN_MINIMAX_API_KEY")) {
    bool belongs = false;
    if (launch("VURN_MINIMAX_API_KEY_ORIGIN")) {
      belongs = names_origin("VURN_MINIMAX_API_KEY_ORIGIN");
    } else if (cn_origin == origin) {
      auto base = launch("VURN_MINIMAX_BASE_URL");
      belongs = !base || domain::url::url_origin(*base) == origin;
    }
    if (belongs) return legacy;
  }
  // Without a recorded origin the custom key matches no endpoint and is passed over.
  if (auto custom = launch("VURN_MINIMAX_CUSTOM_API_KEY"); custom && names_origin("VURN_MINIMAX_CUSTOM_API_KEY_ORIGIN")) {
    return custom;
  }
  if (global_origin == origin) {
    if (auto global = launch("VURN_MINIMAX_GLOBAL_API_KEY")) return global;
  }
  if (cn_origin == origin) {
    if (auto cn = launch("VURN_MINIMAX_CN_API_KEY")) return cn;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> minimax_endpoint_origin(std::string_view endpoint) {
  auto origin = domain::url::url_origin(endpoint);
  if (!origin) return fail(domain::kInvalidMinimaxAddressText);
  return std::move(*origin);
}

Result<CredentialVariable> minimax_key_origin(const Environment& env, std::string_view endpoint) {
  auto origin = minimax_endpoint_origin(endpoint);
  if (!origin) return std::unexpected(origin.error());
  if (auto key = launch_key_for(env, *origin)) return CredentialVariable{std::move(key), kProcessEnvOrigin};
  auto name = domain::minimax_origin_secret_name(endpoint);
  if (!name) return std::unexpected(name.error());
  auto variable = secret_env_key(*name);
  if (!variable) return fail(kInvalidMinimaxSlotText);
  // Read with document_value rather than get, so that a key reported as kEnvFileOrigin really
  // comes from the document.
  if (auto value = env.document_value(*variable)) return CredentialVariable{std::move(value), kEnvFileOrigin};
  return CredentialVariable{};
}

}  // namespace vurn::storage
