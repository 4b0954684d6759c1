# Fails when a file under src/ outside the platform and the GL backend
# includes SDL or OpenGL headers: those belong behind the platform seam.
# Fails too when a foundation file includes an engine header above its own
# level: the foundation reaches down only.
#   cmake -DSRC=<repo>/src -P cmake/check_includes.cmake

# Files that may include SDL headers.
set(SDL_ALLOWED
  "platform_[^/]*\\.cpp")
# Files that may include OpenGL headers.
set(GL_ALLOWED
  "platform_[^/]*\\.cpp"
  "render_gl[^/]*\\.(h|cpp)")

# The foundation, lowest level first: a file matching the pattern (its path
# under src/) may include the engine headers named by the alternatives after
# "=" and no others. Every level may report through log.h, which includes
# nothing of the engine; the log's own code sits above the scheduler, whose
# lock it takes. The containers take hash_murmur, which depends on nothing,
# from utils.h. The allocator writes its dump through an opener that gamefs
# sets, so it includes nothing above itself.
set(FOUNDATION
  "clock\\.(h|cpp)=clock"
  "log\\.h=log"
  "memory\\.(h|cpp)=memory|log"
  "gamezip\\.(h|cpp)=gamezip|memory"
  "gamefs[^/]*\\.(h|cpp)=gamefs[^/]*|gamezip|log|memory"
  "(darray|datastruct|mempool)\\.(h|cpp)=darray|datastruct|mempool|memory|log|utils"
  "async\\.(h|cpp)=async|clock|darray|datastruct|log"
  "log\\.cpp=log|async|gamefs"
  "utils[^/]*\\.(h|cpp)=utils|log|memory|gamefs")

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

# Engine headers a foundation file includes beyond its level.
set(up "")
foreach(rel ${sources})
  set(allowed "")
  foreach(entry ${FOUNDATION})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} pattern)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entry}" ${eq} -1 headers)
    if(rel MATCHES "^${pattern}$")
      set(allowed "${headers}")
      break()
    endif()
  endforeach()
  if(NOT allowed)
    continue()
  endif()
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "^(${allowed})\\.h$")
      string(STRIP "${line}" line)
      list(APPEND up "src/${rel}: ${line}")
    endif()
  endforeach()
endforeach()

set(failures "")
if(bad)
  list(JOIN bad "\n  " text)
  string(APPEND failures "SDL or OpenGL included outside the platform and the GL backend:\n  ${text}\n")
endif()
if(up)
  list(JOIN up "\n  " text)
  string(APPEND failures "A foundation file includes a header above its level:\n  ${text}\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "Only the platform and the GL backend include SDL or OpenGL; the foundation reaches down only")
