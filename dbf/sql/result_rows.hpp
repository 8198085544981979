#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dbf/table/code_page.hpp"
#include "dbf/table/field_codec.hpp"
#include "dbf/table/table_header.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf::sql {

// The bytes of the records a SELECT found, with what it takes to read fields out of them (the
// header they were read with, the table's code page). A result of 200,000 rows then costs a copy
// of its records, not a value made (and later freed) for each field of each row. Filled while the
// statement runs, read only afterwards; shared by the copies of its result.
class RecordStore {
 public:
  RecordStore(TableHeader header, const CodePage& codePage);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Whether the field's value lies in the record itself: every type but the memo ones, whose data
  // are in another file (read while the statement holds the table open).
  [[nodiscard]] static bool HoldsValueOf(const Field& field);

  [[nodiscard]] const TableHeader& header() const noexcept { return header_; }
  void Reserve(std::size_t records);
  // Room for the whole table, `bytes` long, where a reader puts it at once (ForEachMatch's
  // wholeTable): the records visited there are then kept where they are, not copied. Only before
  // any Add.
  std::uint8_t* WholeTable(std::size_t bytes);
  // Keeps record `recno` (`record`, the header's record length): where it lies in the whole table
  // read into the store, else a copy. Gives its place.
  std::uint32_t Add(std::uint32_t recno, const std::uint8_t* record);
  [[nodiscard]] const std::uint8_t* Record(std::uint32_t place) const {
    return bytes_.data() + static_cast<std::size_t>(place) * length_;
  }
  // The value of `field` (one of the header's, HoldsValueOf) in the record at `place`.
  [[nodiscard]] Value Decode(const Field& field, std::uint32_t place) const;

 private:
  TableHeader header_;
  FieldCodec codec_;  // reads through header_, so the store stays where it was made
  std::size_t length_;
  // Bytes left as they are made: the records' bytes are read or copied over them at once.
  struct Uninitialised : std::allocator<std::uint8_t> {
    template <class U>
    struct rebind {
      using other = Uninitialised;
    };
    template <class U>
    void construct(U* /*place*/) noexcept {}
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
      ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
  };
  std::vector<std::uint8_t, Uninitialised> bytes_;
  bool wholeTable_ = false;  // bytes_ is the table, record n at place n - 1
};

// The rows of a result set. The rows of a plain SELECT stand for records kept in a RecordStore and
// decode a value when it is asked for (a fetch, a comparison); other rows (groups, DISTINCT,
// catalog answers) hold their values.
class ResultRows {
 public:
  using Row = std::vector<Value>;
  using value_type = Row;
  using const_iterator = std::vector<Row>::const_iterator;
  using iterator = const_iterator;

  ResultRows() = default;
  explicit ResultRows(std::vector<Row> rows) : values_(std::move(rows)) {}
  // Rows of the records in `store`, one column per field of `columns` (fields of its header that
  // hold their values in the record).
  ResultRows(std::shared_ptr<RecordStore> store, std::vector<const Field*> columns);

  [[nodiscard]] std::size_t size() const noexcept {
    return store_ ? places_.size() : values_.size();
  }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  void reserve(std::size_t rows);

  // A row of values (rows of values only).
  void push_back(Row row);
  // A row for record `recno`, `record` (rows of records only).
  void AddRecord(std::uint32_t recno, const std::uint8_t* record);
  void pop_back();
  // Keeps the first `rows` rows.
  void Truncate(std::size_t rows);
  // Keeps the rows at `picked` (indexes now, each at most once), in that order: a sort, DISTINCT.
  void Pick(const std::vector<std::size_t>& picked);

  // The value in `column` of `row`: the one held, or decoded into `scratch`.
  [[nodiscard]] const Value& At(std::size_t row, std::size_t column, Value& scratch) const;

  // Every row's values, decoded on the first call for rows of records (callers that want the
  // whole result as values: tests, tools). Not for concurrent first calls.
  [[nodiscard]] const std::vector<Row>& values() const;
  const Row& operator[](std::size_t row) const { return values()[row]; }
  [[nodiscard]] const Row& at(std::size_t row) const { return values().at(row); }
  [[nodiscard]] const_iterator begin() const { return values().begin(); }
  [[nodiscard]] const_iterator end() const { return values().end(); }

  friend bool operator==(const ResultRows& a, const ResultRows& b) {
    return a.values() == b.values();
  }
  friend bool operator==(const ResultRows& a, const std::vector<Row>& b) { return a.values() == b; }

 private:
  std::shared_ptr<RecordStore> store_;  // none for rows of values
  std::vector<const Field*> columns_;
  std::vector<std::uint32_t> places_;  // per row, its record's place in the store
  // Rows of values; for rows of records, their values once values() was asked for.
  mutable std::vector<Row> values_;
  mutable bool decoded_ = false;
};

}  // namespace qivo::dbf::sql
