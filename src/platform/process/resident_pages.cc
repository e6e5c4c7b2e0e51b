#include "platform/process/resident_pages.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vurn::platform {
namespace {

// A text relocation writes into a read-only segment: such an object's pages
// are its own copies, not the file's.
bool has_text_relocations(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const auto& header = info.dlpi_phdr[i];
    if (header.p_type != PT_DYNAMIC) continue;
    for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr);
         entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_TEXTREL) return true;
      if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

// Called with the loader's object list locked, so no object is unloaded (and
// nothing else mapped in its place) while its segments are released.
int release_object(dl_phdr_info* info, std::size_t, void* data) {
  // The kernel's own page of code is no file's.
  if (info->dlpi_name != nullptr && std::strncmp(info->dlpi_name, "linux-vdso", 10) == 0) return 0;
  if (has_text_relocations(*info)) return 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The program headers lie in the first segment: every range is taken
  // before any is released, or reading the next header maps them again.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) continue;
    // Whole pages inside the segment alone: a page it shares with a writable
    // neighbour stays.
    const std::uintptr_t begin = (info->dlpi_addr + header.p_vaddr + page - 1) & ~(page - 1);
    const std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_filesz) & ~(page - 1);
    if (end > begin) ranges.emplace_back(begin, end);
  }
  for (const auto& [begin, end] : ranges) {
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) ++*static_cast<int*>(data);
  }
  return 0;
}

}  // namespace

int release_read_only_pages() {
  int released = 0;
  ::dl_iterate_phdr(release_object, &released);
  return released;
}

}  // namespace vurn::platform
