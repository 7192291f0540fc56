# Tests of the application: entry and quit, menus, sidebar, root view, Audible results, and the
# built executable run as a process.
quorvel_test(shell_app_tests WIDGETS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_delegate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library_grid_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/menus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ordinary_window_size_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/second_click_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/second_start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_views_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_screens_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_keys_test.cpp
  LIBRARIES quorvel_shell_app quorvel_model quorvel_fixture_library)
target_include_directories(shell_app_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/model)
target_compile_definitions(shell_app_tests PRIVATE
  QUORVEL_APP_ICON_SOURCE="${PROJECT_SOURCE_DIR}/ui/shell/resources/quorvel.svg"
  QUORVEL_OFFSCREEN_SCREENS="${offscreen_desktop}")

# Windows on a private X server, in the test's own process: the program starts the server and
# runs itself again on it. Tests that need a window manager start one there.
quorvel_test(shell_x11_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_activation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/first_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_x_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_return_test.cpp
  LIBRARIES quorvel_shell_app quorvel_model quorvel_fixture_library Qt6::Widgets Qt6::Test)
target_include_directories(shell_x11_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/model)

# The built program as a process; the test finds it through its path.
quorvel_test(shell_process_tests WIDGETS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quorvel_process_test.cpp
  LIBRARIES quorvel_fixture_library quorvel_records)
target_compile_definitions(shell_process_tests PRIVATE QUORVEL_APP_PATH="$<TARGET_FILE:quorvel>")
add_dependencies(shell_process_tests quorvel)

# Closes a window of the program under Xvfb as a window manager would.
pkg_check_modules(XCB IMPORTED_TARGET xcb)
if(XCB_FOUND)
  add_executable(x11_close_window ${CMAKE_CURRENT_LIST_DIR}/x11_close_window.cpp)
  target_link_libraries(x11_close_window PRIVATE PkgConfig::XCB quorvel_warnings)
  target_compile_definitions(shell_process_tests PRIVATE QUORVEL_CLOSE_WINDOW_PATH="$<TARGET_FILE:x11_close_window>")
  # The walk through the real window reads the screen.
  target_link_libraries(shell_process_tests PRIVATE PkgConfig::XCB)
  target_compile_definitions(shell_process_tests PRIVATE QUORVEL_HAS_XCB)
  add_dependencies(shell_process_tests x11_close_window)
  # Requests to the window manager, as a pager sends them, and the screen's size through RandR.
  pkg_check_modules(XCB_RANDR REQUIRED IMPORTED_TARGET xcb-randr)
  target_link_libraries(shell_x11_tests PRIVATE PkgConfig::XCB PkgConfig::XCB_RANDR)
  target_compile_definitions(shell_x11_tests PRIVATE QUORVEL_HAS_XCB)
endif()
