# The package as a user of the host installs it, a folder (cmake --install
# of the win32 build; scripts/package.sh also zips it):
#   zeb/externals/   the plug-ins, zeb.dline~.mxe and zeb.gen=.mxe
#   zeb/help/        each plug-in's help script and the reference of the classes
#   zeb/README.md, zeb/VERSION
# The project has no licence file, so the package carries none.
get_property(zeb_package_plugins GLOBAL PROPERTY ZEB_PACKAGE_PLUGIN_TARGETS)
install(TARGETS ${zeb_package_plugins} LIBRARY DESTINATION zeb/externals
        RUNTIME DESTINATION zeb/externals)
file(GLOB zeb_package_help CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/help/zeb.*.zeb)
install(FILES ${zeb_package_help} ${PROJECT_SOURCE_DIR}/docs/reference.md DESTINATION zeb/help)
file(WRITE ${CMAKE_BINARY_DIR}/package/VERSION "${PROJECT_VERSION}\n")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/package/VERSION DESTINATION zeb)
