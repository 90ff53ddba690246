// What the updater tests build at run time: an Ed25519 key pair, signed
// archives with any entries (also the unsafe ones a packer must never
// produce), a feed, a temporary installation of the stand-in program, and a
// main-thread queue standing in for the host's event loop.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AtomicFile.h"
#include "updater/UpdateItem.h"

namespace tovrin::updater::testing {

namespace fs = std::filesystem;

// An Ed25519 pair in the forms the tests need: the public half as text for the updater's settings,
// the secret half as raw bytes for signing.
struct KeyPair {
  std::string publicKey;  // base64
  std::vector<unsigned char> secret;

  static KeyPair make() {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure and make can be called repeatedly.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    KeyPair pair;
    // crypto_sign_keypair writes straight into this buffer, so it needs its full size beforehand.
    pair.secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(pk, pair.secret.data());
    pair.publicKey = base64(pk, sizeof pk);
    return pair;
  }

  std::string sign(const std::string& bytes) const {
    unsigned char signature[crypto_sign_BYTES];
    // A detached signature has a fixed size and does not contain the message, so the length output
    // can be null.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secret.data());
    return base64(signature, sizeof signature);
  }

  static std::string base64(const unsigned char* bytes, std::size_t size) {
    // The computed length includes the terminating NUL: 32 bytes need 45 characters, and 44 remain
    // after the trim below.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
  }
};

// One entry of a test archive.
struct Entry {
  enum class Kind { file, folder, symlink, hardlink, fifo } kind = Kind::file;
  std::string name;
  std::string contents;  // a file's bytes, or a link's target
  int mode = 0644;
};

// A tar archive compressed with gzip, in memory.
inline std::string makeArchive(const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  // The compressed archive has to fit into these 16 MiB. The writer keeps a pointer to the buffer,
  // so it must not be resized before the writer is closed.
  std::vector<char> buffer(16 * 1024 * 1024);
  size_t used = 0;
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const Entry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    switch (item.kind) {
      case Entry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.contents.size()));
        break;
      case Entry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        // The target goes in as given, which lets a test create links that lead out of the folder.
        archive_entry_set_symlink(entry, item.contents.c_str());
        break;
      case Entry::Kind::hardlink:
        // A hard link is a regular entry that names an earlier one; it gets no data of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.contents.c_str());
        break;
      case Entry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // Keeps special bits such as those in 04755, so a test can check that extraction drops them.
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    archive_write_header(writer, entry);
    if (item.kind == Entry::Kind::file) archive_write_data(writer, item.contents.data(), item.contents.size());
    archive_entry_free(entry);
  }
  // Closing writes out the remaining blocks and the end of the gzip stream, so `used` is final
  // only after this; copying earlier would cut the archive short.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Build "2" yields the short version "1.2.0" and the bundle version "2".
inline std::string infoJson(const std::string& build) {
  return R"({"CFBundleIdentifier": "app.tovrin.stand-in", "CFBundleShortVersionString": "1.)" + build +
         R"(.0", "CFBundleVersion": ")" + build + "\"}";
}

// The entries of a complete build of the stand-in program.
inline std::vector<Entry> standInBuild(const std::string& build) {
  return {{Entry::Kind::file, "stand-in", foundation::readFile(TOVRIN_STAND_IN), 0755},
          {Entry::Kind::file, "Info.json", infoJson(build), 0644},
          {Entry::Kind::folder, "share", "", 0755},
          {Entry::Kind::symlink, "share/program", "../stand-in", 0777}};
}

inline std::string xmlEscaped(const std::string& text) {
  std::string result;
  // Each input character is looked at once, so the "&" of a replacement is not escaped again:
  // "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

// Only the notes are escaped; the other fields go in as they are and must not contain markup
// characters.
inline std::string feed(const UpdateItem& item) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tovrin="https://tovrin.app/xml-namespaces/updater">
  <channel>
    <title>Stand-in</title>
    <item>
      <title>)" + item.title + R"(</title>
      <tovrin:version>)" + item.version + R"(</tovrin:version>
      <tovrin:shortVersionString>)" + item.shortVersion + R"(</tovrin:shortVersionString>
      <description>)" + xmlEscaped(item.notes) + R"(</description>
      <enclosure url=")" + item.archiveUrl + R"(" length=")" + std::to_string(item.length) +
         R"(" type="application/gzip" tovrin:edSignature=")" + item.signature + R"("/>
    </item>
  </channel>
</rss>
)";
}

// Everything a folder holds, with each file's bytes and each link's target,
// to show that a refused update changed nothing.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // Links are tested first because is_regular_file follows them: share/program would otherwise
    // be recorded as the program's bytes, and a changed target could go unnoticed.
    if (entry.is_symlink()) {
      result.emplace_back(name, "-> " + fs::read_symlink(entry.path()).string());
    } else if (entry.is_regular_file()) {
      result.emplace_back(name, foundation::readFile(entry.path()));
    } else {
      result.emplace_back(name, "/");
    }
  }
  // Directory iteration has no fixed order, so two snapshots can be compared only after sorting.
  std::sort(result.begin(), result.end());
  return result;
}

// The host's main thread, for code that posts to it.
class MainQueue {
 public:
  std::function<void(std::function<void()>)> poster() {
    // The returned function refers to this queue, which must outlive everyone who posts. The lock
    // allows posting from other threads.
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    };
  }

  // Runs posted work until `condition` holds, at most 30 seconds.
  bool runUntil(const std::function<bool()>& condition) { return run(condition, std::chrono::seconds(30)); }

  // Runs posted work for `duration`.
  void runFor(std::chrono::milliseconds duration) { run([] { return false; }, duration); }

 private:
  bool run(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before each piece of work, so nothing more runs once it holds; the
    // rest stays queued for the next call.
    while (!condition()) {
      // The limit is checked between pieces of work; one that is running is not interrupted.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::function<void()> work;
      {
        // The lock is released before the work runs, because work may post more and std::mutex
        // cannot be locked twice by the same thread.
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          work = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (work) {
        work();
      } else {
        // With nothing queued, a short pause lets other threads progress without a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return true;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tovrin::updater::testing
