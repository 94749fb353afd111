# The fake Tovrik service: a library for in-process tests and a program for desktop tests.
target_sources(tsd_fakes PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_tovrik.cpp)
add_executable(fake_tovrik ${CMAKE_CURRENT_LIST_DIR}/fake_tovrik_main.cpp)
target_link_libraries(fake_tovrik PRIVATE tsd_fakes)
