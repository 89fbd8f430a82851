# SPDX-License-Identifier: Apache-2.0
# The libraries of the Windows build, made from what Debian ships (see
# scripts/build_windows.sh): the header-only ones from TARN_WINDOWS_DEPS
# (cpp-httplib's whole header from its source package among them), cJSON
# compiled from Debian's source package, SQLite from the amalgamation made
# from Debian's source package, GoogleTest from Debian's source in
# /usr/src, zlib for mingw. MD5 and SHA-256 come from the platform (CNG).
set(TARN_WINDOWS_DEPS "" CACHE PATH "include root of the header-only libraries")
set(TARN_CJSON_SOURCE "" CACHE PATH "unpacked cJSON source package")
set(TARN_SQLITE_SOURCE "" CACHE PATH "directory of the SQLite amalgamation (sqlite3.c, sqlite3.h)")
set(TARN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source")

add_library(tarn_header_libs INTERFACE)
target_include_directories(tarn_header_libs SYSTEM INTERFACE ${TARN_WINDOWS_DEPS})
# Debian's spdlog is set up for the external fmt; both are used header-only.
target_compile_definitions(tarn_header_libs INTERFACE FMT_HEADER_ONLY SPDLOG_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS tarn_header_libs)

# cJSON's functions are exported by tarn_core.dll under their own names: the
# library is linked whole into it, its declarations carry dllexport there
# and dllimport in the programs that use the DLL's copy.
add_library(cjson STATIC ${TARN_CJSON_SOURCE}/cJSON.c)
target_include_directories(cjson SYSTEM PUBLIC ${TARN_WINDOWS_DEPS})
target_compile_definitions(cjson PRIVATE CJSON_EXPORT_SYMBOLS)

add_library(tarn_sqlite STATIC ${TARN_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(tarn_sqlite SYSTEM PUBLIC ${TARN_SQLITE_SOURCE})
target_compile_definitions(tarn_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(tarn_sqlite PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS tarn_sqlite)

# The station's dashboard server: the header on its own, over Winsock.
add_library(tarn_httplib INTERFACE)
target_link_libraries(tarn_httplib INTERFACE ws2_32 tarn_header_libs)
# A listen backlog for a room of pages that reconnect at once (a second
# listen() does not change it on Windows).
target_compile_definitions(tarn_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=1024)
add_library(PkgConfig::HTTPLIB ALIAS tarn_httplib)

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# localtime_r and gmtime_r as on Linux; Windows 10 interfaces; windows.h
# without min/max macros and without the rarely used parts.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
