#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

// The character set a table's text is stored in, from the code-page mark of its header (byte 29).
// Text is UTF-8 everywhere outside the table files.
class CodePage {
 public:
  // The code page of a mark; an unmarked table (0) is read as Windows-1252.
  static Result<const CodePage*> ForMark(std::uint8_t mark);

  [[nodiscard]] int number() const noexcept { return number_; }

  // Table bytes to UTF-8. Never fails: bytes without a character become U+FFFD (multi-byte code
  // pages only; every byte of a single-byte code page has one).
  [[nodiscard]] std::string Decode(std::string_view bytes) const;
  // UTF-8 to table bytes. Fails on malformed UTF-8 and on characters the code page lacks.
  [[nodiscard]] Result<std::string> Encode(std::string_view utf8) const;

  struct Replaced {
    std::string bytes;
    std::size_t characters = 0;  // how many were replaced
  };
  // UTF-8 to table bytes as FoxPro stores text: a character the code page lacks becomes '?'.
  // Fails on malformed UTF-8 only.
  [[nodiscard]] Result<Replaced> EncodeReplacing(std::string_view utf8) const;

  CodePage(int number, const char* iconvName);
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

 private:
  // Both encodings; without `replaced` a missing character is an error.
  [[nodiscard]] Result<std::string> encode(std::string_view utf8, std::size_t* replaced) const;

  int number_;
  const char* iconvName_;
  bool singleByte_ = true;
  // Single-byte code pages: the UTF-8 text of every byte, and the way back.
  std::array<std::string, 256> toUtf8_;
  std::unordered_map<char32_t, std::uint8_t> fromUnicode_;
};

// Decodes one UTF-8 sequence at `text[position]`; false on malformed input.
bool NextCodePoint(std::string_view text, std::size_t& position, char32_t& codePoint);
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace qivo::dbf
