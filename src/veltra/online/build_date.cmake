# Writes the source of BuildDate() with today's date; the file changes (and the program is
# relinked with it) only when the date does. string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP year "%Y")
string(TIMESTAMP month "%m")
string(TIMESTAMP day "%d")
math(EXPR month "1${month} - 100")
math(EXPR day "1${day} - 100")
file(WRITE "${OUT}.tmp"
  "// Written by build_date.cmake at build time.\n"
  "#include \"veltra/online/build_date.h\"\n\n"
  "TBuildDate BuildDate() {\n"
  "  return {${year}, ${month}, ${day}};\n"
  "}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
