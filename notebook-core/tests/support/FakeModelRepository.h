// A model repository service on 127.0.0.1 serving one repository revision:
// the manifest at /api/models/<repository>?blobs=true and each file at
// /<repository>/resolve/<sha>/<name>. Tests change what it serves through
// configure(); every request is counted by path.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "LocalHttpServer.h"
#include "ModelFolderFixture.h"
#include "notebookcore/ModelCatalog.h"

namespace tovrin::notebookcore::testing {

// Requests are handled on the server's side while a test changes and reads the same state, so
// mutex_ guards config_ and counts_. The mutex is not recursive: code that runs under it must not
// call another method that locks.
class FakeModelRepository {
 public:
  struct Config {
    std::string sha = "0123456789abcdef0123456789abcdef01234567";
    // The manifest is rebuilt from these for each request, so changing a file also changes its
    // listed size and hash.
    ModelFiles files;  // served files, by name
    // Changes the generated manifest (built from `files` with size and hash).
    std::function<void(nlohmann::json& manifest)> editManifest;
    std::optional<std::string> manifestBody;  // served instead of the manifest
    int manifestStatus = 200;
    // The file's contents are still sent with this status. For a redirected name it applies to the
    // /cdn/ answer.
    std::map<std::string, int> fileStatus;  // name -> status other than 200
    std::set<std::string> redirected;       // served through a redirect
    std::set<std::string> stalled;          // send 4 KiB, then wait to be released
    bool stallManifest = false;
  };

  // The files and the route are in place before start(), so the first request already finds them.
  explicit FakeModelRepository(const ModelCatalog& entry) : repository_(entry.repository) {
    config_.files = validModelFiles(entry);
    const std::string prefix = "/" + repository_;
    server_.routes().Get(".*", [this, prefix](const httplib::Request& req, httplib::Response& res) {
      // Counted before routing, so requests answered with an error count too.
      count(req.path);
      if (req.path == "/api/models/" + repository_) return serveManifest(req, res);
      const std::string resolve = prefix + "/resolve/";
      // Redirect targets are served with mayRedirect false; otherwise a redirected name would
      // loop.
      if (req.path.starts_with("/cdn/")) return serveFile(req.path.substr(5), res, false);
      if (req.path.starts_with(resolve)) {
        // For "/<repository>/resolve/<sha>/a/b.json" the rest is "<sha>/a/b.json". Splitting at
        // the first slash keeps subfolders in the name.
        const std::string rest = req.path.substr(resolve.size());
        const auto slash = rest.find('/');
        if (slash != std::string::npos && rest.substr(0, slash) == sha()) {
          return serveFile(rest.substr(slash + 1), res, true);
        }
      }
      res.status = 404;
    });
    server_.start();
  }

  std::string url() const { return server_.base(); }

  // Runs `change` under the lock. The plain auto return type drops references, so a returned
  // reference becomes a copy made while the lock is held.
  template <class F>
  auto with(F&& change) {
    std::lock_guard lock(mutex_);
    return change(config_);
  }

  std::string sha() {
    std::lock_guard lock(mutex_);
    return config_.sha;
  }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // Counts requests for the current sha only; following a redirect is counted under /cdn/<name>
  // instead.
  int fileRequests(const std::string& name) {
    return requests("/" + repository_ + "/resolve/" + sha() + "/" + name);
  }
  int manifestRequests() { return requests("/api/models/" + repository_); }
  std::set<std::string> requestedPaths() {
    std::lock_guard lock(mutex_);
    std::set<std::string> paths;
    for (const auto& [path, n] : counts_) paths.insert(path);
    return paths;
  }

  nlohmann::json manifest() {
    std::lock_guard lock(mutex_);
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& [name, contents] : config_.files) {
      siblings.push_back({{"rfilename", name}, {"size", contents.size()}, {"lfs", {{"sha256", sha256Hex(contents)}}}});
    }
    nlohmann::json manifest = {{"id", repository_}, {"sha", config_.sha}, {"siblings", siblings}};
    // Runs with the mutex held, so the callback must work on its argument and not call back into
    // locking methods.
    if (config_.editManifest) config_.editManifest(manifest);
    return manifest;
  }

 private:
  bool stallsManifest() {
    std::lock_guard lock(mutex_);
    return config_.stallManifest;
  }

  void count(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++counts_[path];
  }

  void serveManifest(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("blobs") != "true") {
      res.status = 400;
      return;
    }
    if (stallsManifest()) server_.stall();
    // Status and body are copied under one lock, which is released before manifest() takes it
    // again; calling manifest() inside the lambda would deadlock.
    const auto [status, body] = with([](Config& c) { return std::make_pair(c.manifestStatus, c.manifestBody); });
    res.status = status;
    res.set_content(body ? *body : manifest().dump(), "application/json");
  }

  void serveFile(const std::string& name, httplib::Response& res, bool mayRedirect) {
    // One locked snapshot, so a concurrent change cannot mix old contents with a new status.
    const auto [contents, status, redirect, stall] = with([&](Config& c) {
      const auto file = c.files.find(name);
      const auto code = c.fileStatus.find(name);
      return std::make_tuple(file == c.files.end() ? std::optional<std::string>() : file->second,
                             code == c.fileStatus.end() ? 200 : code->second, c.redirected.contains(name),
                             c.stalled.contains(name));
    });
    if (!contents) {
      res.status = 404;
      return;
    }
    if (mayRedirect && redirect) {
      res.set_redirect(server_.url("/cdn/" + name));
      return;
    }
    res.status = status;
    if (!stall) {
      res.set_content(*contents, "application/octet-stream");
      return;
    }
    // The provider runs after this function has returned, so it captures its own copy of the
    // bytes.
    const std::string data = *contents;
    res.set_content_provider(data.size(), "application/octet-stream",
                             [this, data, name](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Holding back at least one byte brings the provider back for a
                               // second call, where it waits. A 4096-byte file sends 4095 bytes
                               // first, a 100-byte file 99.
                               if (offset == 0) return sink.write(data.data(), std::min<std::size_t>(4096, data.size() - 1));
                               // Erasing the name from `stalled` through with() releases the
                               // download, as does stopping the server. The lock is held only
                               // during each check, so the test can get in between.
                               while (!server_.stopping() && with([&](Config& c) { return c.stalled.contains(name); })) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               }
                               return sink.write(data.data() + offset, data.size() - offset);
                             });
  }

  // Not changed after construction, hence read without the lock.
  std::string repository_;
  std::mutex mutex_;
  Config config_;
  std::map<std::string, int> counts_;
  net::testing::LocalHttpServer server_;  // last: stopped before the state above goes
};

}  // namespace tovrin::notebookcore::testing
