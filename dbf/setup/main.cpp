// qivodbf-setup.exe install|uninstall: registers the qivodbf.dll beside this program as the
// "Microsoft Visual FoxPro Driver" of 64-bit ODBC applications, or withdraws it. Exit status 0
// when done, 1 when Windows refused, 2 for a wrong verb.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "dbf/setup/driver_registration.hpp"

namespace {

using qivo::dbf::ErrorKind;
namespace setup = qivo::dbf::setup;

constexpr const char* kDriverLabel = "Microsoft Visual FoxPro Driver";

// The console calls take plain char, while u8string() gives char8_t in C++20, so the bytes are
// copied over unchanged.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit gives a length equal to the buffer's size, so only a smaller length
    // means it is whole. The buffer doubles until then: MAX_PATH (260) characters, 520, 1040.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

int Install() {
  const std::filesystem::path library = ProgramFolder() / L"qivodbf.dll";
  std::error_code ec;
  // The overload with an error code does not throw; a file that cannot be examined is reported
  // like one that is missing.
  if (!std::filesystem::is_regular_file(library, ec)) {
    std::fprintf(stderr, "No se encontró %s: qivodbf.dll debe estar junto a qivodbf-setup.exe\n",
                 Utf8(library).c_str());
    return 1;
  }
  if (auto done = setup::InstallDriver(library); !done) {
    std::fprintf(stderr, "No se pudo instalar el controlador ODBC \"%s\": %s\n", kDriverLabel,
                 done.error().message().c_str());
    return 1;
  }
  std::printf("Controlador ODBC \"%s\" instalado: %s\n", kDriverLabel, Utf8(library).c_str());
  return 0;
}

int Uninstall() {
  auto left = setup::RemoveDriver();
  if (!left) {
    // Having nothing to remove gets its own message, but the exit status is 1 as for other
    // failures.
    if (left.error().kind() == ErrorKind::kNotFound) {
      std::fprintf(stderr, "El controlador ODBC \"%s\" no está instalado\n", kDriverLabel);
    } else {
      std::fprintf(stderr, "No se pudo desinstalar el controlador ODBC \"%s\": %s\n", kDriverLabel,
                   left.error().message().c_str());
    }
    return 1;
  }
  // The count is of the installations still using the registration. Both outcomes are successes,
  // so a script cannot tell them apart by exit status.
  if (*left > 0) {
    std::printf("El controlador ODBC \"%s\" sigue registrado por otras %u instalaciones\n",
                kDriverLabel, *left);
  } else {
    std::printf("Controlador ODBC \"%s\" desinstalado\n", kDriverLabel);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The messages are UTF-8; the console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
  // Anything but exactly one argument becomes an empty verb, which matches neither command and
  // ends at the usage text with status 2.
  const std::string_view verb = argc == 2 ? argv[1] : "";
  if (verb == "install") return Install();
  if (verb == "uninstall") return Uninstall();
  std::fprintf(stderr, "Uso: qivodbf-setup.exe install|uninstall\n");
  return 2;
}
