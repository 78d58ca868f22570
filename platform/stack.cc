#include "platform/stack.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "absl/debugging/symbolize.h"

namespace platform {

__attribute__((noinline)) int CaptureStack(void** pcs, int max_frames,
                                           int skip_frames) {
  if (pcs == nullptr || max_frames <= 0) return 0;
  if (max_frames > kMaxStackFrames) max_frames = kMaxStackFrames;
  void* frames[kMaxStackFrames + 64];
  const int capacity = static_cast<int>(sizeof frames / sizeof frames[0]);
  if (skip_frames < 0) skip_frames = 0;
  if (skip_frames > capacity) skip_frames = capacity;  // nothing would be left
  // Room for this function's own frame and a wrapper's.
  const int wanted = max_frames + skip_frames + 2;
  const int depth = backtrace(frames, wanted < capacity ? wanted : capacity);
  // The caller's frame is the one holding our return address. Locating it,
  // rather than assuming it is the second entry, keeps the count right when
  // backtrace() is wrapped (sanitizers add a frame of their own).
  void* const return_address = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < depth; ++i) {
    if (frames[i] == return_address) {
      first = i;
      break;
    }
  }
  int stored = 0;
  for (int i = first + skip_frames; i < depth && stored < max_frames; ++i) {
    pcs[stored++] = frames[i];
  }
  return stored;
}

bool SymbolizeAddress(const void* pc, char* out, int out_size) {
  if (out == nullptr || out_size <= 0) return false;
  return absl::Symbolize(pc, out, out_size);
}

namespace {
bool FindFunctionStart(const void* pc, uintptr_t* start);
}  // namespace

bool SymbolizeAddressWithDisplacement(const void* pc, char* out, int out_size,
                                      uint64_t* displacement) {
  if (out == nullptr || out_size <= 0 || displacement == nullptr) return false;
  uintptr_t start = 0;
  if (!FindFunctionStart(pc, &start)) return false;
  if (!absl::Symbolize(pc, out, out_size)) return false;
  *displacement = reinterpret_cast<uintptr_t>(pc) - start;
  return true;
}

namespace {

// The loaded object whose segments hold an address.
struct ModuleLookup {
  uintptr_t address = 0;
  uintptr_t load_bias = 0;
  const char* path = nullptr;
};

int FindModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<ModuleLookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (lookup->address >= start && lookup->address < start + segment.p_memsz) {
      lookup->load_bias = info->dlpi_addr;
      // The main program is listed without a name.
      lookup->path = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                         ? info->dlpi_name
                         : "/proc/self/exe";
      return 1;
    }
  }
  return 0;
}

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Scans one symbol table section for the function covering `address`
// (relative to the object's load bias); stores its start.
bool FindInSymbolTable(int fd, const ElfW(Shdr) & table, uintptr_t address,
                       uintptr_t* start) {
  if (table.sh_entsize != sizeof(ElfW(Sym))) return false;
  const uint64_t count = table.sh_size / sizeof(ElfW(Sym));
  constexpr uint64_t kBatch = 256;
  ElfW(Sym) symbols[kBatch];
  bool found = false;
  uintptr_t best = 0;
  for (uint64_t first = 0; first < count; first += kBatch) {
    const uint64_t n = count - first < kBatch ? count - first : kBatch;
    if (!ReadAt(fd, symbols, n * sizeof(ElfW(Sym)),
                table.sh_offset + first * sizeof(ElfW(Sym)))) {
      return found;
    }
    for (uint64_t i = 0; i < n; ++i) {
      const ElfW(Sym)& symbol = symbols[i];
      const int type = ELF64_ST_TYPE(symbol.st_info);
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) ||
          symbol.st_shndx == SHN_UNDEF)
        continue;
      const uintptr_t value = symbol.st_value;
      const uintptr_t size = symbol.st_size > 0 ? symbol.st_size : 1;
      // The innermost covering entry wins (an alias at the same start is equal).
      if (address >= value && address - value < size &&
          (!found || value > best)) {
        best = value;
        found = true;
      }
    }
  }
  if (found) *start = best;
  return found;
}

bool FindFunctionStart(const void* pc, uintptr_t* start) {
  ModuleLookup lookup;
  lookup.address = reinterpret_cast<uintptr_t>(pc);
  if (dl_iterate_phdr(&FindModule, &lookup) == 0) return false;
  const int fd = open(lookup.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  ElfW(Ehdr) header;
  if (ReadAt(fd, &header, sizeof header, 0) &&
      memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 &&
      header.e_shentsize == sizeof(ElfW(Shdr))) {
    const uintptr_t relative = lookup.address - lookup.load_bias;
    // The full symbol table first; a stripped object keeps only the dynamic one.
    for (const uint32_t wanted : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
      for (int i = 0; i < header.e_shnum && !found; ++i) {
        ElfW(Shdr) section;
        if (!ReadAt(fd, &section, sizeof section,
                    header.e_shoff + uint64_t(i) * sizeof section))
          break;
        if (section.sh_type != wanted) continue;
        found = FindInSymbolTable(fd, section, relative, start);
      }
      if (found) break;
    }
    if (found) *start += lookup.load_bias;
  }
  close(fd);
  return found;
}

// backtrace() loads the unwinder on its first call, which allocates; do it
// while the library loads rather than on a crash.
[[maybe_unused]] const int kWarmUp = [] {
  void* frame[1];
  return backtrace(frame, 1);
}();

}  // namespace
}  // namespace platform
