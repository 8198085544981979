// Writing event documents, and Generate: building actions from application records.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <span>

#include "base/ascii_case.hpp"
#include "location/events.hpp"
#include "platform/local_time.hpp"
#include "utils/log.hpp"
#include "utils/markup.hpp"
#include "utils/utf8.hpp"

namespace qivo::location {
namespace {

// Turns events into XML text and fills in actions from the records they carry. Generate stamps the
// time, has BuildFromRecord read each record's field tags into dbf, keys and flds, appends the
// actions and hands the whole event to WriteEvent. WriteEvent drives one Writer, which appends to
// a single string and expects calls in document order: start tag, attributes, close, children, end
// tag. Failures travel back as status values, and Generate logs them before returning them.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// Works on bytes, not code points: each byte from 0x80 up passes as a name character, so "año" is
// accepted without being decoded. "1a" and "-a" fail on their first character.
bool IsXmlName(std::string_view name) {
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

std::string QualifiedName(const XmlName& name) {
  return name.Space.empty() ? name.Local : name.Space + ":" + name.Local;
}

class Writer {
 public:
  void StartTag(std::string_view element) {
    out_ += '<';
    out_ += element;
    // Uniqueness is per element, so the names of the previous start tag must be forgotten here.
    // The element name is kept only for the error messages of Attribute.
    seen_.clear();
    element_ = element;
  }

  // Both checks run before anything is appended, so a refused attribute leaves the output as it
  // was. Call it only between StartTag and CloseStartTag.
  utils::Status Attribute(const std::string& name, std::string_view value) {
    if (!IsXmlName(name)) {
      return utils::Error(
          fmt::format("no se puede escribir el atributo \"{}\" de <{}>: no es un nombre XML valido",
                      name, element_));
    }
    if (!seen_.insert(name).second) {
      return utils::Error(
          fmt::format("no se puede escribir el atributo \"{}\" dos veces en <{}>", name, element_));
    }
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    utils::AppendEscapedMarkup(out_, value);
    out_ += '"';
    return {};
  }

  void CloseStartTag() { out_ += '>'; }

  void EndTag(std::string_view element) {
    out_ += "</";
    out_ += element;
    out_ += '>';
  }

  // Stops at the first refused attribute and leaves the start tag open in the output, so the
  // caller must drop the document on failure, as WriteEvent does.
  utils::Status Element(std::string_view element, const std::vector<XmlAttr>& attrs) {
    StartTag(element);
    for (const XmlAttr& attr : attrs) {
      if (auto ok = Attribute(QualifiedName(attr.Name), attr.Value); !ok) return ok;
    }
    CloseStartTag();
    EndTag(element);
    return {};
  }

  // Moves the text out, so this is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::string element_;
  std::set<std::string> seen_;  // attribute names of the open start tag
};

// Removes white space at both ends: ASCII white space and the Unicode spaces.
std::string_view TrimSpace(std::string_view text) {
  auto spaceAt = [&](size_t i, size_t& length) {
    char32_t c = 0;
    length = utils::DecodeUtf8(text, i, c);
    // A zero length means nothing could be decoded; it counts as no space, which also ends both
    // trimming loops.
    if (length == 0) return false;
    return c == ' ' || (c >= 0x9 && c <= 0xD) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  size_t length = 0;
  while (!text.empty() && spaceAt(0, length)) text.remove_prefix(length);
  // From the end: find the start of the last code point and test it.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) to a lead byte, looking at no more than four
    // bytes, the longest UTF-8 sequence.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u &&
           text.size() - start < 4) {
      --start;
    }
    // The decoded character must end exactly at the end of the text. A space followed by a stray
    // continuation byte decodes to length 1 of 2 and is kept.
    if (!spaceAt(start, length) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

// Counts the bytes that are not continuation bytes, so "ñ" (two bytes) counts as one.
size_t CountCodePoints(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

// The value as the printf conversion "%" + format + "s" writes it: flags ("-" left-aligns,
// "0" pads with zeros), a width and a precision counted in characters.
utils::Result<std::string> FormatDbfValue(std::string_view format, std::string_view value,
                                          std::string_view field) {
  auto bad = [&] {
    return utils::Error(fmt::format(
        "el formato dbf \"{}\" del campo {} no es valido (se espera por ejemplo dbf=-20)", format,
        field));
  };
  constexpr size_t kMaxWidth = 1000000;
  bool left = false;
  bool zeros = false;
  size_t i = 0;
  // Takes all leading flags, so a "0" here is a flag and not part of the width: "05.3" reads as
  // zero padding, width 5, precision 3, and turns "12345" into "00123". "+", "#" and the space are
  // accepted without effect.
  for (; i < format.size() && std::string_view("-+# 0").find(format[i]) != std::string_view::npos;
       ++i) {
    left |= format[i] == '-';
    zeros |= format[i] == '0';
  }
  auto number = [&](size_t& into) {
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      into = into * 10 + static_cast<size_t>(format[i] - '0');
      // Checked after each digit, so the number cannot overflow however many digits follow, and
      // the padding stays bounded.
      if (into > kMaxWidth) return false;
      ++i;
    }
    return true;
  };
  size_t width = 0;
  if (!number(width)) return bad();
  std::optional<size_t> precision;
  if (i < format.size() && format[i] == '.') {
    ++i;
    // A "." without digits means precision 0, which cuts the value to nothing; no "." at all
    // leaves it whole.
    precision = 0;
    if (!number(*precision)) return bad();
  }
  if (i != format.size()) return bad();

  std::string text(value);
  if (precision) {
    size_t kept = 0;
    size_t cut = 0;
    for (; cut < text.size(); ++cut) {
      // Cuts only in front of a lead byte, so a multibyte character is kept whole or dropped
      // whole.
      if ((static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) continue;
      if (kept == *precision) break;
      ++kept;
    }
    text.resize(cut);
  }
  const size_t length = CountCodePoints(text);
  if (length >= width) return text;
  const size_t pad = width - length;
  // Left alignment wins over zeros: "-05" pads "ab" with three spaces on the right.
  if (left) return text + std::string(pad, ' ');
  return std::string(pad, zeros ? '0' : ' ') + text;
}

// Always returns at least one item, which lets callers read items[0]: "" gives one empty item and
// "a,,b" gives three. The items are views into the text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    items.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) return items;
    start = at + 1;
  }
}

// Builds Dbf, Keys and Flds of one action from the fields its record declares.
utils::Status BuildFromRecord(Action& action, size_t index) {
  if (!action.Struct.has_value()) {
    return utils::Error(
        fmt::format("la accion {} ({} {}) no tiene un registro del cual generar sus campos",
                    index + 1, action.AttrCmd, action.AttrTbl));
  }
  FieldVisitor visitor;
  action.Struct.VisitFields(visitor);
  location::Dbf dbf;
  location::Keys keys;
  location::Flds flds;
  // Tag items are the name, then flags. Fields "numart,key,dbf=-5" holding "A1" and "cant,dbf=4"
  // holding "7" give fld "NUMART+CANT", val "A1      7", the key numart="A1" and the fld cant="7".
  for (const FieldVisitor::Entry& field : visitor.entries()) {
    if (!field.tag) continue;
    const std::vector<std::string_view> items = Split(*field.tag, ',');
    std::string name(items[0]);
    if (name == "-") continue;
    if (name.empty()) name = base::AsciiLower(field.name);
    const std::string_view value = TrimSpace(field.text);
    const std::span<const std::string_view> flags(items.begin() + 1, items.end());

    // The first flag containing "dbf" anywhere is taken, whereas "key" below must match exactly.
    const auto dbfFlag = std::find_if(flags.begin(), flags.end(), [](std::string_view flag) {
      return flag.find("dbf") != std::string_view::npos;
    });
    if (dbfFlag != flags.end()) {
      const size_t equals = dbfFlag->find('=');
      if (equals == std::string_view::npos) {
        return utils::Error(fmt::format(
            "la etiqueta event \"{}\" del campo {} tiene la marca \"{}\" sin formato (se espera "
            "dbf=formato)",
            *field.tag, field.name, *dbfFlag));
      }
      std::string_view format = dbfFlag->substr(equals + 1);
      // The format ends at a second "=", so "dbf=-5=x" uses "-5".
      format = format.substr(0, format.find('='));
      auto padded = FormatDbfValue(format, value, field.name);
      if (!padded) return padded.error();
      dbf.AttrFld += name + "+";
      dbf.AttrVal += *padded;
    }
    const bool isKey = std::find(flags.begin(), flags.end(), "key") != flags.end();
    (isKey ? keys.Attrs : flds.Attrs).push_back(XmlAttr{XmlName{"", name}, std::string(value)});
  }
  if (!dbf.AttrFld.empty()) {
    // Drops the "+" left after the last name.
    dbf.AttrFld.pop_back();
    dbf.AttrFld = base::AsciiUpper(dbf.AttrFld);
  }
  // The action is changed only here, after every field succeeded, so an error leaves its previous
  // lists in place.
  action.Dbf = std::move(dbf);
  action.Keys = std::move(keys);
  action.Flds = std::move(flds);
  return {};
}

// Local time as 14 digits, zero padded so that the width is fixed: 5 March 2024, 07:08:09 gives
// "20240305070809".
std::string CurrentEventTime() {
  const platform::LocalTime now = platform::ToLocal(std::chrono::system_clock::now());
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", now.year, now.month, now.day, now.hour,
                     now.minute, now.second);
}

}  // namespace

utils::Result<std::string> WriteEvent(const EventXML& event) {
  Writer writer;
  writer.StartTag("event");
  const std::pair<const char*, const std::string*> eventAttrs[] = {
      {"dev", &event.Dev}, {"usr", &event.Usr},        {"time", &event.Time},
      {"loc", &event.Loc}, {"ref", &event.Ref},        {"type", &event.Type},
      {"src", &event.Src}, {"version", &event.Version}};
  // The status can be ignored because these names are fixed, valid and distinct, which are the
  // only things Attribute refuses.
  for (const auto& [name, value] : eventAttrs) (void)writer.Attribute(name, *value);
  writer.CloseStartTag();
  for (const Action& action : event.Actions) {
    writer.StartTag("action");
    (void)writer.Attribute("cmd", action.AttrCmd);
    (void)writer.Attribute("tbl", action.AttrTbl);
    writer.CloseStartTag();
    if (action.Dbf) {
      writer.StartTag("dbf");
      (void)writer.Attribute("fld", action.Dbf->AttrFld);
      (void)writer.Attribute("val", action.Dbf->AttrVal);
      writer.CloseStartTag();
      writer.EndTag("dbf");
    }
    // An absent list writes no element, while a present but empty one writes an element without
    // attributes.
    if (action.Keys) {
      if (auto ok = writer.Element("keys", action.Keys->Attrs); !ok) return ok.error();
    }
    if (action.Flds) {
      if (auto ok = writer.Element("flds", action.Flds->Attrs); !ok) return ok.error();
    }
    writer.EndTag("action");
  }
  writer.EndTag("event");
  return writer.Take();
}

utils::Result<std::string> EventXML::Generate(std::vector<Action> actions) {
  Time = CurrentEventTime();
  // All records are built before any action is appended, so a bad record leaves Actions as it was,
  // though Time is already set.
  for (size_t i = 0; i < actions.size(); ++i) {
    if (auto built = BuildFromRecord(actions[i], i); !built) {
      utils::CtlError(built.error(), "qivo::location::EventXML.Generate");
      return built.error();
    }
  }
  for (Action& action : actions) Actions.push_back(std::move(action));
  auto document = WriteEvent(*this);
  if (!document) utils::CtlError(document.error(), "qivo::location::EventXML.Generate");
  return document;
}

}  // namespace qivo::location
