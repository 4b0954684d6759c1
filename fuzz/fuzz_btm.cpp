// BTM tile maps: the parser behind tilemap_load, the tile check it runs once
// the tilesets' sizes are known, and the collision queries on what passed.
#include "harness.h"
#include "tilemap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_btm");
	BtmData btm;
	if (tilemap_parse_btm(data, size, &btm) != BTM_OK) return 0;
	Tilemap* map = btm.map;
	// As if every tileset's texture held 4 x 4 tiles.
	for (uint32_t i = 0; i < map->n_tilesets; ++i) {
		map->tilesets[i].tiles_x = 4;
		map->tilesets[i].tiles_y = 4;
	}
	uint32_t layer = 0, cell = 0;
	if (tilemap_check_tiles(map, &layer, &cell)) {
		float w = (float)map->width * (float)map->tile_width;
		float h = (float)map->height * (float)map->tile_height;
		(void)tilemap_collide_point(map, vec2(w * 0.5f, h * 0.5f));
		(void)tilemap_collide(map, rectf(-1.0f, -1.0f, w * 0.3f, h * 0.7f));
		(void)tilemap_raycast(map, vec2(-5.0f, -5.0f), vec2(w + 5.0f, h * 0.5f));
		(void)tilemap_collide_swept_rectf(map, rectf(0.0f, 0.0f, 4.0f, 4.0f), vec2(w, h));
		for (uint32_t i = 0; i < map->n_tilesets; ++i)
			for (uint32_t t = 0; t < 16; ++t) (void)tilemap_anim_local(&map->tilesets[i], t, 12.5f);
	}
	tilemap_parsed_free(&btm);
	return 0;
}
