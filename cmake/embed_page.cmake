# SPDX-License-Identifier: MIT
# Builds the front panel page into the bench's server: index.html with panel.css and panel.js put in
# place of the tags that name them (the page is served as one document: every request for it must
# carry its secret, which a browser would not send for a stylesheet or a script it loads by name),
# written as the bytes of a C array in OUTPUT.
#   cmake -DWEB=<folder of the web files> -DOUTPUT=<page.cpp> -P embed_page.cmake
file(READ "${WEB}/index.html" html)
file(READ "${WEB}/panel.css" css)
file(READ "${WEB}/panel.js" js)
set(style_tag "<link rel=\"stylesheet\" href=\"panel.css\">")
set(script_tag "<script src=\"panel.js\"></script>")
foreach(tag IN ITEMS style_tag script_tag)
  string(FIND "${html}" "${${tag}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${WEB}/index.html lacks ${${tag}}, where the page's own file goes")
  endif()
endforeach()
string(REPLACE "${style_tag}" "<style>\n${css}</style>" page "${html}")
string(REPLACE "${script_tag}" "<script>\n${js}</script>" page "${page}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/page.html" "${page}")
file(READ "${folder}/page.html" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.part"
  "// Made by cmake/embed_page.cmake from sim/panel/web/: edit those files.\n"
  "#include \"sim/panel/page_server.h\"\n\nnamespace sim::panel {\n\nconst char kPage[] = {\n${bytes}0x00};\n\n}  // namespace sim::panel\n")
file(COPY_FILE "${OUTPUT}.part" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.part")
