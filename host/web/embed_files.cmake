# Turns the files listed in MANIFEST (lines "URL-PATH CONTENT-TYPE FILE") into
# OUTPUT, a C++ source that defines host::web::assets(). Run with cmake -P.
file(STRINGS "${MANIFEST}" entries)
set(arrays "")
set(table "")
set(index 0)
foreach(entry ${entries})
  string(REGEX MATCH "^([^ ]+) ([^ ]+) (.+)$" matched "${entry}")
  set(url "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(path "${CMAKE_MATCH_3}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", file${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the page's files by embed_files.cmake.\n"
  "#include \"host/web/web_assets.h\"\n\nnamespace host::web {\n\nnamespace {\n\n"
  "${arrays}\nconst Asset kAssets[] = {\n${table}};\n\n}  // namespace\n\n"
  "std::span<const Asset> assets() { return kAssets; }\n\n}  // namespace host::web\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
