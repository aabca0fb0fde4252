# Every outside library the program links, found once for all folders.
# Folders link the imported targets named here (Qova::...).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(QOVA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

macro(qova_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(Qova::${name} ALIAS PkgConfig::${name})
endmacro()

qova_pkg(GIO gio-2.0)
qova_pkg(GIOUNIX gio-unix-2.0)
qova_pkg(XML2 libxml-2.0)
qova_pkg(ICU icu-i18n icu-uc)
qova_pkg(SQLITE sqlite3)
qova_pkg(CURL libcurl)
# TLS of the tests' HTTPS servers (only the test support links it).
qova_pkg(SSL libssl libcrypto)
qova_pkg(PORTAUDIO portaudio-2.0)
qova_pkg(SPEEXDSP speexdsp)
qova_pkg(RUBBERBAND rubberband)
qova_pkg(TAGLIB taglib)
qova_pkg(OGG ogg)
qova_pkg(VORBIS vorbis vorbisenc)
qova_pkg(VORBISFILE vorbisfile)
qova_pkg(SHOUT shout)
qova_pkg(FFMPEG libavformat libavcodec libavutil libswscale libswresample)
qova_pkg(SAMPLERATE samplerate)
qova_pkg(GLEW glew)
qova_pkg(GLX gl x11)
qova_pkg(MINIZIP minizip)
qova_pkg(HIDAPI hidapi-hidraw)
qova_pkg(ALSA alsa)
qova_pkg(JACK jack)
qova_pkg(LILV lilv-0)
qova_pkg(CAIRO cairo pangocairo)
qova_pkg(PNG libpng)
qova_pkg(ZLIB zlib)

# Header-only lock-free FIFO.
find_path(CONCURRENTQUEUE_INCLUDE concurrentqueue.h PATH_SUFFIXES concurrentqueue REQUIRED)
add_library(Qova::CONCURRENTQUEUE INTERFACE IMPORTED)
set_target_properties(Qova::CONCURRENTQUEUE PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CONCURRENTQUEUE_INCLUDE})

# The toolkit's web view, alone: only the sign-in module (and the tests that drive its
# window) link it, so the program does not load the web engine at start.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
add_library(Qova::WXWEBVIEW INTERFACE IMPORTED)
set_target_properties(Qova::WXWEBVIEW PROPERTIES INTERFACE_LINK_LIBRARIES "${wxWidgets_LIBRARIES}")

# The toolkit.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl core base)
add_library(Qova::WX INTERFACE IMPORTED)
set_target_properties(Qova::WX PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${wxWidgets_INCLUDE_DIRS}"
  INTERFACE_COMPILE_DEFINITIONS "${wxWidgets_DEFINITIONS}"
  INTERFACE_LINK_LIBRARIES "${wxWidgets_LIBRARIES}")
set(_wxflags ${wxWidgets_CXX_FLAGS})
separate_arguments(_wxflags)
set_property(TARGET Qova::WX PROPERTY INTERFACE_COMPILE_OPTIONS ${_wxflags})

# V8 from Debian's libnode, unpacked by tools/install-deps into third_party/v8.
set(QOVA_V8_PREFIX ${CMAKE_SOURCE_DIR}/third_party/v8/usr)
if(EXISTS ${QOVA_V8_PREFIX}/include/node/v8.h)
  add_library(Qova::V8 INTERFACE IMPORTED)
  set_target_properties(Qova::V8 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QOVA_V8_PREFIX}/include/node
    INTERFACE_LINK_LIBRARIES "${QOVA_V8_PREFIX}/lib/x86_64-linux-gnu/libnode.so.108"
    INTERFACE_LINK_OPTIONS "-Wl,-rpath,${QOVA_V8_PREFIX}/lib/x86_64-linux-gnu")
endif()

# JSON values of the streaming-service client (header-only).
find_package(nlohmann_json 3.10 REQUIRED)
add_library(Qova::JSON ALIAS nlohmann_json::nlohmann_json)
