// Allocates memo blocks in an .fpt the way Harbour's memo driver does, and nothing more: under a
// classic POSIX lock of byte 0 (length 1) only, it reads the next free block, writes a memo of its
// own there and moves the next free block past it. Written with plain system calls, apart from
// the table layer under test.
//
// usage: dbf_harbour_memo_allocator <file.fpt> <allocations>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool lockByteZero(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return ::fcntl(fd, F_SETLKW, &lock) == 0;
}

std::uint32_t readBigEndian(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void writeBigEndian(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) return 1;
  const int allocations = std::atoi(argv[2]);
  unsigned char header[8];
  for (int i = 0; i < allocations; ++i) {
    if (!lockByteZero(fd, F_WRLCK)) return 1;
    if (::pread(fd, header, sizeof header, 0) != sizeof header) return 1;
    const std::uint32_t next = readBigEndian(header);
    const std::uint32_t blockSize = static_cast<std::uint32_t>(header[6] << 8 | header[7]);
    // A window as wide as a busy machine gives another allocator that does not take this lock.
    ::usleep(200);
    std::string memo(8 + 100 + static_cast<std::size_t>(i % 200), 'H');
    writeBigEndian(reinterpret_cast<unsigned char*>(memo.data()), 1);
    writeBigEndian(reinterpret_cast<unsigned char*>(memo.data()) + 4,
                   static_cast<std::uint32_t>(memo.size() - 8));
    const std::uint32_t blocks =
        static_cast<std::uint32_t>((memo.size() + blockSize - 1) / blockSize);
    memo.resize(static_cast<std::size_t>(blocks) * blockSize, '\0');
    if (::pwrite(fd, memo.data(), memo.size(), static_cast<off_t>(next) * blockSize) !=
        static_cast<ssize_t>(memo.size())) {
      return 1;
    }
    writeBigEndian(header, next + blocks);
    if (::pwrite(fd, header, 4, 0) != 4) return 1;
    lockByteZero(fd, F_UNLCK);
    ::usleep(100);
  }
  return 0;
}
