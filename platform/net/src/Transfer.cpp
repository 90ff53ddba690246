/*
 * Performs one HTTP request by driving a libcurl easy handle through a multi handle, whose poll
 * can be woken from another thread. The constructor checks the request and sets the options,
 * perform() loops until the transfer ends or a stop is requested, and receive() hands the body to
 * the sink. libcurl holds pointers to the request's body, caFile_, headers_ and the object itself,
 * so they must stay in place while the handle is in use.
 */
#include "Transfer.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "CurlErrors.h"
#include "foundation/Cancellation.h"

namespace tovrin::net {
namespace {

// libcurl wants its global state set up once, before any handle exists.
void initialiseCurl() {
  static std::once_flag once;
  // A call that throws leaves the flag unset, so the next Transfer tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError("The network library could not be started.");
    }
  });
}

// libcurl's OpenSSL backend calls this after it loaded the system's trusted
// certificates, so the request's extra file adds to them instead of
// replacing them.
CURLcode addTrustedCertificates(CURL*, void* sslContext, void* caFile) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  const auto* path = static_cast<const std::string*>(caFile);
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
    // OpenSSL queues errors per thread; an entry left behind could be taken for a failure of a
    // later call.
    ERR_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool isWebAddress(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // With no flags set, libcurl neither guesses a missing scheme nor accepts one it does not know.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string text = scheme;
  curl_free(scheme);
  return text == "http" || text == "https";
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw HttpError(describeCurlCode(code));
}

}  // namespace

Transfer::Transfer(const HttpRequest& request) : request_(request) {
  initialiseCurl();
  if (!isWebAddress(request.url)) throw HttpError(describeCurlCode(CURLE_URL_MALFORMAT));
  if (request.method != "GET" && request.method != "POST") {
    throw std::invalid_argument("Unsupported HTTP method: " + request.method);
  }

  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    throw HttpError(describeCurlCode(CURLE_OUT_OF_MEMORY));
  }
  // The destructor does not run when a constructor throws, so the catch below frees what exists so
  // far.
  try {
    check(curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str()));
    check(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Keeps libcurl from using signals for timeouts, which does not work well in a program with
    // several threads.
    check(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L));
    // Large receive chunks keep the per-call overhead of big downloads low.
    check(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 512L * 1024L));
    check(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::receive));
    check(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));

    if (request.method == "POST") {
      check(curl_easy_setopt(easy_, CURLOPT_POST, 1L));
      // libcurl does not copy the body. The explicit size lets it contain zero bytes.
      check(curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body.data()));
      check(curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
      // No "100-continue" round trip before larger bodies.
      headers_ = curl_slist_append(headers_, "Expect:");
    }
    for (const auto& [name, value] : request.headers) {
      // A line break would end this header and begin another; a colon in the name would move the
      // split between name and value.
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
        throw std::invalid_argument("Malformed HTTP header: " + name);
      }
      // To libcurl "X-Key:" means drop that header, while "X-Key;" sends it with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // On failure the append returns null and leaves the old list intact, so headers_ still holds
      // it for the catch to free.
      curl_slist* extended = curl_slist_append(headers_, line.c_str());
      if (extended == nullptr) throw HttpError(describeCurlCode(CURLE_OUT_OF_MEMORY));
      headers_ = extended;
    }
    if (headers_ != nullptr) check(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_));

    if (request.timeout) {
      check(curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())));
    }
    if (request.followRedirects) {
      check(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L));
      check(curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects)));
      check(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                             request.allowInsecureRedirects ? "http,https" : "https"));
    }
    if (request.caFile) {
      caFile_ = request.caFile->string();
      check(curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &addTrustedCertificates));
      check(curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, &caFile_));
    }
  } catch (...) {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    throw;
  }
}

Transfer::~Transfer() {
  // The handle may still be attached, for example after a cancellation. It leaves the multi handle
  // before either is destroyed, and the header list goes last because the easy handle points to
  // it.
  curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
  curl_slist_free_all(headers_);
}

// An exception must not pass through libcurl's C frames, so it is stored and perform() rethrows
// it.
std::size_t Transfer::receive(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    (*transfer->sink_)(data, size * count);
    return size * count;
  } catch (...) {
    transfer->sinkFailure_ = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

long Transfer::perform(const Sink& sink, std::stop_token stop) {
  sink_ = &sink;
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) throw HttpError(describeCurlCode(CURLE_FAILED_INIT));
  {
    // Wakes the wait below from whichever thread asks to stop.
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
    int running = 1;
    while (true) {
      // Checked before libcurl first runs, so a token that is already stopped sends nothing.
      checkCancelled(stop);
      if (curl_multi_perform(multi_, &running) != CURLM_OK) throw HttpError(describeCurlCode(CURLE_FAILED_INIT));
      if (running == 0) break;
      // Returns on socket activity, on a wakeup or after at most a second. A wakeup sent between
      // the check above and this call is remembered, so a stop is not missed.
      if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        throw HttpError(describeCurlCode(CURLE_FAILED_INIT));
      }
    }
  }

  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) result = message->data.result;
  }
  // Comes first: after a failed sink libcurl reports only a write error, which would hide the real
  // cause.
  if (sinkFailure_) std::rethrow_exception(sinkFailure_);
  if (result != CURLE_OK) throw HttpError(describeCurlCode(result));
  return status();
}

long Transfer::status() const {
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::uint64_t> Transfer::contentLength() const {
  // libcurl gives -1 when no length was announced, as with a chunked reply.
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::string Transfer::effectiveUrl() const {
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? url : request_.url;
}

}  // namespace tovrin::net
