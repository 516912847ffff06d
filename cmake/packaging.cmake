# What a build installs, and its package: a .deb for Debian and Ubuntu, a
# .zip for Windows, for DOS and of the page. Included by the top
# CMakeLists.txt.

# brenvold_text_file(FILE NAME): FILE as DOS and Windows text (CR LF, in
# ASCII), NAME in the build folder, made with every build.
function(brenvold_text_file file name)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${file} -DOUT=${CMAKE_BINARY_DIR}/${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake
    COMMENT "Writing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} id)
  add_custom_target(text_file_${id} ALL DEPENDS ${CMAKE_BINARY_DIR}/${name})
endfunction()

# Installed: on Windows the two programs, a README for Windows users and
# the license, both as Windows text, side by side as a user unpacks them
# from the zip; on DOS the two programs, a README for DOS users and the
# license, as DOS text, in a folder BRENVOLD; for the web, the page's
# folder. On Linux and other Unix systems the
# README, and the license as Debian wants it, as the copyright file, with
# the changelog and the manual pages.
include(GNUInstallDirs)
set(brenvold_programs brenvold brenvold-apply)
set(brenvold_man_pages man/brenvold.1 man/brenvold-apply.1)
if(BRENVOLD_WEB)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/page/ DESTINATION .)
  # The page's engine.js holds the hashing library, whose license goes with it.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES web/third_party/hash-wasm/LICENSE.txt DESTINATION . RENAME LICENSE-hash-wasm.txt)
elseif(BRENVOLD_DOS)
  brenvold_text_file(packaging/dos/README.TXT README.TXT)
  brenvold_text_file(LICENSE LICENSE.TXT)
  install(FILES ${CMAKE_BINARY_DIR}/BRENVOLD.EXE ${CMAKE_BINARY_DIR}/BRAPPLY.EXE ${CMAKE_BINARY_DIR}/README.TXT
                ${CMAKE_BINARY_DIR}/LICENSE.TXT
          DESTINATION BRENVOLD)
elseif(WIN32)
  brenvold_text_file(packaging/windows/README.txt README.txt)
  brenvold_text_file(LICENSE LICENSE.txt)
  install(TARGETS ${brenvold_programs} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  install(TARGETS ${brenvold_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The README with what it links to, so that its links work where it is read.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/building.md docs/design.md docs/web.md docs/web-apply.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()
if(UNIX AND NOT BRENVOLD_WEB)
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Compressed as Debian does it: the most, and without name or time, so
  # that the same source gives the same bytes.
  find_program(GZIP gzip REQUIRED)
  set(compressed)
  function(brenvold_install_gzipped source destination)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/gzipped/${name})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
                       COMMAND ${GZIP} -9nf ${copy}
                       DEPENDS ${source} VERBATIM)
    install(FILES ${copy}.gz DESTINATION ${destination})
    set(compressed ${compressed} ${copy}.gz PARENT_SCOPE)
  endfunction()
  foreach(page IN LISTS brenvold_man_pages)
    string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${page})
    brenvold_install_gzipped(${page} ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  brenvold_install_gzipped(packaging/debian/changelog ${CMAKE_INSTALL_DOCDIR})
  add_custom_target(gzipped ALL DEPENDS ${compressed})
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_STRIP)
  # A stripped install (the .deb's) also drops the compiler's notes.
  foreach(program IN LISTS brenvold_programs)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
endif()

# The changelog's latest entry is this version.
file(STRINGS packaging/debian/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^brenvold \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${latest}\", not with version ${PROJECT_VERSION}")
endif()

# Packages: a .deb for Debian and Ubuntu, a .zip for Windows, for DOS and of the page.
set(CPACK_PACKAGE_VENDOR "the brenvold developers")
set(CPACK_PACKAGE_CONTACT "brenvold developers <brenvold@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes and applies byte patches (PATCH.CFG) of a file and a modified copy")
set(CPACK_PACKAGE_DESCRIPTION "\
brenvold compares an original file with a modified copy of the same size
byte by byte and writes every position at which they differ, with the
copy's byte there, into the file PATCH.CFG in the current directory: a
15-byte header, then one 6-byte entry per differing byte. brenvold-apply
applies such a patch to a copy of the original, or in place, atomically,
after checking the whole patch and that it fits the file; it also says
whether a patch fits or is already applied, and lists a patch.

Both print a fixed set of messages and end with a status for scripts and
batch files. The maker only ever reads its inputs and checks every write to
PATCH.CFG; the applier writes through a synced temporary file, so that a
failure leaves every file as it was. Memory use is fixed whatever the size
of the files, which may be up to 2 GiB each.")
set(CPACK_STRIP_FILES ON)
if(BRENVOLD_WEB)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME web)
  set(CPACK_STRIP_FILES OFF)
elseif(BRENVOLD_DOS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME dos)
  # The folder is BRENVOLD, an 8.3 name, not the package's file name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES OFF)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The dependencies on the C and C++ libraries, from dpkg-shlibdeps;
  # cmake/cpack_deb_tools.cmake stops cpack where it or file is missing,
  # rather than let it make a .deb without them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_deb_tools.cmake)
endif()
include(CPack)
