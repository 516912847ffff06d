# The page's build with Debian's emscripten (package emscripten):
#
#   cmake --preset web && cmake --build build-web
#
# The engine comes out as WebAssembly inside one script, in the folder
# build-web/page with the rest of the page.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Debian's emscripten finds its JavaScript helpers (acorn) among Debian's
# node modules, where a node other than Debian's does not look.
set(ENV{NODE_PATH} /usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(BRENVOLD_WEB ON)
