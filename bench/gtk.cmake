# Cold start of the desktop program next to the engine's own floor (run under a display):
# bench_gtk_cold_start times bench_webkit_floor and the desktop program in its "ready" mode
# (kelpforge-gtk-e2e --ready, from tests/gtk), which the benchmarks' target builds too.
if(KF_BUILD_GTK)
  add_executable(bench_webkit_floor ${CMAKE_CURRENT_LIST_DIR}/webkit_floor.cpp)
  target_link_libraries(bench_webkit_floor PRIVATE PkgConfig::WEBKITGTK)
  add_executable(bench_gtk_cold_start ${CMAKE_CURRENT_LIST_DIR}/cold_start.cpp)
  add_dependencies(bench_gtk_cold_start bench_webkit_floor kelpforge-gtk-e2e)
endif()
