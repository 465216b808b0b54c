# Two Debian packages (`make package`, or cpack in the build folder), one
# install component each. zavora-radio (component radio):
#   /usr/lib/zavora-radio/   the executable, ui/ (read-only), the window
#                            libraries where built, and the package's mark
#                            (installed-by-package: data in the user's folder,
#                            no self-update)
#   /usr/bin/zavora-radio    a relative link to the executable, so the engine
#                            still finds its folder through /proc/self/exe
#   /usr/share/...           menu entry, hicolor icons, man page, copyright,
#                            changelog and the data notice
#   /usr/lib/systemd/...     the user unit and the system unit
# zavora-cloud (component cloud), the maker's service for a shop or reseller:
#   /usr/lib/zavora-cloud/   the executable and cloud-ui/ (read-only)
#   /usr/bin/zavora-cloud    a relative link, as above
#   /usr/lib/systemd/system/zavora-cloud.service   DynamicUser, its data in
#                            /var/lib/zavora-cloud/, on 127.0.0.1:8790
#   /usr/share/...           man page, copyright, changelog, and the nginx
#                            site that puts TLS in front (doc/.../examples/)
# Dependencies come from the shared libraries (dpkg-shlibdeps).
# `cpack -D CPACK_COMPONENTS_ALL=cloud` builds one of them alone.

# The version the engine reports is the package's.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/suite/SuiteConstants.hpp zavora_version_line
     REGEX "kSuiteVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" ZAVORA_VERSION "${zavora_version_line}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/suite/SuiteConstants.hpp)

set(zavora_lib lib/zavora-radio)
set(zavora_doc share/doc/zavora-radio)
set(zavora_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zavora_pkg})

# Man pages and changelogs, compressed as Debian wants them (no name, no time).
set(zavora_gz_outputs)
foreach(pair IN ITEMS "zavora-radio.1:zavora-radio.1" "changelog:changelog" "zavora-cloud.1:zavora-cloud.1"
                      "zavora-cloud.changelog:zavora-cloud.changelog")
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

install(TARGETS zavora-radio RUNTIME DESTINATION ${zavora_lib} COMPONENT radio)
foreach(library IN ITEMS zavora_webview zavora_controller)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${zavora_lib} COMPONENT radio
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/ DESTINATION ${zavora_lib}/ui COMPONENT radio)
install(FILES ${zavora_pkg}/fontawesome.ttf DESTINATION ${zavora_lib}/ui COMPONENT radio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/installed-by-package DESTINATION ${zavora_lib} COMPONENT radio)
install(FILES ${zavora_pkg}/zavora-radio DESTINATION bin COMPONENT radio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio.desktop DESTINATION share/applications COMPONENT radio)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/icons/hicolor DESTINATION share/icons COMPONENT radio)
install(FILES ${zavora_pkg}/zavora-radio.1.gz DESTINATION share/man/man1 COMPONENT radio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${zavora_pkg}/changelog.gz ${CMAKE_SOURCE_DIR}/NOTICE
        DESTINATION ${zavora_doc} COMPONENT radio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio.service DESTINATION lib/systemd/user COMPONENT radio)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-radio-server.service DESTINATION lib/systemd/system COMPONENT radio)

# The service: the same layout under its own name, its pages beside it.
set(cloud_lib lib/zavora-cloud)
set(cloud_doc share/doc/zavora-cloud)
file(CREATE_LINK ../lib/zavora-cloud/zavora-cloud ${zavora_pkg}/zavora-cloud SYMBOLIC)
install(TARGETS zavora-cloud RUNTIME DESTINATION ${cloud_lib} COMPONENT cloud)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/cloud-ui/ DESTINATION ${cloud_lib}/cloud-ui COMPONENT cloud)
install(FILES ${zavora_pkg}/zavora-cloud DESTINATION bin COMPONENT cloud)
install(FILES ${zavora_pkg}/zavora-cloud.1.gz DESTINATION share/man/man1 COMPONENT cloud)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-cloud.copyright DESTINATION ${cloud_doc} RENAME copyright
        COMPONENT cloud)
install(FILES ${zavora_pkg}/zavora-cloud.changelog.gz DESTINATION ${cloud_doc} RENAME changelog.gz COMPONENT cloud)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-cloud-nginx.conf DESTINATION ${cloud_doc}/examples
        RENAME nginx-site.conf COMPONENT cloud)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zavora-cloud.service DESTINATION lib/systemd/system COMPONENT cloud)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL radio cloud)
set(CPACK_PACKAGE_NAME zavora-radio)
set(CPACK_PACKAGE_VERSION ${ZAVORA_VERSION})
set(CPACK_PACKAGE_VENDOR "Zavora Radio developers")
set(CPACK_PACKAGE_CONTACT "Zavora Radio developers <developers@zavora-radio.example>")
# Each package's first description line is its summary: no shared one.
set(CPACK_DEBIAN_RADIO_PACKAGE_NAME zavora-radio)
set(CPACK_DEBIAN_RADIO_DESCRIPTION "live FM and world radio, podcasts and your own music
Zavora Radio plays live FM and internet radio stations from a catalogue
of more than 21,000, podcasts and news feeds, and the music on this computer;
it records stations, wakes you with alarms and keeps offline files.
.
A local engine serves the application in a window of its own (WebKitGTK) or
in the browser, and to phones on the same network. It also runs headless as
a systemd service. Each user's data lives in ~/.local/share/zavora-radio/.")
set(CPACK_DEBIAN_CLOUD_PACKAGE_NAME zavora-cloud)
set(CPACK_DEBIAN_CLOUD_DESCRIPTION "Zavora Cloud, the service behind Zavora Radio's cloud features
Zavora Cloud answers the calls Zavora Radio's suite makes to its maker's
service: encrypted cloud backup vaults, team sync rooms with a page for
phones, an update channel with signed releases, and a support desk for
tickets and error reports. A shop or a reseller runs it for its own engines.
.
One executable keeps everything in one data folder (SQLite for the records,
one file per archive) and has a web console for the operator. The systemd
unit serves it on 127.0.0.1:8790 under a user of its own, its data in
/var/lib/zavora-cloud/; an nginx site in the examples puts TLS in front.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RADIO_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_RADIO_PACKAGE_DEPENDS "fonts-font-awesome")
# What the desktop's actions and the window's playback use when present.
set(CPACK_DEBIAN_RADIO_PACKAGE_RECOMMENDS
    "xdg-utils, libnotify-bin, zenity, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-alsa")
set(CPACK_DEBIAN_RADIO_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_CLOUD_PACKAGE_SECTION net)
# The TLS in front of it, as the example site does it.
set(CPACK_DEBIAN_CLOUD_PACKAGE_SUGGESTS "nginx")
include(CPack)
