# What a Windows user downloads: a zip with the one Vintrel.exe, and an NSIS installer with a
# Start-menu entry and an uninstaller. Both come from `cpack` in the Windows build folder.
set(CPACK_PACKAGE_NAME "Vintrel")
set(CPACK_PACKAGE_VENDOR "Vintrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emergency USB loader for modems in boot-ROM mode")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vintrel")
set(CPACK_SYSTEM_NAME "win64")
set(CPACK_GENERATOR "ZIP;NSIS")

# The zip holds Vintrel.exe and nothing around it.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

# A 64-bit installer: the program is 64-bit, and so it runs where the program runs.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Vintrel")
set(CPACK_NSIS_DISPLAY_NAME "Vintrel ${PROJECT_VERSION}")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/assets/icon.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/assets/icon.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "Vintrel.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "${PROJECT_HOMEPAGE_URL}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start-menu entry: Vintrel.exe sits in the installation folder itself.
set(CPACK_PACKAGE_EXECUTABLES "Vintrel" "Vintrel")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")

include(CPack)
