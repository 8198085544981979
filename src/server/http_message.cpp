#include "server/http_message.hpp"

#include <algorithm>
#include <cctype>

namespace qivo::server {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string Request::Header(std::string_view name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void Response::SetHeader(const std::string& name, std::string value) {
  // A multimap's emplace adds beside existing entries, so the old values must go first.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

void Response::SetContent(std::string content, std::string contentType) {
  body = std::move(content);
  SetHeader("Content-Type", std::move(contentType));
}

}  // namespace qivo::server
