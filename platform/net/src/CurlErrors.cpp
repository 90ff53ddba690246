/*
 * Turns a failed transfer's libcurl code into the sentence that becomes the text of an HttpError.
 * Codes that mean the same to a reader share one sentence, and the rest fall to a general one.
 * Tests compare several of these sentences word for word, so a new wording has to change there
 * too.
 */
#include "CurlErrors.h"

namespace tovrin::net {

std::string describeCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return "The web address is not valid.";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only a redirect can reach this: the first address is checked before
      // the transfer starts.
      return "The server redirected to an address that is not allowed.";
    case CURLE_TOO_MANY_REDIRECTS:
      return "The server redirected too many times.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "The server's address could not be found.";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "The proxy server's address could not be found.";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server.";
    case CURLE_OPERATION_TIMEDOUT:
      return "The request timed out.";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "The server's certificate could not be verified.";
    case CURLE_SSL_CACERT_BADFILE:
      return "The trusted certificate file could not be read.";
    // These differ only in which part of the TLS setup failed. A certificate that does not verify
    // and an unreadable CA file have their own sentences above.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return "A secure connection to the server could not be made.";
    case CURLE_GOT_NOTHING:
      return "The server closed the connection without replying.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return "The connection to the server was lost.";
    // For example, a reply that announces 1000 bytes and ends after 100.
    case CURLE_PARTIAL_FILE:
      return "The connection closed before the whole reply arrived.";
    case CURLE_WEIRD_SERVER_REPLY:
      return "The server's reply is not valid HTTP.";
    case CURLE_BAD_CONTENT_ENCODING:
      return "The server's reply could not be decoded.";
    // fetch() throws this same sentence itself when a body passes its cap, so change both
    // together.
    case CURLE_FILESIZE_EXCEEDED:
      return "The server's reply is larger than allowed.";
    case CURLE_OUT_OF_MEMORY:
      return "There is not enough memory to complete the request.";
    case CURLE_PROXY:
      return "The proxy server refused the request.";
    // CURLE_FAILED_INIT, which Transfer uses when the multi interface fails, ends here.
    default:
      return "The network request could not be completed.";
  }
}

}  // namespace tovrin::net
