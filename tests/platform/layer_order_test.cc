// The layers of src/ include only what they stand on: no file includes a
// header of a layer above its own or beside it, and SQLite's C interface is
// reached only through the thin wrapper in storage/sqlite.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/source_lines.h"

namespace vurn::platform {
namespace {

struct Layer {
  const char* folder;                   // under src/, with its trailing slash
  std::vector<const char*> stands_on;  // the layers below it that it uses directly
};

// Lowest first, as src/CMakeLists.txt links them; the storage floors count as
// layers of their own. The web view is linked by the desktop program alone,
// and cli and desktop stand side by side.
const std::vector<Layer>& layers() {
  static const std::vector<Layer> table = {
      {"domain/", {}},
      {"runtime/", {"domain/"}},
      {"platform/", {"runtime/"}},
      {"platform/webview/", {"platform/"}},
      {"storage/sqlite/", {"platform/"}},
      {"storage/config/", {"storage/sqlite/"}},
      {"storage/database/", {"storage/config/"}},
      {"storage/stores/", {"storage/database/"}},
      {"integrations/", {"storage/stores/"}},
      {"control/", {"integrations/"}},
      {"app/", {"control/"}},
      {"service/", {"app/"}},
      {"mcp/", {"app/"}},
      {"cli/", {"mcp/"}},
      {"desktop/", {"app/", "platform/webview/"}},
  };
  return table;
}

// The layer a path under src/ belongs to: the longest folder it lies in.
std::optional<std::string> layer_of(const std::string& path) {
  std::optional<std::string> found;
  for (const Layer& layer : layers()) {
    const std::string folder = layer.folder;
    if (path.starts_with(folder) && (!found || folder.size() > found->size())) found = folder;
  }
  return found;
}

// Each layer with every layer it may include: itself and all it stands on,
// directly or through another.
std::map<std::string, std::set<std::string>> reachable() {
  std::map<std::string, std::set<std::string>> out;
  for (const Layer& layer : layers()) {
    std::set<std::string>& allowed = out[layer.folder];
    allowed.insert(layer.folder);
    for (const char* below : layer.stands_on) allowed.insert(out.at(below).begin(), out.at(below).end());
  }
  return out;
}

// Why `file` may not include `header` (both relative to src/); nullopt when it may.
std::optional<std::string> refusal(const std::string& file, const std::string& header) {
  static const std::map<std::string, std::set<std::string>> allowed = reachable();
  const auto own = layer_of(file);
  if (!own) return "lies in no layer";
  const auto target = layer_of(header);
  if (!target) return "includes \"" + header + "\", which lies in no layer";
  if (allowed.at(*own).contains(*target)) return std::nullopt;
  return "includes \"" + header + "\": " + *target + " is not below " + *own;
}

TEST(LayerOrderTest, RuleOfTheTable) {
  struct Case {
    const char* file;
    const char* header;
    const char* refused;  // nullptr when allowed
  };
  const Case cases[] = {
      {"app/router/router.cc", "app/router/router.h", nullptr},
      {"app/router/router.cc", "domain/error.h", nullptr},
      {"cli/main.cc", "app/core/app_core.h", nullptr},
      {"storage/stores/jobs/ingest.cc", "storage/database/database.h", nullptr},
      {"storage/stores/jobs/ingest.cc", "storage/sqlite/connection.h", nullptr},
      {"desktop/shell.h", "platform/webview/web_shell.h", nullptr},
      {"platform/webview/web_shell.cc", "platform/private_files/private_file.h", nullptr},
      {"runtime/oneshot.h", "domain/error.h", nullptr},
      {"domain/error.h", "runtime/oneshot.h", "includes \"runtime/oneshot.h\": runtime/ is not below domain/"},
      {"storage/config/secrets.cc", "storage/database/database.h",
       "includes \"storage/database/database.h\": storage/database/ is not below storage/config/"},
      {"storage/sqlite/connection.cc", "storage/config/environment.h",
       "includes \"storage/config/environment.h\": storage/config/ is not below storage/sqlite/"},
      {"app/core/app_core.cc", "service/executor.h", "includes \"service/executor.h\": service/ is not below app/"},
      {"mcp/server.cc", "service/executor.h", "includes \"service/executor.h\": service/ is not below mcp/"},
      {"desktop/shell.cc", "cli/main.h", "includes \"cli/main.h\": cli/ is not below desktop/"},
      {"cli/main.cc", "desktop/shell.h", "includes \"desktop/shell.h\": desktop/ is not below cli/"},
      {"cli/main.cc", "platform/webview/web_shell.h",
       "includes \"platform/webview/web_shell.h\": platform/webview/ is not below cli/"},
      {"platform/audio.cc", "platform/webview/web_shell.h",
       "includes \"platform/webview/web_shell.h\": platform/webview/ is not below platform/"},
      {"storage/open.cc", "domain/error.h", "lies in no layer"},
      {"app/actions/x.cc", "frontend_asset_data.h", "includes \"frontend_asset_data.h\", which lies in no layer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.header);
    const auto got = refusal(c.file, c.header);
    if (c.refused == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.refused));
    }
  }
}

TEST(LayerOrderTest, NoFileIncludesALayerAboveItsOwn) {
  const std::regex project_include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> found;
  std::size_t includes = 0;
  for (const testing::SourceFile& file : testing::read_sources()) {
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
      std::smatch match;
      if (!file.lines[i].contains("include") || !std::regex_search(file.lines[i], match, project_include)) continue;
      ++includes;
      if (auto refused = refusal(file.relative.generic_string(), match[1].str())) {
        found.push_back(file.relative.generic_string() + ":" + std::to_string(i + 1) + " " + *refused);
      }
    }
  }
  EXPECT_GT(includes, 1000u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(LayerOrderTest, OnlyTheSqliteWrapperIncludesSqlite) {
  const std::regex sqlite_header(R"(^\s*#\s*include\s*[<"]sqlite3(ext)?\.h[>"])");
  std::vector<std::string> found;
  std::size_t wrapper = 0;
  for (const testing::SourceFile& file : testing::read_sources()) {
    const bool in_wrapper = file.relative.generic_string().starts_with("storage/sqlite/");
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
      if (!file.lines[i].contains("sqlite3") || !std::regex_search(file.lines[i], sqlite_header)) continue;
      if (in_wrapper) {
        ++wrapper;
      } else {
        found.push_back(file.relative.generic_string() + ":" + std::to_string(i + 1));
      }
    }
  }
  EXPECT_GT(wrapper, 0u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace vurn::platform
