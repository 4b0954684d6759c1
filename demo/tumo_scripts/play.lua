-- Play: the hero walks a tile map drawn in Tiled, collects coins and zaps
-- slimes. Tiles stop the hero through tilemap.collide_swept; slimes slide
-- along walls and off each other with cdobj.slide; coins, slimes and the
-- hero meet in a collision world; the camera follows the hero.
local play = {}

local ZOOM = 2
local SPEED = TUNE.hero_speed          -- world units per second
local SLIME_SPEED = TUNE.slime_speed
local ZAP_RADIUS = TUNE.zap_radius
local MASK_HURT, MASK_PICK = 1, 2

local map, world
local hero, coins, slimes
local viewport = rect(0, 0, WIDTH, HEIGHT)
local world_matrix = { 1, 0, 0, 0, 1, 0 }
local score, lives, hurt_until, zap_ready
-- Coins, slimes and what is to be removed are lists, not sets keyed by
-- table: pairs() over such a set follows the tables' addresses, which change
-- from run to run, and a replay must take every step in the same order.
local pending_removals = {}
local auto = { dir = vec2(0, 0), stuck = 0, wander = 0 }
local last_ms
local MAP_W, MAP_H = 640, 480   -- the map's size in world units: 40 x 30 tiles of 16

-- Objects in the map, by the type given in Tiled: where the hero starts,
-- coins (a "value" property makes them worth more), slimes (a "speed"
-- property makes them faster).
local function spawn_things()
	coins, slimes = {}, {}
	for _, o in ipairs(tilemap.objects(map)) do
		local centre = vec2(o.pos[1] + 8, o.pos[2] + 8)
		if o.type == 'hero' then
			hero.pos = centre
		elseif o.type == 'coin' then
			local c = { kind = 'coin', pos = centre, anim = anim.new('coin'), value = o.props.value or 10 }
			c.obj = coldet.new_circle(world, centre, 5, MASK_PICK, c)
			coins[#coins + 1] = c
		elseif o.type == 'slime' then
			local s = { kind = 'slime', pos = centre, anim = anim.new('slime'), dir = rand.float(0, 2 * math.pi),
				speed = SLIME_SPEED * (o.props.speed or 1) }
			s.obj = coldet.new_circle(world, centre, 6, MASK_HURT, s)
			slimes[#slimes + 1] = s
		end
	end
	hero.obj = coldet.new_circle(world, hero.pos, 6, MASK_HURT + MASK_PICK, hero)
end

function play.init()
end

function play.enter()
	if map then return end  -- back from the pause menu
	map = tilemap.load('maps/level1.btm')
	-- Cells of 32 units hold the 12-unit actors whole.
	world = coldet.init(32)
	hero = { kind = 'hero', pos = vec2(0, 0), anim = anim.new('hero'), walking = false }
	spawn_things()
	score, lives, hurt_until, zap_ready = 0, TUNE.lives, 0, 0
	log.info('demo: a new game')
	last_ms = time.ms_current()
end

local function free_actor(a)
	anim.del(a.anim)
	coldet.remove(world, a.obj)
end

local function leave_game()
	for _, c in ipairs(coins) do free_actor(c) end
	for _, s in ipairs(slimes) do free_actor(s) end
	free_actor(hero)
	coldet.close(world)
	tilemap.free(map)
	map, world = nil, nil
end

function play.close()
	if map then leave_game() end
end

-- A box of the actor's size around a centre, for the tile tests.
local function box(p, half)
	return rect(p[1] - half, p[2] - half, p[1] + half, p[2] + half)
end

-- Moves by d, sliding along walls: each axis is swept on its own.
local function walk(actor, d, half)
	local moved = tilemap.collide_swept(map, box(actor.pos, half), vec2(d[1], 0))
	actor.pos = vec2(actor.pos[1] + moved[1], actor.pos[2])
	local moved_y = tilemap.collide_swept(map, box(actor.pos, half), vec2(0, d[2]))
	actor.pos = vec2(actor.pos[1], actor.pos[2] + moved_y[2])
	cdobj.set_pos(actor.obj, actor.pos)
	return math.abs(moved[1]) + math.abs(moved_y[2])
end

local function nearest_coin()
	local best, best_d
	for _, c in ipairs(coins) do
		local d = length_sq(vec2(c.pos[1] - hero.pos[1], c.pos[2] - hero.pos[2]))
		if not best_d or d < best_d then best, best_d = c, d end
	end
	return best
end

-- The autoplayer: heads for the nearest coin, zaps slimes that come close,
-- and wanders off in a random direction when a wall holds it up.
local function autoplay_input(dt)
	if auto.wander > 0 then
		auto.wander = auto.wander - dt
		return auto.dir, false
	end
	local target = nearest_coin()
	local dir = vec2(0, 0)
	if target then
		dir = normalize(vec2(target.pos[1] - hero.pos[1], target.pos[2] - hero.pos[2]))
	end
	local zap = coldet.query_circle(world, hero.pos, ZAP_RADIUS * 0.8, MASK_HURT) > 1
	return dir, zap
end

-- WASD beside the arrows, and space beside Z.
local KEY_W, KEY_A, KEY_S, KEY_D = key.code('w'), key.code('a'), key.code('s'), key.code('d')
local KEY_SPACE = key.code('space')

-- Any pad plugged in: its left stick or d-pad walks, its "a" zaps.
local function pad_input()
	for i = 1, pad.count() do
		local x, y = pad.axis(i, 'leftx'), pad.axis(i, 'lefty')
		if pad.pressed(i, 'dpleft') then x = -1 elseif pad.pressed(i, 'dpright') then x = 1 end
		if pad.pressed(i, 'dpup') then y = -1 elseif pad.pressed(i, 'dpdown') then y = 1 end
		local zap = pad.down(i, 'a')
		if x ~= 0 or y ~= 0 or zap then
			local dir = vec2(x, y)
			if length(dir) > 1 then dir = normalize(dir) end
			return dir, zap
		end
	end
end

-- Keys, a pad, or a finger held on a touch screen (none on the desktop:
-- the count is 0).
local function keyboard_input()
	local dx, dy = 0, 0
	if touch.count() > 0 then
		local p = touch.get(0).pos
		local d = vec2(p[1] - WIDTH / 2, p[2] - HEIGHT / 2)
		if length(d) > 8 then return normalize(d), false end
	end
	local pad_dir, pad_zap = pad_input()
	if pad_dir then return pad_dir, pad_zap end
	if key.pressed(key._left) or key.pressed(KEY_A) then dx = dx - 1 end
	if key.pressed(key._right) or key.pressed(KEY_D) then dx = dx + 1 end
	if key.pressed(key._up) or key.pressed(KEY_W) then dy = dy - 1 end
	if key.pressed(key._down) or key.pressed(KEY_S) then dy = dy + 1 end
	local dir = vec2(dx, dy)
	if dx ~= 0 or dy ~= 0 then dir = normalize(dir) end
	return dir, key.down(key.a) or key.down(KEY_SPACE)
end

local function zap()
	mfx.trigger('zap', hero.pos)
	coldet.query_circle(world, hero.pos, ZAP_RADIUS, MASK_HURT, function(obj)
		local thing = cdobj.userdata(obj)
		if thing and thing.kind == 'slime' then pending_removals[#pending_removals + 1] = thing end
	end)
end

-- Pairs of the collision pass. Objects are removed after the pass, never
-- from inside it.
local function on_contact(a, b)
	local x, y = cdobj.userdata(a), cdobj.userdata(b)
	if y == hero then x, y = y, x end
	if x ~= hero then return end
	if y.kind == 'coin' then
		pending_removals[#pending_removals + 1] = y
	elseif y.kind == 'slime' and time.s() >= hurt_until then
		lives = lives - 1
		hurt_until = time.s() + 1.5
		mfx.trigger('hurt', hero.pos)
	end
end

-- The list without its removed things, in order.
local function without_removed(list)
	local kept = {}
	for _, thing in ipairs(list) do
		if not thing.removed then kept[#kept + 1] = thing end
	end
	return kept
end

local function apply_removals()
	if #pending_removals == 0 then return end
	for _, thing in ipairs(pending_removals) do
		if not thing.removed then
			thing.removed = true
			if thing.kind == 'coin' then
				score = score + thing.value
				mfx.trigger('coin', thing.pos)
			else
				score = score + 25
				mfx.trigger('slime_down', thing.pos)
			end
			free_actor(thing)
		end
	end
	pending_removals = {}
	coins, slimes = without_removed(coins), without_removed(slimes)
end

-- Slimes slide along walls and bump off each other; they pass through the
-- hero, whom the collision pass then finds touching them.
local function slime_filter(other)
	if other and cdobj.userdata(other) == hero then return nil end
	return 'slide'
end

local function move_slimes(dt)
	for _, s in ipairs(slimes) do
		local step = s.speed * dt
		local d = vec2(math.cos(s.dir) * step, math.sin(s.dir) * step)
		local pos = cdobj.slide(s.obj, d, map, slime_filter)
		local moved = length(vec2(pos[1] - s.pos[1], pos[2] - s.pos[2]))
		s.pos = pos
		if moved < 0.5 * step or rand.float() < dt * 0.3 then
			s.dir = rand.float(0, 2 * math.pi)
		end
	end
end

-- P, Escape or a pad's Start pause, through the input callbacks: they come
-- before update, once per press.
local function pause_game()
	if states.top() == 'play' then states.push('pause') end
end

function play.keypressed(code, name, is_repeat)
	if not is_repeat and (name == 'p' or name == 'escape') then pause_game() end
end

function play.padpressed(i, button)
	if button == 'start' then pause_game() end
end

function play.update()
	if states.top() ~= 'play' then return true end
	local now_ms = time.ms_current()
	local dt = time.dt() / 1000
	if AUTOPLAY then
		autoplay_stats.frames = autoplay_stats.frames + 1
		autoplay_stats.ms = autoplay_stats.ms + (now_ms - last_ms)
	end
	last_ms = now_ms

	local dir, want_zap
	if AUTOPLAY then dir, want_zap = autoplay_input(dt) else dir, want_zap = keyboard_input() end
	local walking = dir[1] ~= 0 or dir[2] ~= 0
	if walking ~= hero.walking then
		anim.play(hero.anim, walking and 'walk' or 'idle')
		hero.walking = walking
	end
	if walking then
		local moved = walk(hero, vec2(dir[1] * SPEED * dt, dir[2] * SPEED * dt), 6)
		mfx.snd_play('wind.wav')
		if AUTOPLAY and moved < 0.2 * SPEED * dt and auto.wander <= 0 then
			auto.stuck = auto.stuck + dt
			if auto.stuck > 0.3 then
				local a = rand.float(0, 2 * math.pi)
				auto.dir, auto.wander, auto.stuck = vec2(math.cos(a), math.sin(a)), 0.6, 0
			end
		end
	end
	if want_zap and time.s() >= zap_ready then
		zap_ready = time.s() + TUNE.zap_pause
		zap()
	end
	move_slimes(dt)
	coldet.process(world, on_contact)
	apply_removals()
	particles.update()
	mfx.update()
	sound.update()

	autoplay_stats.score = score
	if AUTOPLAY and time.s() >= AUTOPLAY then return false end
	if lives <= 0 or #coins == 0 then
		log.info('demo: game over, score ' .. score)
		last_score = score
		if score > settings.best then
			settings.best = score
			save_settings()
		end
		leave_game()
		states.replace('gameover')
	end
	return true
end

-- World layers are drawn through the camera: a scale by the zoom and a
-- shift that puts the camera centre mid-screen.
local function set_camera()
	-- Kept inside the map, so that its edge never shows.
	local c = vec2(clamp(WIDTH / ZOOM / 2, MAP_W - WIDTH / ZOOM / 2, hero.pos[1]),
		clamp(HEIGHT / ZOOM / 2, MAP_H - HEIGHT / ZOOM / 2, hero.pos[2]))
	tilemap.set_camera(map, c, ZOOM)
	world_matrix[1], world_matrix[3] = ZOOM, WIDTH / 2 - c[1] * ZOOM
	world_matrix[5], world_matrix[6] = ZOOM, HEIGHT / 2 - c[2] * ZOOM
	for _, layer in ipairs({ LAYER_COINS, LAYER_ACTORS, LAYER_FX }) do
		video.set_transform(layer, world_matrix)
	end
end

local function draw_hud(alpha)
	local white = rgba(1, 1, 1, alpha)
	video.draw_text(assets.hud, LAYER_HUD, T('Score') .. ': ' .. score, vec2(12, 10), white)
	video.draw_text(assets.hud, LAYER_HUD, T('Best') .. ': ' .. settings.best, vec2(12, 32), white)
	for i = 1, lives do
		sprsheet.draw_centered('heart', LAYER_HUD, vec2(WIDTH - 24 * i, 20), 0, 1.5)
	end
	-- Under the hearts, the lives left as a bar in a frame.
	local left, right = WIDTH - 24 * TUNE.lives - 12, WIDTH - 12
	local share = math.max(lives, 0) / TUNE.lives
	video.fill_rect(LAYER_HUD, rect(left, 36, left + (right - left) * share, 44), rgba(0.9, 0.2, 0.2, alpha))
	video.stroke_rect(LAYER_HUD, rect(left, 36, right, 44), 1, white)
end

function play.render(t)
	if not map then return true end
	set_camera()
	-- The game clock, not the wall clock: the pond stands still under the
	-- pause screen and a replay shows the same pond.
	tilemap.render(map, viewport, time.ms())
	for _, c in ipairs(coins) do anim.draw(c.anim, 'coin', LAYER_COINS, c.pos) end
	for _, s in ipairs(slimes) do anim.draw(s.anim, 'slime', LAYER_ACTORS, s.pos) end
	local blink = time.s() < hurt_until and math.floor(time.s() * 10) % 2 == 0
	if not blink then anim.draw(hero.anim, 'hero', LAYER_ACTORS, hero.pos) end
	particles.draw()
	draw_hud(1 - math.abs(t))
	return true
end

function play.leave()
	for _, layer in ipairs({ LAYER_COINS, LAYER_ACTORS, LAYER_FX }) do
		video.set_transform(layer, nil)
	end
end

return play
