# The engine for the browser, with emcc: build-web.sh runs it as
#   make -f scripts/web.mk OUT=build-web
# Leaves $(OUT)/prennet.js and $(OUT)/prennet.wasm. The libraries are in
# $(OUT)/deps/prefix (build-web-deps.sh), the error screen's font in
# $(OUT)/generated (build-web.sh).
OUT ?= build-web
PREFIX := $(OUT)/deps/prefix

# The desktop's platform, HTTP client (libcurl), fixed-function backend and
# file watcher (inotify) stay out; the web's own files stand in for them.
DESKTOP_ONLY := src/tumo.cpp src/platform_sdl1.cpp src/platform_web.cpp src/http.cpp src/render_gl_fixed.cpp \
  src/live_watch.cpp
ENGINE := $(filter-out $(DESKTOP_ONLY),$(wildcard src/*.cpp src/sorvo/*.cpp)) $(wildcard src/web/*.cpp) \
  $(OUT)/generated/error_font.cpp
OBJS := $(patsubst %,$(OUT)/obj/%.o,$(ENGINE) src/tumo.cpp src/platform_web.cpp src/web/lua_bit.c)

WARN := -Wall -Wextra
CPPFLAGS := -Isrc -Isrc/sorvo -Isrc/web -I$(OUT)/generated -isystem $(PREFIX)/include -isystem /usr/include/stb \
  -fmacro-prefix-map=$(CURDIR)/=
CXXFLAGS := -std=c++17 -O2 $(WARN)
CFLAGS := -O2 $(WARN)
LIBS := -L$(PREFIX)/lib -lzip -lz -llua5.1 -lvorbis -logg -llz4 -ljpeg -lgif -lstb
# Files come from emscripten's file system (the game, fetched by the page)
# and the save folder lives in IndexedDB; sound through its OpenAL, drawing
# through WebGL 1.
LDFLAGS := -O2 -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -lidbfs.js -lopenal -sMIN_WEBGL_VERSION=1 \
  -sMAX_WEBGL_VERSION=1 -sENVIRONMENT=web -sEXIT_RUNTIME=0 \
  --pre-js src/web/prennet_pre.js

all: $(OUT)/prennet.js

$(OUT)/prennet.js: $(OBJS) $(wildcard $(PREFIX)/lib/*.a) src/web/prennet_pre.js
	emcc $(LDFLAGS) $(OBJS) $(LIBS) -o $@

$(OUT)/obj/src/platform_web.cpp.o: CPPFLAGS += -DPRENNET_ENTRY

$(OUT)/obj/%.cpp.o: %.cpp
	@mkdir -p $(dir $@)
	emcc $(CPPFLAGS) $(CXXFLAGS) -MMD -MP -c $< -o $@

$(OUT)/obj/%.c.o: %.c
	@mkdir -p $(dir $@)
	emcc $(CPPFLAGS) $(CFLAGS) -MMD -MP -c $< -o $@

-include $(OBJS:.o=.d)
