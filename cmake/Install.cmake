# What `cmake --install` puts where, under the prefix, in two components, one per Debian package
# (debian/rules installs each into its own package; a plain `cmake --install` installs both; a
# build without the window installs the service's component alone):
#
# tarvik-iot-headless: the service, which needs no window toolkit
#   bin/                               tarvik-iot-headless, tarvik-check
#   share/tarvik-iot/                  the sample data files, settings.example.toml
#   share/doc/tarvik-iot-headless/     README.md, docs/, schema.sql
#   share/man/man1/                    tarvik-iot-headless.1, tarvik-check.1
#   lib/systemd/system/                tarvik-iot@.service, its ExecStart in this prefix
#   lib/udev/rules.d/                  70-tarvik-iot.rules: ModemManager leaves the boards alone
# tarvik-iot: the window (TARVIK_BUILD_APP)
#   bin/                               tarvik-iot, tarvik-iot-launcher
#   share/tarvik-iot/Templates/        the window's images
#   share/applications/, share/icons/  the menu entry and its icon
#   share/man/man1/                    tarvik-iot.1, tarvik-iot-launcher.1
# Included after every module, so that the targets it installs are all known.
include(GNUInstallDirs)

set(TARVIK_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/tarvik-iot)
set(TARVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarvik-iot-headless)
set(TARVIK_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Directory of the systemd unit, relative to the prefix or absolute")
set(TARVIK_UDEV_RULES_DIR lib/udev/rules.d
    CACHE STRING "Directory of the udev rules, relative to the prefix or absolute")
set(service tarvik-iot-headless)
set(desktop tarvik-iot)

# The binaries that an install needs, for builds that want just those (scripts/package).
add_custom_target(tarvik-installables)

install(TARGETS tarvik-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${service})
add_dependencies(tarvik-installables tarvik-check)
# On the PATH, as its usage text names it; `tarvik-iot --headless` finds it beside itself.
if(TARGET tarvik-iot-headless)
    install(TARGETS tarvik-iot-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${service})
    add_dependencies(tarvik-installables tarvik-iot-headless)
endif()
install(FILES packaging/man/tarvik-iot-headless.1 packaging/man/tarvik-check.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${service})
install(FILES String_B2Microcontrolador.txt message.txt email.txt settings.example.toml
        DESTINATION ${TARVIK_SHARE_DIR} COMPONENT ${service})
install(FILES README.md sql/schema.sql DESTINATION ${TARVIK_DOC_DIR} COMPONENT ${service})
install(DIRECTORY docs/ DESTINATION ${TARVIK_DOC_DIR}/docs COMPONENT ${service})

# The unit names the program by its installed path, which `cmake --install --prefix` may change:
# it is written at install time.
set(unit_in ${PROJECT_SOURCE_DIR}/packaging/tarvik-iot@.service.in)
set(unit_out ${PROJECT_BINARY_DIR}/packaging/tarvik-iot@.service)
install(CODE "
    set(TARVIK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${unit_in}\" \"${unit_out}\" @ONLY)
" COMPONENT ${service})
install(FILES ${unit_out} DESTINATION ${TARVIK_SYSTEMD_UNIT_DIR} COMPONENT ${service})
install(FILES packaging/udev/70-tarvik-iot.rules DESTINATION ${TARVIK_UDEV_RULES_DIR}
        COMPONENT ${service})

if(TARVIK_BUILD_APP)
    install(TARGETS tarvik-iot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${desktop})
    add_dependencies(tarvik-installables tarvik-iot)
    # The launcher finds the program beside itself and the samples in ../share/tarvik-iot.
    install(PROGRAMS packaging/tarvik-iot-launcher DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${desktop})
    install(FILES packaging/tarvik-iot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT ${desktop})
    install(FILES packaging/tarvik-iot.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${desktop})
    install(FILES packaging/man/tarvik-iot.1 packaging/man/tarvik-iot-launcher.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${desktop})
    # What the window's working directory is seeded with besides the samples.
    install(DIRECTORY Templates/ DESTINATION ${TARVIK_SHARE_DIR}/Templates
            COMPONENT ${desktop} FILES_MATCHING PATTERN "*.png")
endif()
