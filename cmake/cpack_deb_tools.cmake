# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). The
# .deb's Depends line comes from dpkg-shlibdeps, of dpkg-dev, and CPack
# needs `file` to find the programs it asks about; without the one it
# makes a .deb that depends on nothing, without the other it stops with a
# message that names no package. Either is said here, with the packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing "")
  foreach(tool file dpkg-shlibdeps)
    find_program(brenvold_${tool} ${tool})
    if(NOT brenvold_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "The .deb needs ${missing}: apt-get install file dpkg-dev")
  endif()
endif()
