# Fails when a file under src/ outside the platform and the GL backend
# includes SDL or OpenGL headers: those belong behind the platform seam.
#   cmake -DSRC=<repo>/src -P cmake/check_includes.cmake

# Files that may include SDL headers.
set(SDL_ALLOWED
  "platform_[^/]*\\.cpp")
# Files that may include OpenGL headers.
set(GL_ALLOWED
  "platform_[^/]*\\.cpp"
  "render_gl[^/]*\\.(h|cpp)")

function(_allowed file patterns out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(p ${patterns})
    if(file MATCHES "^${p}$")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.hpp ${SRC}/*.c ${SRC}/*.cpp)
set(bad "")
foreach(rel ${sources})
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](SDL|GL|GLES[0-9]*|EGL)/")
  if(NOT lines)
    continue()
  endif()
  get_filename_component(name ${rel} NAME)
  foreach(line ${lines})
    if(line MATCHES "[<\"]SDL/")
      _allowed(${name} "${SDL_ALLOWED}" ok)
    else()
      _allowed(${name} "${GL_ALLOWED}" ok)
    endif()
    if(NOT ok)
      string(STRIP "${line}" line)
      list(APPEND bad "src/${rel}: ${line}")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "SDL or OpenGL included outside the platform and the GL backend:\n  ${text}")
endif()
message(STATUS "Only the platform and the GL backend include SDL or OpenGL")
