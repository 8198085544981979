// The HTTP client on WinHTTP, the system's own: TLS and certificate checks use the Windows
// certificate store, and nothing has to be shipped beside the agent.
#include <fmt/format.h>
#include <windows.h>
#include <winhttp.h>

#include <cctype>
#include <string>

#include "base/windows_error_text.hpp"
#include "platform/http_client.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_support.hpp"

namespace qivo::platform {

using base::Error;
using base::ErrorKind;
using base::Result;
namespace {

using platform::Widen;

// WinHTTP's texts live in winhttp.dll's message table, not the system's.
std::string WinHttpErrorText(DWORD code) {
  std::string text = base::WindowsErrorText(code, GetModuleHandleW(L"winhttp.dll"));
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

using Internet = windows::OwnedHandle<HINTERNET, &WinHttpCloseHandle>;

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;    // an IPv6 address in its brackets
  int port = 0;        // 0: none written
  std::string pathAndQuery;
};

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~%").find(c) != std::string_view::npos;
}

// An absolute URL split as the agent needs it (scheme, host, port, the rest). WinHttpCrackUrl
// takes malformed hosts and ports as given, so the checks are this parser's own: a scheme, a
// host of host characters or a bracketed IPv6 address, a port from 1 to 65535.
Result<UrlParts> ParseUrl(std::string_view url) {
  auto bad = [&](std::string_view why) { return Error(fmt::format("parse \"{}\": {}", url, why)); };
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return bad("no scheme");
  UrlParts out;
  for (const char c : url.substr(0, schemeEnd)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return bad("malformed scheme");
    }
    out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view path = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("bad IPv6 address");
    for (const char c : authority.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return bad("bad IPv6 address");
      }
    }
    out.host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return bad("bad IPv6 address");
    if (!after.empty()) portText = after.substr(1);
  } else {
    const size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    for (const char c : out.host) {
      if (!IsHostCharacter(c)) return bad("bad host name");
    }
  }
  if (out.host.empty() || out.host == "[]") return bad("no host name");
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(portText)) < 1 || std::stoi(std::string(portText)) > 65535) {
      return bad("bad port number");
    }
    out.port = std::stoi(std::string(portText));
  }
  out.pathAndQuery = path.substr(0, path.find('#'));
  if (out.pathAndQuery.empty() || out.pathAndQuery.front() != '/') {
    out.pathAndQuery.insert(0, "/");
  }
  return out;
}

}  // namespace

struct HttpClient::Handle {
  explicit Handle(HINTERNET opened) : session(opened) {}
  Internet session;
};

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

HttpClient::~HttpClient() = default;

// The proxy of the machine's settings, as the usual environment variables give it on Linux.
std::unique_ptr<HttpClient::Handle> HttpClient::newHandle() {
  return std::make_unique<Handle>(WinHttpOpen(L"Qivo Sync", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

Result<HttpResponse> HttpClient::Send(const HttpRequest& request) {
  auto fail = [&](std::string_view reason, ErrorKind kind = ErrorKind::kNoAnswer) {
    return Error(kind, fmt::format("{} \"{}\": {}", request.method, request.url, reason));
  };
  auto lastError = [&](ErrorKind kind = ErrorKind::kNoAnswer) {
    return fail(WinHttpErrorText(GetLastError()), kind);
  };
  for (const HttpHeader& header : request.headers) {
    // A line break inside a header would start another header of the caller's choosing.
    if (header.name.find_first_of("\r\n:", 0) != std::string::npos ||
        header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(fmt::format("valor no valido en el encabezado \"{}\"", header.name));
    }
  }
  auto url = ParseUrl(request.url);
  if (!url) return fail(url.error().message());
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(fmt::format("Protocol \"{}\" not supported", url->scheme));
  }
  const bool secure = url->scheme == "https";
  // WinHTTP takes an IPv6 address without its brackets.
  const std::wstring host =
      Widen(url->host.front() == '[' ? std::string_view(url->host).substr(1, url->host.size() - 2)
                                     : std::string_view(url->host));
  const auto port = static_cast<INTERNET_PORT>(url->port != 0 ? url->port
                                               : secure       ? INTERNET_DEFAULT_HTTPS_PORT
                                                              : INTERNET_DEFAULT_HTTP_PORT);
  const std::wstring pathAndQuery = Widen(url->pathAndQuery);

  std::unique_ptr<Handle> handle = idle_.Take(&HttpClient::newHandle);
  if (!handle->session) return lastError();
  // WinHTTP bounds each step (name lookup, connection, sending, every read) rather than the
  // whole exchange; each gets the whole limit.
  const int limit = static_cast<int>(timeout_.count());
  WinHttpSetTimeouts(handle->session.get(), limit, limit, limit, limit);
  Internet connection(WinHttpConnect(handle->session.get(), host.c_str(), port, 0));
  if (!connection) return lastError();
  const std::wstring method = Widen(request.method);
  Internet call(WinHttpOpenRequest(connection.get(), method.c_str(), pathAndQuery.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0));
  if (!call) return lastError();
  DWORD redirects = kHttpMaxRedirects;
  WinHttpSetOption(call.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);
  // Redirects from https to http are refused, as curl's protocol list does for other schemes.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(call.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  std::wstring headerBlock;
  for (const HttpHeader& header : request.headers) {
    headerBlock += Widen(header.name) + L": " + Widen(header.value) + L"\r\n";
  }
  const bool sendBody = request.method == "POST" || !request.body.empty();
  if (!WinHttpSendRequest(
          call.get(), headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
          static_cast<DWORD>(headerBlock.size()),
          sendBody ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
          sendBody ? static_cast<DWORD>(request.body.size()) : 0,
          sendBody ? static_cast<DWORD>(request.body.size()) : 0, 0) ||
      !WinHttpReceiveResponse(call.get(), nullptr)) {
    return lastError();
  }
  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  for (;;) {
    char buffer[16384];
    DWORD got = 0;
    if (!WinHttpReadData(call.get(), buffer, sizeof buffer, &got)) {
      return lastError(ErrorKind::kAnswerCutShort);
    }
    if (got == 0) break;
    response.body.append(buffer, got);
  }
  idle_.GiveBack(std::move(handle));
  return response;
}

Result<std::string> UrlOrigin(std::string_view url) {
  auto parts = ParseUrl(url);
  if (!parts) return parts.error();
  const std::string origin = parts->scheme + "://" + parts->host;
  return parts->port != 0 ? fmt::format("{}:{}", origin, parts->port) : origin;
}

}  // namespace qivo::platform
