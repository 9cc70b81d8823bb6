# Cold start of the desktop program next to the engine's own floor (run under a display).
if(KF_BUILD_GTK)
  add_executable(bench_webkit_floor ${CMAKE_CURRENT_LIST_DIR}/webkit_floor.cpp)
  target_link_libraries(bench_webkit_floor PRIVATE PkgConfig::WEBKITGTK)
  add_executable(bench_gtk_cold_start ${CMAKE_CURRENT_LIST_DIR}/cold_start.cpp)
endif()
