-- prennet demo: a small top-down game that uses every script module.
--
--   prennet demo [-autoplay SECONDS] [-lives N] [-dev] [-profile]
--
-- -autoplay: the hero plays by itself, then the game quits and prints one
-- summary line. -lives: the hero's lives (the recorded tests end a game
-- quickly with one). -dev: every text asked for is collected into base.loc, the
-- start of a new translation. The states live in modules of their own:
-- title (menu), play, pause (pushed over play) and gameover.

WIDTH, HEIGHT = 800, 600

-- Layers: the map takes 0 and 1, the game world 3 to 5, the HUD 8, the GUI
-- 10 to 12 (above everything, so that the pause menu covers the game).
LAYER_COINS, LAYER_ACTORS, LAYER_FX, LAYER_HUD = 3, 4, 5, 8

local function arg_value(name)
	for i = 1, #argv do
		if argv[i] == name then return argv[i + 1] or true end
	end
	return nil
end

AUTOPLAY = tonumber(arg_value('-autoplay') or '')
DEV = arg_value('-dev') ~= nil

-- Everything loaded in game_init is freed in game_close: a run must end with
-- nothing still allocated.
assets = {}
settings = {}

-- The tunables in data/game.mml, as numbers by name.
local function read_tunables(path)
	local t = {}
	for _, node in ipairs(mml.read(path).childs or {}) do
		t[node.name] = tonumber(node.value)
	end
	return t
end
TUNE = read_tunables('data/game.mml')
TUNE.lives = tonumber(arg_value('-lives') or '') or TUNE.lives

local function load_settings()
	settings.sound = keyval.get('sound', true)
	settings.volume = keyval.get('volume', 0.8)
	settings.lang = keyval.get('lang', 'base')
	settings.best = keyval.get('best', 0)
end

function save_settings()
	keyval.set('sound', settings.sound)
	keyval.set('volume', settings.volume)
	keyval.set('lang', settings.lang)
	keyval.set('best', settings.best)
	keyval.flush()
end

function apply_sound()
	mfx.snd_set_volume(settings.sound and settings.volume or 0)
	if assets.music_src then
		sound.set_src_volume(assets.music_src, settings.sound and settings.volume * 0.6 or 0)
	end
end

function select_language(lang)
	settings.lang = lang
	loc.select(lang == 'lt' and 'data/lang/lt.loc' or 'base')
end

-- Text for the player, through the selected language.
function T(text)
	return loc.str(text)
end

-- A message of the day from a server, when one is named: -news URL.
local function fetch_news(url)
	http.get(url, function(code, body)
		if code == 200 then
			news = body:sub(1, string.seekutf8(body, 1, 60) or #body + 1)
		else
			log.warning('news: HTTP status ' .. code)
		end
	end)
end

function game_init()
	-- Autoplay repeats itself: the same seed on every run.
	rand.seed(AUTOPLAY and hash('prennet demo') or time.ms_current())
	log.info('demo: starting' .. (AUTOPLAY and ' in autoplay' or '') .. (DEV and ', collecting texts' or ''))
	video.init(WIDTH, HEIGHT, 'prennet demo')
	video.clear_color(rgba(0.08, 0.1, 0.12, 1))
	sound.init()
	keyval.init('demo.kv')
	load_settings()
	loc.init('base.loc', not DEV)
	select_language(settings.lang)

	assets.hud = font.load('fonts/hud.bft', 'fonts/')
	assets.white = tex.load('white.png')
	local style = gui.default_style('gui/')
	style.first_layer, style.second_layer, style.text_layer = 10, 11, 12
	assets.gui_style = style
	gui.init(style)

	sprsheet.init('sprites.mml')
	anim.init('data/hero.anim')
	particles.init('data/', LAYER_FX)
	video.set_blendmode(LAYER_FX, 'add')
	mfx.init('data/effects.mml')
	assets.music = sound.load_stream('sounds/music.ogg')
	assets.music_src = sound.play(assets.music, true)
	apply_sound()

	-- Device services a phone would have: on the desktop game centre is
	-- absent, the share buttons are not, and the game is never backgrounded.
	if gamecenter then gamecenter.init() end
	assets.can_share = os.has_twitter()
	runstate.background_callback(function() if states.top() == 'play' then states.push('pause') end end)
	runstate.foreground_callback(function() end)
	if arg_value('-news') then fetch_news(arg_value('-news')) end

	states.transition_len = 0.3
	states.register('title', require('title'))
	states.register('play', require('play'))
	states.register('pause', require('pause'))
	states.register('gameover', require('gameover'))
	states.push('title')
end

function game_close()
	save_settings()
	if assets.music_src then sound.stop(assets.music_src) end
	sound.free(assets.music)
	mfx.close()
	particles.close()
	anim.close()
	sprsheet.close()
	gui.close()
	tex.free(assets.white)
	font.free(assets.hud)
	loc.close()
	keyval.close()
	sound.close()
	video.close()
	if AUTOPLAY then
		local s = autoplay_stats
		local line = string.format('autoplay: frames %d, mean frame %.2f ms, score %d',
			s.frames, s.frames > 0 and s.ms / s.frames or 0, s.score)
		print(line)
		-- The previous summary is kept beside the new one.
		if file.exists('autoplay.txt') then os.move('autoplay.txt', 'autoplay-previous.txt') end
		file.write('autoplay.txt', line .. '\n')
	end
end

-- Frame accounting of the autoplay summary, kept by the play state.
autoplay_stats = { frames = 0, ms = 0, score = 0 }
