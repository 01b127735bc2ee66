# The Windows program: kivo.exe with its icon and version resources, and the WebView2 loader from
# the SDK's NuGet package beside it (loaded at run time: MinGW cannot link the package's static
# loader library, which is built for another compiler).
set(icons ${CMAKE_CURRENT_SOURCE_DIR}/platform/linux/icons)
set(KIVO_ICO ${CMAKE_CURRENT_BINARY_DIR}/kivo.ico)
add_custom_command(
  OUTPUT ${KIVO_ICO}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/ico.py ${KIVO_ICO}
          ${icons}/kivo-256.png ${icons}/kivo-128.png
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ico.py ${icons}/kivo-256.png ${icons}/kivo-128.png
  VERBATIM)
set(KIVO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/kivo.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kivo.manifest.in ${KIVO_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kivo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kivo.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kivo.rc PROPERTIES
                            OBJECT_DEPENDS "${KIVO_ICO};${KIVO_MANIFEST}")

# The WebView2 SDK: restored into the NuGet cache by scripts/build-windows
# (packaging/windows/webview2-sdk.proj); never part of the repository.
set(KIVO_WEBVIEW2_SDK "" CACHE PATH "The restored Microsoft.Web.WebView2 package folder")
if(NOT KIVO_WEBVIEW2_SDK)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk
                  OUTPUT_VARIABLE sdk OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE sdk_result)
  if(sdk_result EQUAL 0)
    set(KIVO_WEBVIEW2_SDK ${sdk} CACHE PATH "The restored Microsoft.Web.WebView2 package folder" FORCE)
  else()
    message(WARNING "The WebView2 SDK could not be restored: kivo.exe is built without its loader")
  endif()
endif()
if(KIVO_WEBVIEW2_SDK)
  if(NOT EXISTS ${KIVO_WEBVIEW2_SDK}/build/native/include/WebView2.h)
    message(FATAL_ERROR "no WebView2.h under ${KIVO_WEBVIEW2_SDK}")
  endif()
  # WebView2.h includes "EventToken.h", which mingw-w64 has as eventtoken.h: on a case-sensitive
  # file system it needs a second name. (WebView2EnvironmentOptions.h needs WRL's
  # <wrl/implements.h>, which mingw-w64 lacks: the options object is ours to write.)
  set(compat ${CMAKE_BINARY_DIR}/webview2-compat)
  file(MAKE_DIRECTORY ${compat})
  file(CREATE_LINK /usr/share/mingw-w64/include/eventtoken.h ${compat}/EventToken.h SYMBOLIC)
  add_library(kivo_webview2_sdk INTERFACE)
  target_include_directories(kivo_webview2_sdk SYSTEM INTERFACE
    ${KIVO_WEBVIEW2_SDK}/build/native/include ${compat})
  set(KIVO_WEBVIEW2_LOADER ${KIVO_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll CACHE INTERNAL "")
endif()

# The Windows implementations of the ports (the WebView2 parts only with the SDK's header).
file(GLOB windows_platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(NOT TARGET kivo_webview2_sdk)
  list(FILTER windows_platform_sources EXCLUDE REGEX "/webview2_[a-z_]+\\.cpp$")
endif()
add_library(kivo_platform STATIC ${windows_platform_sources})
# The web-view shell's files build without a warning against the real SDK header.
set(shell_sources ${windows_platform_sources})
list(FILTER shell_sources INCLUDE REGEX "/(webview2_[a-z_]+|win32_windows)\\.cpp$")
set_source_files_properties(${shell_sources} PROPERTIES COMPILE_OPTIONS -Werror)
target_link_libraries(kivo_platform PUBLIC kivo_core user32 shell32 ole32 shlwapi)
if(TARGET kivo_webview2_sdk)
  # Private: only what includes the WebView2 parts' headers needs the SDK's include folder.
  target_link_libraries(kivo_platform PRIVATE kivo_webview2_sdk)
endif()

# The icon and version resources, for kivo.exe and for the tests that need the application icon.
add_library(kivo_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/kivo.rc)

# Every window of the program is a WebView2 page: without the SDK there is no kivo.exe.
if(NOT KIVO_WEBVIEW2_SDK)
  message(WARNING "no WebView2 SDK: kivo.exe is not built (scripts/setup restores the SDK)")
  return()
endif()
# A Windows (GUI) program: no console window opens with it; it finds the console of a command
# prompt that starts it for --help and --version (platform/windows/console.hpp).
add_executable(kivo WIN32 main_windows.cpp $<TARGET_OBJECTS:kivo_resources>)
target_link_libraries(kivo PRIVATE kivo_platform kivo_core kivo_webview2_sdk)
set_target_properties(kivo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
# The pages of ui/, served by the shell under the program's own origin, and the application icon
# for the windows (the tray's comes from the icon resource).
file(GLOB ui_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
kivo_embed(kivo ui_pages ${ui_files})
kivo_embed(kivo app_icons ${icons}/kivo-128.png ${icons}/kivo-256.png)
add_custom_command(TARGET kivo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${KIVO_WEBVIEW2_LOADER} ${PROJECT_BINARY_DIR}/
  VERBATIM)
