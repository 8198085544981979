/*
 * Converts table text between a code page and UTF-8. ForMark turns a header mark into a shared
 * CodePage, built on first use and kept for the life of the process. Construction asks the system
 * converter about each of the 256 bytes and fills two tables, so single-byte text is later
 * converted by lookup alone, while the four East Asian code pages go to the converter on each
 * call. Encode and EncodeReplacing share one private routine and differ only in what a missing
 * character does.
 */
#include "dbf/table/code_page.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "dbf/table/code_page_conversion.hpp"

namespace qivo::dbf {
namespace {

// A null `iconvName` marks a code page that is recognised but refused, which lets ForMark name the
// code page in its error instead of calling the mark unknown.
struct CodePageMark {
  std::uint8_t mark;
  int number;
  const char* iconvName;
};

// The marks FoxPro writes in byte 29 and the Windows code pages they stand for.
constexpr CodePageMark kMarks[] = {
    {0x01, 437, "CP437"},       {0x02, 850, "CP850"},   {0x03, 1252, "CP1252"},
    {0x04, 10000, "MACINTOSH"}, {0x64, 852, "CP852"},   {0x65, 866, "CP866"},
    {0x66, 865, "CP865"},       {0x67, 861, "CP861"},   {0x68, 895, nullptr},
    {0x69, 620, nullptr},       {0x6A, 737, "CP737"},   {0x6B, 857, "CP857"},
    {0x78, 950, "CP950"},       {0x79, 949, "CP949"},   {0x7A, 936, "CP936"},
    {0x7B, 932, "CP932"},       {0x7C, 874, "CP874"},   {0x7D, 1255, "CP1255"},
    {0x7E, 1256, "CP1256"},     {0xC8, 1250, "CP1250"}, {0xC9, 1251, "CP1251"},
    {0xCA, 1254, "CP1254"},     {0xCB, 1253, "CP1253"},
};

constexpr int kUnmarkedCodePage = 1252;

}  // namespace

// The caller must pass a `position` inside the text, since the lead byte is read unchecked.
// `position` moves past the sequence only on success; after a failure `codePoint` may hold a
// partial value. Example: E2 82 AC starts with 2 from the lead byte, becomes 0x82 and then 0x20AC,
// the euro sign.
bool NextCodePoint(std::string_view text, std::size_t& position, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  int extra = 0;
  if (lead < 0x80) {
    codePoint = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    codePoint = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    codePoint = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    codePoint = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (position + extra >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(position + i);
    if ((next & 0xC0) != 0x80) return false;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Smallest code point that needs each sequence length. It rejects overlong forms such as C0 80,
  // which would otherwise be a second spelling of U+0000; surrogates and values above U+10FFFF are
  // refused as well.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return false;
  }
  position += extra + 1;
  return true;
}

// Does not check `c`, so surrogates or values above U+10FFFF must be kept out by the caller.
// Example: U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

CodePage::CodePage(int number, const char* iconvName) : number_(number), iconvName_(iconvName) {
  // These four mix one-byte and two-byte characters, so a table per byte cannot describe them;
  // their lookup tables stay empty.
  singleByte_ = number != 932 && number != 936 && number != 949 && number != 950;
  if (!singleByte_) return;
  std::map<char32_t, int> used;
  std::array<char32_t, 256> points{};
  std::array<bool, 256> defined{};
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    std::string utf8;
    std::size_t position = 0;
    // Strict decoding, so that an undefined byte fails here instead of coming back as U+FFFD. A
    // byte counts as defined only if it gives exactly one code point.
    if (DecodeToUtf8(number_, iconvName_, std::string_view(&in, 1), utf8, false) && !utf8.empty() &&
        NextCodePoint(utf8, position, points[b]) && position == utf8.size()) {
      defined[b] = true;
      used[points[b]] = b;
    }
  }
  // Bytes the code page leaves undefined (0x81 of Windows-1252) keep their own value as a code
  // point, as Windows does, so that whatever a table holds survives a round trip.
  for (int b = 0; b < 256; ++b) {
    if (defined[b]) continue;
    // Needs the finished first pass: a byte may only stand for its own value if no defined byte
    // already has that code point, or two bytes would decode alike and one would be lost on the
    // way back.
    points[b] = used.count(static_cast<char32_t>(b)) ? 0xFFFD : static_cast<char32_t>(b);
    if (points[b] != 0xFFFD) used[points[b]] = b;
  }
  for (int b = 0; b < 256; ++b) {
    AppendUtf8(toUtf8_[b], points[b]);
    // U+FFFD is left out so that encoding it counts as a missing character instead of picking an
    // arbitrary byte. emplace keeps the first entry, so the lowest byte wins if two share a code
    // point.
    if (points[b] != 0xFFFD) fromUnicode_.emplace(points[b], static_cast<std::uint8_t>(b));
  }
}

std::string CodePage::Decode(std::string_view bytes) const {
  std::string out;
  if (singleByte_) {
    // Bytes that stand for themselves (ASCII, most text) are copied in one go.
    std::size_t same = 0;
    // Measures the leading run of unchanged bytes; text made up of nothing else is returned as a
    // plain copy.
    while (same < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[same]);
      if (b >= 0x80 || toUtf8_[b].size() != 1 || toUtf8_[b][0] != bytes[same]) break;
      ++same;
    }
    if (same == bytes.size()) return std::string(bytes);
    out.reserve(bytes.size());
    out.append(bytes.substr(0, same));
    for (const char c : bytes.substr(same)) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80 && toUtf8_[b].size() == 1) {
        out += toUtf8_[b][0];
      } else {
        out += toUtf8_[b];
      }
    }
    return out;
  }
  DecodeToUtf8(number_, iconvName_, bytes, out, true);
  return out;
}

Result<std::string> CodePage::Encode(std::string_view utf8) const { return encode(utf8, nullptr); }

// The counter inside the result is what switches encode to replacing. In Windows-1252 "āb" gives
// "?b" with one character replaced.
Result<CodePage::Replaced> CodePage::EncodeReplacing(std::string_view utf8) const {
  Replaced out;
  auto bytes = encode(utf8, &out.characters);
  if (!bytes) return bytes.error();
  out.bytes = std::move(*bytes);
  return out;
}

Result<std::string> CodePage::encode(std::string_view utf8, std::size_t* replaced) const {
  std::string out;
  // Decides the fate of a character the code page lacks: with a counter it writes '?' and reports
  // success, so the loops below go on; without one it returns the error that ends the conversion.
  const auto missing = [&](char32_t c) -> Status {
    if (replaced != nullptr) {
      out += '?';
      ++*replaced;
      return {};
    }
    std::string shown;
    AppendUtf8(shown, c);
    return Error(
        ErrorKind::kInvalidValue,
        "The character '" + shown + "' has no place in code page " + std::to_string(number_));
  };
  if (singleByte_) {
    out.reserve(utf8.size());
    std::size_t position = 0;
    while (position < utf8.size()) {
      char32_t c = 0;
      if (!NextCodePoint(utf8, position, c)) {
        return Error(ErrorKind::kInvalidValue, "Text is not valid UTF-8");
      }
      const auto found = fromUnicode_.find(c);
      if (found != fromUnicode_.end()) {
        out += static_cast<char>(found->second);
      } else if (auto kept = missing(c); !kept) {
        return kept.error();
      }
    }
    return out;
  }
  // The whole text is tried in one call first; the slow loop runs only after that fails. `out` is
  // cleared because the failed attempt may have left something in it.
  if (EncodeFromUtf8(number_, iconvName_, utf8, out)) return out;
  // Character by character, to find the ones the code page lacks (and malformed input).
  out.clear();
  std::size_t position = 0;
  while (position < utf8.size()) {
    const std::size_t start = position;
    char32_t c = 0;
    if (!NextCodePoint(utf8, position, c)) {
      return Error(ErrorKind::kInvalidValue, "Text is not valid UTF-8");
    }
    std::string one;
    if (EncodeFromUtf8(number_, iconvName_, utf8.substr(start, position - start), one)) {
      out += one;
    } else if (auto kept = missing(c); !kept) {
      return kept.error();
    }
  }
  return out;
}

// Mark 0 skips the search and uses the defaults. The returned pointer stays valid because entries
// are held by unique_ptr and never removed.
Result<const CodePage*> CodePage::ForMark(std::uint8_t mark) {
  int number = kUnmarkedCodePage;
  const char* iconvName = "CP1252";
  if (mark != 0) {
    const CodePageMark* found = nullptr;
    for (const auto& entry : kMarks) {
      if (entry.mark == mark) found = &entry;
    }
    if (found == nullptr) {
      return Error(ErrorKind::kNotSupported,
                   "Unknown code page mark " + std::to_string(mark) + " in the table header");
    }
    if (found->iconvName == nullptr) {
      return Error(ErrorKind::kNotSupported,
                   "Code page " + std::to_string(found->number) + " is not supported");
    }
    number = found->number;
    iconvName = found->iconvName;
  }
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<CodePage>> built;  // guarded by mutex
  const std::lock_guard<std::mutex> guard(mutex);
  // Keyed by number, not by mark, so an unmarked table and one marked 0x03 share the same
  // Windows-1252 object. The lock covers construction too, so two threads cannot build the same
  // page twice.
  auto& slot = built[number];
  if (!slot) slot = std::make_unique<CodePage>(number, iconvName);
  return static_cast<const CodePage*>(slot.get());
}

}  // namespace qivo::dbf
