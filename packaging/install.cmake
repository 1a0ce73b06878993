# Install rules and the Debian package (CPack).
#
#   bin/                         every program
#   lib/skysuite/                the simulated camera libraries (private:
#                                found through the programs' run path)
#   share/skysuite/profiles/     the bundled camera profiles
#   share/doc/skysuite/          README and docs
#   share/man/man1/              one page per program
#
# Included from the top-level CMakeLists.txt after the program folders.

set(SUITE_NAME ${PROJECT_NAME})
set(SUITE_PRIVATE_LIBDIR lib/${SUITE_NAME})
set(SUITE_PROFILEDIR share/${SUITE_NAME}/profiles)
set(SUITE_DOCDIR share/doc/${SUITE_NAME})
set(SUITE_MANDIR share/man/man1)

# The programs: every executable defined in a program folder (test tools
# and benchmarks live elsewhere and stay in the build tree).
set(SUITE_PROGRAMS "")
foreach(dir viewers recorders stills stacking mount player)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} AND TARGET suite_camera)
    get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${_targets})
      get_target_property(_type ${t} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        list(APPEND SUITE_PROGRAMS ${t})
      endif()
    endforeach()
  endif()
endforeach()
list(SORT SUITE_PROGRAMS)
install(TARGETS ${SUITE_PROGRAMS} RUNTIME DESTINATION bin)
# The list, for the test that every installed program has its man page.
string(REPLACE ";" "\n" _list "${SUITE_PROGRAMS}")
file(WRITE ${CMAKE_BINARY_DIR}/installed-programs.txt "${_list}\n")

# Shared libraries of our own: the simulated camera (not built for the
# board) and the PWM layer should it ever be built shared. They find each
# other beside themselves.
set(SUITE_PRIVATE_LIBS "")
foreach(lib tova tovaprof lumenic_ctl suite_pwm)
  if(TARGET ${lib})
    get_target_property(_type ${lib} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      list(APPEND SUITE_PRIVATE_LIBS ${lib})
      set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
endforeach()
if(SUITE_PRIVATE_LIBS)
  install(TARGETS ${SUITE_PRIVATE_LIBS} LIBRARY DESTINATION ${SUITE_PRIVATE_LIBDIR} NAMELINK_SKIP)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/profiles/sim.profile ${CMAKE_SOURCE_DIR}/profiles/demo.profile
        DESTINATION ${SUITE_PROFILEDIR})

file(GLOB _docs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${_docs} DESTINATION ${SUITE_DOCDIR})
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images DESTINATION ${SUITE_DOCDIR} FILES_MATCHING PATTERN "*.png")
endif()

# Man pages, generated from man/pages.txt at build time.
if(SUITE_MAN_PAGES)
  install(DIRECTORY ${SUITE_MAN_OUT}/ DESTINATION ${SUITE_MANDIR} FILES_MATCHING PATTERN "*.1.gz")
endif()

# ---- Debian package --------------------------------------------------------
# ./scripts/package builds it; the board build is a second package that
# replaces this one (it ships no simulated camera).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Skyward Imaging Works <suite@skyward-imaging.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "imaging suite for a MIPI camera and two hobby servos")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private libraries are ours: dpkg-shlibdeps finds them here instead of
# asking for a package that provides them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib ${SUITE_BOARD_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db")
if(SUITE_BOARD_CAMERA)
  set(CPACK_PACKAGE_NAME ${SUITE_NAME}-board)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${SUITE_NAME})
  set(CPACK_DEBIAN_PACKAGE_REPLACES ${SUITE_NAME})
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Live colour viewers with tracking, burst recorders, RAW16 and JPEG stills, long\nexposures, offline stacking, a servo mount and a clip player. This build links\nthe board's own camera libraries.")
else()
  set(CPACK_PACKAGE_NAME ${SUITE_NAME})
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Live colour viewers with tracking, burst recorders, RAW16 and JPEG stills, long\nexposures, offline stacking, a servo mount and a clip player. This build runs on\nthe bundled simulated camera; its profiles are in /usr/share/${SUITE_NAME}/profiles.")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
include(CPack)
