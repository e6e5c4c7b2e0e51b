#include "domain/agent/kind.h"

#include <array>

namespace vurn::domain::agent {
namespace {

constexpr std::array<EnumText<Kind>, 10> kTexts{{
    {"started", Kind::started},
    {"permission", Kind::permission},
    {"answered", Kind::answered},
    {"input", Kind::input},
    {"finished", Kind::finished},
    {"cancelled", Kind::cancelled},
    {"failed", Kind::failed},
    {"ended", Kind::ended},
    {"report", Kind::report},
    {"test", Kind::test},
}};

}  // namespace

std::span<const EnumText<Kind>> kind_texts() { return kTexts; }

std::string_view kind_name(Kind kind) { return written_text<Kind>(kTexts, kind); }

std::optional<Kind> read_kind(std::string_view text) { return read_text<Kind>(kTexts, text); }

}  // namespace vurn::domain::agent
