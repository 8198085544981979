// The table reader and the index reader on arbitrary bytes: a damaged header, field list, record
// or index page gives an error, never a crash or a read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/table.hpp"

namespace {

// The bytes as a file the readers open by name, without touching the disk.
std::string asFile(const std::uint8_t* data, std::size_t size, int& fd) {
  fd = ::memfd_create("dbf", 0);
  if (fd < 0) return {};
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) return {};
    done += static_cast<std::size_t>(put);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

void readTable(const std::string& path) {
  using namespace qivo::dbf;
  LockPolicy noWaiting;
  noWaiting.retries = 0;
  auto table = Table::Open(path, Table::Access::kRead, noWaiting);
  if (!table) return;
  auto count = table->RecordCount();
  if (!count) return;
  std::vector<std::uint8_t> records;
  auto got = table->ReadRecords(1, *count, records);
  if (!got) return;
  for (std::uint32_t i = 0; i < *got; ++i) {
    const std::uint8_t* record = records.data() + i * table->header().recordLength;
    for (const auto& field : table->header().fields) {
      if (!field.system()) (void)table->codec().Decode(field, record);
    }
  }
}

void readIndex(const std::string& path) {
  using namespace qivo::dbf;
  LockPolicy noWaiting;
  noWaiting.retries = 0;
  auto cdx = CdxFile::Open(path, noWaiting);
  if (!cdx) return;
  for (const auto& tag : cdx->tags()) {
    (void)cdx->Entries(tag, ' ');
    (void)cdx->Seek(tag, std::string(tag.keyLength, 'A'), ' ');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = -1;
  const std::string path = asFile(data, size, fd);
  if (!path.empty()) {
    readTable(path);
    readIndex(path);
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
