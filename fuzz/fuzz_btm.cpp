// BTM tile maps: the parser behind tilemap_load (the data extension
// included), the tile check it runs once the tilesets' sizes are known, and
// the collision queries, kinds, tile properties and a slide on what passed.
#include "coldet_slide.h"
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
		(void)tilemap_collide_kinds(map, rectf(-1.0f, -1.0f, w * 0.5f, h * 0.5f), 2u);
		(void)tilemap_raycast_kinds(map, vec2(w + 5.0f, -5.0f), vec2(-5.0f, h * 0.5f), 6u);
		uint64_t cells = (uint64_t)map->width * map->height;
		for (uint64_t c = 0; c < cells && c < 4096; ++c) {
			uint32_t x = (uint32_t)(c % map->width), y = (uint32_t)(c / map->width);
			uint32_t kind = tilemap_cell_kind(map, x, y);
			if (kind >= map->n_kinds || !map->kind_names[kind]) __builtin_trap();
			(void)tilemap_cell_oneway(map, x, y);
			for (uint32_t l = 0; l < map->n_layers; ++l) {
				const TilemapProps* p = tilemap_tile_props(map, map->layers[l].tiles[c]);
				for (uint32_t k = 0; p && k < p->count; ++k)
					if (!p->items[k].name) __builtin_trap();
			}
		}
		for (uint32_t i = 0; i < map->n_objects; ++i)
			for (uint32_t k = 0; k < map->objects[i].props.count; ++k)
				if (!map->objects[i].props.items[k].name) __builtin_trap();
		// A box moved across the map against its cells.
		CDWorld world;
		coldet_init(&world, 64.0f);
		RectF box = rectf(1.0f, 1.0f, 9.0f, 9.0f);
		CDObj* o = coldet_new_aabb(&world, &box, 1, 0);
		(void)coldet_slide(&world, o, vec2(w, h * 0.75f), map, NULL, NULL, NULL);
		coldet_close(&world);
	}
	tilemap_parsed_free(&btm);
	return 0;
}
