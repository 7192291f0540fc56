# The application: entry, delegate, menus, root view, sidebar and Audible results; and the
# executable `quorvel`.
find_package(Qt6 REQUIRED COMPONENTS Network)

add_library(quorvel_shell_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audible_search_results_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/help_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ordinary_window_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quit_signal_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvel_app_delegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvel_application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvel_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvel_sidebar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sidebar_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_activation.cpp
)
target_include_directories(quorvel_shell_app PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The application icon, one file: compiled in here and copied into the bundle by
# scripts/make-installer.sh.
qt_add_resources(quorvel_shell_app quorvel_icon
  PREFIX /quorvel
  BASE ${CMAKE_CURRENT_LIST_DIR}/resources
  FILES ${CMAKE_CURRENT_LIST_DIR}/resources/quorvel.svg)
# Requests to the X window manager that Qt does not make.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(quorvel_shell_app
  PUBLIC quorvel_shell_views quorvel_settings quorvel_detail quorvel_kit quorvel_model Qt6::Widgets Qt6::Network
  PRIVATE quorvel_warnings PkgConfig::XCB
)

add_executable(quorvel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvel PRIVATE quorvel_shell_app quorvel_warnings)
# The executable sits at the top of the build folder, where scripts/run-app.sh starts it.
set_target_properties(quorvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
