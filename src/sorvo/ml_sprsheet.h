// ml_sprsheet: the `sprsheet` script module over the sprite sheet.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_sprsheet(lua_State* l);

// sprsheet.draw_anim_centered(sprite, frame, layer, pos [, rot [, scale]] [, tint]);
// also called directly by anim.draw after it rewrote its arguments.
int ml_sprsheet_draw_anim_centered(lua_State* l);
