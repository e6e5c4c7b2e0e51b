/*
 * Embeds a JSON file in the program's read-only data through the assembler and hands it out as a
 * view, so no file is opened at run time and the view stays valid for the whole run.
 */
#include "domain/ui_language/ui_catalog_text.h"

#include <cstddef>
#include <cstdint>

#ifndef VURN_UI_CATALOG_JSON
#error "VURN_UI_CATALOG_JSON must name the catalogue data file"
#endif

// The bytes of the data file in read-only data, followed by their count.
asm(".pushsection .rodata.vurn_ui_catalog, \"a\"\n"
    ".globl vurn_ui_catalog_bytes\n"
    ".hidden vurn_ui_catalog_bytes\n"
    "vurn_ui_catalog_bytes:\n"
    ".incbin \"" VURN_UI_CATALOG_JSON "\"\n"
    "vurn_ui_catalog_bytes_end:\n"
    ".balign 8\n"
    ".globl vurn_ui_catalog_size\n"
    ".hidden vurn_ui_catalog_size\n"
    "vurn_ui_catalog_size:\n"
    ".quad vurn_ui_catalog_bytes_end - vurn_ui_catalog_bytes\n"
    ".popsection\n");

// C linkage keeps these names unmangled, so they match the assembler labels above.
extern "C" const char vurn_ui_catalog_bytes[];
extern "C" const std::uint64_t vurn_ui_catalog_size;

namespace vurn::domain::ui_language {

std::string_view ui_catalog_text() {
  // The stored count gives the length, since .incbin adds no terminating null.
  return {vurn_ui_catalog_bytes, static_cast<std::size_t>(vurn_ui_catalog_size)};
}

}  // namespace vurn::domain::ui_language
