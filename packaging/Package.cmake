# The Debian package (`make package`, or cpack in the build folder):
#   /usr/lib/zavora-radio/   the executable, ui/ (read-only), the window
#                            libraries where built, and the package's mark
#                            (installed-by-package: data in the user's folder,
#                            no self-update)
#   /usr/bin/zavora-radio    a relative link to the executable, so the engine
#                            still finds its folder through /proc/self/exe
#   /usr/share/...           menu entry, hicolor icons, man page, copyright,
#                            changelog and the data notice
#   /usr/lib/systemd/...     the user unit and the system unit
# Dependencies come from the shared libraries (dpkg-shlibdeps).

# The version the engine reports is the package's.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/suite/SuiteConstants.hpp zavora_version_line
     REGEX "kSuiteVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" ZAVORA_VERSION "${zavora_version_line}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/suite/SuiteConstants.hpp)

set(zavora_lib lib/zavora-radio)
set(zavora_doc share/doc/zavora-radio)
set(zavora_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zavora_pkg})

# Man page and changelog, compressed as Debian wants them (no name, no time).
set(zavora_gz_outputs)
foreach(pair IN ITEMS "zavora-radio.1:zavora-radio.1" "changelog:changelog")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${zavora_pkg}/${target}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/${source} ${zavora_pkg}/${target}
    COMMAND gzip -9nf ${zavora_pkg}/${target}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${source}
    COMMENT "Compressing ${target} for the package")
  list(APPEND zavora_gz_outputs ${zavora_pkg}/${target}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${zavora_gz_outputs})

# Links are installed as links: the launcher, and the icon font, which
# Debian's fonts-font-awesome provides.
file(CREATE_LINK ../lib/zavora-radio/zavora-radio ${zavora_pkg}/zavora-radio SYMBOLIC)
file(CREATE_LINK ../../../share/fonts/truetype/font-awesome/fontawesome-webfont.ttf ${zavora_pkg}/fontawesome.ttf
     SYMBOLIC)

install(TARGETS zavora-radio RUNTIME DESTINATION ${zavora_lib})
foreach(library IN ITEMS zavora_webview zavora_controller)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${zavora_lib}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/ DESTINATION ${zavora_lib}/ui)
install(FILES ${zavora_pkg}/fontawesome.ttf DESTINATION ${zavora_lib}/ui)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/installed-by-package DESTINATION ${zavora_lib})
install(FILES ${zavora_pkg}/zavora-radio DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio.desktop DESTINATION share/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/icons/hicolor DESTINATION share/icons)
install(FILES ${zavora_pkg}/zavora-radio.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${zavora_pkg}/changelog.gz ${CMAKE_SOURCE_DIR}/NOTICE
        DESTINATION ${zavora_doc})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio.service DESTINATION lib/systemd/user)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio-server.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavora-radio)
set(CPACK_PACKAGE_VERSION ${ZAVORA_VERSION})
set(CPACK_PACKAGE_VENDOR "Zavora Radio developers")
set(CPACK_PACKAGE_CONTACT "Zavora Radio developers <developers@zavora-radio.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live FM and world radio, podcasts and your own music")
set(CPACK_PACKAGE_DESCRIPTION "Zavora Radio plays live FM and internet radio stations from a catalogue
of more than 21,000, podcasts and news feeds, and the music on this computer;
it records stations, wakes you with alarms and keeps offline files.
.
A local engine serves the application in a window of its own (WebKitGTK) or
in the browser, and to phones on the same network. It also runs headless as
a systemd service. Each user's data lives in ~/.local/share/zavora-radio/.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-font-awesome")
# What the desktop's actions and the window's playback use when present.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, libnotify-bin, zenity, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-alsa")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
include(CPack)
