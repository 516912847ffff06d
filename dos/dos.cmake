# The DOS runtime and the making of a DOS program, included by the top
# CMakeLists.txt when cmake/dos-i386.cmake is the toolchain.
enable_language(ASM)
set(brenvold_dos_dir ${CMAKE_CURRENT_LIST_DIR})

# Its headers stand in for the system's, for every target of this build.
include_directories(${brenvold_dos_dir}/include)
# Small code first: the program, its buffers and its stack share 64 KiB.
add_compile_options(-Os)

set(brenvold_dos_runtime_sources
  ${brenvold_dos_dir}/start.S
  ${brenvold_dos_dir}/start.cc
  ${brenvold_dos_dir}/divide.cc
  ${brenvold_dos_dir}/stdio.cc
  ${brenvold_dos_dir}/string.cc)
add_library(dos_runtime OBJECT ${brenvold_dos_runtime_sources})
# The DOSBox tests' runtime: the same, with the seam of dos/seam.cc in
# every DOS call. The shipped programs never link it.
add_library(dos_runtime_seam OBJECT ${brenvold_dos_runtime_sources} ${brenvold_dos_dir}/seam.cc)
target_compile_definitions(dos_runtime_seam PRIVATE BRENVOLD_DOS_SEAM)
# Keeps GCC from compiling the memory functions' loops into calls to them.
set_source_files_properties(${brenvold_dos_dir}/string.cc PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# brenvold_dos_program(TARGET NAME [RUNTIME]): links TARGET with the
# runtime (dos_runtime, or RUNTIME) in the layout of dos/link.ld and writes
# the program as NAME in the build folder.
function(brenvold_dos_program target name)
  set(runtime dos_runtime)
  if(ARGC GREATER 2)
    set(runtime ${ARGV2})
  endif()
  target_link_libraries(${target} PRIVATE ${runtime})
  target_link_options(${target} PRIVATE -Wl,-T,${brenvold_dos_dir}/link.ld -Wl,-Map,$<TARGET_FILE:${target}>.map)
  set_target_properties(${target} PROPERTIES SUFFIX .elf LINK_DEPENDS ${brenvold_dos_dir}/link.ld)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}
    DEPENDS ${target}
    COMMENT "Writing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} id)
  add_custom_target(dos_program_${id} ALL DEPENDS ${CMAKE_BINARY_DIR}/${name})
endfunction()
