/*
 * Unpacks a gzip-compressed tar archive into a folder while keeping its entries inside that
 * folder. Each entry name is split and checked, its parent is reached one folder at a time through
 * descriptors, and the folder, file or link is then made there. Links are tested twice: by their
 * text before they are created, and by their real target once all entries exist. A refusal throws
 * and leaves behind what has been unpacked so far, so the caller has to delete the folder.
 */
#include "updater/SafeArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Cancellation.h"
#include "foundation/FileDescriptor.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {
namespace fs = std::filesystem;
namespace {

using foundation::FileDescriptor;

[[noreturn]] void refuse(const std::string& why) {
  throw UpdaterError(UpdaterErrorCode::unsafeArchive, "The update archive was refused: " + why);
}

// The parts of a relative entry name; a trailing "/" (folders) is allowed.
std::vector<std::string> nameParts(const std::string& name) {
  if (name.empty() || name.front() == '/') refuse("it names an absolute path.");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "lib/a/" gives "lib" and "a", because the loop ends when start reaches the length. "a//b" is
  // refused for its empty part and "./a" for its ".".
  while (start < name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") refuse("it names a path outside its folder.");
    if (part.find('\0') != std::string::npos) refuse("it names an invalid path.");
    parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) refuse("it names an invalid path.");
  return parts;
}

// The entry's folder (a descriptor the caller closes), opened part by part from the root, never through a
// symbolic link; missing folders are created.
int openParent(int root, const std::vector<std::string>& parts) {
  // A duplicate, so that moving on from `current` or releasing it leaves the caller's root
  // descriptor open.
  std::optional<FileDescriptor> current(std::in_place, ::dup(root));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (::mkdirat(current->get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      refuse("a folder could not be created.");
    }
    // A link unpacked earlier makes this open fail, so a later entry cannot be written through it.
    const int next = ::openat(current->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) refuse("an entry lies behind a link or a file.");
    current.emplace(next);
  }
  return current->release();
}

// The target of a link at `parts`, resolved by name from the root, stays
// inside it. Links are checked again on disk after unpacking.
void checkLinkTarget(const std::vector<std::string>& parts, const std::string& target) {
  if (target.empty() || target.front() == '/') refuse("a link leaves its folder.");
  // Counts folders below the root, starting from the one that holds the link. For a link at
  // lib/a/x it starts at 2: "../../y" takes it to 1, 0 and 1 and passes, while "../../../y" meets
  // a ".." at 0 and is refused.
  std::size_t depth = parts.size() - 1;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t slash = target.find('/', start);
    const std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (depth == 0) refuse("a link leaves its folder.");
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

void writeFile(archive* reader, int parent, const std::string& name, mode_t mode, const std::stop_token& stop) {
  // O_EXCL refuses a name that already exists, whether file or link. The file stays private to its
  // owner until its content is complete and fchmod sets the final mode.
  FileDescriptor out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) refuse("an entry appears twice or could not be written.");
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  while (true) {
    checkCancelled(stop);
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) refuse("it is damaged.");
    // Each block must start where the last one ended. Blocks are written one after another, so a
    // gap would vanish and shift the data after it.
    if (offset != written) refuse("it holds a sparse file.");
    if (foundation::writeAll(out.get(), static_cast<const char*>(block), size) != 0) {
      throw UpdaterError(UpdaterErrorCode::unsafeArchive, "The update could not be unpacked: the disk refused a write.");
    }
    written += static_cast<la_int64_t>(size);
  }
  // The mask keeps the ordinary permission bits and drops set-user-ID and set-group-ID. The sync
  // makes a failed disk write show up here, before the build is installed.
  if (::fchmod(out.get(), mode & 0777) != 0 || ::fsync(out.get()) != 0) {
    throw UpdaterError(UpdaterErrorCode::unsafeArchive, "The update could not be unpacked: the disk refused a write.");
  }
}

// After unpacking, every link must lead to something inside the folder.
void checkLinksOnDisk(const fs::path& folder) {
  const fs::path root = fs::canonical(folder);
  // By default the iterator does not enter linked folders, so the walk stays within what was
  // unpacked.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink()) continue;
    std::error_code error;
    const fs::path resolved = fs::canonical(entry.path(), error);
    const auto relative = resolved.lexically_relative(root);
    // With the root at /s/build, a target of /s/other gives "../other" and is refused. A link to
    // nothing sets `error` and is refused too.
    if (error || relative.empty() || *relative.begin() == "..") refuse("a link leaves its folder.");
  }
}

}  // namespace

void SafeArchive::extract(const fs::path& archivePath, const fs::path& folder, std::stop_token stop) {
  const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  if (!reader) throw std::bad_alloc();
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    refuse("it is not a compressed tar archive.");
  }
  const FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) throw UpdaterError(UpdaterErrorCode::unsafeArchive, "The update could not be unpacked.");

  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    checkCancelled(stop);
    const char* rawName = archive_entry_pathname(entry);
    const std::vector<std::string> parts = nameParts(rawName != nullptr ? rawName : "");
    if (archive_entry_hardlink(entry) != nullptr) refuse("it holds a hard link.");
    const FileDescriptor parent(openParent(root.get(), parts));
    const std::string& name = parts.back();
    const mode_t mode = archive_entry_mode(entry);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        // An existing name is accepted, since openParent may already have made this folder for an
        // earlier entry inside it.
        if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) refuse("a folder could not be created.");
        break;
      case AE_IFREG:
        writeFile(reader.get(), parent.get(), name, mode, stop);
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        checkLinkTarget(parts, target != nullptr ? target : "");
        if (::symlinkat(target, parent.get(), name.c_str()) != 0) refuse("an entry appears twice.");
        break;
      }
      default:
        refuse("it holds a device, a pipe or a socket.");
    }
  }
  // The loop stops at the first status other than ARCHIVE_OK, so a warning or a truncated archive
  // ends here as damaged.
  if (status != ARCHIVE_EOF) refuse("it is damaged.");
  checkLinksOnDisk(folder);
}

}  // namespace tovrin::updater
