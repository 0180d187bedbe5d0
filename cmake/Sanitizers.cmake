# VANTOR_SANITIZE: build the whole tree under sanitizers for the test command's extra passes.
# "address" is AddressSanitizer with UndefinedBehaviorSanitizer, "thread" is ThreadSanitizer.
# Nothing recovers: the first finding stops the program, so it fails the test that met it.
set(VANTOR_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined) or thread")
set_property(CACHE VANTOR_SANITIZE PROPERTY STRINGS "" address thread)
if(VANTOR_SANITIZE STREQUAL "address")
  set(_vantor_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VANTOR_SANITIZE STREQUAL "thread")
  set(_vantor_sanitize_flags -fsanitize=thread)
elseif(NOT VANTOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTOR_SANITIZE must be empty, address or thread, got \"${VANTOR_SANITIZE}\"")
endif()
if(_vantor_sanitize_flags)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "VANTOR_SANITIZE is for the native build")
  endif()
  add_compile_options(${_vantor_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_vantor_sanitize_flags})
  # GCC's flow warnings see the sanitizers' own checks and report values in the standard library
  # (std::regex, std::function) as used uninitialized; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
