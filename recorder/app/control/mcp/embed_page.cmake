# Writes OUTPUT: a C++ file defining recorder::WatchApp::kPage and kPageSize with the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from watch.html; do not edit.\n#include <cstddef>\nnamespace recorder::WatchApp {\nextern const unsigned char kPage[] = {\n${bytes}0};\nextern const size_t kPageSize = ${size};\n}  // namespace recorder::WatchApp\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
