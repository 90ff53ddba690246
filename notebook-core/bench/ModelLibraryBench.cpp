// Download and hash speed of the model library beside the command-line tools
// on the same data: `curl -o` for a download from a local server and
// `sha256sum` for a file's digest. Prints both times and the speed ratios
// (reference time / our time; 1.0 is as fast as the reference).
//
// Usage: ModelLibraryBench [size in MiB, default 1024]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "LocalHttpServer.h"
#include "TemporaryFolder.h"
#include "net/Http.h"
#include "notebookcore/ModelLibrary.h"

namespace {
namespace fs = std::filesystem;
using tovrin::net::testing::LocalHttpServer;
using tovrin::testing::TemporaryFolder;

// The fastest round counts, which drops rounds slowed by other load on the machine.
constexpr int kRounds = 3;

// Fills the file from a xorshift generator with a fixed seed, so each run gets the same bytes,
// without long runs of zeros that could be stored more cheaply. The seed must not be zero: shifts
// and xors would keep the state at zero for good.
void writeData(const fs::path& path, std::uint64_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::vector<std::uint64_t> block(1 << 20);  // 8 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, block.size() * 8));
    if (std::fwrite(block.data(), 1, n, file) != n) throw std::runtime_error("cannot write " + path.string());
    written += n;
  }
  std::fclose(file);
}

// Returns the command's standard output; its error output is not captured. A status other than
// zero throws, so a reference tool that failed early can not pass as a fast one.
std::string run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For example, 1024 MiB in 0.5 s against 0.4 s prints 2048.0 and 2560.0 MiB/s and a ratio of 0.80:
// under 1 the reference was faster.
void report(const char* what, const char* reference, double ours, double theirs, std::uint64_t size) {
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("%-9s ours %6.3f s (%7.1f MiB/s)   %-10s %6.3f s (%7.1f MiB/s)   speed ratio %.2f\n", what, ours,
              mib / ours, reference, theirs, mib / theirs, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  // strtoull's type makes the whole product 64-bit, so sizes of 4 GiB and more fit. Text that is
  // not a number gives 0, which mmap() below rejects.
  const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) * 1024 * 1024;
  TemporaryFolder temp;
  const fs::path source = temp / "source.bin";
  writeData(source, size);

  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // One check serves both calls, since mmap() with a descriptor of -1 fails too.
  if (fd < 0 || mapped == MAP_FAILED) throw std::runtime_error("cannot map the source file");
  const char* data = static_cast<const char*>(mapped);

  LocalHttpServer server;
  // The server sends straight from the mapping; data and size are captured by reference and must
  // outlive the requests.
  server.routes().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // At most 8 MiB goes out per call, and the library calls again with
                               // the next offset: 20 MiB goes as 8, 8 and 4.
                               return sink.write(data + offset, std::min<std::size_t>(length, 8 << 20));
                             });
  });
  server.start();
  const std::string url = server.url("/file");

  double oursDownload = 1e9;
  double curlDownload = 1e9;
  std::uint64_t reports = 0;
  for (int round = 0; round < kRounds; ++round) {
    tovrin::net::HttpRequest request;
    request.url = url;
    // Both sides fetch the same URL from the same server; our time also includes the progress
    // callback, which only counts.
    oursDownload = std::min(oursDownload, seconds([&] {
      tovrin::net::download(request, temp / "ours.bin",
                            [&](std::uint64_t, std::optional<std::uint64_t>) { ++reports; }, {});
    }));
    curlDownload = std::min(curlDownload, seconds([&] {
      // -f turns an HTTP error into a failing exit status, so run() throws instead of an error
      // page being timed. The time includes starting the shell and curl.
      run("curl -s -f -o '" + (temp / "curl.bin").string() + "' '" + url + "'");
    }));
    if (fs::file_size(temp / "ours.bin") != size || fs::file_size(temp / "curl.bin") != size) {
      throw std::runtime_error("a download came out short");
    }
    fs::remove(temp / "ours.bin");
    fs::remove(temp / "curl.bin");
  }

  double oursHash = 1e9;
  double referenceHash = 1e9;
  std::string ours;
  std::string reference;
  run("cat '" + source.string() + "' > /dev/null");  // both read from the page cache
  for (int round = 0; round < kRounds; ++round) {
    oursHash = std::min(oursHash, seconds([&] { ours = tovrin::notebookcore::ModelLibrary::sha256(source); }));
    referenceHash = std::min(referenceHash, seconds([&] {
      // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
      // digest.
      reference = run("sha256sum '" + source.string() + "'").substr(0, 64);
    }));
  }
  // The digests are compared as text, so sha256() has to return lowercase hex as the tool does.
  if (ours != reference) throw std::runtime_error("the digests differ");

  std::printf("%llu MiB, best of %d rounds each\n", static_cast<unsigned long long>(size >> 20), kRounds);
  report("download", "curl -o", oursDownload, curlDownload, size);
  report("sha256", "sha256sum", oursHash, referenceHash, size);
  ::munmap(mapped, size);
  ::close(fd);
  return 0;
}
