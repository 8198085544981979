// Reading event documents with expat.
#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "location/event.hpp"
#include "location/events.hpp"

namespace qivo::location {
namespace {

// "a:b" is prefix "a", local part "b"; a name without a prefix (or with ":" at either end) is
// all local part.
XmlName SplitName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < name.size()) {
    return XmlName{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
  }
  return XmlName{"", std::string(name)};
}

std::string_view LocalPart(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < name.size()) {
    return name.substr(colon + 1);
  }
  return name;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The reasons people meet most often, in the agent's language; expat's own words follow in
// parentheses so that support can search for them.
std::string DescribeExpatError(XML_Error code) {
  const char* spanish = nullptr;
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
      spanish = "el documento esta vacio o incompleto";
      break;
    case XML_ERROR_SYNTAX:
      spanish = "error de sintaxis";
      break;
    case XML_ERROR_INVALID_TOKEN:
      spanish = "caracter no valido (el texto no es XML bien formado o no esta en UTF-8)";
      break;
    case XML_ERROR_UNCLOSED_TOKEN:
      spanish = "etiqueta sin cerrar";
      break;
    case XML_ERROR_PARTIAL_CHAR:
      spanish = "caracter UTF-8 incompleto";
      break;
    case XML_ERROR_TAG_MISMATCH:
      spanish = "la etiqueta de cierre no corresponde a la de apertura";
      break;
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
      spanish = "atributo repetido";
      break;
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
      spanish = "hay contenido despues del elemento raiz";
      break;
    case XML_ERROR_UNDEFINED_ENTITY:
      spanish = "entidad no definida";
      break;
    case XML_ERROR_BAD_CHAR_REF:
      spanish = "referencia a un caracter no valido";
      break;
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      spanish = "seccion CDATA sin cerrar";
      break;
    case XML_ERROR_MISPLACED_XML_PI:
      spanish = "declaracion XML fuera de lugar";
      break;
    default:
      break;
  }
  const char* english = XML_ErrorString(code);
  if (english == nullptr) english = "error desconocido";
  if (spanish == nullptr) return english;
  return fmt::format("{} ({})", spanish, english);
}

// A new expat parser allocates its tables and draws a fresh hash salt from the system (a system
// call), and every event is read more than once on its way (intake, the passes). So parsers are
// kept between documents, each with the salt it was made with, and reset before each use. A parser
// that read a large document is freed rather than kept, so the memory of the largest event ever
// met is not held on to.
//
// The idle parsers live in one process-wide list rather than per thread: the passes run on
// short-lived threads, and with thread-local parsers (freed by thread-local destructors, which
// also run while the process exits) the Windows service did not stop.
class PooledParser {
 public:
  PooledParser() : entry_(Idle().Take()) {}
  ~PooledParser() {
    if (entry_.parser != nullptr) Idle().Give(entry_, read_ <= kKeepAfter);
  }
  PooledParser(const PooledParser&) = delete;
  PooledParser& operator=(const PooledParser&) = delete;

  [[nodiscard]] XML_Parser get() const { return entry_.parser; }
  void Reading(std::size_t bytes) { read_ += bytes; }

 private:
  static constexpr std::size_t kKeepAfter = 256 * 1024;
  static constexpr std::size_t kMaxIdle = 16;

  struct Entry {
    XML_Parser parser = nullptr;
    unsigned long salt = 0;
  };

  class IdleList {
   public:
    // A parser ready for a new document (null when there is no memory for one).
    Entry Take() {
      Entry entry;
      {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
          entry = idle_.back();
          idle_.pop_back();
        }
      }
      if (entry.parser != nullptr && XML_ParserReset(entry.parser, "UTF-8") == XML_FALSE) {
        XML_ParserFree(entry.parser);
        entry.parser = nullptr;
      }
      if (entry.parser == nullptr) entry = {XML_ParserCreate("UTF-8"), NewSalt()};
      // A reset clears the salt too; zero would make expat draw one of its own.
      if (entry.parser != nullptr) XML_SetHashSalt(entry.parser, entry.salt);
      return entry;
    }

    void Give(Entry entry, bool keep) {
      {
        const std::lock_guard lock(mutex_);
        if (keep && idle_.size() < kMaxIdle) {
          idle_.push_back(entry);
          return;
        }
      }
      XML_ParserFree(entry.parser);
    }

   private:
    static unsigned long NewSalt() {
      std::random_device device;
      unsigned long drawn = 0;
      while (drawn == 0) drawn = (static_cast<unsigned long>(device()) << 31) ^ device();
      return drawn;
    }

    std::mutex mutex_;
    std::vector<Entry> idle_;
  };

  // Never destroyed: a thread may still be reading a document while the process exits.
  static IdleList& Idle() {
    static auto* const list = new IdleList;
    return *list;
  }

  Entry entry_;
  std::size_t read_ = 0;
};

class Reader {
 public:
  Reader() {
    // The document is read as UTF-8 whatever it declares; the declaration handler refuses any
    // other declared encoding.
    if (parser() == nullptr) return;
    XML_SetUserData(parser(), this);
    XML_SetXmlDeclHandler(parser(), &Reader::OnDeclaration);
    XML_SetStartDoctypeDeclHandler(parser(), &Reader::OnDoctype);
    XML_SetElementHandler(parser(), &Reader::OnStart, &Reader::OnEnd);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  utils::Result<EventXML> Read(std::string_view document) {
    if (parser() == nullptr) return utils::Error("XML: no hay memoria para leer el documento");
    pooled_.Reading(document.size());
    // XML_Parse takes an int length: feed very large texts in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    bool ok = true;
    do {
      const size_t length = std::min(document.size(), kPiece);
      const bool last = length == document.size();
      ok = XML_Parse(parser(), document.data(), static_cast<int>(length), last ? 1 : 0) ==
           XML_STATUS_OK;
      document.remove_prefix(length);
    } while (ok && !document.empty());
    if (!ok) return Failure();
    return std::move(event_);
  }

 private:
  [[nodiscard]] XML_Parser parser() const { return pooled_.get(); }

  utils::Error Failure() const {
    if (!problem_.empty()) {
      return utils::Error(fmt::format("XML no valido (linea {}, columna {}): {}", problemLine_,
                                      problemColumn_, problem_));
    }
    return utils::Error(fmt::format(
        "XML no valido (linea {}, columna {}): {}", XML_GetCurrentLineNumber(parser()),
        XML_GetCurrentColumnNumber(parser()) + 1, DescribeExpatError(XML_GetErrorCode(parser()))));
  }

  // Stops reading at the construct being reported, remembering where it starts.
  void Stop(std::string problem) {
    problem_ = std::move(problem);
    problemLine_ = XML_GetCurrentLineNumber(parser());
    problemColumn_ = XML_GetCurrentColumnNumber(parser()) + 1;
    XML_StopParser(parser(), XML_FALSE);
  }

  static void XMLCALL OnDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                                    int /*standalone*/) {
    auto& reader = *static_cast<Reader*>(self);
    if (version != nullptr && std::strcmp(version, "1.0") != 0) {
      reader.Stop(
          fmt::format("la version XML declarada \"{}\" no es aceptada; se espera 1.0", version));
    } else if (encoding != nullptr && !EqualsIgnoringCase(encoding, "utf-8")) {
      reader.Stop(fmt::format(
          "la codificacion declarada \"{}\" no es aceptada; el documento debe estar en UTF-8",
          encoding));
    }
  }

  // An event never needs a DTD; refusing it keeps entity declarations (and their expansion)
  // out of the reader.
  static void XMLCALL OnDoctype(void* self, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
                                const XML_Char* /*pubid*/, int /*has_internal_subset*/) {
    static_cast<Reader*>(self)->Stop("el documento no puede declarar un DOCTYPE");
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(self)->Start(name, attributes);
  }

  static void XMLCALL OnEnd(void* self, const XML_Char* /*name*/) {
    --static_cast<Reader*>(self)->depth_;
  }

  void Start(std::string_view name, const XML_Char** attributes) {
    const int depth = depth_++;
    const std::string_view local = LocalPart(name);
    if (depth == 0) {
      if (local != "event") {
        Stop(fmt::format("se esperaba el elemento <event> y se encontro <{}>", name));
        return;
      }
      ForEachAttribute(attributes, [&](std::string_view attr, const char* value) {
        if (attr == "dev")
          event_.Dev = value;
        else if (attr == "usr")
          event_.Usr = value;
        else if (attr == "time")
          event_.Time = value;
        else if (attr == "loc")
          event_.Loc = value;
        else if (attr == "ref")
          event_.Ref = value;
        else if (attr == "type")
          event_.Type = value;
        else if (attr == "src")
          event_.Src = value;
        else if (attr == "version")
          event_.Version = value;
      });
      return;
    }
    if (depth == 1) {
      inAction_ = local == "action";
      if (!inAction_) return;
      Action& action = event_.Actions.emplace_back();
      ForEachAttribute(attributes, [&](std::string_view attr, const char* value) {
        if (attr == "cmd")
          action.AttrCmd = value;
        else if (attr == "tbl")
          action.AttrTbl = value;
      });
      return;
    }
    if (depth != 2 || !inAction_) return;  // deeper elements and other children are ignored
    Action& action = event_.Actions.back();
    // One action has at most one of each: a second <keys> would either repeat columns or leave
    // it unclear which values count.
    auto once = [&](bool present) {
      if (present) {
        Stop(fmt::format("la accion {} tiene mas de un elemento <{}>", event_.Actions.size(),
                         local));
      }
      return !present;
    };
    if (local == "dbf") {
      if (!once(action.Dbf.has_value())) return;
      action.Dbf.emplace();
      ForEachAttribute(attributes, [&](std::string_view attr, const char* value) {
        if (attr == "fld")
          action.Dbf->AttrFld = value;
        else if (attr == "val")
          action.Dbf->AttrVal = value;
      });
    } else if (local == "keys") {
      if (!once(action.Keys.has_value())) return;
      AppendAll(attributes, action.Keys.emplace().Attrs);
    } else if (local == "flds") {
      if (!once(action.Flds.has_value())) return;
      AppendAll(attributes, action.Flds.emplace().Attrs);
    }
  }

  template <class Visit>
  static void ForEachAttribute(const XML_Char** attributes, Visit&& visit) {
    for (; attributes[0] != nullptr; attributes += 2)
      visit(LocalPart(attributes[0]), attributes[1]);
  }

  static void AppendAll(const XML_Char** attributes, std::vector<XmlAttr>& into) {
    for (; attributes[0] != nullptr; attributes += 2) {
      into.push_back(XmlAttr{SplitName(attributes[0]), attributes[1]});
    }
  }

  PooledParser pooled_;
  EventXML event_;
  int depth_ = 0;          // elements open at this point
  bool inAction_ = false;  // the open child of the root is an "action"
  std::string problem_;    // why a handler stopped the parser
  XML_Size problemLine_ = 0;
  XML_Size problemColumn_ = 0;
};

int Digits(std::string_view text, size_t from, size_t count) {
  int value = 0;
  for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

utils::Result<EventXML> ParseEvent(std::string_view document) {
  Reader reader;
  return reader.Read(document);
}

utils::Result<Event> ReadEvent(std::string bytes) {
  auto document = ParseEvent(bytes);
  if (!document) return document.error();
  return Event{std::move(bytes), std::move(*document)};
}

utils::Result<EventTime> ParseEventTime(std::string_view text) {
  const bool digits = text.size() == 14 && std::all_of(text.begin(), text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    return utils::Error(fmt::format(
        "la hora del evento \"{}\" no tiene la forma AAAAMMDDhhmmss (14 digitos)", text));
  }
  EventTime time{Digits(text, 0, 4), Digits(text, 4, 2),  Digits(text, 6, 2),
                 Digits(text, 8, 2), Digits(text, 10, 2), Digits(text, 12, 2)};
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool validMonth = time.month >= 1 && time.month <= 12;
  const int monthDays =
      validMonth ? kDaysInMonth[time.month - 1] + (time.month == 2 && IsLeapYear(time.year)) : 0;
  if (!validMonth || time.day < 1 || time.day > monthDays || time.hour > 23 || time.minute > 59 ||
      time.second > 59) {
    return utils::Error(
        fmt::format("la hora del evento \"{}\" no es una fecha y hora validas", text));
  }
  return time;
}

}  // namespace qivo::location
