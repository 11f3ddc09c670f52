# A Debian package of both programs: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuv-robot)
set(CPACK_PACKAGE_VENDOR "ZUV")
# ZUV_PACKAGE_MAINTAINER (resources/) is the maintainer: -DZUV_PACKAGE_MAINTAINER="Name <address>".
set(CPACK_PACKAGE_CONTACT "${ZUV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pannello di controllo del robot cingolato ZUV")
# The synopsis above is the first line; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Guida i due motori passo-passo del robot collegati alle linee dati della\nporta parallela (0x378), attraverso il driver ppdev: basta appartenere al\ngruppo lp. Il simulatore zuv-robot-sim mostra ogni scrittura sulla porta.\nInclude il firmware che fa di un Arduino Uno o Nano la porta del robot.\nzuv-robot-remoto serve il pannello a un browser con password e TLS.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Cross-built for the Raspberry Pi (cmake/arm64-linux-gnu.cmake), the package
# is arm64's, not the build machine's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://c-seed-a7846c26.example/zuv-robot")
# Every library comes from dpkg-shlibdeps, so each release's own package names
# (Debian 13's libqt6core6t64 and libgpiod3, Debian 12's libqt6core6 and
# libgpiod2) come out right. Qt's JPEG decoder, a plugin loaded at run time,
# ships in libqt6gui6, which the panel links and which depends on libjpeg-turbo.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The panel's own face comes from fonts-wine; without it the panel falls back
# to a smaller system face.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
# zuv-robot-remoto runs TigerVNC's X server and serves noVNC's files (its
# TLS, the password and the certificate are its own, through libssl).
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", tigervnc-standalone-server, novnc")
# gpiodetect and gpioinfo, which the GPIO port's messages point to; rtkit,
# which gives the steps their real-time priority in a desktop session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gpiod, rtkit")
# The zuv-robot group of the real-time limit (resources/zuv-robot-limits.conf),
# and that limit's file kept as the administrator edits it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/resources/debian/postinst;${PROJECT_SOURCE_DIR}/resources/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package is the whole product: cpack refuses a build folder that leaves
# out a part the description above promises.
set(CPACK_ZUV_PARTS_LEFT_OUT)
foreach(switch ZUV_BUILD_FIRMWARE ZUV_BUILD_REMOTE)
    if(NOT ${switch})
        list(APPEND CPACK_ZUV_PARTS_LEFT_OUT ${switch})
    endif()
endforeach()
if(CPACK_ZUV_PARTS_LEFT_OUT)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/RefuseIncompletePackage.cmake)
endif()
include(CPack)
