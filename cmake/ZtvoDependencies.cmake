# Third-party dependencies, all from Debian packages.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# TinyXML 2.6 has neither a CMake package nor a pkg-config file on Debian.
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
if(NOT TARGET ztvo_tinyxml)
  add_library(ztvo_tinyxml INTERFACE)
  target_include_directories(ztvo_tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
  target_link_libraries(ztvo_tinyxml INTERFACE ${TINYXML_LIBRARY})
endif()
