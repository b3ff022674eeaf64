# Warning and sanitizer flags travel on INTERFACE targets, never as global flags:
# every project target links tarvik_flags.
option(TARVIK_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARVIK_TSAN "Build with ThreadSanitizer" OFF)
# On in scripts/test (so in CI): a new warning fails the build there, not on a user's newer
# compiler.
option(TARVIK_WERROR "Treat compiler warnings as errors" OFF)
if(TARVIK_ASAN AND TARVIK_TSAN)
    message(FATAL_ERROR "TARVIK_ASAN and TARVIK_TSAN cannot be combined")
endif()

add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(TARVIK_WERROR)
    target_compile_options(tarvik_warnings INTERFACE -Werror)
endif()

add_library(tarvik_sanitize INTERFACE)
if(TARVIK_ASAN)
    target_compile_options(tarvik_sanitize INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tarvik_sanitize INTERFACE -fsanitize=address,undefined)
elseif(TARVIK_TSAN)
    target_compile_options(tarvik_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tarvik_sanitize INTERFACE -fsanitize=thread)
endif()
# Under the sanitizers' instrumentation GCC 12 reports "may be used uninitialized" inside the
# standard library's own templates (std::regex's std::function states); the plain build keeps the
# warning, and fails on it, for this project's code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (TARVIK_ASAN OR TARVIK_TSAN))
    target_compile_options(tarvik_sanitize INTERFACE -Wno-maybe-uninitialized)
endif()

add_library(tarvik_flags INTERFACE)
target_link_libraries(tarvik_flags INTERFACE tarvik_warnings tarvik_sanitize)
target_compile_features(tarvik_flags INTERFACE cxx_std_20)
