# Installation on Linux and its Debian package (CPack): the program, the command-line tool, the
# desktop entry and the icon in the hicolor theme. scripts/package builds the package.
include(GNUInstallDirs)
# Installing (and packaging) takes what is built; scripts/package builds only what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The libraries are the system's: no search path of our own (Qt's project setup would add $ORIGIN).
set_target_properties(ferrowin_kestrix kestrix PROPERTIES INSTALL_RPATH "")
install(TARGETS ferrowin_kestrix kestrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/ferrowin-kestrix.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon, rendered from the brand's vector image at the sizes launchers and trays ask for.
set(brand_svg ${PROJECT_SOURCE_DIR}/assets/brand/kestrix.svg)
set(icon_root ${PROJECT_BINARY_DIR}/icons/hicolor)
find_program(KESTRIX_RSVG_CONVERT rsvg-convert)
if(KESTRIX_RSVG_CONVERT)
    set(icon_files)
    foreach(size 16 24 32 48 64 128 256 512)
        set(icon ${icon_root}/${size}x${size}/apps/ferrowin-kestrix.png)
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_root}/${size}x${size}/apps
            COMMAND ${KESTRIX_RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${brand_svg}
            DEPENDS ${brand_svg}
            VERBATIM)
        list(APPEND icon_files ${icon})
        install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(kestrix_icons ALL DEPENDS ${icon_files})
else()
    message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the package will have no raster icons")
endif()
install(FILES ${brand_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ferrowin-kestrix.svg)

# The Debian package. Shared libraries are found by dpkg-shlibdeps; what Qt loads at run time (QML
# modules, the file dialog's folder model, the SVG image plugin of the icons) is named here, and so
# are the programs it starts.
set(KESTRIX_PACKAGE_MAINTAINER "Ferrowin <support@ferrowin.games>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrowin-kestrix)
set(CPACK_PACKAGE_VERSION ${KESTRIX_VERSION})
set(CPACK_PACKAGE_VENDOR Ferrowin)
set(CPACK_PACKAGE_CONTACT ${KESTRIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Network companion for PC gamers")
set(CPACK_PACKAGE_DESCRIPTION
    "Compares public DNS resolvers with real queries, imports and ranks proxy routes for the game's\n"
    "server, follows the game in front (also Windows games under Wine or Proton) and shows ping,\n"
    "packet loss and the route state over it. Persian, right to left. Includes the command-line\n"
    "tool kestrix.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtquick-dialogs, \
qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qt-labs-folderlistmodel, libqt6svg6")
# curl measures routes against the reference address; resolvectl (through pkexec) changes DNS.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "curl, pkexec, systemd-resolved")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
