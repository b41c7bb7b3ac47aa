# The Debian package, made by CPack from the install rules: `cmake --build --preset default
# --target package` leaves build/tolvane_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
# The root project forwards here and has neither a name nor a version of its own.
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane Labs")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloads online video and audio")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane downloads online video and audio in up to 8K. A small native host
shows a one-page interface in the system web view and drives the downloader
yt-dlp, which uses ffmpeg.")
# Programs in /usr/bin find their engines' folder at /usr/lib/tolvane/binaries, the resource
# directory beside bin/.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES ON)

set(TOLVANE_DEB_MAINTAINER "Tolvane Labs <packages@tolvane.app>" CACHE STRING
    "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tolvane.app)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The architecture is what `dpkg --print-architecture` says, CPack's default.

# One package for each library the two programs link directly (objdump -p, NEEDED), with the
# oldest version that has every symbol they use, as dpkg-shlibdeps finds it on Debian 12.
# scripts/test-deb.sh checks that every linked library's package is named here.
set(tolvane_deb_depends
    "libc6 (>= 2.34)"
    "libgcc-s1 (>= 3.0)"
    "libstdc++6 (>= 12)"
    "libglib2.0-0 (>= 2.51.2)"
    "libgtk-3-0 (>= 3.21.4)"
    "libwebkit2gtk-4.1-0 (>= 2.39.90)"
    "libjavascriptcoregtk-4.1-0"
    "libbrotli1 (>= 0.6.0)"
    "libcurl4 (>= 7.63.0)"
    "libarchive13 (>= 3.0.4)"
    "libssl3 (>= 3.0.0)"
    "libx11-6"
    "libxtst6")
list(JOIN tolvane_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Tolvane installs yt-dlp itself and finds the system's copies on PATH when they are there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp, ffmpeg")

include(CPack)
