# The page: a folder of static files, page/ in the build, that the zip
# ships. The engine is both programs in WebAssembly (web/engine.cc picks
# one by its argv[0]); page/engine.js holds it, with the hashing library
# and the worker script, inside one function that the page turns into a
# Worker from a Blob URL, which Chromium runs even from a file:// page.
# The types of the messages between the two (web/messages.js) are in
# engine.js both outside that function, for the page, and inside it.
add_executable(brenvold-engine web/engine.cc src/brenvold.cc src/brenvold_apply.cc)
target_link_libraries(brenvold-engine PRIVATE brenvold_scan brenvold_applier)
set_source_files_properties(src/brenvold.cc PROPERTIES COMPILE_DEFINITIONS main=brenvold_main)
set_source_files_properties(src/brenvold_apply.cc PROPERTIES
                            COMPILE_DEFINITIONS "main=brenvold_apply_main;BRENVOLD_VERSION=\"${PROJECT_VERSION}\"")
set_target_properties(brenvold-engine PROPERTIES OUTPUT_NAME engine-core SUFFIX .js)
# A fresh instance for each run, with memory fixed at its start, given by
# the worker (web/worker.js, engineMemory); the wasm
# inside the script, as a page from disk cannot fetch a second file, and
# compiled from there at once, where an asynchronous start would fetch it.
# A read may suspend the run until its bytes come (web/engine_library.js):
# the maker reads its inputs as streams.
set(engine_js ${CMAKE_CURRENT_SOURCE_DIR}/web/engine_library.js ${CMAKE_CURRENT_SOURCE_DIR}/web/engine_post.js)
set_target_properties(brenvold-engine PROPERTIES LINK_DEPENDS "${engine_js}")
target_link_options(brenvold-engine PRIVATE
  --js-library ${CMAKE_CURRENT_SOURCE_DIR}/web/engine_library.js --post-js ${CMAKE_CURRENT_SOURCE_DIR}/web/engine_post.js
  -sASYNCIFY=1 "-sASYNCIFY_IMPORTS=['wasi_snapshot_preview1.fd_read']"
  -sMODULARIZE=1 -sEXPORT_NAME=BrenvoldEngine -sENVIRONMENT=worker -sSINGLE_FILE=1
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sFORCE_FILESYSTEM=1 -lworkerfs.js -sWASM_ASYNC_COMPILATION=0
  -sINITIAL_MEMORY=8MB -sTOTAL_STACK=1MB -sALLOW_MEMORY_GROWTH=0 -sIMPORTED_MEMORY=1
  "-sEXPORTED_FUNCTIONS=['_main','_brenvold_list_page']"
  "-sEXPORTED_RUNTIME_METHODS=['FS','callMain','ccall','UTF8ToString']")

set(page_dir ${CMAKE_BINARY_DIR}/page)
set(shared_parts ${CMAKE_CURRENT_SOURCE_DIR}/web/messages.js)
set(worker_parts
  ${CMAKE_CURRENT_SOURCE_DIR}/web/third_party/hash-wasm/crc32.umd.min.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/third_party/hash-wasm/md5.umd.min.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/third_party/hash-wasm/sha1.umd.min.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/third_party/hash-wasm/sha256.umd.min.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/worker.js)
add_custom_command(OUTPUT ${page_dir}/engine.js
  COMMAND ${CMAKE_COMMAND} -DOUT=${page_dir}/engine.js "-DSHARED=${shared_parts}"
          "-DPARTS=$<TARGET_FILE:brenvold-engine>;${worker_parts}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/web/wrap_worker.cmake
  DEPENDS brenvold-engine ${shared_parts} ${worker_parts} web/wrap_worker.cmake VERBATIM)
set(page_files index.html page.js style.css sw.js manifest.webmanifest icon.svg)
set(page_copies)
foreach(file IN LISTS page_files)
  add_custom_command(OUTPUT ${page_dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/web/${file} ${page_dir}/${file}
    DEPENDS web/${file} VERBATIM)
  list(APPEND page_copies ${page_dir}/${file})
endforeach()
add_custom_target(page ALL DEPENDS ${page_dir}/engine.js ${page_copies})
