# Build settings compiled into the launcher, with their development defaults.
# The keys default to the public halves of the development pairs in server/dev-keys/.

file(STRINGS "${PROJECT_SOURCE_DIR}/server/dev-keys/server.public" _dev_server_key LIMIT_COUNT 1)
file(STRINGS "${PROJECT_SOURCE_DIR}/server/dev-keys/update-signing.public" _dev_signing_key LIMIT_COUNT 1)

set(VANTOR_DEFAULT_SERVER_HOST "localhost" CACHE STRING "Host name of the official server")
set(VANTOR_FALLBACK_IPV4 "127.0.0.1" CACHE STRING "IPv4 address used when the official host name does not resolve")
set(VANTOR_OFFICIAL_SERVER_KEY "${_dev_server_key}" CACHE STRING "X25519 public key of the official server (64 lowercase hex)")
set(VANTOR_UPDATE_SIGNING_KEY "${_dev_signing_key}" CACHE STRING "Ed25519 public key that signs releases (64 lowercase hex)")
set(VANTOR_MAKER_SITE "vantor.example" CACHE STRING "The maker's web site, named in the too-old text")
set(VANTOR_SUPPORT_EMAIL "support@vantor.example" CACHE STRING "Support e-mail address named in the ban notice")
set(VANTOR_CHECKOUT_ROOT "D:/a/Vantor/Vantor" CACHE STRING "Root of the developer checkout (a launcher inside it is a developer build)")

foreach(_key VANTOR_OFFICIAL_SERVER_KEY VANTOR_UPDATE_SIGNING_KEY)
  if(NOT "${${_key}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${_key} must be 64 lowercase hexadecimal characters, got \"${${_key}}\"")
  endif()
  string(LENGTH "${${_key}}" _len)
  if(NOT _len EQUAL 64)
    message(FATAL_ERROR "${_key} must be 64 lowercase hexadecimal characters, got ${_len} characters")
  endif()
endforeach()

# The maker named in the Windows resources and the installer, build settings like the others.
set(VANTOR_COMPANY_NAME "Vantor Team" CACHE STRING "The maker, named in the Windows version information and the installer")
set(VANTOR_COPYRIGHT "Copyright (C) 2026 Vantor Team" CACHE STRING "The copyright line of the Windows version information")
foreach(_text VANTOR_COMPANY_NAME VANTOR_COPYRIGHT)
  # Both go into resource scripts and NSIS strings as they stand.
  if("${${_text}}" MATCHES "[\"\\\\$\n]" OR "${${_text}}" STREQUAL "")
    message(FATAL_ERROR "${_text} must be a non-empty line without quotes, backslashes or dollar signs")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/Version.cmake")

configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in"
               "${PROJECT_BINARY_DIR}/generated/build_settings.h" @ONLY)
add_library(vantor_settings INTERFACE)
target_include_directories(vantor_settings INTERFACE "${PROJECT_BINARY_DIR}/generated")
