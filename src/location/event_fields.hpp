#pragma once

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qivo::location {

// How an application record shows its fields to EventXML::Generate. A record type declares its
// fields, in order, in a member function
//
//   void VisitFields(FieldVisitor& visit) const {
//     visit.Field("Numart", numart, "numart,key,dbf=-20");
//     visit.Field("Existencia", existencia, "existencia");
//     visit.Field("Nota", nota);  // no event tag: not part of the document
//   }
//
// The tag is the field's event tag: the attribute name (empty = the field's name in lower case,
// "-" = leave the field out), then flags separated by ",": "key" puts the attribute in "keys"
// (otherwise "flds"); a flag containing "dbf" adds it to the dbf expression with the printf
// width of "dbf=<format>" (e.g. dbf=-20).
class FieldVisitor {
 public:
  struct Entry {
    std::string name;                // the field's own name
    std::optional<std::string> tag;  // its event tag; none = the field takes no part
    std::string text;                // its value rendered as attribute text
  };

  template <class T>
  void Field(std::string_view name, const T& value,
             std::optional<std::string_view> tag = std::nullopt) {
    entries_.push_back(Entry{std::string(name),
                             tag ? std::optional<std::string>(std::string(*tag)) : std::nullopt,
                             RenderFieldValue(value)});
  }

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // A value as attribute text: text unchanged; integers in decimal; floating-point numbers in
  // plain decimal notation with as many digits as needed; booleans as true/false; enumerations
  // by their number; an empty optional or null pointer as empty text; a type with its own text
  // form (a fmt formatter) by that form; any other kind of value as empty text.
  template <class T>
  static std::string RenderFieldValue(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      return std::string(std::string_view(value));
    } else if constexpr (std::is_enum_v<V>) {
      return RenderFieldValue(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_integral_v<V>) {
      return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<V>) {
      return RenderFloat(value);
    } else if constexpr (IsOptional<V>::value) {
      return value ? RenderFieldValue(*value) : std::string();
    } else if constexpr (std::is_pointer_v<V>) {
      return value != nullptr ? RenderFieldValue(*value) : std::string();
    } else if constexpr (fmt::is_formattable<V>::value) {
      return fmt::format("{}", value);
    } else {
      return std::string();
    }
  }

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  template <std::floating_point F>
  static std::string RenderFloat(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Shortest text that reads back as the same value, never with an exponent.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
  }

  std::vector<Entry> entries_;
};

// A record type that Generate can read: it lists its fields through VisitFields.
// (clang-format 14 cannot lay out requires-clauses; kept by hand.)
// clang-format off
template <class T>
concept EventRecord = requires(const T& record, FieldVisitor& v) {
  record.VisitFields(v);
} && std::copy_constructible<T>;
// clang-format on

// Holds a copy of any EventRecord (the `Struct` of an Action). Empty by default and after parsing.
class EventStruct {
 public:
  EventStruct() = default;
  EventStruct(const EventStruct&) = default;
  EventStruct(EventStruct&&) noexcept = default;
  EventStruct& operator=(const EventStruct&) = default;
  EventStruct& operator=(EventStruct&&) noexcept = default;
  ~EventStruct() = default;

  // Not for EventStruct itself: asking whether it is a record while its own copy constructor is
  // being declared would make the question depend on itself.
  // clang-format off
  template <class T>
    requires(!std::same_as<T, EventStruct> && EventRecord<T>)
  EventStruct(T record)  // NOLINT(google-explicit-constructor): an Action's Struct takes records
      : record_(std::make_shared<Model<T>>(std::move(record))) {}
  // clang-format on

  [[nodiscard]] bool has_value() const { return record_ != nullptr; }

  void VisitFields(FieldVisitor& visit) const {
    if (record_) record_->VisitFields(visit);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void VisitFields(FieldVisitor& visit) const = 0;
  };
  template <class T>
  struct Model final : Concept {
    explicit Model(T r) : record(std::move(r)) {}
    void VisitFields(FieldVisitor& visit) const override { record.VisitFields(visit); }
    T record;
  };

  std::shared_ptr<const Concept> record_;  // immutable once made, so copies may share it
};

}  // namespace qivo::location
