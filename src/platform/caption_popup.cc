#include "platform/caption_popup.h"

#include <mutex>

namespace vurn::platform {
namespace {

struct CaptionRecord {
  std::mutex lock;
  std::optional<ShownCaption> shown;
};

CaptionRecord& record() {
  static CaptionRecord caption;
  return caption;
}

}  // namespace

bool show_caption(const std::string&, const std::string&, const std::string&, bool,
                  const std::optional<std::string>&, bool, std::uint32_t) {
  return false;
}

void hide_caption() {
  std::lock_guard guard(record().lock);
  record().shown.reset();
}

void finish_caption(const std::string& key_source) {
  std::lock_guard guard(record().lock);
  if (record().shown && record().shown->job_id == key_source) record().shown->finished = true;
}

std::optional<ShownCaption> shown_caption() {
  std::lock_guard guard(record().lock);
  return record().shown;
}

}  // namespace vurn::platform
