// The Lua 5.1 C API, built as C: include it through this header only.
#pragma once

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
#include <lua-bitop.h>
}
