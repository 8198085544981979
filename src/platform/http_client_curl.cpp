/*
 * Sends HTTP requests through libcurl and reduces URLs to scheme, host and port. Send takes an
 * easy handle from idle_, resets it, points it at the request, a local header list and the
 * response, runs the transfer and gives the handle back. A return before that point destroys the
 * handle and its connections instead. Transfer and parse failures both come back as an Error that
 * quotes the URL.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>

#include "platform/http_client.hpp"

namespace qivo::platform {

using base::Error;
using base::ErrorKind;
using base::Result;
namespace {

// The static local makes the global setup run once, even when several threads construct clients or
// call UrlOrigin at the same time.
void InitCurlOnce() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

// curl may call this many times for one body, so it appends. Returning a count other than the one
// received would make curl abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    // On failure curl returns null and leaves the old list intact. Overwriting list directly would
    // leak it.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

}  // namespace

// Owns one easy handle. newHandle stores the result of curl_easy_init unchecked, so curl can be
// null here and Send tests it.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { InitCurlOnce(); }

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::newHandle() {
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  return handle;
}

Result<HttpResponse> HttpClient::Send(const HttpRequest& request) {
  auto fail = [&](std::string_view reason, ErrorKind kind = ErrorKind::kNoAnswer) {
    return Error(kind, fmt::format("{} \"{}\": {}", request.method, request.url, reason));
  };
  std::unique_ptr<Handle> handle = idle_.Take(&HttpClient::newHandle);
  CURL* curl = handle->curl;
  if (curl == nullptr) return fail("no se pudo crear la conexion HTTP");
  // A reset handle keeps its open connections, so the next request to the same host reuses one.
  curl_easy_reset(curl);

  HeaderList headers;
  bool headersOk = true;
  for (const HttpHeader& header : request.headers) {
    // A line break inside a header would start another header of the caller's choosing.
    if (header.name.find_first_of("\r\n:", 0) != std::string::npos ||
        header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(fmt::format("valor no valido en el encabezado \"{}\"", header.name));
    }
    // "Name;" is how curl sends a header with an empty value ("Name:" would remove it).
    headersOk &=
        headers.Add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  headersOk &= headers.Add("Expect:");
  if (!headersOk) return fail("no hay memoria para los encabezados");

  HttpResponse response;
  // Zeroed so that an empty text after a failure shows curl wrote no detail; the generic text for
  // the code is used then.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  // Limits the whole transfer, redirects included. Zero would mean no limit to curl.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A POST sets the fields even when its body is empty, which makes it a POST of length 0. For a
    // PUT with a body, the custom verb replaces the POST these options imply. curl does not copy
    // the body, so it must outlive the transfer.
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    const std::string reason =
        errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    long status = 0;
    // Read before GiveBack moves the handle away. A timeout midway through a 200 body gives
    // kAnswerCutShort; a refused connection leaves status at 0 and gives kNoAnswer.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's status means the next request of the chain failed, not a body.
    const bool replyBegun = status != 0 && (status < 300 || status >= 400);
    idle_.GiveBack(std::move(handle));
    return fail(reason, replyBegun ? ErrorKind::kAnswerCutShort : ErrorKind::kNoAnswer);
  }
  // A 404 or 500 also arrives here as a response, so callers must check the status themselves.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  idle_.GiveBack(std::move(handle));
  return response;
}

Result<std::string> UrlOrigin(std::string_view url) {
  InitCurlOnce();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Error("no hay memoria para leer la URL");
  const std::string text(url);
  // Copies one part out and frees curl's string. On failure the target stays unchanged and value
  // stays null, which curl_free accepts.
  auto part = [&](CURLUPart which, std::string& into) {
    char* value = nullptr;
    const CURLUcode got = curl_url_get(parsed, which, &value, 0);
    if (got == CURLUE_OK) into = value;
    curl_free(value);
    return got;
  };
  std::string scheme;
  std::string host;
  std::string port;
  // The flag admits schemes curl cannot transfer. Each later step runs only while code is OK, so
  // the first failure is the one reported.
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) code = part(CURLUPART_SCHEME, scheme);
  if (code == CURLUE_OK) code = part(CURLUPART_HOST, host);
  if (code == CURLUE_OK) {
    // A missing port is no error and leaves port empty. A written one is kept even if it is the
    // default, so https with 443 written and https without it give different origins.
    const CURLUcode gotPort = part(CURLUPART_PORT, port);
    if (gotPort != CURLUE_OK && gotPort != CURLUE_NO_PORT) code = gotPort;
  }
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) {
    return Error(fmt::format("parse \"{}\": {}", text, curl_url_strerror(code)));
  }
  return port.empty() ? fmt::format("{}://{}", scheme, host)
                      : fmt::format("{}://{}:{}", scheme, host, port);
}

}  // namespace qivo::platform
