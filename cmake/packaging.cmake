# Installation and the Debian package.
#
# The player is a game in Debian's sense (section 6), so it goes where Debian
# puts games: the program in /usr/games, its data in /usr/share/games/kestrum.
# kestrum-pack, kestrum-convert, kestrum-record and kestrum-edit are ordinary
# user commands (section 1) and go in /usr/bin.

install(TARGETS kestrum RUNTIME DESTINATION ${KESTRUM_INSTALL_GAMESDIR})
install(TARGETS kestrum-pack kestrum-convert kestrum-edit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/demo/kestrum.dat DESTINATION ${KESTRUM_INSTALL_DATADIR}/demo)

# The recorder as tools/CMakeLists.txt writes it for installing, with its
# capture settings.
install(PROGRAMS ${CMAKE_BINARY_DIR}/tools/install/kestrum-record DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/scripts/capture-allegro.cfg
              ${PROJECT_SOURCE_DIR}/scripts/alsa-capture.conf
        DESTINATION ${KESTRUM_INSTALL_RECORD_FILES})

# Manual pages, every page in man/, with this build's paths filled in,
# compressed as Debian wants, each installed in its section.
set(VERSION ${PROJECT_VERSION})
set(DEMO_DIR ${KESTRUM_DATA_DIR}/demo)
set(PATCHES ${KESTRUM_INSTALLED_PATCHES})
set(PLAYER ${CMAKE_INSTALL_PREFIX}/${KESTRUM_INSTALL_GAMESDIR}/kestrum)
set(RECORD_FILES ${CMAKE_INSTALL_PREFIX}/${KESTRUM_INSTALL_RECORD_FILES})
file(GLOB KESTRUM_MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(source ${KESTRUM_MAN_SOURCES})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  configure_file(${source} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page})
  list(APPEND KESTRUM_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${KESTRUM_MAN_PAGES})

# Debian's copyright file and change log.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/debian-package/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/debian-package/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/debian-package/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kestrum developers <kestrum@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen player for text animations with music")
# CPack puts the summary first and indents each line of this by one space;
# "." alone makes an empty line.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kestrum plays a show: a text animation with a MIDI tune, stored in a"
  "password-protected archive in the Allegro 4 datafile format. Each frame"
  "is drawn in white, centred on a black 640x480 screen, and held for the"
  "time it asks for, while the tune loops. Any key ends the show."
  "."
  "kestrum-pack checks an animation line by line and makes a show archive."
  "kestrum-convert turns a GIF, a video or a picture into an animation in"
  "the player's own font. kestrum-edit edits an animation in the terminal."
  "kestrum-record records a show as a video with its music, without a"
  "display."
  "A demo show is included.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kestrum-pack makes archives with the library's dat tool; the library shows
# the player's messages with xmessage.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "liballegro4-dev, x11-utils")
# kestrum-record plays the show on its own X server and encodes it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, ffmpeg, xdotool")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
