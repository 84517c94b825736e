#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FlatJson.h"
#include "SystemServices.h"

// The version text lives in an ELF package-metadata note: owner "FDO", type
// 0xcafe1a7e, a JSON object as payload (see cmake/PackageNote.cpp.in).

namespace vintrel {
namespace {

constexpr std::uint32_t kPackageNoteType = 0xcafe1a7e;
constexpr char kPackageNoteOwner[] = "FDO";  // compared with its NUL, as stored
constexpr std::string_view kFileVersionKey = "FileVersion";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

struct ElfEnd {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfEnd>;

[[nodiscard]] bool LibelfReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// What a search of one note area found: nothing, or the first package note,
// whose payload may still be unusable.
enum class NoteSearch { NotFound, Found };

// Walks the notes of one area; bounds are checked by gelf_getnote and again here.
[[nodiscard]] NoteSearch FindPackageNote(const Elf_Data* data, std::string& payload) {
  if (data == nullptr || data->d_buf == nullptr) return NoteSearch::NotFound;
  const auto* bytes = static_cast<const char*>(data->d_buf);
  const std::size_t size = data->d_size;
  std::size_t offset = 0;
  while (offset < size) {
    GElf_Nhdr header{};
    std::size_t name_offset = 0;
    std::size_t desc_offset = 0;
    const std::size_t next = gelf_getnote(const_cast<Elf_Data*>(data), offset, &header, &name_offset, &desc_offset);
    if (next == 0 || next <= offset) break;
    if (name_offset > size || header.n_namesz > size - name_offset || desc_offset > size ||
        header.n_descsz > size - desc_offset) {
      break;
    }
    if (header.n_type == kPackageNoteType && header.n_namesz == sizeof kPackageNoteOwner &&
        std::memcmp(bytes + name_offset, kPackageNoteOwner, sizeof kPackageNoteOwner) == 0) {
      // The payload is NUL-terminated; its padding is not part of it.
      const char* desc = bytes + desc_offset;
      payload.assign(desc, ::strnlen(desc, header.n_descsz));
      return NoteSearch::Found;
    }
    offset = next;
  }
  return NoteSearch::NotFound;
}

[[nodiscard]] NoteSearch SearchSections(Elf* elf, std::string& payload) {
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header{};
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_NOTE) continue;
    if (FindPackageNote(elf_getdata(section, nullptr), payload) == NoteSearch::Found) {
      return NoteSearch::Found;
    }
  }
  return NoteSearch::NotFound;
}

[[nodiscard]] bool FitsIn(std::uint64_t offset, std::uint64_t count, std::uint64_t entry_size,
                          std::uint64_t file_size) {
  if (offset > file_size) return false;
  return entry_size == 0 || count <= (file_size - offset) / entry_size;
}

// libelf reads tables and sections lazily, so a file cut short would still
// give whatever note lies before the cut. Such a file is not trusted at all:
// its header tables and every section with file data must lie inside it.
[[nodiscard]] bool IsComplete(Elf* elf, std::uint64_t file_size, std::size_t sections) {
  GElf_Ehdr header{};
  if (gelf_getehdr(elf, &header) == nullptr) return false;
  // libelf reports no tables at all when they do not fit, so the counts are
  // taken from the header itself, falling back to libelf for extended numbering.
  std::size_t segments = header.e_phnum;
  if (header.e_phnum == PN_XNUM && elf_getphdrnum(elf, &segments) != 0) return false;
  if (segments > 0 && !FitsIn(header.e_phoff, segments, header.e_phentsize, file_size)) return false;
  if (header.e_shoff != 0) {
    const std::size_t table = header.e_shnum != 0 ? header.e_shnum : sections;
    if (table == 0 || !FitsIn(header.e_shoff, table, header.e_shentsize, file_size)) return false;
  }
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr section_header{};
    if (gelf_getshdr(section, &section_header) == nullptr) return false;
    if (section_header.sh_type != SHT_NOBITS &&
        !FitsIn(section_header.sh_offset, section_header.sh_size, 1, file_size)) {
      return false;
    }
  }
  return true;
}

// For files whose section headers were stripped: the loadable note segments.
[[nodiscard]] NoteSearch SearchSegments(Elf* elf, std::string& payload) {
  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return NoteSearch::NotFound;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr header{};
    if (gelf_getphdr(elf, static_cast<int>(i), &header) == nullptr || header.p_type != PT_NOTE ||
        header.p_filesz == 0) {
      continue;
    }
    const Elf_Type type = header.p_align == 8 ? ELF_T_NHDR8 : ELF_T_NHDR;
    // libelf refuses chunks that reach past the end of the file.
    const Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(header.p_offset),
                                                static_cast<std::size_t>(header.p_filesz), type);
    if (FindPackageNote(data, payload) == NoteSearch::Found) return NoteSearch::Found;
  }
  return NoteSearch::NotFound;
}

[[nodiscard]] std::optional<std::string> ReadPackageNotePayload(const std::string& path) {
  // Only regular files: opening a FIFO would block, opening a tty would touch its lines.
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // O_NONBLOCK and the second check cover a file swapped for something else meanwhile.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  if (!LibelfReady()) return std::nullopt;
  // ELF_C_READ reads through the descriptor: a file shrinking under a mapping
  // would raise SIGBUS, a short read just fails.
  const ElfHandle elf(elf_begin(file.Get(), ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) return std::nullopt;

  std::size_t sections = 0;
  if (elf_getshdrnum(elf.get(), &sections) != 0) return std::nullopt;
  if (!IsComplete(elf.get(), static_cast<std::uint64_t>(status.st_size), sections)) return std::nullopt;

  std::string payload;
  const bool has_sections = sections > 0;
  const NoteSearch found = has_sections ? SearchSections(elf.get(), payload) : SearchSegments(elf.get(), payload);
  if (found != NoteSearch::Found) return std::nullopt;
  return payload;
}

}  // namespace

std::string GetFileVersionText(const std::string& path) {
  const std::optional<std::string> payload = ReadPackageNotePayload(path);
  if (!payload) return {};
  return FindFlatJsonString(*payload, kFileVersionKey).value_or(std::string{});
}

}  // namespace vintrel
