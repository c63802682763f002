# Benchmark of geoip-city-writer (included from bench/CMakeLists.txt).
find_package(benchmark REQUIRED)
add_executable(geoip_city_writer_bench ${CMAKE_CURRENT_LIST_DIR}/geoip_city_writer_bench.cpp)
target_link_libraries(geoip_city_writer_bench PRIVATE geoip_city_writer_lib benchmark::benchmark)
