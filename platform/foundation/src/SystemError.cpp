/*
 * Turns an errno value into a sentence that can be shown to a user, falling back to the C
 * library's text for codes not listed. Callers pass the value in, so they must read errno before
 * another call can overwrite it.
 */
#include "foundation/SystemError.h"

#include <cerrno>
#include <cstring>

namespace tovrin::foundation {

std::string describeErrno(int error) {
  switch (error) {
    case ENOENT: return "The file or folder does not exist.";
    case EACCES:
    case EPERM: return "You do not have permission to use this file or folder.";
    case EEXIST: return "A file or folder with that name already exists.";
    case ENOSPC: return "There is not enough space on the disk.";
    case EDQUOT: return "Your disk quota is used up.";
    case EROFS: return "The disk is read-only.";
    case ENOTDIR: return "Part of the path is not a folder.";
    case EISDIR: return "The path is a folder, not a file.";
    case ENAMETOOLONG: return "The file name is too long.";
    case ELOOP: return "The path leads through too many symbolic links.";
    case EMFILE:
    case ENFILE: return "Too many files are open.";
    case EIO: return "The disk reported an input/output error.";
    case ENOMEM: return "There is not enough memory.";
    case EINVAL: return "The operation was given an invalid argument.";
    // On Linux EAGAIN has the same value, so it lands here as well, and a case of its own would
    // not compile.
    case EWOULDBLOCK: return "The resource is busy.";
    case EINTR: return "The operation was interrupted.";
    // The returned string copies the text at once, before a later strerror call can reuse its
    // buffer.
    default: return std::strerror(error);
  }
}

}  // namespace tovrin::foundation
