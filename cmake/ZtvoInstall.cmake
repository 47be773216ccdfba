include(CMakePackageConfigHelpers)
get_property(ZTVO_EXPORTED_COMPONENTS GLOBAL PROPERTY ZTVO_COMPONENTS)
install(EXPORT ZTVO360Targets NAMESPACE ZTVO360:: DESTINATION lib/cmake/ZTVO360)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZTVO360Config.cmake.in
  ${PROJECT_BINARY_DIR}/ZTVO360Config.cmake INSTALL_DESTINATION lib/cmake/ZTVO360)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZTVO360ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZTVO360Config.cmake ${PROJECT_BINARY_DIR}/ZTVO360ConfigVersion.cmake
  DESTINATION lib/cmake/ZTVO360)
