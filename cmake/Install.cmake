# What `cmake --install` puts where, under the prefix (the Debian package is made from these
# rules too; see debian/rules):
#   bin/                               tarvik-iot, tarvik-check, tarvik-iot-launcher
#   libexec/tarvik-iot/                tarvik-iot-headless
#   share/tarvik-iot/                  Templates/, the sample data files, settings.example.toml
#   share/doc/tarvik-iot/              README.md, docs/, schema.sql
#   share/applications/, share/icons/  the menu entry and its icon
#   share/man/man1/                    the manual pages
#   lib/systemd/system/                tarvik-iot@.service, its ExecStart in this prefix (the
#                                      service itself in a build without the window)
#   lib/udev/rules.d/                  70-tarvik-iot.rules: ModemManager leaves the boards alone
# Included after every module, so that the targets it installs are all known.
include(GNUInstallDirs)

set(TARVIK_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/tarvik-iot)
set(TARVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarvik-iot)
set(TARVIK_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Directory of the systemd unit, relative to the prefix or absolute")
set(TARVIK_UDEV_RULES_DIR lib/udev/rules.d
    CACHE STRING "Directory of the udev rules, relative to the prefix or absolute")

# The binaries that an install needs, for builds that want just those (scripts/package).
add_custom_target(tarvik-installables)

install(TARGETS tarvik-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
add_dependencies(tarvik-installables tarvik-check)

if(TARVIK_BUILD_APP)
    install(TARGETS tarvik-iot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    add_dependencies(tarvik-installables tarvik-iot)
    # The launcher finds the program beside itself and the samples in ../share/tarvik-iot.
    install(PROGRAMS packaging/tarvik-iot-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES packaging/tarvik-iot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES packaging/tarvik-iot.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES packaging/man/tarvik-iot.1 packaging/man/tarvik-iot-launcher.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET tarvik-iot-headless)
    install(TARGETS tarvik-iot-headless RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarvik-iot)
    add_dependencies(tarvik-installables tarvik-iot-headless)
endif()
install(FILES packaging/man/tarvik-check.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What the window's working directory is seeded with.
install(DIRECTORY Templates/ DESTINATION ${TARVIK_SHARE_DIR}/Templates FILES_MATCHING PATTERN "*.png")
install(FILES String_B2Microcontrolador.txt message.txt email.txt settings.example.toml
        DESTINATION ${TARVIK_SHARE_DIR})

install(FILES README.md sql/schema.sql DESTINATION ${TARVIK_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${TARVIK_DOC_DIR}/docs)

# The unit names the program by its installed path, which `cmake --install --prefix` may change:
# it is written at install time. It runs `tarvik-iot --headless`; a build without the window runs
# the service itself.
if(TARVIK_BUILD_APP)
    set(service_command "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvik-iot --headless")
else()
    set(service_command
        "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarvik-iot/tarvik-iot-headless")
endif()
set(unit_in ${PROJECT_SOURCE_DIR}/packaging/tarvik-iot@.service.in)
set(unit_out ${PROJECT_BINARY_DIR}/packaging/tarvik-iot@.service)
install(CODE "
    set(TARVIK_SERVICE_COMMAND \"${service_command}\")
    configure_file(\"${unit_in}\" \"${unit_out}\" @ONLY)
")
install(FILES ${unit_out} DESTINATION ${TARVIK_SYSTEMD_UNIT_DIR})

install(FILES packaging/udev/70-tarvik-iot.rules DESTINATION ${TARVIK_UDEV_RULES_DIR})
