# Warnings for the project's own targets (third-party headers are included as system headers).
add_library(qivo_warnings INTERFACE)
target_compile_options(qivo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
