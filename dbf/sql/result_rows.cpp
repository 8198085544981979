/*
 * Keeps a result set either as ready values or as places of records in a shared byte store;
 * whether store_ is set decides which. AddRecord hands a record to the RecordStore and notes the
 * place it gives, and sorting or cutting rows then changes only the list of places. At decodes a
 * single field, while values() decodes all rows into a cache that later changes mark as stale.
 */
#include "dbf/sql/result_rows.hpp"

#include <cstring>
#include <utility>

namespace qivo::dbf::sql {

// codec_ is built from the member header_, not the parameter, which has been moved from by then;
// header_ must stay declared first.
RecordStore::RecordStore(TableHeader header, const CodePage& codePage)
    : header_(std::move(header)),
      codec_(header_, codePage, nullptr),
      length_(header_.recordLength) {}

bool RecordStore::HoldsValueOf(const Field& field) {
  switch (field.type) {
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      return false;
    default:
      return true;
  }
}

void RecordStore::Reserve(std::size_t records) {
  bytes_.reserve(bytes_.size() + records * length_);
}

std::uint8_t* RecordStore::WholeTable(std::size_t bytes) {
  bytes_.resize(bytes);
  wholeTable_ = true;
  return bytes_.data();
}

std::uint32_t RecordStore::Add(std::uint32_t recno, const std::uint8_t* record) {
  // Record numbers start at 1 and places at 0, so record 5 is at place 4.
  if (wholeTable_) return recno - 1;
  // Copies lie end to end: with 100-byte records and 300 bytes held, the next place is 3.
  const auto place = static_cast<std::uint32_t>(bytes_.size() / length_);
  const std::size_t end = bytes_.size();
  bytes_.resize(end + length_);
  std::memcpy(bytes_.data() + end, record, length_);
  return place;
}

Value RecordStore::Decode(const Field& field, std::uint32_t place) const {
  // Only a memo's value can fail to be read, and the store holds no memo fields' values.
  auto value = codec_.Decode(field, Record(place));
  return value ? std::move(*value) : Value(Null{});
}

ResultRows::ResultRows(std::shared_ptr<RecordStore> store, std::vector<const Field*> columns)
    : store_(std::move(store)), columns_(std::move(columns)) {}

void ResultRows::reserve(std::size_t rows) {
  if (store_) {
    places_.reserve(rows);
    store_->Reserve(rows);
  } else {
    values_.reserve(rows);
  }
}

void ResultRows::push_back(Row row) { values_.push_back(std::move(row)); }

void ResultRows::AddRecord(std::uint32_t recno, const std::uint8_t* record) {
  places_.push_back(store_->Add(recno, record));
  decoded_ = false;
}

void ResultRows::pop_back() {
  if (store_) {
    places_.pop_back();
    decoded_ = false;
  } else {
    values_.pop_back();
  }
}

void ResultRows::Truncate(std::size_t rows) {
  if (rows >= size()) return;
  if (store_) {
    // The dropped records' bytes stay in the store.
    places_.resize(rows);
    decoded_ = false;
  } else {
    values_.resize(rows);
  }
}

void ResultRows::Pick(const std::vector<std::size_t>& picked) {
  if (store_) {
    std::vector<std::uint32_t> places;
    places.reserve(picked.size());
    for (const std::size_t i : picked) places.push_back(places_[i]);
    places_ = std::move(places);
    decoded_ = false;
    return;
  }
  std::vector<Row> rows;
  rows.reserve(picked.size());
  // Moved out, so an index picked twice would find its row already emptied.
  for (const std::size_t i : picked) rows.push_back(std::move(values_[i]));
  values_ = std::move(rows);
}

const Value& ResultRows::At(std::size_t row, std::size_t column, Value& scratch) const {
  if (!store_) return values_[row][column];
  // The reference returned is to `scratch`, so reusing it for another call overwrites this value.
  scratch = store_->Decode(*columns_[column], places_[row]);
  return scratch;
}

const std::vector<ResultRows::Row>& ResultRows::values() const {
  if (!store_ || decoded_) return values_;
  // Drops values decoded before the last change, which ends references and iterators into them.
  values_.clear();
  values_.reserve(places_.size());
  for (const std::uint32_t place : places_) {
    Row row;
    row.reserve(columns_.size());
    for (const Field* field : columns_) row.push_back(store_->Decode(*field, place));
    values_.push_back(std::move(row));
  }
  decoded_ = true;
  return values_;
}

}  // namespace qivo::dbf::sql
