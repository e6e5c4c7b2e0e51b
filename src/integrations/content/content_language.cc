#include "integrations/content/content_language.h"

namespace vurn::integrations::content {

std::string_view language_name(std::string_view output_language) {
  return output_language == "en" ? "English" : "Chinese";
}

std::size_t spoken_target(std::string_view output_language) { return output_language == "en" ? 500 : 180; }

std::string_view style_line(std::string_view style) {
  if (style == "detailed") {
    return " Style preference: DETAILED. Provide a fuller spoken summary (2–4 clear sentences when warranted) "
           "retaining important figures, background context, sender nuances, and step-by-step action items while "
           "remaining natural for listening.";
  }
  if (style == "concise") {
    return " Style preference: CONCISE. Keep each spoken summary ultra-brief (ideally 1 short sentence): core fact "
           "plus required action or deadline only, zero filler.";
  }
  return {};
}

}  // namespace vurn::integrations::content
