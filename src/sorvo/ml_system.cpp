// ml_system: the opener of the platform layer's script modules and of the
// content modules registered in their place, in the order scripts see them.
#include "ml_system.h"

#include "ml_font.h"
#include "ml_gui.h"
#include "ml_input.h"
#include "ml_particles.h"
#include "ml_sound.h"
#include "ml_tex.h"
#include "ml_tilemap.h"
#include "ml_time.h"
#include "ml_video.h"

static const lua_CFunction system_openers[] = {
	sorvo_open_time,       // time
	sorvo_open_tex,        // tex, "_TexHandle.mt"
	sorvo_open_font,       // font, "_FontHandle.mt"
	sorvo_open_video,      // video
	sorvo_open_sound,      // sound, "_SoundHandle.mt", "_SourceHandle.mt"
	sorvo_open_input,      // key, char, mouse, touch, txtinput, orientation, acceleration, runstate
	sorvo_open_gui,        // gui
	sorvo_open_particles,  // particles
	sorvo_open_tilemap,    // tilemap, "_TilemapHandle.mt"
};

int sorvo_open_system(lua_State* l) {
	int top = lua_gettop(l);
	for (lua_CFunction opener : system_openers) {
		opener(l);
		lua_settop(l, top);
	}
	return 1;
}
