#include "domain/installation/launch_record.h"

#include "domain/json/text_writer.h"

namespace vurn::domain::installation {

std::string launch_spec_text(const LaunchSpec& spec) {
  std::string out = "{\n";
  const auto member = [&out](std::string_view key) {
    out += "  ";
    json::write_string(out, key);
    out += ": ";
  };
  member("data_dir");
  json::write_string(out, spec.data_dir);
  out += ",\n";
  member("resources");
  json::write_string(out, spec.resources);
  out += ",\n";
  member("service_binary");
  json::write_string(out, spec.service_binary);
  out += ",\n";
  member("gui_app");
  if (spec.gui_app) json::write_string(out, *spec.gui_app);
  else out += "null";
  out += ",\n";
  member("installed");
  out += spec.installed ? "true" : "false";
  out += "\n}";
  return out;
}

}  // namespace vurn::domain::installation
