/*
 * Copies a fixed set of members from an untyped config, dropping unusable values instead of
 * failing.
 */
#include "app/actions/rule_lists.h"

#include <cstddef>

namespace vurn::app::actions {

namespace json = domain::json;

namespace {

constexpr std::size_t kMaxListTexts = 50;
constexpr std::size_t kMaxListTextBytes = 200;
constexpr const char* kListMembers[] = {"include_keywords", "exclude_keywords", "urgent_keywords", "vip_senders",
                                        "muted_senders"};

json::Value text_list(const json::Value* value) {
  json::Array kept;
  if (value != nullptr && value->is_array()) {
    for (const json::Value& item : value->as_array()) {
      // The cap counts kept texts, not inspected ones: 60 items with 20 unusable keep 40. Overlong
      // texts are dropped whole, not cut.
      if (kept.size() == kMaxListTexts) break;
      if (item.is_string() && !item.as_string().empty() && item.as_string().size() <= kMaxListTextBytes) {
        kept.push_back(item);
      }
    }
  }
  return json::Value(std::move(kept));
}

}  // namespace

json::Object kept_rule_lists(const json::Value& config) {
  json::Object kept;
  const bool object = config.is_object();
  // A config that is no object still yields all five lists, empty.
  for (const char* member : kListMembers) kept.insert_or_assign(member, text_list(object ? config.find(member) : nullptr));
  // Without a boolean the member stays absent; no default is written.
  if (const json::Value* bypass = object ? config.find("vip_bypass_quiet") : nullptr;
      bypass != nullptr && bypass->is_bool()) {
    kept.insert_or_assign("vip_bypass_quiet", *bypass);
  }
  return kept;
}

}  // namespace vurn::app::actions
