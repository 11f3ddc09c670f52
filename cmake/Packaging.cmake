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
    "Guida i due motori passo-passo del robot collegati alle linee dati della\nporta parallela (0x378), attraverso il driver ppdev: basta appartenere al\ngruppo lp. Il simulatore zuv-robot-sim mostra ogni scrittura sulla porta.\nInclude il firmware che fa di un Arduino Uno o Nano la porta del robot.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its JPEG decoder as a plugin at run time, which dpkg-shlibdeps cannot
# see: the plugin ships in libqt6gui6 and decodes through libjpeg-turbo.
# The panel's own face comes from fonts-wine; without it the panel falls back
# to a smaller system face.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6gui6 (>= 6.4), libjpeg62-turbo, fonts-wine")
# gpiodetect and gpioinfo, which the GPIO port's messages point to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gpiod")
set(CPACK_STRIP_FILES ON)
include(CPack)
